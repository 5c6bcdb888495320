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

#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

constexpr int kMessages = 300;

std::vector<uint8_t> LocalNetmail(int i) {
  std::vector<uint8_t> b(190, 0);
  const std::string subject = "N " + std::to_string(i);
  for (size_t k = 0; k < subject.size(); ++k) b[72 + k] = static_cast<uint8_t>(subject[k]);
  auto word = [&](size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  word(166, 20);   // DestNode
  word(168, 10);   // OrigNode
  word(172, 250);  // OrigNet
  word(174, 250);  // DestNet
  word(186, static_cast<uint16_t>(1u << 8 | (i % 2 == 0 ? 1u << 7 : 0)));
  const std::string text = "Message " + std::to_string(i) + "\r";
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

// Runs tovak in dir; kills it after `delay` unless it ended before. Gives
// true when it ended by itself.
bool RunOrKill(const std::string& dir, std::chrono::microseconds delay, int& code) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(TOVAK_BINARY, TOVAK_BINARY, "NE", static_cast<char*>(nullptr));
    _exit(127);
  }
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
