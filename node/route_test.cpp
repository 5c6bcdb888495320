// Tests of the route table: every pattern form and the words refused, ROUTE
// lines and their errors, zones filled from the main address, the order of
// lines and of patterns, DIRECT exceptions, the own addresses and points
// that are never routed, no ROUTE lines at all, the option report's text of
// a line, and the Via lines that name the own addresses.
#include "node/route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/settings.h"
#include "node/state.h"

namespace tovak {
namespace {

using Kind = RoutePattern::Kind;

NetAddress A(int16_t zone, int16_t net, int16_t node, int16_t point = 0) {
  NetAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  a.Point = point;
  return a;
}

std::string Text(const NetAddress& a) {
  return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node) + "." +
         std::to_string(a.Point);
}

TEST(RoutePattern, EveryFormIsReadAndEverythingElseRefused) {
  struct Case {
    const char* word;
    Kind kind;
    NetAddress address;
  };
  const Case kRead[] = {
      {"*", Kind::kAll, {}},
      {"3:*", Kind::kZone, A(3, 0, 0)},
      {"2:250/*", Kind::kNet, A(2, 250, 0)},
      {"250/*", Kind::kNet, A(0, 250, 0)},
      {"2:250/10", Kind::kNode, A(2, 250, 10)},
      {"250/10", Kind::kNode, A(0, 250, 10)},
      {"2:250/10.*", Kind::kPoints, A(2, 250, 10)},
      {"2:250/10.7", Kind::kPoint, A(2, 250, 10, 7)},
      {"250/0.0", Kind::kPoint, A(0, 250, 0, 0)},
      {"32767:32767/32767.32767", Kind::kPoint, A(32767, 32767, 32767, 32767)},
      {"00002:250/10", Kind::kNode, A(2, 250, 10)},
  };
  for (const Case& c : kRead) {
    SCOPED_TRACE(c.word);
    RoutePattern p;
    ASSERT_TRUE(ReadRoutePattern(c.word, p));
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(Text(p.address), Text(c.address));
  }
  for (const char* word : {"",
                           "**",
                           "2:",
                           "2:**",
                           "0:*",
                           "0:250/10",
                           "2:250",
                           "250",
                           "10",
                           ".5",
                           "2:250/",
                           "2:/10",
                           "2:250/*.5",
                           "2:*/10",
                           "2:250/10.",
                           "2:250/10.5.6",
                           "2:250/10.5/1",
                           "2:250/10@fidonet",
                           "2:250/10-20",
                           "2:250/1-9",
                           "250/10.*.*",
                           "2:32768/1",
                           "2:250/100000",
                           "-1:250/10",
                           "2:250/+1",
                           "ZONE2",
                           "2:250/10 "}) {
    SCOPED_TRACE(word);
    RoutePattern p;
    EXPECT_FALSE(ReadRoutePattern(word, p));
  }
}

TEST(RouteLine, ViaAndPatternsAreReadAndErrorsNameTheEntry) {
  RouteLine line;
  ASSERT_EQ(ReadRouteLine("ROUTE 2:250/1 1:* 3:*", line), "");
  EXPECT_FALSE(line.direct);
  EXPECT_EQ(Text(line.via), "2:250/1.0");
  ASSERT_EQ(line.patterns.size(), 2u);
  EXPECT_EQ(line.entry, "ROUTE 2:250/1 1:* 3:*");
  ASSERT_EQ(ReadRouteLine("route direct 250/*", line), "");
  EXPECT_TRUE(line.direct);
  ASSERT_EQ(ReadRouteLine("ROUTE 250/1.0 *", line), "");
  EXPECT_EQ(Text(line.via), "0:250/1.0");

  struct Case {
    const char* entry;
    const char* error;
  };
  const Case kErrors[] = {
      {"ROUTE", "ROUTE needs the system to route through and at least one pattern: ROUTE"},
      {"ROUTE 2:250/1", "ROUTE needs the system to route through and at least one pattern: ROUTE 2:250/1"},
      {"ROUTE 2:250/1.5 *",
       "ROUTE through 2:250/1.5: not the address of a node (Z:N/F) or DIRECT: ROUTE 2:250/1.5 *"},
      {"ROUTE 2:250/* *",
       "ROUTE through 2:250/*: not the address of a node (Z:N/F) or DIRECT: ROUTE 2:250/* *"},
      {"ROUTE hub *", "ROUTE through hub: not the address of a node (Z:N/F) or DIRECT: ROUTE hub *"},
      {"ROUTE 2:250/1 2:* 1:250/1-5",
       "ROUTE pattern 1:250/1-5 is none of *, Z:*, Z:N/*, Z:N/F, Z:N/F.* and Z:N/F.P: ROUTE 2:250/1 2:* "
       "1:250/1-5"},
  };
  for (const Case& c : kErrors) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(ReadRouteLine(c.entry, line), c.error);
  }
}

// Lines and patterns as a sysop writes them; every destination is looked
// up after the zones were filled from a main address in zone 2.
RouteTable Table(const std::vector<std::string>& entries) {
  RouteTable table;
  for (const std::string& entry : entries) {
    RouteLine& line = table.emplace_back();
    EXPECT_EQ(ReadRouteLine(entry, line), "") << entry;
  }
  FinishRouteTable(table, 2);
  return table;
}

// The via of the line that matches, "direct" for a DIRECT line, "-" for
// none.
std::string Lookup(const RouteTable& table, const NetAddress& dest) {
  const RouteLine* line = FindRoute(table, dest);
  if (line == nullptr) return "-";
  return line->direct ? "direct" : Text(line->via);
}

TEST(FindRoute, FirstMatchingLineAndPatternDecideInTheirOrder) {
  const RouteTable table = Table({
      "ROUTE DIRECT 2:250/20 250/30.*",  // exceptions before the wider lines
      "ROUTE 2:250/1 250/*",             // the own net, zone of the main address
      "ROUTE 1:100/1 1:* 3:*",           // two zones through one gate
      "ROUTE 2:270/1 2:270/5.7",         // one point
      "ROUTE 2:280/1 2:280/5.*",         // a node's points, not the node
      "ROUTE 2:9/9 2:280/5 3:633/1",     // the node; 3:633/1 is never reached
      "ROUTE 2:2/2 *",                   // everything else
  });
  struct Case {
    NetAddress dest;
    const char* via;
  };
  const Case kCases[] = {
      {A(2, 250, 20), "direct"},    {A(2, 250, 20, 3), "direct"}, {A(2, 250, 30), "2:250/1.0"},
      {A(2, 250, 30, 1), "direct"}, {A(2, 250, 31), "2:250/1.0"}, {A(3, 250, 20), "1:100/1.0"},
      {A(1, 250, 20), "1:100/1.0"}, {A(3, 633, 1), "1:100/1.0"},  {A(2, 270, 5, 7), "2:270/1.0"},
      {A(2, 270, 5, 8), "2:2/2.0"}, {A(2, 270, 5), "2:2/2.0"},    {A(2, 280, 5, 1), "2:280/1.0"},
      {A(2, 280, 5), "2:9/9.0"},    {A(4, 1, 1), "2:2/2.0"},      {A(2, 251, 20), "2:2/2.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Text(c.dest));
    EXPECT_EQ(Lookup(table, c.dest), c.via);
  }
  // The same patterns in the other order: the first match decides.
  EXPECT_EQ(Lookup(Table({"ROUTE 2:2/2 *", "ROUTE DIRECT 2:250/20"}), A(2, 250, 20)), "2:2/2.0");
  EXPECT_EQ(Lookup(Table({"ROUTE 2:2/2 2:* 2:250/20"}), A(2, 250, 20)), "2:2/2.0");
  EXPECT_EQ(Lookup(Table({}), A(2, 250, 20)), "-");
  EXPECT_EQ(Lookup(Table({"ROUTE 2:2/2 3:*"}), A(2, 250, 20)), "-");
}

TEST(FinishRouteTable, ZonesLeftOutAreTheMainAddresssAndOthersStay) {
  RouteTable table = Table({"ROUTE 250/1 250/* 3:633/* 260/5.* 270/5.1 *", "ROUTE DIRECT 250/2"});
  EXPECT_EQ(RouteLineText(table[0]), "2:250/* 3:633/* 2:260/5.* 2:270/5.1 * via 2:250/1");
  EXPECT_EQ(RouteLineText(table[1]), "2:250/2 direct");
  EXPECT_EQ(Text(table[1].via), "0:0/0.0") << "DIRECT has no system";
}

class NetmailViaTest : public ::testing::Test {
 protected:
  void SetUp() override { g_node.settings = Settings{}; }
  void TearDown() override { g_node.settings = Settings{}; }
  // Own addresses 2:250/10 (with point net 30010) and 3:633/10.
  void Own() {
    NetAddress main = A(2, 250, 10);
    main.PointNet = 30010;
    g_node.settings.OwnAddresses = {main, A(3, 633, 10)};
  }
  std::string Via(const NetAddress& dest) {
    bool routed = false;
    const NetAddress via = NetmailVia(dest, routed);
    return Text(via) + (routed ? " routed" : "");
  }
};

TEST_F(NetmailViaTest, OwnAddressesAndPointsAndTheHubItselfAreNotRouted) {
  Own();
  g_node.settings.Routes = Table({"ROUTE 2:250/1 *"});
  struct Case {
    NetAddress dest;
    const char* via;
  };
  const Case kCases[] = {
      {A(2, 250, 10), "2:250/10.0"},           // this system
      {A(3, 633, 10), "3:633/10.0"},           // and its other address
      {A(2, 250, 10, 5), "2:250/10.5"},        // an own point
      {A(3, 633, 10, 2), "3:633/10.2"},        // a point of the other address
      {A(2, 30010, 5), "2:30010/5.0"},         // an own point in the point net's form
      {A(2, 250, 1), "2:250/1.0"},             // the hub itself
      {A(2, 250, 1, 4), "2:250/1.0 routed"},   // the hub's point, through the hub
      {A(2, 250, 11), "2:250/1.0 routed"},     // a neighbour
      {A(2, 250, 11, 3), "2:250/1.0 routed"},  // a neighbour's point
      {A(3, 633, 11), "2:250/1.0 routed"},     // another zone, through the zone-2 hub
      {A(1, 1, 1), "2:250/1.0 routed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Text(c.dest));
    EXPECT_EQ(Via(c.dest), c.via);
  }
}

TEST_F(NetmailViaTest, WithoutRouteLinesOrWithDirectEveryMessageGoesToItsDestination) {
  Own();
  for (const std::vector<std::string>& lines :
       {std::vector<std::string>{}, std::vector<std::string>{"ROUTE DIRECT *", "ROUTE 2:250/1 *"},
        std::vector<std::string>{"ROUTE 2:250/1 1:*"}}) {
    g_node.settings.Routes = Table(lines);
    for (const NetAddress& dest : {A(2, 250, 11), A(2, 250, 11, 3), A(3, 633, 11), A(2, 250, 10, 5)}) {
      SCOPED_TRACE(Text(dest));
      EXPECT_EQ(Via(dest), Text(dest));
    }
  }
}

TEST(ViaLinesNaming, CountsTheLinesWhoseAddressIsAnOwnOne) {
  const AddressList own = {A(2, 250, 10), A(3, 633, 10)};
  struct Case {
    std::string text;
    int count;
  };
  const Case kCases[] = {
      {"Hello\r", 0},
      {"Hello\r\r\n\x01Via: TovakF 1.16 @2:250/10.0 12-10-24 14:03:09", 1},
      {"\x01Via: TovakF 1.16 @2:250/10.0 12-10-24 14:03:09\r\n\x01Via 2:250/1 @20241210.140309.UTC x\r"
       "\x01Via 3:633/10@fidonet @20241210.140310.UTC y\r",
       2},
      {"\x01Via 2:250/10.0 @20241210\r\x01Via: TovakF 1.16 @2:250/10.0 x\r\n\x01Via 2:250/10 x\r", 3},
      {"\x01Via 2:250/11 @20241210 passed 2:250/10\r", 0},  // the first address decides
      {"text \x01Via 2:250/10\r", 0},                       // not at a line's start
      {"\x01VIA 2:250/10\r\x01Via\r\x01Via 250/10\r", 0},   // no Via line with an address
      {"\x01Via 2:250/10.5\r", 0},                          // another system (a point)
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(ViaLinesNaming(c.text, own), c.count);
  }
}

}  // namespace
}  // namespace tovak
