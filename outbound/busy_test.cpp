// Tests of the node busy flags shared with the mailer (taken with
// O_CREAT|O_EXCL, nested, released, a fresh foreign flag respected, a stale
// one taken over) and of the claims of a running send-all.
#include "outbound/busy.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "outbound/state.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/support/outbound_testing.h"

namespace tovak {
namespace {

using test::Exists;
using test::OutboundFixture;

TEST(OutboundBusy, FlagIsTakenNestedAndRemoved) {
  OutboundFixture f;
  std::string dir = f.out + "/";
  std::string flag = f.out + "/00680034.bsy";
  ASSERT_TRUE(TakeBusyFlag(dir, 2, 104, 52));
  EXPECT_TRUE(Exists(flag));
  ASSERT_TRUE(TakeBusyFlag(dir, 2, 104, 52));
  ReleaseBusyFlag(dir, 104, 52);
  EXPECT_TRUE(Exists(flag));
  ReleaseBusyFlag(dir, 104, 52);
  EXPECT_FALSE(Exists(flag));
}

TEST(OutboundBusy, MailerFlagIsRespectedUntilStale) {
  OutboundFixture f;
  std::string dir = f.out + "/";
  std::string flag = f.out + "/00680034.bsy";
  test::WriteText(flag, "");
  int64_t now = platform::NowSeconds();
  test::SetFileTime(flag, now - 60);
  EXPECT_FALSE(TakeBusyFlag(dir, 2, 104, 52));
  EXPECT_TRUE(f.Logged("Mailer busy with 2:104/52 - mail waits"));
  EXPECT_TRUE(Exists(flag));
  ReleaseBusyFlag(dir, 104, 52);  // not ours: stays
  EXPECT_TRUE(Exists(flag));

  test::SetFileTime(flag, now - kBusyStaleSeconds - 1);
  EXPECT_TRUE(TakeBusyFlag(dir, 2, 104, 52));
  EXPECT_TRUE(f.Logged("Taking over stale busy flag " + flag));
  ReleaseBusyFlag(dir, 104, 52);
  EXPECT_FALSE(Exists(flag));
}

TEST(OutboundBusy, OwnFlagsCarryTheProcessAndAreTakenOverWhenItIsGone) {
  OutboundFixture f;
  std::string dir = f.out + "/";
  std::string flag = f.out + "/00680034.bsy";
  const std::string host = platform::HostName();
  ASSERT_FALSE(host.empty());
  ASSERT_TRUE(TakeBusyFlag(dir, 2, 104, 52));
  EXPECT_EQ(test::ReadText(flag), "tovak " + std::to_string(getpid()) + " " + host + "\n");
  // The flag is written aside and renamed into place whole: nothing else is
  // left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.out), std::filesystem::directory_iterator()),
            1);
  ReleaseBusyFlag(dir, 104, 52);

  // A child that has ended gives a process id that is surely gone.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  struct Case {
    std::string text;
    bool taken;
  };
  const Case kCases[] = {
      {"tovak " + std::to_string(child) + " " + host + "\n", true},      // killed run of ours
      {"tovak " + std::to_string(getpid()) + " " + host + "\n", false},  // a live process
      {"tovak " + std::to_string(child) + " otherhost\n", false},        // another host's run
      {"tovak " + std::to_string(child) + " " + host, false},            // cut short: unknown form
      {std::to_string(child) + "\n", false},                             // binkd's form
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    test::WriteText(flag, c.text);
    test::SetFileTime(flag, platform::NowSeconds() - 60);
    EXPECT_EQ(TakeBusyFlag(dir, 2, 104, 52), c.taken);
    EXPECT_EQ(f.Logged("Taking over busy flag of a run that is gone " + flag), c.taken);
    EXPECT_TRUE(Exists(flag));
    if (c.taken) ReleaseBusyFlag(dir, 104, 52);
    f.console.clear();
  }
}

TEST(OutboundBusy, MissingDirectoryGivesNoFlag) {
  OutboundFixture f;
  EXPECT_FALSE(TakeBusyFlag(f.out + ".009/", 9, 1, 1));
  EXPECT_TRUE(g_outbound.busy_flags.empty());
}

TEST(OutboundBusy, ClaimsIgnoreCaseAndDirectory) {
  OutboundFixture f;
  EXPECT_TRUE(ClaimOutboundFile("/a/Z_3D01K.002"));
  EXPECT_FALSE(ClaimOutboundFile("/b/z_3d01k.002"));
  EXPECT_TRUE(IsClaimedOutboundFile("z_3d01k.002"));
  ReleaseOutboundFile("/a/Z_3D01K.002");
  EXPECT_FALSE(IsClaimedOutboundFile("/a/Z_3D01K.002"));
}

}  // namespace
}  // namespace tovak
