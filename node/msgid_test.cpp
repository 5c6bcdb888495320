// Tests of the MSGID serials: what a reservation makes of each kind of
// serial file, blocks that never overlap across runs and block sizes, and
// two processes reserving at once.
#include "node/msgid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/clock_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

class MsgIdSerialTest : public ::testing::Test {
 protected:
  // Fixing the clock makes the time-based first serial known in advance. Each test's own temporary
  // directory means the serial file starts absent.
  void SetUp() override { platform::SetClockForTest(test::ClockAt(2026, 3, 7, 9, 5, 4)); }
  void TearDown() override { platform::SetClockForTest(std::nullopt); }
  std::string Dir() const { return dir_.path() + "/"; }
  std::string SerialPath() const { return Dir() + std::string(kMsgIdSerialName); }
  // Truncates to 32 bits, the same way Reserve does.
  uint32_t Clock() const { return static_cast<uint32_t>(platform::NowSeconds()); }
  test::TempDir dir_;
};

TEST_F(MsgIdSerialTest, EachKindOfSerialFileGivesABlockAboveWhatItHeld) {
  const uint32_t clock = Clock();
  char above[16];
  // A serial 1000 above the clock, so the file rather than the clock decides the first serial.
  std::snprintf(above, sizeof above, "%08x", clock + 1000);
  struct Case {
    const char* name;
    bool exists;
    std::string bytes;
    SerialFile found;
    uint32_t first;
  };
  // first is the larger of the file's serial and the clock. A serial below the clock gives way to
  // the clock. Nine digits are damaged because the ninth byte is not CR or LF. FFFFFF00 lies above
  // the clock and yields FFFFFF05 in the file.
  const Case kCases[] = {
      {"no file", false, "", SerialFile::kNew, clock},
      {"empty file", true, "", SerialFile::kNew, clock},
      {"a serial above the clock", true, std::string(above) + "\n", SerialFile::kFound, clock + 1000},
      {"upper case, CR LF", true, "FFFFFF00\r\n", SerialFile::kFound, 0xFFFFFF00u},
      {"no line end", true, std::string(above), SerialFile::kFound, clock + 1000},
      {"a serial below the clock", true, "00000010\n", SerialFile::kFound, clock},
      {"seven digits", true, "0000010\n", SerialFile::kDamaged, clock},
      {"nine digits", true, "000000010\n", SerialFile::kDamaged, clock},
      {"not hexadecimal", true, "serial!!\n", SerialFile::kDamaged, clock},
      {"zero bytes", true, std::string(9, '\0'), SerialFile::kDamaged, clock},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removing the file keeps one case's written serial from becoming the next case's start.
    std::remove(SerialPath().c_str());
    if (c.exists) test::WriteText(SerialPath(), c.bytes);
    uint32_t first = 0;
    SerialFile found = SerialFile::kFound;
    ASSERT_EQ(ReserveMsgIdSerials(Dir(), 5, first, found), 0);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(first, c.first);
    char next[16];
    // Whatever was found, the file afterwards holds first + 5, the next serial not given, as eight
    // lower-case digits and LF.
    std::snprintf(next, sizeof next, "%08x\n", first + 5);
    EXPECT_EQ(test::ReadText(SerialPath()), next);
  }
}

// Runs that each take some serials, in blocks of growing size, and posts
// that take one: 100,000 serials, every one above all before it.
TEST_F(MsgIdSerialTest, BlocksNeverOverlapAcrossRunsAndBlockSizes) {
  std::vector<uint32_t> given;
  uint32_t wanted = 1;
  while (given.size() < 100000) {
    // One run: blocks of growing size until it has what it wants.
    MsgIdSerials run;
    for (uint32_t n = 0; n < wanted; ++n) {
      if (run.left == 0) {
        const uint32_t block = NextMsgIdBlock(run.block);
        uint32_t first = 0;
        SerialFile found;
        ASSERT_EQ(ReserveMsgIdSerials(Dir(), block, first, found), 0);
        // The whole block is still left; next starts at its first serial.
        run = MsgIdSerials{first, block, block};
      }
      --run.left;
      given.push_back(run.next++);
    }
    // wanted runs 1, 4, 13, 40, 121 and so on, modulo 7919, mixing small and large runs. The
    // serials left in a run's last block are dropped, yet the next block still lies above them.
    wanted = wanted * 3 % 7919 + 1;
  }
  // Sorted and duplicate-free means every serial lies above all serials given before it, across
  // runs.
  EXPECT_TRUE(std::is_sorted(given.begin(), given.end()));
  EXPECT_EQ(std::set<uint32_t>(given.begin(), given.end()).size(), given.size());
  EXPECT_GE(given.front(), Clock());
}

// Two processes take serials from one file at the same time, one at a time
// and in blocks: none is given twice.
TEST_F(MsgIdSerialTest, TwoProcessesAtOnceNeverShareASerial) {
  constexpr int kEach = 20000;
  std::vector<std::string> outputs;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const std::string output = Dir() + "serials." + std::to_string(child);
    outputs.push_back(output);
    // Each child reserves blocks of 1 to 5 in turn (block % 5 + 1 cycles 1, 2, 3, 4, 5) until it
    // has written 20000 serials. The tail of its last block may go unused.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::FILE* out = std::fopen(output.c_str(), "w");
      int taken = 0;
      bool failed = out == nullptr;
      for (uint32_t block = 1; taken < kEach && !failed; block = block % 5 + 1) {
        uint32_t first = 0;
        SerialFile found;
        failed = ReserveMsgIdSerials(Dir(), block, first, found) != 0;
        for (uint32_t i = 0; i < block && taken < kEach && !failed; ++i, ++taken)
          std::fprintf(out, "%u\n", first + i);
      }
      if (out != nullptr) std::fclose(out);
      // _exit skips the static destructors and atexit handlers the child inherited from the test
      // process.
      _exit(failed ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that failed to open its output or to reserve exits with 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<uint32_t> all;
  size_t count = 0;
  for (const std::string& output : outputs) {
    for (const std::string& line : test::LinesOf(test::ReadText(output))) {
      if (line.empty()) continue;
      all.insert(static_cast<uint32_t>(std::stoul(line)));
      ++count;
    }
  }
  EXPECT_EQ(count, 2u * kEach);
  // The set is as large as the count only when no serial appears in both children's files.
  EXPECT_EQ(all.size(), count);
}

TEST(MsgIdLineTest, AddressAndEightLowerCaseDigits) {
  EXPECT_EQ(MsgIdLine("2:250/10", 0x6a0b1c2d), "\x01MSGID: 2:250/10 6a0b1c2d\r");
  // 15 is padded to eight digits: 0000000f.
  EXPECT_EQ(MsgIdLine("2:250/10.5", 15), "\x01MSGID: 2:250/10.5 0000000f\r");
}

}  // namespace
}  // namespace tovak
