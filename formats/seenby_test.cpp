// Tests of the SEEN-BY and PATH sets: reading with net carry-over, sorted
// insertion and collection, PATH extension, and writing with the 70-column
// wrap, the zone filter, the own address and point-net forms.
#include "formats/seenby.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "common/text.h"
#include "node/settings.h"
#include "node/state.h"
#include "tests/support/format_testing.h"

namespace tovak {
namespace {

using test::Addr;
using test::TextMessage;

// Each test starts from default settings with one own address, 2:250/100, and TearDown resets
// them, so a change to the global g_node (as in WriteFilters) cannot carry over into the next
// test.
class SeenByTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_node.settings = Settings{};
    // WriteAddressLines puts this own address into SEEN-BY when orig_zone differs from dest_zone.
    g_node.settings.OwnAddresses = {Addr(2, 250, 100)};
  }
  void TearDown() override { g_node.settings = Settings{}; }
};

// Prints zone:net/node, adds .point only when the point is nonzero, and ends every entry with a
// space, so an empty list gives "" and every expected string ends in a space.
std::string Render(const AddressList& list) {
  std::string s;
  for (const NetAddress& a : list) {
    s += std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node);
    if (a.Point != 0) s += "." + std::to_string(a.Point);
    s += " ";
  }
  return s;
}

// Trace: 106 takes net 250 from 250/100, the second SEEN-BY line directly follows and is read too,
// and the PATH line ends reading. Sorted, this gives 104/5 104/10 250/100 250/106. Written back,
// 104/10 shrinks to "10" and 250/106 to "106".
TEST_F(SeenByTest, ReadsWithNetCarryOverAndWritesBack) {
  TextMessage t("SEEN-BY: 250/100 106 104/10\rSEEN-BY: 104/5\r\x01PATH: 250/100\r");
  ReadAddressLines(t.m, kSeenByRead, 1, t.m.SeenBy, 2);
  EXPECT_EQ(Render(t.m.SeenBy), "2:104/5 2:104/10 2:250/100 2:250/106 ");
  std::string out;
  WriteAddressLines(out, kSeenByWrite, t.m.SeenBy, 2, 2, 250);
  EXPECT_EQ(out, "SEEN-BY: 104/5 10 250/100 106\r");
}

TEST_F(SeenByTest, ReadCases) {
  struct Case {
    std::string text;
    std::string keyword;
    std::string list;
  } const kCases[] = {
      {"SEEN-BY: 5 250/7\r", std::string(kSeenByRead), "1:0/5 1:250/7 "},  // first token without net
      {"PATH: 2/3 4\r\x01PATH: 1/1 2/3\r", std::string(kPathRead), "1:2/3 1:2/4 1:1/1 1:2/3 "},
      {"PATH: 2/3\rSEEN-BY: 9/9\r", std::string(kPathRead), "1:2/3 "},       // other keyword ends it
      {"SEEN-BY: 1/1\rseen-by: 2/2\r", std::string(kSeenByRead), "1:1/1 "},  // case counts
      {"SEEN-BY: 1/1 x 2\r", std::string(kSeenByRead), "1:1/1 1:1/2 "},
      {"SEEN-BY: 1/1\x8D\rSEEN-BY: 3/3", std::string(kSeenByRead), "1:1/1 1:3/3 "},
  };
  // Every case reads from position 1 with zone 1. PATH keeps arrival order and doubles, and the
  // following line with the leading \x01 still counts as PATH. A token without digits is skipped,
  // and a text that ends without CR is read to its end.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TextMessage t(c.text);
    AddressList list;
    ReadAddressLines(t.m, c.keyword, 1, list, 1);
    EXPECT_EQ(Render(list), c.list);
  }
}

// Tokens of digits and one slash are read without the general number
// reader; every token must read as ParseNetNode and TextToInt read it.
TEST_F(SeenByTest, TokensReadAsTheNumberReaderReadsThem) {
  // "250/\x8d" and "7" are adjacent literals with no comma between them, so they join into a
  // single token.
  const std::string kTokens[] = {"7",
                                 "250/7",
                                 "0/5",
                                 "65536/3",
                                 "65537/2",
                                 "70000",
                                 "123456789/1",
                                 "1234567890/1",
                                 "1/1234567890",
                                 "5/",
                                 "5//6",
                                 "32768/65535",
                                 "00012/0003",
                                 "9/+4",
                                 "3/$1F",
                                 "4/5x",
                                 "0",
                                 "65535",
                                 "2:250/7",
                                 "250/7.1",
                                 "250/7@fidonet",
                                 "7\xe9",
                                 "250/\x8d"
                                 "7",
                                 "1/2/3"};
  for (const std::string& token : kTokens) {
    SCOPED_TRACE(token);
    // The model: the general reading of the token after a net of 99.
    int16_t net = 0;
    int16_t node = 0;
    // ParseNetNode leaves net at 0 when the token has no net part. The model then treats it as a
    // bare node under the carried net 99 and reads it with TextToInt.
    ParseNetNode(token, net, node);
    if (net == 0) {
      net = 99;
      node = TextToInt(token);
    }
    TextMessage t("SEEN-BY: 99/1 " + token + "\r");
    AddressList list;
    ReadAddressLines(t.m, kSeenByRead, 1, list, 2);
    NetAddress want = Addr(2, net, node);
    // SeenByInsert drops a token that reads as 99/1 itself, so the list has one entry in that case
    // and two otherwise.
    EXPECT_EQ(list.size(), SameAddress(want, Addr(2, 99, 1)) ? 1u : 2u) << Render(list);
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const NetAddress& a) {
      return SameAddress(a, want);
    })) << Render(list);
  }
}

// Nodes are inserted in descending order, so each one becomes the new front, and collected
// receives all eleven in insertion order.
TEST_F(SeenByTest, InsertKeepsASortedSetAndCollectsNewOnes) {
  AddressList set;
  AddressList collected;
  for (int node = 10; node >= 1; --node)
    EXPECT_TRUE(SeenByInsert(Addr(1, 5, static_cast<int16_t>(node * 10)), set, &collected));
  // The eleventh address, below all others: the former tenth entry moves on.
  EXPECT_TRUE(SeenByInsert(Addr(1, 5, 1), set, &collected));
  ASSERT_EQ(set.size(), 11u);
  // AddressAfter is strict, so this also proves there are no doubles.
  for (size_t k = 1; k < set.size(); ++k) EXPECT_TRUE(AddressAfter(set[k], set[k - 1]));
  EXPECT_TRUE(SameAddress(set.front(), Addr(1, 5, 1)));
  EXPECT_TRUE(SameAddress(set.back(), Addr(1, 5, 100)));
  // Present already: no change, not collected.
  EXPECT_FALSE(SeenByInsert(Addr(1, 5, 50), set, &collected));
  EXPECT_EQ(set.size(), 11u);
  EXPECT_EQ(collected.size(), 11u);
}

// The fixed seed keeps the run repeatable. The small ranges (3 zones, 20 nets, 20 nodes, 2 points)
// make repeats frequent, so the false returns of SeenByInsert are exercised often.
TEST_F(SeenByTest, InsertMatchesASortedModel) {
  std::mt19937 rng(5);
  AddressList set;
  std::vector<NetAddress> model;
  for (int k = 0; k < 500; ++k) {
    NetAddress a = Addr(static_cast<int16_t>(rng() % 3), static_cast<int16_t>(rng() % 20),
                        static_cast<int16_t>(rng() % 20), static_cast<int16_t>(rng() % 2));
    bool present = false;
    for (const NetAddress& e : model) present = present || SameAddress(e, a);
    EXPECT_EQ(SeenByInsert(a, set), !present);
    if (!present) model.push_back(a);
  }
  // The comparator puts x first when y comes after it, which is the ascending order the set is
  // expected to keep.
  std::sort(model.begin(), model.end(),
            [](const NetAddress& x, const NetAddress& y) { return AddressAfter(y, x); });
  EXPECT_EQ(Render(set), Render(model));
}

// 250/3 is already in SeenBy, so it is not collected. 250/2 and 104/9 are collected in downlink
// order, while SeenBy itself stays sorted.
TEST_F(SeenByTest, DownlinksCollected) {
  TextMessage t("");
  t.m.SeenBy = {Addr(2, 250, 1), Addr(2, 250, 3)};
  AddressList downlinks = {Addr(2, 250, 3), Addr(2, 250, 2), Addr(2, 104, 9)};
  AddressList collected;
  AddDownlinksToSeenBy(t.m, downlinks, collected);
  EXPECT_EQ(Render(collected), "2:250/2 2:104/9 ");
  EXPECT_EQ(Render(t.m.SeenBy), "2:104/9 2:250/1 2:250/2 2:250/3 ");
}

// The second call finds Orig equal to the last entry and adds nothing. A different Orig is
// appended after it.
TEST_F(SeenByTest, PathNotDoubled) {
  TextMessage t("");
  t.m.Orig = Addr(2, 250, 100);
  AppendToPath(t.m);
  AppendToPath(t.m);
  EXPECT_EQ(Render(t.m.Path), "2:250/100 ");
  t.m.Orig = Addr(2, 250, 101);
  AppendToPath(t.m);
  EXPECT_EQ(Render(t.m.Path), "2:250/100 2:250/101 ");
}

// The nets are all different, so nothing compresses and each item " 1xx/1000" takes 9 characters.
// "SEEN-BY:" (8) plus 6 items makes 62, and a seventh item would make 71 > 70. So there are 6
// items per line, and 40 items need 7 lines.
TEST_F(SeenByTest, WrapsAtSeventyColumns) {
  AddressList list;
  for (int net = 100; net < 140; ++net) SeenByInsert(Addr(2, static_cast<int16_t>(net), 1000), list);
  std::string out;
  WriteAddressLines(out, kSeenByWrite, list, 2, 2, 250);
  size_t begin = 0;
  int lines = 0;
  std::string joined;
  while (begin < out.size()) {
    size_t end = out.find('\r', begin);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(begin, end - begin);
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), kMaxAddressLine);
    ASSERT_EQ(line.rfind("SEEN-BY: ", 0), 0u);
    EXPECT_NE(line.find('/', 9), std::string::npos);  // starts with a full net/node
    // Cutting after "SEEN-BY:" keeps each line's leading space, so the joined lines must equal the
    // items concatenated.
    joined += line.substr(8);
    begin = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 1);
  std::string expected;
  for (int net = 100; net < 140; ++net) expected += " " + std::to_string(net) + "/1000";
  EXPECT_EQ(joined, expected);
}

TEST_F(SeenByTest, WriteFilters) {
  // The second own address has point 7 under point net 800. With dest_net 800, only the entries
  // under 800 are written, as 800/point. Any other dest_net leaves out every point, and so does
  // the PATH case. The zone filter also drops the zone 1 entry from SEEN-BY, and zone 3 matches
  // nothing, so the output is empty.
  g_node.settings.OwnAddresses = {Addr(2, 250, 100), Addr(2, 250, 100, 7, 800)};
  AddressList list = {Addr(1, 104, 5), Addr(2, 200, 1), Addr(2, 250, 100, 7, 800), Addr(2, 300, 1),
                      Addr(2, 250, 100, 9, 800)};
  struct Case {
    const char* name;
    std::string_view keyword;
    int16_t orig_zone, dest_zone, dest_net;
    std::string out;
  } const kCases[] = {
      {"zone 2: zone 1 and points left out", kSeenByWrite, 2, 2, 300, "SEEN-BY: 200/1 300/1\r"},
      {"from another zone: own address first", kSeenByWrite, 1, 2, 300, "SEEN-BY: 200/1 250/100 300/1\r"},
      {"PATH whatever the zone", kPathWrite, 2, 2, 300, "\x01PATH: 104/5 200/1 300/1\r"},
      {"point net: SEEN-BY", kSeenByWrite, 2, 2, 800, "SEEN-BY: 800/7 9\r"},
      {"point net: PATH", kPathWrite, 2, 2, 800, "\x01PATH: 800/7 9\r"},
      {"zone 3: nothing", kSeenByWrite, 2, 3, 300, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    WriteAddressLines(out, c.keyword, list, c.orig_zone, c.dest_zone, c.dest_net);
    EXPECT_EQ(out, c.out);
  }
}

// Lines are formed in place; they must be what joining the items as texts
// gives: " node" after an entry of the same net, " net/node" otherwise and
// at the start of every line, a new line before an item that would make
// the line longer than 70 characters.
TEST_F(SeenByTest, LinesAsJoinedTexts) {
  // This is the reference writer. An item that would pass 70 characters starts a new line and is
  // then written as a full net/node. A list that yields no item writes nothing.
  auto model = [](const AddressList& list) {
    const std::string keyword(kPathWrite);
    std::string out;
    std::string line = keyword;
    // last_net starts at 0, so a list that opens with net 0 begins with a bare node, and the real
    // writer must match that.
    int16_t last_net = 0;
    for (const NetAddress& a : list) {
      const std::string whole = " " + std::to_string(a.Net) + "/" + std::to_string(a.Node);
      std::string item = a.Net == last_net ? " " + std::to_string(a.Node) : whole;
      if (line.size() + item.size() > kMaxAddressLine) {
        out += line + "\r";
        line = keyword;
        item = whole;
      }
      line += item;
      last_net = a.Net;
    }
    if (line.size() > keyword.size()) out += line + "\r";
    return out;
  };
  const int16_t kNets[] = {0, 1, 5, 250, 10000, 32767, -1, -32768};
  // Nodes from 1 to 6 characters ("-32768") make the wrap fall at many different offsets, and the
  // negative nets and nodes check signed printing.
  const int16_t kNodes[] = {0, 7, 10, 99, 100, 999, 1000, 9999, 10000, 12345, -5, -32768};
  std::mt19937 random(4);
  for (int round = 0; round < 300; ++round) {
    AddressList list;
    // Sizes run from 0 to 59, and an empty list must give empty output.
    const size_t size = random() % 60;
    for (size_t k = 0; k < size; ++k) {
      // Mostly runs of one net, as SEEN-BY lines are.
      const int16_t net =
          random() % 3 == 0 || list.empty() ? kNets[random() % std::size(kNets)] : list.back().Net;
      list.push_back(Addr(2, net, kNodes[random() % std::size(kNodes)]));
    }
    std::string out;
    // kPathWrite skips the zone filter, so with every address in zone 2 and point 0, only the
    // compression and the wrap are compared.
    WriteAddressLines(out, kPathWrite, list, 2, 2, 250);
    ASSERT_EQ(out, model(list)) << Render(list);
  }
}

}  // namespace
}  // namespace tovak
