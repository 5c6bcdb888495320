// Tests of the disk-space guard: the margin against the free space and the
// pending message, the MaxPkt limit, making room by sending the work
// packets, and a run that cannot make room ending with exit code 3 and the
// recovery file. Free space is injected.
#include "node/diskguard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/address.h"
#include "common/run_end.h"
#include "formats/message.h"
#include "node/state.h"
#include "platform/test_hooks.h"
#include "run/driver.h"
#include "run/exit_handler.h"
#include "tests/support/clock_testing.h"
#include "tests/support/outbound_testing.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

using test::Cat;
using test::EndWord;
using test::Exists;
using test::OutboundFixture;
using test::ReadBytes;
using test::WorkPacketBytes;
using test::WriteBytes;

// Runs the guard; gives the raw code of the run's end, 0 when it returned.
// With `opened` the file is first created as a new message file is
// (CreateNewFile) and handed to the guard open.
int Guard(const std::string& name, bool opened = false) {
  try {
    platform::File file;
    if (opened) {
      EXPECT_EQ(platform::CreateNewFile(name, file), 0);
      DiskSpaceGuardOpened(name, file);
    } else {
      DiskSpaceGuard(name, file);
    }
    EXPECT_TRUE(file.IsOpen());
    int64_t at = -1;
    EXPECT_EQ(platform::TellFile(file, at), 0);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(platform::CloseFile(file), 0);
    return 0;
  } catch (const RunEnd& end) {
    return end.raw_code;
  }
}

TEST(DiskGuard, FreeSpaceAgainstMarginAndPendingMessage) {
  struct Case {
    int64_t free;
    int16_t pending;
    int64_t existing;  // -1: no file yet
    bool passes;
  };
  const Case kCases[] = {
      {100000, 2000, -1, true},  // 100000 - 2000 - 0 > 61440
      {62000, 2000, -1, false},  // 62000 - 2000 = 60000
      {61441, 0, -1, true},      {61440, 0, -1, false},
      {100000, 0, 19280, false},  // 100000 - 2 * 19280 = 61440
      {100000, 0, 19279, true},
  };
  for (const Case& c : kCases) {
    for (bool opened : {false, true}) {
      if (opened && c.existing >= 0) continue;  // only new files are handed over open
      SCOPED_TRACE(testing::Message() << c.free << " " << c.pending << " " << c.existing << " " << opened);
      OutboundFixture f;
      g_node.settings.MailPkt = g_node.settings.EchoPkt = false;
      std::string name = f.netmail + "/2.msg";
      if (c.existing >= 0) WriteBytes(name, std::vector<uint8_t>(static_cast<size_t>(c.existing), 1));
      f.faults->free_space = c.free;
      g_node.pending_msg_size = c.pending;
      int raw = Guard(name, opened);
      if (c.passes) {
        EXPECT_EQ(raw, 0);
        EXPECT_TRUE(Exists(name));
        EXPECT_FALSE(f.Logged("Attempting to free up disk space"));
      } else {
        EXPECT_EQ(raw, 210);
        EXPECT_TRUE(f.Logged("Attempting to free up disk space"));
        EXPECT_TRUE(f.Logged("Insufficient Disk Space to add to " + name));
        // A file the guard made empty is gone; an existing one is kept.
        EXPECT_EQ(Exists(name), c.existing >= 0);
      }
    }
  }
}

TEST(DiskGuard, MaxPktLimit) {
  struct Case {
    int32_t max_pkt;
    int64_t size;
    bool passes;
  };
  const Case kCases[] = {
      {1, 1024, true}, {1, 1025, false}, {-1, 1, false},  // a negative limit: every packet breaks the rule
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.max_pkt << " " << c.size);
    OutboundFixture f;
    g_node.settings.MailPkt = g_node.settings.EchoPkt = false;
    g_node.settings.MaxPkt = c.max_pkt;
    std::string name = f.arc + "/file.bin";
    WriteBytes(name, std::vector<uint8_t>(static_cast<size_t>(c.size), 1));
    EXPECT_EQ(Guard(name), c.passes ? 0 : 210);
  }
}

// With the program's hook for sending one packet the full packet leaves
// alone and quietly (the disk has room); a guard without it makes room the
// old way, by sending everything, and says so.
TEST(DiskGuard, FullWorkPacketIsSentAndANewOneStarted) {
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "sent alone" : "sent with all");
    OutboundFixture f;
    if (!alone) g_send_packet_hook = nullptr;
    g_node.settings.Ommm = true;
    g_node.settings.MaxPkt = 1;
    auto work = WorkPacketBytes({std::string(1100, 'x')}, 2, 104, 52);
    std::string name = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
    WriteBytes(name, work);
    auto other = WorkPacketBytes({"other"}, 2, 104, 60);
    std::string other_name = f.arc + "/" + WorkPacketName(2, 104, 60, kFlavourNormal);
    WriteBytes(other_name, other);
    EXPECT_EQ(Guard(name), 0);
    EXPECT_EQ(ReadBytes(f.out + "/00680034.out"), Cat(work, EndWord()));
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
    EXPECT_EQ(Exists(other_name), alone);
    auto first = f.console.find("Attempting to free up disk space");
    auto second = f.console.find("Minimum free disk space achieved - resuming");
    if (alone) {
      EXPECT_EQ(first, std::string::npos);
      EXPECT_EQ(second, std::string::npos);
    } else {
      ASSERT_NE(first, std::string::npos);
      ASSERT_NE(second, std::string::npos);
      EXPECT_LT(first, second);
    }
  }
}

TEST(DiskGuard, FullWorkPacketOfABusyNodeGrowsOn) {
  OutboundFixture f;
  g_node.settings.Ommm = true;
  g_node.settings.MaxPkt = 1;
  auto work = WorkPacketBytes({std::string(1100, 'x')}, 2, 104, 52);
  std::string name = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
  WriteBytes(name, work);
  // The mailer is talking to the node: its flag (not of our form) is fresh.
  test::WriteText(f.out + "/00680034.bsy", "12345\n");
  EXPECT_EQ(Guard(name), 0);
  EXPECT_EQ(ReadBytes(name), work);
  EXPECT_FALSE(Exists(f.out + "/00680034.out"));
  EXPECT_TRUE(f.Logged("Mailer busy with 2:104/52 - mail waits"));
  EXPECT_TRUE(f.Logged("Packet " + name + " past the packet size limit could not be sent - it grows on"));
  // Disk space is another matter: without room the run still ends.
  f.faults->free_space = 50000;
  EXPECT_EQ(Guard(name), 210);
}

TEST(DiskGuard, NoRoomEndsRunWithCodeThreeAndRecoveryFile) {
  OutboundFixture f;
  f.faults->free_space = 50000;
  g_node.crash.PktName = f.in + "/00000001.pkt";
  g_node.crash.PktOffset = 1234;
  g_node.crash.InProgress = true;
  int raw = 0;
  try {
    platform::File file;
    DiskSpaceGuard(f.netmail + "/5.msg", file);
  } catch (const RunEnd& end) {
    raw = end.raw_code;
  }
  ASSERT_EQ(raw, 210);
  EXPECT_EQ(ExitHandler(raw, 0), 3);
  EXPECT_TRUE(f.Logged("Insufficient Disk Space"));
  std::string recovery = f.dir.path() + "/Tovak.CRF";
  ASSERT_TRUE(Exists(recovery));
  auto bytes = ReadBytes(recovery);
  ASSERT_EQ(bytes.size(), 262u);
  EXPECT_EQ(bytes[0], g_node.crash.PktName.size());
  EXPECT_EQ(bytes[256] | bytes[257] << 8, 1234);
  g_node.crash = CrashRecord{};
}

TEST(DiskGuard, WholeRunWithoutRoomEndsWithCodeThreeAndRecoveryFile) {
  test::TestNode node;
  node.WriteControl("LOGLEVEL 6\r\n");
  node.WriteAreas({"TEST 2:250/20 2:250/30"});
  test::PktHeader header;
  header.orig_node = 30;
  test::PktMessage message;
  message.orig_node = 30;
  message.subject = "Tossed when there is room";
  message.text = test::EchoText("TEST", "Body", "250/30", "250/30", "2:250/30");
  std::string packet = node.Path("inbound/0000001e.pkt");
  test::WriteBytes(packet, test::PacketBytes(header, {message}));
  std::string console;
  g_console_capture = &console;
  int code = 0;
  {
    test::InjectedFaults faults;
    faults->free_space = 50000;  // below the 61440-byte margin
    test::ScopedChdir here(node.dir.path());
    code = RunTovak({"PI", "EI", "EP"});
  }
  g_console_capture = nullptr;
  ResetRunState();
  EXPECT_EQ(code, 3) << console;
  EXPECT_NE(console.find("Insufficient Disk Space to add to "), std::string::npos) << console;
  EXPECT_TRUE(Exists(packet));  // nothing lost: the packet is tossed again next time
  std::string recovery = node.Path("bbs/Tovak.CRF");
  ASSERT_TRUE(Exists(recovery)) << console;
  auto bytes = ReadBytes(recovery);
  ASSERT_EQ(bytes.size(), 262u);
  std::string name(reinterpret_cast<const char*>(&bytes[1]), bytes[0]);
  EXPECT_NE(name.find("0000001e.pkt"), std::string::npos) << name;
  EXPECT_EQ(bytes[260], 1);  // InProgress
}

// A guard check on a new message file of `pending` bytes in the netmail
// directory; gives the raw code of the run's end, 0 when it passed.
int GuardMessage(OutboundFixture& f, int number, int16_t pending) {
  g_node.pending_msg_size = pending;
  return Guard(f.netmail + "/" + std::to_string(number) + ".msg", true);
}

// The free-space figure the guard keeps: injected figures go through the
// keeping as real ones would (cache_injected); the fixture's clock is fixed.
struct KeptFigureFixture : OutboundFixture {
  KeptFigureFixture() {
    g_node.settings.MailPkt = g_node.settings.EchoPkt = false;
    platform::g_test_hooks.free_space.cache_injected = true;
    faults->free_space = 10000000;
  }
  void SetSecond(int second) { platform::SetClockForTest(test::ClockAt(2024, 12, 10, 14, 3, second)); }
};

TEST(DiskGuard, KeptFigureServesTheSameSecondAndIsReadInTheNext) {
  KeptFigureFixture f;
  EXPECT_EQ(GuardMessage(f, 2, 1000), 0);
  EXPECT_EQ(GuardMessage(f, 3, 1000), 0);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 1);
  // Another program fills the disk. Within the second the kept figure still
  // serves; the next second reads the disk again and the run ends for lack
  // of room, as it would have without the keeping.
  f.faults->free_space = 50000;
  EXPECT_EQ(GuardMessage(f, 4, 1000), 0);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 1);
  f.SetSecond(10);
  EXPECT_EQ(GuardMessage(f, 5, 1000), 210);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 3);  // and once more after trying to make room
  EXPECT_TRUE(f.Logged("Insufficient Disk Space to add to " + f.netmail + "/5.msg"));
  EXPECT_FALSE(Exists(f.netmail + "/5.msg"));
}

TEST(DiskGuard, KeptFigureIsReadAgainAfterItsUses) {
  KeptFigureFixture f;
  for (int i = 0; i <= kFreeSpaceReuses; ++i) ASSERT_EQ(GuardMessage(f, 2 + i, 100), 0);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 1);
  EXPECT_EQ(GuardMessage(f, 3 + kFreeSpaceReuses, 100), 0);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 2);
}

TEST(DiskGuard, WritesOfTheRunAreCountedAgainstAKeptFigure) {
  const int16_t pending = 2000;
  const int64_t charge = pending + kFreeSpaceSlack;
  // Room for the first check and three more counted against the figure.
  const int64_t free = kDiskSafetyMargin + pending + 3 * charge + 1;
  for (bool disk_filled : {false, true}) {
    SCOPED_TRACE(disk_filled);
    KeptFigureFixture f;
    f.faults->free_space = free;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(GuardMessage(f, 2 + i, pending), 0);
    EXPECT_EQ(platform::g_test_hooks.free_space.reads, 1);
    // The estimate no longer leaves the margin: the figure is read again
    // before any decision, and the decision rests on what the disk says.
    if (disk_filled) f.faults->free_space = kDiskSafetyMargin + pending;
    EXPECT_EQ(GuardMessage(f, 6, pending), disk_filled ? 210 : 0);
    EXPECT_EQ(platform::g_test_hooks.free_space.reads, disk_filled ? 3 : 2);
    EXPECT_EQ(f.Logged("Attempting to free up disk space"), disk_filled);
    EXPECT_EQ(Exists(f.netmail + "/6.msg"), !disk_filled);
  }
}

TEST(DiskGuard, FreeDiskSpaceMakesTheGuardForgetItsFigures) {
  KeptFigureFixture f;
  EXPECT_EQ(GuardMessage(f, 2, 100), 0);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 1);
  // A packet is moved or forwarded without the guard after this reading.
  EXPECT_EQ(FreeDiskSpace(f.arc), 10000000);
  f.faults->free_space = 50000;
  EXPECT_EQ(GuardMessage(f, 3, 100), 210);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 3);
}

TEST(DiskGuard, InjectedFigureIsReadEveryTimeWithoutKeeping) {
  OutboundFixture f;
  g_node.settings.MailPkt = g_node.settings.EchoPkt = false;
  f.faults->free_space = 10000000;
  EXPECT_EQ(GuardMessage(f, 2, 100), 0);
  f.faults->free_space = 50000;
  EXPECT_EQ(GuardMessage(f, 3, 100), 210);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 3);
}

TEST(DiskGuard, RealFigureIsKeptPerFileSystem) {
  OutboundFixture f;
  g_node.settings.MailPkt = g_node.settings.EchoPkt = false;
  f.faults.Clear();
  // A real disk: a test machine has more than the margin free.
  ASSERT_GT(FreeDiskSpace(f.netmail), kDiskSafetyMargin + 10000);
  EXPECT_EQ(GuardMessage(f, 2, 100), 0);
  EXPECT_EQ(GuardMessage(f, 3, 100), 0);
  EXPECT_EQ(Guard(f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal)), 0);
  EXPECT_EQ(Guard(f.arc + "/" + WorkPacketName(2, 104, 53, kFlavourNormal)), 0);
  // The netmail and the archive directory lie on one file system.
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 1);
}

// A directory on another file system than the test's temporary directory:
// a memory file system when the machine has one there.
struct OtherFileSystem {
  std::string path = "/dev/shm/tovak-guard-" + std::to_string(::getpid());
  bool usable = false;
  explicit OtherFileSystem(const std::string& near) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    struct stat ours {};
    struct stat theirs {};
    usable = !error && ::stat(path.c_str(), &theirs) == 0 && ::stat(near.c_str(), &ours) == 0 &&
             ours.st_dev != theirs.st_dev;
  }
  ~OtherFileSystem() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

TEST(DiskGuard, FigureIsNotUsedForAnotherFileSystem) {
  KeptFigureFixture f;
  OtherFileSystem other(f.netmail);
  if (!other.usable) GTEST_SKIP() << "no second file system at /dev/shm";
  EXPECT_EQ(GuardMessage(f, 2, 100), 0);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 1);
  // Same clock second, room to spare: only the other file system reads.
  EXPECT_EQ(Guard(other.path + "/2.msg"), 0);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 2);
  EXPECT_EQ(Guard(f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal)), 0);
  EXPECT_EQ(Guard(other.path + "/3.msg"), 0);
  EXPECT_EQ(platform::g_test_hooks.free_space.reads, 2);
}

TEST(DiskGuard, FreeDiskSpaceOfInvalidDriveAndClamp) {
  OutboundFixture f;
  f.faults.Clear();
  EXPECT_GT(FreeDiskSpace(f.out + "/"), 0);
  EXPECT_GT(FreeDiskSpace(""), 0);
  f.faults->free_space = int64_t{5} << 33;
  EXPECT_EQ(FreeDiskSpace(f.out), INT32_MAX);
}

}  // namespace
}  // namespace tovak
