// Tests of address mapping: MAP entries and their zones, completing the
// table from own addresses and downlinks, the report, and MapAddress on
// point-net and full forms.
#include "node/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/state.h"
#include "run/config.h"
#include "tests/support/run_testing.h"

namespace tovak {
namespace {

using runtest::RunFixture;

// The fixture's node_.console holds everything FinishMapTable printed, and the report tests
// compare it whole.
class MappingTest : public RunFixture {};

// Shows zone:net/node.point and then the point net after "pn", so a single string checks both the
// rewritten address and its PointNet tag; Marked and Flavour are left out.
std::string Text(const NetAddress& a) {
  return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node) + "." +
         std::to_string(a.Point) + " pn " + std::to_string(a.PointNet);
}

TEST_F(MappingTest, MapAddressRewritesPointNetFormsAndTagsTheNodesPoints) {
  // NODE makes 2 the running zone, and the MAP entry records node 250/100 with point net 800, so
  // 800/5 names point 5 of 250/100.
  ApplyConfigLine("NODE 2:250/10", "");
  ApplyConfigLine("MAP 250/100.800/1", "");
  struct Case {
    NetAddress in;
    const char* out;
  };
  // The first two cases show that zones are not compared: 0:800/5 and 3:800/5 both become
  // 250/100.5 and keep their own zone. The node itself (point 0) gets its point net too, while
  // 250/101, which carries a point net of 77, ends with 0 because it has no point net in the
  // table.
  const Case kCases[] = {
      {{0, 800, 5, 0, 0, 0, 0}, "0:250/100.5 pn 800"},   {{3, 800, 5, 0, 0, 0, 0}, "3:250/100.5 pn 800"},
      {{2, 250, 100, 5, 0, 0, 0}, "2:250/100.5 pn 800"}, {{2, 250, 100, 0, 0, 0, 0}, "2:250/100.0 pn 800"},
      {{2, 250, 101, 0, 77, 0, 0}, "2:250/101.0 pn 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.out);
    NetAddress a = c.in;
    MapAddress(a);
    EXPECT_EQ(Text(a), c.out);
  }
}

// No MAP entry means an empty table, so 800/5 is not rewritten and its PointNet of 800 is cleared
// to 0.
TEST_F(MappingTest, WithoutATableEveryAddressLosesItsPointNet) {
  NetAddress a{1, 800, 5, 0, 800, 0, 0};
  MapAddress(a);
  EXPECT_EQ(Text(a), "1:800/5.0 pn 0");
}

TEST_F(MappingTest, MapEntriesTakeTheirZoneAndIgnoreWordsWithoutAPointNet) {
  // Before NODE the running zone is 1. The first word gets zone 1, 250/100.5 has no point net and
  // is skipped, 9:1/1.801/1 makes the running zone 9 and 250/2.802/1 takes it, and "/5" is
  // skipped.
  ApplyConfigLine("MAP 250/100.800/1 250/100.5 9:1/1.801/1 250/2.802/1 /5", "");  // before any NODE: zone 1
  ApplyConfigLine("NODE 2:250/10", "");
  ApplyConfigLine("MAP 250/3.803/1", "");
  std::vector<std::string> texts;
  for (const NetAddress& a : g_node.settings.MapTable) texts.push_back(Text(a));
  EXPECT_EQ(texts, (std::vector<std::string>{"1:250/100.1 pn 800", "9:1/1.1 pn 801", "9:250/2.1 pn 802",
                                             "2:250/3.1 pn 803"}));
}

TEST_F(MappingTest, FinishMergesOwnAndDownlinkPointNetsOnceAndMapsThem) {
  // The first own address is written in the full form with point net 800, so it reaches the table;
  // 2:250/10 carries none.
  ApplyConfigLine("NODE 2:250/100.800/5 2:250/10", "");
  g_node.areas.Areas.resize(2);
  g_node.areas.Areas[0].Tag = "A";
  // The first downlink repeats point net 800 and adds no entry. The second, 2:800/3, is the
  // point-net form and is rewritten to 2:250/100.3.
  g_node.areas.Areas[0].Downlinks = {NetAddress{2, 250, 100, 7, 800, 1, 9},
                                     NetAddress{2, 800, 3, 0, 0, 0, 0}};
  g_node.areas.Areas[1].Tag = "B";
  g_node.areas.Areas[1].Downlinks = {NetAddress{2, 300, 1, 2, 900, 0, 0}};
  FinishMapTable();
  // One line per point net: 800 comes from the own address and 900 from area B's downlink.
  EXPECT_EQ(node_.console, "Mapping 2:250/100.N to 2:800/N\nMapping 2:300/1.N to 2:900/N\n");
  EXPECT_EQ(Text(g_node.settings.OwnAddresses[0]), "2:250/100.5 pn 800");
  EXPECT_EQ(Text(g_node.settings.OwnAddresses[1]), "2:250/10.0 pn 0");
  EXPECT_EQ(Text(g_node.areas.Areas[0].Downlinks[0]), "2:250/100.7 pn 800");
  EXPECT_EQ(g_node.areas.Areas[0].Downlinks[0].Marked, 1);  // mark and flavour travel along
  EXPECT_EQ(g_node.areas.Areas[0].Downlinks[0].Flavour, 9);
  EXPECT_EQ(Text(g_node.areas.Areas[0].Downlinks[1]), "2:250/100.3 pn 800");
  EXPECT_EQ(Text(g_node.areas.Areas[1].Downlinks[0]), "2:300/1.2 pn 900");
}

TEST_F(MappingTest, ReportListsEveryEntryOnceInTableOrder) {
  std::string expected;
  // Twelve entries in zone 3 with point nets 700 to 711 are expected once each, in the order their
  // MAP lines came.
  for (int i = 0; i < 12; ++i) {
    ApplyConfigLine("MAP 3:250/" + std::to_string(i + 1) + "." + std::to_string(700 + i) + "/1", "");
    expected += "Mapping 3:250/" + std::to_string(i + 1) + ".N to 3:" + std::to_string(700 + i) + "/N\n";
  }
  FinishMapTable();
  EXPECT_EQ(node_.console, expected);
}

TEST_F(MappingTest, NoPointNetsPrintNothing) {
  ApplyConfigLine("NODE 1:250/10", "");
  g_node.areas.Areas.resize(1);
  // Neither the own address nor the downlink carries a point net, so the table stays empty and
  // nothing is printed.
  g_node.areas.Areas[0].Downlinks = {NetAddress{1, 250, 20, 0, 0, 0, 0}};
  FinishMapTable();
  EXPECT_EQ(node_.console, "");
  EXPECT_EQ(g_node.areas.Areas[0].Downlinks[0].PointNet, 0);
}

}  // namespace
}  // namespace tovak
