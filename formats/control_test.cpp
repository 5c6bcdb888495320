// Tests of the control lines: AREA:, INTL/FMPT/TOPT with zone completion,
// the origin/SEEN-BY/PATH split and the layout of written text.
#include "formats/control.h"

#include <gtest/gtest.h>

#include "node/areas.h"
#include "node/settings.h"
#include "node/state.h"
#include "tests/support/format_testing.h"

namespace tovak {
namespace {

using test::Addr;
using test::TextMessage;

// Each test starts from default settings and an empty area table with one own address, 2:250/100,
// and TearDown clears both again, so nothing set on the global g_node by one test reaches the
// next.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_node.settings = Settings{};
    g_node.areas = AreaTable{};
    // Tests that leave a zone to be completed and find no other source get zone 2 from this
    // address, as in EchoIntl's first case.
    g_node.settings.OwnAddresses = {Addr(2, 250, 100)};
  }
  void TearDown() override {
    g_node.settings = Settings{};
    g_node.areas = AreaTable{};
  }
};

// Each case gives the input text, the AreaTag it should yield and the text left behind. In the
// third, the 21 bytes after the colon are a space and A to T, so trimming gives the 20-letter tag.
// In the fifth, the leading CR LF and spaces stay while the tag line and the CR, CR LF after it
// go. Byte 0x8D ends the line after NEWS but is kept as tag text when it follows the colon.
TEST_F(ControlTest, TakeAreaLine) {
  struct Case {
    std::string text;
    std::string tag;
    std::string left;
  } const kCases[] = {
      {"\x01PID: x\rAREA:foo\rHi", "FOO", "\x01PID: x\rHi"},
      {"Hello\rAREA:FOO\r", "", "Hello\rAREA:FOO\r"},                          // not after text
      {"AREA: ABCDEFGHIJKLMNOPQRSTUVWXYZ\rHi", "ABCDEFGHIJKLMNOPQRST", "Hi"},  // 21 bytes taken
      {"\x01"
       "AREA:Echo\r\nHi",
       "ECHO", "Hi"},
      {"\r\n  area:lower \r\r\nHi", "LOWER", "\r\n  Hi"},
      {"AREA:\rHi there", "", "Hi there"},        // empty tag: netmail, line gone
      {"AREA:X", "", "AREA:X"},                   // shorter than 7: netmail
      {"AREA:NEWS\x8D\rHi", "NEWS", "Hi"},        // soft CR ends the line
      {"AREA:\x8D\x8DZ\rHi", "\x8D\x8DZ", "Hi"},  // CP866 letters stay in the tag
  };
  // SCOPED_TRACE prints the input text, so a failing case shows which text it was.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TextMessage t(c.text);
    TakeAreaLine(t.m);
    EXPECT_EQ(t.m.AreaTag, c.tag);
    EXPECT_EQ(t.Text(), c.left);
  }
}

// 800/7 is the point-net form of the second entry and resolves to its zone 3. 104/11 matches
// nothing and falls back to the default 9.
TEST_F(ControlTest, ZoneOf) {
  AddressList list = {Addr(1, 104, 10), Addr(3, 250, 100, 7, 800)};
  EXPECT_EQ(ZoneOf(104, 10, 0, list, 9), 1);
  EXPECT_EQ(ZoneOf(800, 7, 0, list, 9), 3);  // the point-net alias
  EXPECT_EQ(ZoneOf(104, 11, 0, list, 9), 9);
}

// The INTL line names the destination first, then the origin. The header's 104/10 gets zone 1 and
// point 3 from INTL and FMPT, the destination gets zone 2, and both control lines leave the text.
TEST_F(ControlTest, NetmailIntlAndFmpt) {
  TextMessage t(
      "\x01INTL 2:250/100 1:104/10\r\x01"
      "FMPT 3\rHello\r");
  t.m.Header.OrigNet = 104;
  t.m.Header.OrigNode = 10;
  t.m.Header.DestNet = 250;
  t.m.Header.DestNode = 100;
  DecodeAddresses(t.m, nullptr);
  EXPECT_EQ(t.Text(), "Hello\r");
  EXPECT_TRUE(SameAddress(t.m.Orig, Addr(1, 104, 10, 3)));
  EXPECT_TRUE(SameAddress(t.m.Dest, Addr(2, 250, 100)));
}

// For echomail the INTL line is removed in both cases but only trusted when it names an own
// address. In the first case neither side does, so the header nets and nodes stay and zone 2 comes
// from the own addresses. In the second the destination is 2:250/100, so the origin takes zone 4
// from the line.
TEST_F(ControlTest, EchoIntl) {
  struct Case {
    std::string intl;
    NetAddress orig, dest;
  } const kCases[] = {
      // Names neither an own origin nor an own destination: header nets
      // and nodes stay, the zone comes from the own addresses.
      {"\x01INTL 3:1/1 3:2/2\r", Addr(2, 104, 10), Addr(2, 250, 100)},
      // Names the own address as destination: accepted.
      {"\x01INTL 2:250/100 4:104/10\r", Addr(4, 104, 10), Addr(2, 250, 100)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.intl);
    TextMessage t(c.intl + "Body\r");
    t.m.AreaTag = "ECHO";
    t.m.Header.OrigNet = 104;
    t.m.Header.OrigNode = 10;
    t.m.Header.DestNet = 250;
    t.m.Header.DestNode = 100;
    DecodeAddresses(t.m, nullptr);
    EXPECT_EQ(t.Text(), "Body\r");
    EXPECT_TRUE(SameAddress(t.m.Orig, c.orig));
    EXPECT_TRUE(SameAddress(t.m.Dest, c.dest));
  }
}

// Here the own addresses are in zones 2 and 1, and area ECHO has downlink 3:7/7. The cases expect
// an address found nowhere to take the other side's zone when that side is known (7/7 without the
// area, 5/5 in either direction). When neither side is known, as with 5/5 to 6/6, both take zone 2
// from the first own address.
TEST_F(ControlTest, ZonesCompleted) {
  g_node.settings.OwnAddresses = {Addr(2, 250, 100), Addr(1, 104, 10)};
  g_node.areas.Areas.resize(1);
  g_node.areas.Areas[0].Tag = "ECHO";
  g_node.areas.Areas[0].Downlinks = {Addr(3, 7, 7)};
  struct Case {
    const char* name;
    bool echo;
    bool with_area;
    int16_t orig_net, orig_node, dest_net, dest_node;
    int16_t orig_zone, dest_zone;
  } const kCases[] = {
      {"echo from a downlink", true, true, 7, 7, 104, 10, 3, 1},
      {"echo, no area", true, false, 7, 7, 104, 10, 1, 1},
      {"netmail from this system", false, false, 104, 10, 5, 5, 1, 1},
      {"other netmail", false, false, 5, 5, 104, 10, 1, 1},
      {"other netmail, unknown dest", false, false, 5, 5, 6, 6, 2, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextMessage t("Body\r");
    if (c.echo) t.m.AreaTag = "ECHO";
    t.m.Header.OrigNet = c.orig_net;
    t.m.Header.OrigNode = c.orig_node;
    t.m.Header.DestNet = c.dest_net;
    t.m.Header.DestNode = c.dest_node;
    // Only when with_area is set does the downlink list take part, which turns 7/7 into zone 3
    // instead of 1.
    DecodeAddresses(t.m, c.with_area ? &g_node.areas.Areas[0] : nullptr);
    EXPECT_EQ(t.m.Orig.Zone, c.orig_zone);
    EXPECT_EQ(t.m.Dest.Zone, c.dest_zone);
  }
}

// Blank lines and a bare ^A line count as empty, and so does a removed FMPT line. A ^AMSGID line,
// a CP866 letter or any plain text keeps the length above zero.
TEST_F(ControlTest, EmptyText) {
  struct Case {
    std::string text;
    bool empty;
  } const kCases[] = {
      {"\r\n\r\n\x01MSGID: 1:2/3 abc\r\n", false},
      {"   \r  \r\r", true},
      {"\x01"
       "FMPT 3\r \r",
       true},
      {"\x01\r\x01\r", true},  // bare ^A bytes
      {"\t\x8D\r", true},      // a soft CR is a line end
      {" \x8Dx\r", false},     // CP866 letter
      {"x", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TextMessage t(c.text);
    DecodeAddresses(t.m, nullptr);
    EXPECT_EQ(t.m.TextLength == 0, c.empty);
  }
}

// Each case checks the body left in the text, OriginLine, and how many addresses SeenBy and Path
// got. "SEEN-BY: 2/3 4" yields two entries. An origin without a CR gets one, and a soft CR before
// LF becomes its CR. In export mode the origin is still taken, but nothing is read, and a text
// with no origin is left whole.
TEST_F(ControlTest, SplitControlLines) {
  struct Case {
    std::string text;
    bool export_mode;
    std::string body;
    std::string origin;
    size_t seen_by, path;
  } const kCases[] = {
      {"Body\r * Origin: X (1:2/3)\rSEEN-BY: 2/3 4\r\x01PATH: 2/3\r", false, "Body\r",
       " * Origin: X (1:2/3)\r", 2, 1},
      // Lines after the origin line that are no SEEN-BY/PATH go with the tail.
      {"Body\r * Origin: X\rjunk\rSEEN-BY: 2/3\r", false, "Body\r", " * Origin: X\r", 1, 0},
      // Origin line at the very end without CR.
      {"Body\r * Origin: X", false, "Body\r", " * Origin: X\r", 0, 0},
      // A CP866 letter inside the origin line does not end it.
      {"B\r * Origin: \x8D\x8Dx (2:5/6)\rSEEN-BY: 5/6\r", false, "B\r", " * Origin: \x8D\x8Dx (2:5/6)\r", 1,
       0},
      // An origin line that really ends in a soft CR: that becomes its CR.
      {"B\r * Origin: Y\x8D\nSEEN-BY: 5/6\r", false, "B\r", " * Origin: Y\r", 1, 0},
      // No origin line: cut before SEEN-BY.
      {"Body\rSEEN-BY: 5/6 7\r\x01PATH: 5/6\r", false, "Body\r", "", 2, 1},
      // Export mode: origin taken, nothing read.
      {"Body\r * Origin: X\rSEEN-BY: 2/3\r", true, "Body\r", " * Origin: X\r", 0, 0},
      {"Body\rSEEN-BY: 2/3\r", true, "Body\rSEEN-BY: 2/3\r", "", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TextMessage t(c.text);
    // Dest is set because the SEEN-BY and PATH addresses take Dest's zone.
    t.m.Dest = Addr(2, 250, 100);
    SplitControlLines(t.m, c.export_mode);
    EXPECT_EQ(t.Text(), c.body);
    EXPECT_EQ(t.m.OriginLine, c.origin);
    EXPECT_EQ(t.m.SeenBy.size(), c.seen_by);
    EXPECT_EQ(t.m.Path.size(), c.path);
  }
}

// With 300 'o's the line exceeds the limit. The cut keeps the first 254 bytes and ends with CR, so
// CR still ends the stored line.
TEST_F(ControlTest, LongOriginLineIsCutAndKeepsItsCr) {
  std::string origin = " * Origin: " + std::string(300, 'o');
  TextMessage t("Body\r" + origin + "\rSEEN-BY: 2/3\r");
  SplitControlLines(t.m, false);
  ASSERT_EQ(t.m.OriginLine.size(), kMaxMessageOriginLine);
  EXPECT_EQ(t.m.OriginLine.substr(0, 254), origin.substr(0, 254));
  EXPECT_EQ(t.m.OriginLine.back(), '\r');
  EXPECT_EQ(t.m.SeenBy.size(), 1u);
  EXPECT_EQ(t.Text(), "Body\r");
}

// INTL appears for netmail across zones, with FMPT and TOPT only for the points that exist. For
// echomail it appears only when netmail_dir is set: the same cross-zone echo written elsewhere
// gets just its AREA: line.
TEST_F(ControlTest, WrittenText) {
  struct Case {
    const char* name;
    std::string tag;
    bool netmail_dir;
    NetAddress orig, dest;
    std::string expected;
  } const kCases[] = {
      {"netmail, one zone, no points", "", false, Addr(2, 250, 1), Addr(2, 250, 100), "Hi\r"},
      {"netmail to another zone with points", "", false, Addr(2, 250, 1, 4), Addr(1, 104, 10, 3),
       "\x01INTL 1:104/10 2:250/1\r\x01"
       "FMPT 4\r\x01TOPT 3\rHi\r"},
      {"echo in the netmail directory, other zone", "ECHO", true, Addr(2, 250, 1), Addr(1, 104, 10),
       "AREA:ECHO\r\x01INTL 1:104/10 2:250/1\rHi\r"},
      {"echo elsewhere, other zone", "ECHO", false, Addr(2, 250, 1), Addr(1, 104, 10), "AREA:ECHO\rHi\r"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextMessage t("Hi\r");
    t.m.AreaTag = c.tag;
    t.m.Orig = c.orig;
    t.m.Dest = c.dest;
    std::string out;
    AppendMessageText(t.m, c.netmail_dir, out);
    // Every written text ends with one zero byte.
    EXPECT_EQ(out, c.expected + std::string(1, '\0'));
  }
}

// The layout order is AREA:, body, then TrailerLines followed by CR LF, the origin, SEEN-BY and
// ^APATH. Net 250 is written once for 250/1 and 250/100, giving "250/1 100".
TEST_F(ControlTest, WrittenTextOrder) {
  TextMessage t("Body\r");
  t.m.Orig = Addr(2, 250, 1);
  t.m.Dest = Addr(2, 250, 100);
  t.m.AreaTag = "ECHO";
  t.m.TrailerLines = "\r\n\x01Via: x";
  t.m.OriginLine = " * Origin: O (2:250/1)\r";
  t.m.SeenBy = {Addr(2, 250, 1), Addr(2, 250, 100)};
  t.m.Path = {Addr(2, 250, 1)};
  std::string out;
  AppendMessageText(t.m, false, out);
  EXPECT_EQ(out, std::string("AREA:ECHO\rBody\r\r\n\x01Via: x\r\n * Origin: O (2:250/1)\r"
                             "SEEN-BY: 250/1 100\r\x01PATH: 250/1\r") +
                     std::string(1, '\0'));
}

}  // namespace
}  // namespace tovak
