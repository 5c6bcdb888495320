// Tests of setting a file aside under the next bad name of its kind.
#include "node/badfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

class BadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetAllState();
    g_node.log_file_path = dir_ / "Tovak.log";
    g_console_capture = &console_;
    g_node.settings.NetFilePath = dir_ / "inbound/";
  }
  void TearDown() override { test::ResetAllState(); }
  std::string Inbound(const std::string& name) const { return dir_ / ("inbound/" + name); }

  test::TempDir dir_;
  std::string console_;
};

TEST_F(BadFilesTest, MoveToBadTakesOneAboveTheHighestNumber) {
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  };
  const Case kCases[] = {
      {{}, "BadPkt.000"},
      {{"BadPkt.000"}, "BadPkt.001"},
      {{"BadPkt.002", "BadPkt.005"}, "BadPkt.006"},
      {{"badpkt.004"}, "BadPkt.005"},                // names are found in any case
      {{"BadPkt.XYZ", "BadPkt.003"}, "BadPkt.004"},  // a non-number does not count
      {{"BadArc.007"}, "BadPkt.000"},                // another kind does not count
      // No number above the largest: the lowest number not in use.
      {{"BadPkt.2147483647"}, "BadPkt.000"},
      {{"BadPkt.000", "BadPkt.001", "BadPkt.2147483647"}, "BadPkt.002"},
      {{"BadPkt.2147483646"}, "BadPkt.2147483647"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    std::filesystem::remove_all(dir_ / "inbound");
    std::filesystem::create_directories(dir_ / "inbound");
    for (const std::string& name : c.existing) test::WriteText(Inbound(name), "old");
    test::WriteText(Inbound("x.pkt"), "bad packet");
    EXPECT_EQ(MoveToBad("Pkt", Inbound("x.pkt")), g_node.settings.NetFilePath + c.expected);
    EXPECT_FALSE(test::Exists(Inbound("x.pkt")));
    ASSERT_TRUE(test::Exists(Inbound(c.expected)));
    EXPECT_EQ(test::ReadText(Inbound(c.expected)), "bad packet");
    EXPECT_NE(test::ReadText(dir_ / "Tovak.log")
                  .find(Inbound("x.pkt") + " Renamed - " + g_node.settings.NetFilePath + c.expected),
              std::string::npos);
    for (const std::string& name : c.existing) EXPECT_EQ(test::ReadText(Inbound(name)), "old");
  }
}

}  // namespace
}  // namespace tovak
