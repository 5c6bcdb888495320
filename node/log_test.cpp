// Tests of the console and log-file output: stamp layout, level
// characters, bell counts, routing by level, the 255-character bound, CR LF
// line ends and the list file.
#include "node/log.h"

#include <gtest/gtest.h>

#include <string>

#include "common/run_end.h"
#include "node/areas.h"
#include "node/crash.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"
#include "tests/support/clock_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using test::ReadText;
using test::TempDir;

// Each test starts from default settings and an empty area table, writes the log into its own
// temporary directory and captures the console in console_, so WriteConsole never touches standard
// output and never fails.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_node.settings = Settings{};
    g_node.areas = AreaTable{};
    g_node.log_file_path = dir_ / "Tovak.log";
    g_node.log_failures_end_run = true;
    g_console_capture = &console_;
  }
  // Clearing the capture sends later console output back to standard output, and an empty log path
  // makes LogFileWrite return before opening anything.
  void TearDown() override {
    g_console_capture = nullptr;
    g_node.log_file_path.clear();
    g_node.settings = Settings{};
    g_node.areas = AreaTable{};
  }
  std::string LogFile() const { return ReadText(dir_ / "Tovak.log"); }

  // The fixed clock makes every stamp written through Log the same, and the year has no place in
  // it.
  test::FixedClock clock_{test::ClockAt(2026, 3, 7, 9, 5, 4)};
  TempDir dir_;
  std::string console_;
};

TEST_F(LogTest, StampedLinesCarryLevelCharacterDayMonthTimeAndCrLf) {
  struct Case {
    LogLevel level;
    const char* line;
  };
  const Case kCases[] = {
      {0, "- 07 Mar 09:05:04 TK-F text\r\n"}, {1, "! 07 Mar 09:05:04 TK-F text\r\n"},
      {2, "* 07 Mar 09:05:04 TK-F text\r\n"}, {3, "# 07 Mar 09:05:04 TK-F text\r\n"},
      {4, ": 07 Mar 09:05:04 TK-F text\r\n"}, {5, "  07 Mar 09:05:04 TK-F text\r\n"},
      {6, "+ 07 Mar 09:05:04 TK-F text\r\n"},
  };
  // The default LogFileLevel is 5, so level 6 would otherwise never reach the file.
  g_node.settings.LogFileLevel = 6;
  std::string expected;
  for (const Case& c : kCases) {
    Log(c.level, "text");
    expected += c.line;
  }
  EXPECT_EQ(LogFile(), expected);
}

TEST_F(LogTest, StampFollowsTheClockForEveryMonth) {
  const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month) {
    SCOPED_TRACE(month);
    // LogStamp does not check whether the day exists in the month; the month only picks the name
    // and the day is printed as two digits.
    EXPECT_EQ(LogStamp(5, test::ClockAt(1999, month, 31, 23, 59, 58)),
              std::string("  31 ") + kMonths[month - 1] + " 23:59:58 TK-F ");
  }
}

TEST_F(LogTest, BellTextPrecedesLevelsOneToFour) {
  struct Case {
    LogLevel level;
    const char* bell;
    int count;
  };
  // The bell count is 5 - level for levels 1..4, e.g. level 2 gives 3 copies; a BellText of
  // several characters is repeated whole.
  const Case kCases[] = {
      {0, "\x07", 0}, {1, "\x07", 4}, {2, "\x07", 3},    {3, "\x07", 2},    {4, "\x07", 1},
      {5, "\x07", 0}, {6, "\x07", 0}, {2, " <Ding>", 3}, {1, " <Ding>", 4}, {5, " <Ding>", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    console_.clear();
    g_node.settings.BellText = c.bell;
    Log(c.level, "x");
    std::string expected;
    for (int i = 0; i < c.count; ++i) expected += c.bell;
    EXPECT_EQ(console_, expected + "x\n");
  }
}

TEST_F(LogTest, LevelsChooseConsoleAndLogFileIndependently) {
  // Defaults: console up to 6, log file up to 5.
  Log(6, "detail");
  EXPECT_EQ(console_, "detail\n");
  // The log file is only opened for a line that goes to it, so a level-6 line under the default
  // level 5 leaves no file behind.
  EXPECT_FALSE(test::Exists(dir_ / "Tovak.log"));
  Log(5, "progress");
  EXPECT_EQ(LogFile(), "  07 Mar 09:05:04 TK-F progress\r\n");

  console_.clear();
  g_node.settings.ConsoleLevel = 0;
  g_node.settings.LogFileLevel = 6;
  // With ConsoleLevel 0, level 4 reaches only the file and level 0 reaches both.
  Log(4, "anomaly");
  Log(0, "start");
  EXPECT_EQ(console_, "start\n");
  EXPECT_NE(LogFile().find(": 07 Mar 09:05:04 TK-F anomaly\r\n"), std::string::npos);
}

TEST_F(LogTest, WithoutNewlineTheConsoleStaysOnTheLineButTheFileGetsAWholeLine) {
  Log(5, "Counting", false);
  Log(5, " done");
  EXPECT_EQ(console_, "Counting done\n");
  // The second piece starts with a blank, hence the two blanks after the stamp.
  EXPECT_EQ(LogFile(), "  07 Mar 09:05:04 TK-F Counting\r\n  07 Mar 09:05:04 TK-F  done\r\n");
}

TEST_F(LogTest, LongTextIsCutTo255InTheFileButShownWholeOnTheConsole) {
  std::string text(300, 'a');
  Log(5, text);
  EXPECT_EQ(console_, text + "\n");
  std::string file = LogFile();
  // 23 stamp characters plus 232 of text make the 255-character bound, applied before CR LF is
  // appended: 257 in all.
  ASSERT_EQ(file.size(), 257u);
  EXPECT_EQ(file.substr(0, 23), "  07 Mar 09:05:04 TK-F ");
  EXPECT_EQ(file.substr(23, 232), std::string(232, 'a'));
  EXPECT_EQ(file.substr(255), "\r\n");
}

TEST_F(LogTest, ExistingLogIsAppendedTo) {
  test::WriteText(dir_ / "Tovak.log", "old line\r\n");
  Log(0, "new");
  EXPECT_EQ(LogFile(), "old line\r\n- 07 Mar 09:05:04 TK-F new\r\n");
}

TEST_F(LogTest, LogFileThatCannotBeCreatedLosesTheLineAndTheRunGoesOn) {
  // Both the append open and the create fail, so TellLogFailure writes to standard error and
  // nothing is noted that could end the run later.
  g_node.log_file_path = dir_ / "no-such-dir/Tovak.log";
  EXPECT_NO_THROW(Log(0, "lost"));
  EXPECT_EQ(console_, "lost\n");
}

TEST_F(LogTest, AreaListFileGetsMarkedStoringAreasAndClearsEveryMark) {
  g_node.areas.Areas.resize(3);
  g_node.areas.Areas[0] = {kAreaLocal, {"/A/", 0}, true, "ALPHA", {}, false};
  g_node.areas.Areas[1] = {kAreaPassthrough, {"P", 0}, true, "BETA", {}, false};
  g_node.areas.Areas[2] = {kAreaLocal, {"/G/", 0}, true, "GAMMA", {}, false};
  g_node.settings.ListFile = dir_ / "echotoss.log";
  test::WriteText(g_node.settings.ListFile, "OLD\r\n");
  WriteAreaListFile();
  EXPECT_EQ(ReadText(g_node.settings.ListFile), "OLD\r\nALPHA\r\nGAMMA\r\n");
  // BETA is expected to stay off the list, yet every area's mark is cleared, whether it was listed
  // or not.
  for (const AreaRecord& area : g_node.areas.Areas) EXPECT_FALSE(area.ReceivedMail) << area.Tag;

  // Nothing marked: the list file is not touched, a missing one not made.
  g_node.settings.ListFile = dir_ / "other.log";
  // The first call cleared every mark, so the list file is never opened.
  WriteAreaListFile();
  EXPECT_FALSE(test::Exists(g_node.settings.ListFile));
}

TEST_F(LogTest, AreaListGoesToTheConsoleWithoutAListFile) {
  g_node.areas.Areas.resize(1);
  g_node.areas.Areas[0] = {kAreaLocal, {"/A/", 0}, true, "ALPHA", {}, false};
  // The console gets a plain line feed, not the CR LF of the list file.
  WriteAreaListFile();
  EXPECT_EQ(console_, "ALPHA\n");
}

TEST_F(LogTest, AreaListFileThatCannotBeCreatedEndsTheRun) {
  g_node.areas.Areas.resize(1);
  g_node.areas.Areas[0] = {kAreaLocal, {"/A/", 0}, true, "ALPHA", {}, false};
  g_node.settings.ListFile = dir_ / "missing/list.log";
  try {
    WriteAreaListFile();
    FAIL() << "run did not end";
  } catch (const RunEnd& end) {
    // raw_code is the DOS code of the failed create, passed through CheckDos.
    EXPECT_EQ(end.raw_code, 3);
  }
}

// A line that cannot be written never ends the run where it is logged (in
// the middle of what its caller does): the first failure is noted and the
// run ends with it at the next break check, once; the exit handler's own
// lines (log_failures_end_run cleared) note nothing.
TEST_F(LogTest, ALogLineThatCannotBeWrittenEndsTheRunAtTheNextBreakCheck) {
  g_node.settings.LogFileLevel = 6;
  Log(2, "first");
  test::InjectedFaults faults;
  faults->write_budget = 0;
  faults->only_in = g_node.log_file_path;
  // Neither failed line throws; only the first failure is kept, and the second is ignored because
  // log_error is already set.
  EXPECT_NO_THROW(Log(2, "lost"));
  EXPECT_NO_THROW(Log(2, "lost too"));
  try {
    CheckBreak();
    FAIL() << "run did not end";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.raw_code, 101);
    EXPECT_EQ(end.file, g_node.log_file_path);
  }
  // EndRunOnLogFailure clears the noted error before it ends the run, so the next break check
  // passes.
  EXPECT_NO_THROW(CheckBreak());
  g_node.log_failures_end_run = false;
  // With log_failures_end_run cleared, NoteLogFailure returns at once, so nothing remains for
  // EndRunOnLogFailure to end the run with.
  Log(2, "lost in the exit handler");
  g_node.log_failures_end_run = true;
  EXPECT_NO_THROW(EndRunOnLogFailure());
  faults.Clear();
  Log(2, "last");
  // The lines whose writes failed leave nothing in the file.
  EXPECT_EQ(LogFile(), "* 07 Mar 09:05:04 TK-F first\r\n* 07 Mar 09:05:04 TK-F last\r\n");
}

}  // namespace
}  // namespace tovak
