// Tests of the message text operations: cutting, FMPT/TOPT numbers, line
// starts, the origin line, and the soft-CR rule for CP866 text.
#include "formats/msgtext.h"

#include <gtest/gtest.h>

#include "tests/support/format_testing.h"

namespace tovak {
namespace {

using test::Addr;
using test::TextMessage;

TEST(MsgTextTest, SoftCrOnlyBeforeALineEndOrTheEnd) {
  // 0x8D is the CP866 letter "Н" unless a CR, a LF or the end follows it.
  TextMessage t("a\x8D\rb\x8Dx\x8D\nc\x8D");
  struct Case {
    size_t pos;
    bool soft;
  } const kCases[] = {{2, true}, {5, false}, {7, true}, {10, true}, {1, false}, {0, false}, {11, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(IsSoftCrAt(t.m, c.pos), c.soft);
  }
}

TEST(MsgTextTest, DeleteTextMovesTheTailDown) {
  struct Case {
    const char* text;
    uint16_t from, to;
    const char* left;
  } const kCases[] = {
      {"abcdef", 2, 4, "adef"},   {"abcdef", 1, 7, ""},     {"abcdef", 6, 7, "abcde"},
      {"abcdef", 3, 3, "abcdef"}, {"abcdef", 4, 99, "abc"},  // clamped to the text
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text + std::string(" ") + std::to_string(c.from));
    TextMessage t(c.text);
    DeleteText(t.m, c.from, c.to);
    EXPECT_EQ(t.Text(), c.left);
  }
}

TEST(MsgTextTest, TakeControlNumberRemovesTheLine) {
  struct Case {
    std::string text;
    uint16_t pos;
    int16_t number;
    std::string left;
  } const kCases[] = {
      {"X\x01"
       "FMPT 7\r\nY",
       2, 7, "XY"},
      {"\x01TOPT 12\r\r\nrest", 1, 12, "rest"},
      {"\x01"
       "FMPT 3",
       1, 3, ""},  // ends the text
      {"\x01"
       "FMPT\rline 5\r",
       1, 0, "line 5\r"},  // no digits: the next line keeps its 5
      {"\x01"
       "FMPT 4\r\x8DZ",
       1, 4, "\x8DZ"},  // a CP866 letter after the line stays
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TextMessage t(c.text);
    uint16_t pos = c.pos;
    EXPECT_EQ(TakeControlNumber(t.m, pos), c.number);
    EXPECT_EQ(pos, c.pos - 1);
    EXPECT_EQ(t.Text(), c.left);
  }
}

TEST(MsgTextTest, FindLineStartOnlyAtLineStarts) {
  struct Case {
    std::string text;
    std::string pattern;
    uint16_t start;
    uint16_t found;
  } const kCases[] = {
      {"abc\rSEEN-BY: 1/2", "SEEN-BY: ", 1, 5},
      {"text SEEN-BY: 1\rSEEN-BY: 2", "SEEN-BY: ", 1, 17},  // mid-line one passed over
      {"SEEN-BY: 1", "SEEN-BY: ", 1, 1},
      {"x\nPATH: ", "PATH: ", 1, 3},  // ends at the last byte
      {"x\r\x01PATH: 1/1", "PATH: ", 1, 4},
      {"x\rPATH: 1\rPATH: 2", "PATH: ", 4, 11},  // start past the first
      {"no such line", "PATH: ", 1, 0},
      {"ab", "PATH: ", 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TextMessage t(c.text);
    EXPECT_EQ(FindLineStart(t.m, c.pattern, c.start), c.found);
  }
}

TEST(MsgTextTest, FindOriginLine) {
  struct Case {
    std::string text;
    uint16_t found;
  } const kCases[] = {
      {"Hi\r * Origin: A (1:2/3)\r", 4},
      {"Hi\r * Origin: A\rmore\r * Origin: B\r", 22},  // the last of two
      {"Hi\rxx * Origin: A\r", 0},                     // not after a line end
      {" * Origin: A\r", 0},                           // at the very start
      {"Hi\r\n * Origin: A", 5},                       // LF between
      {"Hi\r\x8D\n * Origin: A", 6},                   // soft CR between
      {"Hi\r\x8D * Origin: A", 0},                     // a CP866 letter before it
      {"Hi\r*Origin: A", 0},
      {"\r * Origin: A", 2},               // as early as it can be
      {"**\r * Origin: A\r* x *\r", 4},    // other stars before and after
      {"Hi\r * Origin: A\r * Origin", 4},  // the last marker cut short
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TextMessage t(c.text);
    EXPECT_EQ(FindOriginLine(t.m), c.found);
  }
}

TEST(MsgTextTest, SetOriginAddress) {
  struct Case {
    bool local;
    std::string origin;
    std::string result;
  } const kCases[] = {
      {true, " * Origin: Home BBS (2:250/100)\r\n", " * Origin: Home BBS (2:250/106.0)\r\n"},
      {true, " * Origin: Home BBS\r\n", " * Origin: Home BBS(2:250/106.0)\r\n"},
      {false, " * Origin: Home BBS (2:250/100)\r\n", " * Origin: Home BBS (2:250/100)\r\n"},
      {true, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.origin);
    TextMessage t("");
    t.m.OriginLine = c.origin;
    SetAttr(t.m.Header.Attribute, kAttrLocal, c.local);
    SetOriginAddress(t.m, Addr(2, 250, 106));
    EXPECT_EQ(t.m.OriginLine, c.result);
  }
}

TEST(MsgTextTest, SetOriginAddressCutsAt255) {
  TextMessage t("");
  t.m.OriginLine = " * Origin: " + std::string(260, 'x');
  SetAttr(t.m.Header.Attribute, kAttrLocal, true);
  SetOriginAddress(t.m, Addr(2, 250, 106, 7));
  EXPECT_EQ(t.m.OriginLine.size(), 255u);
}

}  // namespace
}  // namespace tovak
