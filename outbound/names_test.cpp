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

// A point with no point net is served in its node's point directory in the
// zone's outbound directory: the node's net and node, ".pnt", and in it
// "0000" and the point in hex. The own node is 2:104/50 (0068/0032); zone 3
// has its directory already, zone 4 gets one made.
TEST(OutboundNames, PointDirectoriesAndTheNamesInThem) {
  OutboundFixture f;
  struct Case {
    int16_t zone, net, node, point;
    std::string directory;  // below the test's root
    std::string packet, flow, busy_stem;
  };
  const Case kCases[] = {
      {2, 104, 50, 1, "outbound/00680032.pnt/", "00000001.out", "00000001.flo", "00000001"},
      {2, 104, 50, 255, "outbound/00680032.pnt/", "000000ff.out", "000000ff.flo", "000000ff"},
      {2, 104, 50, -1, "outbound/00680032.pnt/", "0000ffff.out", "0000ffff.flo", "0000ffff"},  // 65535
      {3, 712, 512, 5, "outbound.003/02c80200.pnt/", "00000005.out", "00000005.flo", "00000005"},
      {4, 1, 2, 7, "outbound.004/00010002.pnt/", "00000007.out", "00000007.flo", "00000007"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.directory + c.packet);
    const std::string expected = f.tree / c.directory;
    EXPECT_EQ(OutboundDirectoryFor(c.zone, c.net, c.node, c.point), expected);
    std::string made;
    ASSERT_TRUE(ReadyOutboundDirectoryFor(c.zone, c.net, c.node, c.point, made));
    EXPECT_EQ(made, expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_EQ(OutboundPacketName(NameNet(c.net, c.point), NameNode(c.node, c.point), kFlavourNormal),
              c.packet);
    EXPECT_EQ(FlowFileName(NameNet(c.net, c.point), NameNode(c.node, c.point), kFlavourNormal), c.flow);
    EXPECT_EQ(RequestFileName(NameNet(c.net, c.point), NameNode(c.node, c.point)), c.busy_stem + ".req");
    EXPECT_EQ(ArchiveBase(c.net, c.node, c.point), c.busy_stem);
  }
  EXPECT_TRUE(f.Logged("Created outbound directory " + f.tree / "outbound.004/00010002.pnt"));
  // A node (point 0) keeps its zone's directory.
  EXPECT_EQ(OutboundDirectoryFor(3, 712, 512, 0), f.out3 + "/");
}

// A point directory a mailer made in upper case is the one used: nothing
// new is made beside it, and a file written by the lower-case name lands
// in it.
TEST(OutboundNames, AnUpperCasePointDirectoryIsFoundWithoutRegardToCase) {
  OutboundFixture f;
  std::filesystem::create_directories(f.out + "/00680032.PNT");
  std::string directory;
  ASSERT_TRUE(ReadyOutboundDirectoryFor(2, 104, 50, 5, directory));
  EXPECT_FALSE(f.Logged("Created outbound directory"));
  EXPECT_EQ(test::ListDir(f.out), (std::vector<std::string>{"00680032.PNT"}));
  platform::File file;
  ASSERT_EQ(platform::CreateFile(directory + "00000005.out", file), 0);
  ASSERT_EQ(platform::CloseFile(file), 0);
  EXPECT_TRUE(Exists(f.out + "/00680032.PNT/00000005.out"));
  const OutboundDirectoryPlace place = PlaceOfDirectory(f.out + "/00680032.PNT/");
  EXPECT_TRUE(place.points);
  EXPECT_EQ(place.zone, 2);
  const NetAddress d = DestinationInDirectory(place, 0, 5);
  EXPECT_EQ(FullAddressText(d), "2:104/50.5");
}

TEST(OutboundNames, WorkPacketNamesOfPoints) {
  struct Case {
    int16_t zone, net, node, point;
    uint8_t flavour;
    const char* name;
  };
  const Case kCases[] = {
      {3, 712, 512, 0, kFlavourHold, "H_0M80G0.003"},
      {3, 712, 512, 5, kFlavourHold, "H_0M80G0.0030005"},
      {2, 250, 100, 255, kFlavourNormal, "Z_07Q034.00200FF"},
      {2, 250, 100, -1, kFlavourCrash, "C_07Q034.002FFFF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WorkPacketName(c.zone, c.net, c.node, c.flavour, c.point), c.name);
    EXPECT_TRUE(IsWorkPacketName(c.name));
    int16_t zone = 0, net = 0, node = 0, point = 9;
    uint8_t flavour = 0;
    ParseWorkPacketName(c.name, zone, net, node, flavour, &point);
    EXPECT_EQ(std::vector<int>({zone, net, node, point, flavour}),
              std::vector<int>({c.zone, c.net, c.node, c.point, c.flavour}));
  }
  for (const char* not_one : {"Z_07Q034.0020", "Z_07Q034.002000G", "Z_07Q034.00200050"}) {
    EXPECT_FALSE(IsWorkPacketName(not_one)) << not_one;
  }
}

}  // namespace
}  // namespace tovak
