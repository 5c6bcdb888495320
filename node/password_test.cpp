// Tests of the password file: the acceptance rules for arriving packets and
// the header bytes for packets written, read from files made in a temporary
// directory.
#include "node/password.h"

#include <gtest/gtest.h>

#include <string>

#include "common/run_end.h"
#include "node/settings.h"
#include "node/state.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using namespace std::string_literals;

PacketPassword Bytes(const std::string& text) {
  PacketPassword p{};
  for (size_t i = 0; i < text.size() && i < p.size(); ++i) p[i] = static_cast<uint8_t>(text[i]);
  return p;
}

NetAddress Own(int16_t zone, int16_t net, int16_t node) {
  NetAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  return a;
}

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_node.settings = Settings{};
    g_node.settings.OwnAddresses = {Own(2, 250, 10)};
  }
  void TearDown() override { g_node.settings = Settings{}; }
  void UseFile(const std::string& text) {
    test::WriteText(dir_ / "PASSWORD.CTL", text);
    g_node.settings.PasswordFile = dir_ / "PASSWORD.CTL";
  }
  test::TempDir dir_;
};

TEST_F(PasswordTest, WithoutFileEveryPacketPassesAndHeadersCarryZeros) {
  EXPECT_TRUE(PasswordOk(Bytes("ANY"), 2, 250, 100, 0));
  EXPECT_TRUE(PasswordOk(Bytes(""), 2, 250, 100, 0));
  EXPECT_EQ(PasswordFor(2, 250, 100, 0), PacketPassword{});
}

TEST_F(PasswordTest, ArrivingPackets) {
  UseFile(
      "; links of this system\r\n"
      "2:250/100 Secret\r\n"
      "251/7 zoneless\r\n"
      "2:250/200 FIRST\n"
      "2:250/200 second\n"
      "2:250/300 TENLETTERS\n"
      "2:250/400\n"
      "2:250/100.5 pointpw\n" +
      "2:250/500 ab\0cd\n"s);
  struct Case {
    const char* sent;
    int16_t zone, net, node, point;
    bool ok;
  };
  const Case kCases[] = {
      {"SECRET", 2, 250, 100, 0, true},
      {"secret", 2, 250, 100, 0, true},  // case does not matter
      {"", 2, 250, 100, 0, false},       // a line carries a password, none sent
      {"WRONG", 2, 250, 100, 0, false},
      {"SECRET", 2, 250, 101, 0, false},  // origin not in the file
      {"", 2, 250, 101, 0, true},         // no password, no line
      {"ZONELESS", 2, 251, 7, 0, true},   // zone taken from the first own address
      {"ZONELESS", 1, 251, 7, 0, false},
      {"SECOND", 2, 250, 200, 0, true},  // search goes past the first line
      {"FIRST", 2, 250, 200, 0, true},
      {"TENLETTE", 2, 250, 300, 0, false},  // never accepted: eight bytes at most
      {"", 2, 250, 400, 0, true},           // line without password
      {"POINTPW", 2, 250, 100, 5, true},
      {"SECRET", 2, 250, 100, 5, false},
      {"AB", 2, 250, 500, 0, true},  // a password ends at a zero byte
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.sent) + " from " + std::to_string(c.zone) + ":" + std::to_string(c.net) + "/" +
                 std::to_string(c.node) + "." + std::to_string(c.point));
    EXPECT_EQ(PasswordOk(Bytes(c.sent), c.zone, c.net, c.node, c.point), c.ok);
  }
}

TEST_F(PasswordTest, HeaderBytes) {
  UseFile(
      "2:250/100 secret\r\n"
      "2:250/200\r\n"
      "2:250/200 later\r\n"
      "2:250/300 TENLETTERS\r\n" +
      "2:250/400 \0zero\r\n2:250/400 next\r\n2:250/500 ab\0cdefghi\r\n"s);
  struct Case {
    int16_t net, node;
    const char* expected;
  };
  const Case kCases[] = {
      {250, 100, "SECRET"},   {250, 200, "LATER"},  // a line without password does not end the search
      {250, 300, "TENLETTE"},                       // cut to eight
      {250, 999, ""},         {250, 400, "NEXT"},   // a password that is only a zero byte is none
      {250, 500, "AB"},                             // a zero byte ends it: nothing follows it in the field
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(PasswordFor(2, c.net, c.node, 0), Bytes(c.expected));
  }
}

TEST_F(PasswordTest, FileIsReadAfreshAtEveryUse) {
  UseFile("2:250/100 OLD\n");
  EXPECT_TRUE(PasswordOk(Bytes("OLD"), 2, 250, 100, 0));
  UseFile("2:250/100 NEW\n");
  EXPECT_FALSE(PasswordOk(Bytes("OLD"), 2, 250, 100, 0));
  EXPECT_EQ(PasswordFor(2, 250, 100, 0), Bytes("NEW"));
}

TEST_F(PasswordTest, VanishedFileEndsTheRunWithCodeTwo) {
  g_node.settings.PasswordFile = dir_ / "GONE.CTL";
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    try {
      if (which == 0) {
        PasswordOk(Bytes("X"), 2, 250, 100, 0);
      } else {
        PasswordFor(2, 250, 100, 0);
      }
      ADD_FAILURE() << "run did not end";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.raw_code, 207 + 2);
    }
  }
}

}  // namespace
}  // namespace tovak
