// A netmail export killed (SIGKILL) at many points and then run again: every
// local message is packed, none is lost, and only the message in flight at
// a kill can be packed twice. Half the messages are kill-when-sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mail_bytes.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

constexpr int kMessages = 300;

// Local netmail i from 2:250/10 to 2:250/20, subject "N <i>"; the even
// ones kill-when-sent.
std::vector<uint8_t> LocalNetmail(int i) {
  StoredHeader h;
  h.subject = "N " + std::to_string(i);
  h.dest_node = 20;
  h.orig_node = 10;
  h.orig_net = 250;
  h.dest_net = 250;
  h.attribute = static_cast<uint16_t>(1u << 8 | (i % 2 == 0 ? 1u << 7 : 0));
  return StoredMessageBytes(h, "Message " + std::to_string(i) + "\r");
}

// Runs tovak in dir; kills it after `delay` unless it ended before. Gives
// true when it ended by itself.
bool RunOrKill(const std::string& dir, std::chrono::microseconds delay, int& code) {
  const pid_t pid = StartTovak(dir, {"NE"});
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    return true;
  }
  return false;
}

TEST(NetmailKill, KilledExportLosesNothing) {
  TestNode node;
  node.WriteControl("LOGLEVEL 6\r\n");
  node.WriteAreas({"TEST 2:250/20"});
  for (int i = 1; i <= kMessages; ++i) {
    WriteBytes(node.Path("netmail/" + std::to_string(i + 1) + ".msg"), LocalNetmail(i));
  }
  int kills = 0;
  int code = -1;
  bool done = false;
  // Kill points spread from the start-up into the export; each killed run
  // gets a little further than the one before.
  for (int k = 1; k <= 60 && !done; ++k) {
    done = RunOrKill(node.dir.path(), std::chrono::microseconds(10000 + 5000 * k), code);
    if (!done) ++kills;
  }
  if (!done) done = RunOrKill(node.dir.path(), std::chrono::seconds(60), code);
  ASSERT_TRUE(done);
  ASSERT_GE(kills, 3) << "the export should have been killed several times";
  // A last run finds nothing left to export.
  int again = -1;
  ASSERT_TRUE(RunOrKill(node.dir.path(), std::chrono::seconds(60), again));
  EXPECT_EQ(again, 0);

  bool whole = false;
  std::vector<ReadMessage> packed = node.PackedFor(2, 250, 20, &whole);
  EXPECT_TRUE(whole) << "work packets hold whole messages only";
  std::map<std::string, int> seen;
  for (const ReadMessage& m : packed) ++seen[m.subject];
  int twice = 0;
  for (int i = 1; i <= kMessages; ++i) {
    const int n = seen["N " + std::to_string(i)];
    EXPECT_GE(n, 1) << "lost: N " << i;
    EXPECT_LE(n, 2) << "N " << i;
    if (n == 2) ++twice;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
  EXPECT_LE(twice, kills);
  // The kill-when-sent ones are gone, the others marked sent.
  for (int number : MsgNumbers(node.Path("netmail"))) {
    StoredMessage m = ReadStored(MsgPath(node.Path("netmail"), number));
    EXPECT_NE(m.attribute & (1u << 3), 0u) << number;
    EXPECT_EQ(m.attribute & (1u << 7), 0u) << number;
  }
  EXPECT_EQ(MsgNumbers(node.Path("netmail")).size(), static_cast<size_t>(kMessages / 2));
  std::cout << "kills: " << kills << ", packed twice: " << twice << "\n";
}

}  // namespace
}  // namespace tovak::test
