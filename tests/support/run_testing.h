// Test helpers of run control: the fixture that resets the run's globals,
// captures the console, fixes the clock and makes a node (the tests' one
// TestNode of tests/support/toss_node.h) the current directory. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
#include "tests/support/toss_node.h"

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

using test::LinesOf;
using test::TestNode;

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
  test::ScopedChdir chdir_{node_.root()};
};

}  // namespace tovak::runtest
