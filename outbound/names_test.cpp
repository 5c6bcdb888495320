// Tests of outbound names: the names the mailer looks for, work-packet
// names, and unique time names within one second.
#include "outbound/names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/run_end.h"
#include "outbound/pktwrite.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "tests/support/outbound_testing.h"

namespace tovak {
namespace {

using test::Cat;
using test::EndWord;
using test::Exists;
using test::OutboundFixture;
using test::ReadBytes;
using test::WorkPacketBytes;
using test::WriteBytes;

TEST(OutboundNames, DirectoryOfZone) {
  OutboundFixture f;
  struct Case {
    int16_t zone;
    std::string expected;
  };
  const Case kCases[] = {
      {2, f.out + "/"},
      {3, f.out + ".003/"},
      {291, f.out + ".123/"},
      {46, f.out + ".02e/"},  // lower case, as binkd looks for it
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(OutboundDirectoryFor(c.zone), c.expected);
  }
}

TEST(OutboundNames, MailerNamesAreLowerCase) {
  struct Case {
    uint8_t flavour;
    const char* packet;
    const char* flow;
  };
  const Case kCases[] = {
      {kFlavourNormal, "006800c8.out", "006800c8.flo"},
      {kFlavourCrash, "006800c8.cut", "006800c8.clo"},
      {kFlavourHold, "006800c8.hut", "006800c8.hlo"},
      {7, "006800c8.out", "006800c8.flo"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.flavour));
    EXPECT_EQ(OutboundPacketName(104, 200, c.flavour), c.packet);
    EXPECT_EQ(FlowFileName(104, 200, c.flavour), c.flow);
  }
  EXPECT_EQ(RequestFileName(-1, 0), "ffff0000.req");
}

TEST(OutboundNames, WorkPacketNamesAreRecognised) {
  struct Case {
    const char* name;
    bool work_packet;
  };
  const Case kCases[] = {
      {"Z_3D01K.002", false},   {"Z_03D01K.002", true},  {"h_0m80g0.003", true},
      {"C_0M80G0.003", true},   {"X_0M80G0.003", false}, {"Z_README.TXT", false},
      {"Z_0M80G0.0030", false}, {"Z_0M80G0_003", false}, {"Z_0M80W0.003", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsWorkPacketName(c.name), c.work_packet);
  }
  EXPECT_TRUE(IsWorkPacketName(WorkPacketName(2, 104, 52, kFlavourNormal)));
}

TEST(OutboundNames, TimeNamesWithinOneSecondDiffer) {
  OutboundFixture f;  // the clock stands still at 14:03:09 on the 10th
  std::string first = UniqueTimeStampName(f.out + "/");
  EXPECT_EQ(first, "ZA140309.PKT");
  std::string second = UniqueTimeStampName(f.out + "/");
  EXPECT_EQ(second, "ZA14030A.PKT");
  // A file left on disk under the next name is passed over as well.
  test::WriteText(f.out + "/ZA14030B.PKT", "x");
  EXPECT_EQ(UniqueTimeStampName(f.out + "/"), "ZA14030C.PKT");
  for (const std::string& name : {first, second}) {
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".PKT");
  }
}

}  // namespace
}  // namespace tovak
