// Tests of the address operations: every partial form of an address text,
// net/node texts, the four search rules of address lists, ordering, and
// the hex and base-32 outbound names with their round trips.
#include "common/address.h"

#include <gtest/gtest.h>

#include <string>

namespace tovak {
namespace {

TEST(AddressTest, ParseAddressForms) {
  // One address text with the five fields ParseAddress must give it.
  struct Case {
    std::string text;
    int16_t zone, net, node, point, point_net;
  };
  // Worked cases: "3:712" has no slash, so 712 is the node. "1:2.3/4" has its slash after the dot,
  // so 2 is the node and 3/4 the pointnet/point. "70000:1/1" gives zone 4464, which is 70000 minus
  // 65536. "712/512.5/" ends in its point slash, so the point is read from "5/" and is 0.
  // "2:250/100@fidonet" gives node 0, because "100@fidonet" is not a whole number.
  const Case kCases[] = {
      {"3:712/512.5", 3, 712, 512, 5, 0},
      {"3:712/512.800/5", 3, 712, 512, 5, 800},
      {"712/512", 0, 712, 512, 0, 0},
      {"512", 0, 0, 512, 0, 0},
      {"512.5", 0, 0, 512, 5, 0},
      {".5", 0, 0, 0, 5, 0},
      {"3:712", 3, 0, 712, 0, 0},
      {"3:712/", 3, 712, 0, 0, 0},
      {"3:712/512.", 3, 712, 512, 0, 0},
      {"/512", 0, 0, 0, 0, 0},
      {"712/512.5/", 0, 712, 512, 0, 0},
      {"712/512./5", 0, 712, 512, 0, 0},
      {"", 0, 0, 0, 0, 0},
      {":5", 0, 0, 0, 0, 0},
      {"3:", 0, 0, 0, 0, 0},
      {" 2 : 250 / 100 . 7 ", 2, 250, 100, 7, 0},
      {"1:2.3/4", 1, 0, 2, 4, 3},
      {"2:250/100.800/7", 2, 250, 100, 7, 800},
      {"abc:def/ghi.jkl", 0, 0, 0, 0, 0},
      {"70000:1/1", 4464, 1, 1, 0, 0},
      {"-1:-2/-3.-4", -1, -2, -3, -4, 0},
      {"$10:$20/$30", 16, 32, 48, 0, 0},
      {"2:250/100@fidonet", 2, 250, 0, 0, 0},
      // Only 255 characters are looked at: the point's digit lies beyond.
      {"1:2/3." + std::string(300, '0') + "5", 1, 2, 3, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    NetAddress a;
    // Every field starts at 99 and the downlink fields are set, so the test shows that each of the
    // five is written even when 0, and that Marked and Flavour are left alone.
    a.Zone = a.Net = a.Node = a.Point = a.PointNet = 99;
    a.Marked = 1;
    a.Flavour = kFlavourHold;
    ParseAddress(c.text, a);
    EXPECT_EQ(a.Zone, c.zone);
    EXPECT_EQ(a.Net, c.net);
    EXPECT_EQ(a.Node, c.node);
    EXPECT_EQ(a.Point, c.point);
    EXPECT_EQ(a.PointNet, c.point_net);
    // Reading text never touches the downlink fields.
    EXPECT_EQ(a.Marked, 1);
    EXPECT_EQ(a.Flavour, kFlavourHold);

    // The returning form must agree with the filling one, with Marked 0 on a fresh record.
    NetAddress fresh = ParseAddress(c.text);
    EXPECT_TRUE(SameAddress(fresh, a));
    EXPECT_EQ(fresh.PointNet, c.point_net);
    EXPECT_EQ(fresh.Marked, 0);
  }
}

// "1:712/512" splits at the slash into "1:712", not a number, and 512. "5/6/7" splits at the first
// slash, leaving "6/7" for the node, which reads 0.
TEST(AddressTest, ParseNetNode) {
  struct Case {
    const char* text;
    int16_t net, node;
  };
  const Case kCases[] = {
      {" 712/512 ", 712, 512}, {"712/", 0, 0}, {"/512", 0, 0},  {"712", 0, 0}, {"", 0, 0},
      {"1:712/512", 0, 512},   {"a/b", 0, 0},  {"5/6/7", 5, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The value 99 beforehand shows that both outputs are written, 0 included.
    int16_t net = 99;
    int16_t node = 99;
    ParseNetNode(c.text, net, node);
    EXPECT_EQ(net, c.net);
    EXPECT_EQ(node, c.node);
  }
}

// Marked and Flavour keep their default 0.
NetAddress Addr(int16_t zone, int16_t net, int16_t node, int16_t point, int16_t point_net = 0) {
  NetAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  a.Point = point;
  a.PointNet = point_net;
  return a;
}

// The first entry has PointNet 800, so a search for net 800 is matched by its alias 800/7 and
// ignores the searched point. A search for net 250 compares Net, Node and Point instead.
TEST(AddressTest, ListSearchRows) {
  const AddressList kList = {Addr(2, 250, 100, 7, 800), Addr(1, 100, 5, 0)};
  struct Case {
    int16_t zone, net, node, point;
    bool found;
  };
  const Case kCases[] = {
      // zone 0, entry's point net equals the net: alias PointNet/Point.
      {0, 800, 7, 0, true},
      {0, 800, 7, 99, true},  // the searched point is not compared
      {0, 800, 8, 0, false},
      // zone 0, other entries: net, node and point.
      {0, 250, 100, 7, true},
      {0, 250, 100, 8, false},
      {0, 100, 5, 0, true},
      {0, 100, 5, 1, false},
      // zone given, alias row: zone and point.
      {2, 800, 7, 0, true},
      {1, 800, 7, 0, false},
      // zone given, full address.
      {2, 250, 100, 7, true},
      {1, 250, 100, 7, false},
      {1, 100, 5, 0, true},
      {2, 100, 5, 0, false},
      {1, 100, 6, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.zone) + ":" + std::to_string(c.net) + "/" + std::to_string(c.node) + "." +
                 std::to_string(c.point));
    EXPECT_EQ(AddressListContains(c.zone, c.net, c.node, c.point, kList), c.found);
  }
  // An empty list never matches.
  EXPECT_FALSE(AddressListContains(0, 0, 0, 0, AddressList{}));
}

// The second entry has PointNet 0, so a search for net 0 meets its alias 0/5, and node 5 matches
// its Point whatever its Net. Zone 2 fails that entry, and the first entry has Net 250 and
// PointNet 800, neither of them 0.
TEST(AddressTest, NetZeroSearchMatchesPointsWithoutPointNet) {
  const AddressList kList = {Addr(2, 250, 100, 7, 800), Addr(3, 300, 1, 5)};
  EXPECT_TRUE(AddressListContains(0, 0, 5, 0, kList));
  EXPECT_TRUE(AddressListContains(3, 0, 5, 0, kList));
  EXPECT_FALSE(AddressListContains(2, 0, 5, 0, kList));
  EXPECT_FALSE(AddressListContains(0, 0, 7, 0, kList));  // that entry has a point net
}

// The three-part text drops the point; the full text always adds it, 0 included. Negative numbers
// print with their sign.
TEST(AddressTest, AddressTexts) {
  struct Case {
    NetAddress a;
    const char* node;
    const char* full;
  };
  const Case kCases[] = {
      {Addr(2, 250, 100, 7, 800), "2:250/100", "2:250/100.7"},
      {Addr(1, 0, 0, 0), "1:0/0", "1:0/0.0"},
      {Addr(32767, -1, 65, 12), "32767:-1/65", "32767:-1/65.12"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(AddressText(c.a.Zone, c.a.Net, c.a.Node), c.node);
    EXPECT_EQ(FullAddressText(c.a), c.full);
  }
}

TEST(AddressTest, SameAndAfter) {
  NetAddress a = Addr(2, 250, 100, 7, 800);
  NetAddress b = Addr(2, 250, 100, 7, 0);
  b.Marked = 1;
  b.Flavour = kFlavourCrash;
  // These are equal though PointNet, Marked and Flavour differ, since only Zone, Net, Node and
  // Point are compared.
  EXPECT_TRUE(SameAddress(a, b));
  EXPECT_FALSE(SameAddress(a, Addr(2, 250, 100, 8)));
  EXPECT_FALSE(SameAddress(a, Addr(1, 250, 100, 7, 800)));

  struct Case {
    NetAddress a, b;
    bool after;
  };
  // Ordered by Zone, then Net, Node and Point. Zone -1 sorts before 1 as a signed number, and
  // addresses that differ only in PointNet are not after each other.
  const Case kCases[] = {
      {Addr(2, 1, 1, 0), Addr(1, 999, 999, 0), true},
      {Addr(1, 999, 999, 0), Addr(2, 1, 1, 0), false},
      {Addr(2, 1, 1, 0), Addr(2, 1, 1, 0), false},
      {Addr(2, 1, 1, 1), Addr(2, 1, 1, 0), true},
      {Addr(2, 1, 2, 0), Addr(2, 1, 1, 9), true},
      {Addr(2, 2, 0, 0), Addr(2, 1, 9, 9), true},
      {Addr(-1, 5, 5, 5), Addr(1, 0, 0, 0), false},  // signed comparison
      {Addr(2, 1, 1, 0, 900), Addr(2, 1, 1, 0, 100), false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AddressAfter(c.a, c.b), c.after);
  }
}

TEST(AddressTest, HexNetNodeNames) {
  struct Case {
    int16_t net, node;
    const char* name;
  };
  const Case kCases[] = {
      {712, 512, "02C80200"}, {-1, 0, "FFFF0000"}, {0, -32768, "00008000"},
      {32767, 1, "7FFF0001"}, {0, 0, "00000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexNetNodeName(c.net, c.node), c.name);
    int16_t net = 1;
    int16_t node = 1;
    // The ".FLO" extension is ignored because only characters 1 to 8 are read; node -32768 comes
    // back from "8000".
    ParseHexNetNodeName(std::string(c.name) + ".FLO", net, node);
    EXPECT_EQ(net, c.net);
    EXPECT_EQ(node, c.node);
  }
  int16_t net = 1;
  int16_t node = 1;
  // The lower-case "c" reads 0, so "02c8" gives 0x0208.
  ParseHexNetNodeName("02c80200.flo", net, node);  // a lower-case digit counts 0
  EXPECT_EQ(net, 0x0208);
  EXPECT_EQ(node, 0x0200);
  ParseHexNetNodeName("02C8", net, node);  // short name: the node part is 0
  EXPECT_EQ(net, 712);
  EXPECT_EQ(node, 0);
  ParseHexNetNodeName("", net, node);
  EXPECT_EQ(net, 0);
  EXPECT_EQ(node, 0);
}

TEST(AddressTest, HexZoneSuffix) {
  struct Case {
    int16_t zone;
    const char* suffix;
  };
  // Only the low three hex digits are written: 291 is 0x0123, which gives "123".
  const Case kCases[] = {{2, "002"}, {291, "123"}, {4095, "FFF"}, {0, "000"}, {46, "02E"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(HexZoneSuffix(c.zone), c.suffix);
    EXPECT_EQ(ParseHexZoneSuffix(c.suffix), c.zone);
  }
  struct ReadCase {
    const char* text;
    int16_t zone;
  };
  // Texts are padded with leading zeros to four digits. "2" reads as 0002; "1234" is cut to "123",
  // which is 291. In "02e" the lower-case e counts 0, so it reads as 0x0020, which is 32.
  const ReadCase kReads[] = {{"2", 2}, {"2E", 46}, {"", 0}, {"1234", 291}, {"02e", 2 * 16}};
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHexZoneSuffix(c.text), c.zone);
  }
}

TEST(AddressTest, Base32Triplets) {
  struct Case {
    int32_t value;
    const char* digits;
  };
  // 712 is 22 * 32 + 8, which gives "0M8"; 5020 is 4 * 1024 + 28 * 32 + 28, which gives "4SS".
  const Case kCases[] = {{0, "000"}, {32767, "VVV"}, {712, "0M8"}, {512, "0G0"}, {3, "003"}, {5020, "4SS"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(Base32Triplet(c.value), c.digits);
  }
  // Every value of the 15-bit range must come back from its three digits.
  for (int32_t v = 0; v <= 32767; ++v) {
    ASSERT_EQ(ParseBase32Triplet(Base32Triplet(v)), v);
  }
  EXPECT_EQ(ParseBase32Triplet("0m8"), 8);  // lower-case letters count 0
  EXPECT_EQ(ParseBase32Triplet("VV"), 31 * 1024 + 31 * 32);
  EXPECT_EQ(ParseBase32Triplet("W!"), 0);
  EXPECT_EQ(ParseBase32Triplet(""), 0);
  EXPECT_EQ(Base32Triplet(-1), "VVV");  // kept to its low 15 bits
}

TEST(AddressTest, WorkPacketNames) {
  struct Case {
    int16_t zone, net, node;
    uint8_t flavour;
    const char* name;
    uint8_t flavour_read;
  };
  // Flavour 7 is neither crash nor hold, so it writes "Z" and reads back as normal.
  const Case kCases[] = {
      {3, 712, 512, kFlavourHold, "H_0M80G0.003", kFlavourHold},
      {2, 5020, 1042, kFlavourCrash, "C_4SS10I.002", kFlavourCrash},
      {1, 1, 1, kFlavourNormal, "Z_001001.001", kFlavourNormal},
      {1, 1, 1, 7, "Z_001001.001", kFlavourNormal},
      {32767, 32767, 0, kFlavourHold, "H_VVV000.VVV", kFlavourHold},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WorkPacketName(c.zone, c.net, c.node, c.flavour), c.name);
    int16_t zone = -1;
    int16_t net = -1;
    int16_t node = -1;
    uint8_t flavour = 99;
    ParseWorkPacketName(c.name, zone, net, node, flavour);
    EXPECT_EQ(zone, c.zone);
    EXPECT_EQ(net, c.net);
    EXPECT_EQ(node, c.node);
    EXPECT_EQ(flavour, c.flavour_read);
  }
  int16_t zone = -1;
  int16_t net = -1;
  int16_t node = -1;
  uint8_t flavour = 99;
  // In "h_0m80g0.003", net "0m8" reads 8 and node "0g0" reads 0, since each lower-case letter
  // counts 0; zone "003" reads 3.
  ParseWorkPacketName("h_0m80g0.003", zone, net, node, flavour);
  EXPECT_EQ(flavour, kFlavourHold);  // the flavour letter is read in either case
  EXPECT_EQ(net, 8);                 // lower-case digits count 0
  EXPECT_EQ(node, 0);
  EXPECT_EQ(zone, 3);
  ParseWorkPacketName("C_0M", zone, net, node, flavour);  // short: missing parts read 0
  EXPECT_EQ(flavour, kFlavourCrash);
  // "0M" is the digits 0 and M: 0 * 1024 + 22 * 32, with the missing third digit counting 0.
  EXPECT_EQ(net, 22 * 32);
  EXPECT_EQ(node, 0);
  EXPECT_EQ(zone, 0);
  // An empty name reads flavour normal and every number 0.
  ParseWorkPacketName("", zone, net, node, flavour);
  EXPECT_EQ(flavour, kFlavourNormal);
  EXPECT_EQ(zone, 0);
}

}  // namespace
}  // namespace tovak
