// Test helpers of run control: a small node tree in a temporary directory
// (net, in, out and bbs directories, control and areas files written from
// text), an in-process run with console capture and a fixed clock, and
// access to the lines of the log file. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "platform/clock.h"
#include "run/driver.h"
#include "run/exit_handler.h"
#include "tests/support/clock_testing.h"
#include "tests/support/test_util.h"

namespace tovak::runtest {

// 7 Mar 09:05:04 on the stamp of every log line.
inline platform::LocalTime FixedTime() { return test::ClockAt(2026, 3, 7, 9, 5, 4); }
inline constexpr char kStamp[] = " 07 Mar 09:05:04 TK-F ";

// Raw code of the end of the run that f causes, 0 when f returns.
inline int EndCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunEnd& end) {
    return end.raw_code;
  }
  return 0;
}

// The lines of a text (CR LF or LF), without their ends.
inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A node: directories net, in, out, bbs under a temporary directory that is
// also the current directory while the object lives.
class TestNode {
 public:
  TestNode() {
    for (const char* d : {"net", "in", "out", "bbs"}) Mkdir(d);
  }
  const std::string& root() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  void Mkdir(const std::string& name) const { std::filesystem::create_directories(dir_ / name); }
  void Write(const std::string& name, const std::string& text) const { test::WriteText(dir_ / name, text); }

  // The lines of a working control file, each ended by CR LF.
  std::string BaseControl() const {
    return "NODE 1:250/10\r\n"
           "MAILPATH " +
           (dir_ / "net") +
           "\r\n"
           "FILESPATH " +
           (dir_ / "in") +
           "\r\n"
           "OUTBOUNDPATH " +
           (dir_ / "out") +
           "\r\n"
           "BBSPATH " +
           (dir_ / "bbs") + "\r\n";
  }
  // An areas file with one stored area in net/../echo (created).
  std::string BaseAreas() {
    Mkdir("echo");
    return "Test Node ! Sysop\r\n" + (dir_ / "echo") + " FIDOTEST 1:250/20\r\n";
  }

  // A whole run in this process; returns the exit code.
  int Run(const std::vector<std::string>& args = {}) {
    console.clear();
    return RunTovak(args);
  }
  std::vector<std::string> LogLines() const { return LinesOf(test::ReadText(dir_ / "Tovak.log")); }

  std::string console;

 private:
  test::TempDir dir_;
  test::ScopedChdir chdir_{dir_.path()};
};

// Resets the run's globals around each test and captures the console.
class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetAllState();
    g_console_capture = &node_.console;
    platform::SetClockForTest(FixedTime());
  }
  void TearDown() override { test::ResetAllState(); }
  TestNode node_;
};

}  // namespace tovak::runtest
