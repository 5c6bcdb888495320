// Tests of the Ctrl-Break flag: real signals set it, nothing else happens.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace tovak::platform {
namespace {

class PlatformSignals : public ::testing::Test {
 protected:
  void TearDown() override {
    ClearBreak();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
  }
};

TEST_F(PlatformSignals, EachBreakSignalOnlySetsTheFlag) {
  InstallBreakHandler();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ClearBreak();
    EXPECT_FALSE(BreakRequested());
    ASSERT_EQ(raise(sig), 0);  // the process must survive this
    EXPECT_TRUE(BreakRequested());
  }
  ClearBreak();
  EXPECT_FALSE(BreakRequested());
  RequestBreak();
  EXPECT_TRUE(BreakRequested());
}

}  // namespace
}  // namespace tovak::platform
