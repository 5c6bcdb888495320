// Tests of the text, number and date helpers: word splitting, tolerant
// number reading (malformed and overflowing texts), hex and bit helpers,
// Julian day numbers, weekdays, and the date texts under a fixed clock.
#include "common/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/clock.h"

namespace tovak {
namespace {

TEST(TextTest, TrimAndCase) {
  struct Case {
    const char* in;
    const char* trim;
    const char* upper;
    const char* proper;
  };
  // ProperCase upper-cases the first character and any letter after a space, comma or semicolon,
  // and lower-cases every other letter. So "o'NEIL" becomes "O'neil" because an apostrophe starts
  // no word, and "\tx " keeps its x because a tab starts none either. Trim removes only spaces,
  // which leaves the tab in "\tx". Bytes above 0x7F such as \xE4 pass through every function
  // unchanged.
  const Case kCases[] = {
      {"  a b  ", "a b", "  A B  ", "  A B  "},
      {"", "", "", ""},
      {"   ", "", "   ", "   "},
      {"\tx ", "\tx", "\tX ", "\tx "},
      {"SMITH,JOHN q", "SMITH,JOHN q", "SMITH,JOHN Q", "Smith,John Q"},
      {"o'NEIL;mc donald", "o'NEIL;mc donald", "O'NEIL;MC DONALD", "O'neil;Mc Donald"},
      {"zz9-\xE4x", "zz9-\xE4x", "ZZ9-\xE4X", "Zz9-\xE4x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Trim(c.in), c.trim);
    EXPECT_EQ(UpperCase(c.in), c.upper);
    EXPECT_EQ(ProperCase(c.in), c.proper);
  }
  // '[' and '@' sit right next to the letter range, so they show that only A to Z are lowered.
  EXPECT_EQ(LowerCaseLetter('Q'), 'q');
  EXPECT_EQ(LowerCaseLetter('q'), 'q');
  EXPECT_EQ(LowerCaseLetter('['), '[');
  EXPECT_EQ(LowerCaseLetter('@'), '@');
  EXPECT_EQ(LowerCase("00FA0014.OUT"), "00fa0014.out");
  EXPECT_EQ(LowerCase("Zz9-\xC4X[@"), "zz9-\xC4x[@");
  EXPECT_EQ(LowerCase(""), "");
  // Unlike Trim and UpperCase, LowerCase keeps all 300 characters; it is not cut to 255.
  EXPECT_EQ(LowerCase(std::string(300, 'A')), std::string(300, 'a'));
  EXPECT_EQ(BoolText(true), "True");
  EXPECT_EQ(BoolText(false), "False");
}

TEST(TextTest, ResultsAreCutTo255) {
  std::string long_text(300, 'a');
  // The trimmed text would still be 300 characters long, so the 255 comes from the cut and not
  // from the trimming.
  EXPECT_EQ(Trim(" " + long_text).size(), 255u);
  EXPECT_EQ(UpperCase(long_text), std::string(255, 'A'));
  EXPECT_EQ(WordAt("x " + long_text, 2).size(), 255u);
  // Had the text been cut to 255 characters before counting, " b" would be lost and the count
  // would be 1. The count of 2 shows that the whole text is scanned.
  EXPECT_EQ(WordCount(long_text + " b"), 2);
}

TEST(TextTest, WordCount) {
  struct Case {
    const char* text;
    int count;
  };
  // A tab separates nothing, so "A\tB" is one word. A semicolon yields two words both in "A;B" and
  // at either end, as in ";A" and "A;".
  const Case kCases[] = {
      {"  A  B ; C ", 3}, {"", 0},     {"    ", 0},  {"A", 1},
      {"A;B", 2},         {"A ;B", 2}, {"A; ;B", 2}, {"AREA TAG ;comment", 3},
      {";A", 2},          {"A\tB", 1}, {"A;", 2},    {"a b c d e", 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WordCount(c.text), c.count);
  }
}

TEST(TextTest, WordAt) {
  struct Case {
    const char* text;
    int n;
    const char* word;
  };
  // Words are counted from 1, so n of 0, a negative n or an n past the last word all give an empty
  // word. A semicolon that follows a word ends it, while one that starts a word stays part of it,
  // as the "A;B", "A;;B" and ";comment" cases show.
  const Case kCases[] = {
      {" A", 1, "A"},
      {"A B", 3, ""},
      {"A B", 2, "B"},
      {"A B", 0, ""},
      {"A B", -1, ""},
      {"", 1, ""},
      {"   ", 1, ""},
      {"AREA TAG ;comment", 3, ";comment"},
      {"AREA TAG ;comment", 2, "TAG"},
      {"A;B", 2, "B"},
      {"A;B", 1, "A"},
      {"A;;B", 2, ";B"},
      {"  first   second  ", 2, "second"},
      {"Mon 3 Jun 91 9:05", 5, "9:05"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    EXPECT_EQ(WordAt(c.text, c.n), c.word);
  }
  // A view into a longer buffer: nothing beyond the view is read.
  std::string_view view("ONE TWO", 5);
  // The view holds only "ONE T", so the second word is "T" even though "TWO" follows in the
  // buffer.
  EXPECT_EQ(WordAt(view, 2), "T");
}

TEST(TextTest, StripTrailingBackslash) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The text is trimmed of spaces, then one trailing '\' or '/' is removed. Only one goes, so
  // "a//" keeps a slash.
  const Case kCases[] = {
      {" C:\\MAIL\\ ", "C:\\MAIL"},
      {"/home/fido/", "/home/fido"},
      {"/home/fido", "/home/fido"},
      {"a//", "a/"},
      {"\\", ""},
      {"", ""},
      {"  ", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripTrailingBackslash(c.in), c.out);
  }
}

TEST(TextTest, NumbersFromText) {
  struct Case {
    const char* text;
    bool is_number;
    int32_t as_long;
    int16_t as_int;
  };
  // A number is an optional sign, then an optional '$' marking hex, then at least one digit, with
  // only spaces around it. TextToLong gives 0 for anything that is not a number, including values
  // outside the int32 range. TextToInt is the low 16 bits of TextToLong: 70000 - 65536 = 4464,
  // -32769 becomes 32767, and 0x7FFFFFFF keeps 0xFFFF, which is -1. INT32_MIN keeps its zero low
  // half, so it gives 0.
  const Case kCases[] = {
      {" 12 ", true, 12, 12},
      {"12a", false, 0, 0},
      {"", false, 0, 0},
      {"   ", false, 0, 0},
      {"-7", true, -7, -7},
      {"+5", true, 5, 5},
      {"$1F", true, 31, 31},
      {"$1f", true, 31, 31},
      {"-$10", true, -16, -16},
      {"+", false, 0, 0},
      {"-", false, 0, 0},
      {"$", false, 0, 0},
      {"-$", false, 0, 0},
      {"$G", false, 0, 0},
      {"1 2", false, 0, 0},
      {"\t5", false, 0, 0},
      {"0x10", false, 0, 0},
      {"1.5", false, 0, 0},
      {"--1", false, 0, 0},
      {"007", true, 7, 7},
      {"32767", true, 32767, 32767},
      {"32768", true, 32768, -32768},
      {"65536", true, 65536, 0},
      {"70000", true, 70000, 4464},
      {"-32769", true, -32769, 32767},
      {"2147483647", true, 2147483647, -1},
      {"2147483648", false, 0, 0},
      {"-2147483648", true, INT32_MIN, 0},
      {"-2147483649", false, 0, 0},
      {"99999999999999999999999999", false, 0, 0},
      {"$7FFFFFFF", true, 2147483647, -1},
      {"$80000000", false, 0, 0},
      {"-$80000000", true, INT32_MIN, 0},
      {"$FFFFFFFFFFFFFFFFFFFF", false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumber(c.text), c.is_number);
    EXPECT_EQ(TextToLong(c.text), c.as_long);
    EXPECT_EQ(TextToInt(c.text), c.as_int);
  }
  // Only the characters of the view count.
  EXPECT_EQ(TextToInt(std::string_view("123456", 2)), 12);
}

TEST(TextTest, NumbersToText) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-32768), "-32768");
  EXPECT_EQ(IntToText(712), "712");
  EXPECT_EQ(LongToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(LongToText(2147483647), "2147483647");

  struct PadCase {
    int32_t n;
    int w;
    const char* out;
  };
  // A width of zero or below means no padding, and the width never goes beyond ten digits, so 1 at
  // width 30 gives ten characters. Zeros go in front of the minus sign, as "0-5" shows. The eleven
  // characters of INT32_MIN are cut to the first ten.
  const PadCase kPad[] = {
      {5, 2, "05"},
      {123, 2, "123"},
      {7, 3, "007"},
      {0, 2, "00"},
      {5, 0, "5"},
      {5, -3, "5"},
      {42, 8, "00000042"},
      {1, 30, "0000000001"},
      {-5, 3, "0-5"},
      {2147483647, 12, "2147483647"},
      {INT32_MIN, 2, "-214748364"},
  };
  for (const PadCase& c : kPad) {
    SCOPED_TRACE(std::to_string(c.n) + "," + std::to_string(c.w));
    EXPECT_EQ(ZeroPad(c.n, c.w), c.out);
  }

  struct TwoCase {
    int32_t n;
    const char* out;
  };
  // TwoDigits gives the last two digits, with a 0 in front of a single digit (2026 becomes "26", 5
  // becomes "05"). -5 gives "-5".
  const TwoCase kTwo[] = {{123, "23"}, {5, "05"}, {0, "00"}, {2026, "26"}, {10, "10"}, {-5, "-5"}};
  for (const TwoCase& c : kTwo) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(TwoDigits(c.n), c.out);
  }
}

TEST(TextTest, HexDigits) {
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexByte(0xAB), "AB");
  EXPECT_EQ(HexWord(712), "02C8");
  EXPECT_EQ(HexWord(0xFFFF), "FFFF");

  struct Case {
    const char* text;
    uint16_t value;
  };
  // ParseHexWord reads four character positions. Any character that is not 0-9 or A-F counts as
  // digit 0, so "02c8" is 0x0208 = 520. Missing positions also count as 0, so "02" is 0x0200 =
  // 512. Characters after the fourth are ignored.
  const Case kWords[] = {
      {"02C8", 712}, {"FFFF", 65535}, {"0000", 0}, {"02c8", 520},  // "c" counts nothing
      {"02", 512},   {"0", 0},        {"", 0},     {"G0Z1", 1},   {"02C8XYZ", 712},
  };
  for (const Case& c : kWords) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHexWord(c.text), c.value);
  }
  EXPECT_EQ(ParseHexByte("0c"), 0);
  EXPECT_EQ(ParseHexByte("c0"), 0);
  // A single digit counts as the high half, so "F" is 0xF0 = 240.
  EXPECT_EQ(ParseHexByte("F"), 240);
  EXPECT_EQ(ParseHexByte("7F"), 127);
  // The loop covers all 65536 words, so any mismatch between the two directions fails here.
  for (uint32_t w = 0; w <= 0xFFFF; ++w) {
    ASSERT_EQ(ParseHexWord(HexWord(static_cast<uint16_t>(w))), w);
  }
}

TEST(TextTest, AttributeBits) {
  struct Case {
    uint16_t word;
    int n;
    bool set;
  };
  // Bits run from 0 to 15. TestBit reports false for any bit outside that range, and SetBit leaves
  // the word as it was.
  const Case kCases[] = {
      {0x0001, 0, true},   {0x0001, 1, false},  {0x8000, 15, true}, {0x7FFF, 15, false},
      {0xFFFF, 16, false}, {0xFFFF, -1, false}, {0x0200, 9, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.word) + " bit " + std::to_string(c.n));
    EXPECT_EQ(TestBit(c.word, c.n), c.set);
  }
  EXPECT_EQ(SetBit(0, 9, true), 0x0200);
  EXPECT_EQ(SetBit(0xFFFF, 0, false), 0xFFFE);
  EXPECT_EQ(SetBit(0x8001, 15, false), 0x0001);
  EXPECT_EQ(SetBit(0x0200, 9, true), 0x0200);
  EXPECT_EQ(SetBit(0x1234, 16, true), 0x1234);
  EXPECT_EQ(SetBit(0x1234, -1, false), 0x1234);
}

TEST(TextDateTest, DayNumberIsJulianDayOf19YY) {
  struct Case {
    const char* date;
    int32_t julian;  // Julian day number of 19YY-MM-DD
  };
  // Each date is MM-DD-YY read in 1900 to 1999. 02-28-00 and 03-01-00 are consecutive numbers, so
  // 1900 has no leap day, while 1996 has one.
  const Case kCases[] = {
      {"01-01-00", 2415021}, {"02-28-00", 2415079}, {"03-01-00", 2415080}, {"12-31-99", 2451544},
      {"01-01-70", 2440588}, {"12-10-91", 2448601}, {"02-29-96", 2450143}, {"03-01-96", 2450144},
      {"12-12-26", 2424862}, {"12-31-91", 2448622}, {"01-01-92", 2448623},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(DayNumber(c.date), c.julian);
  }
  // Short or malformed texts read their missing parts as 0 without reading
  // past the text.
  EXPECT_EQ(DayNumber(std::string_view("12-10-9123", 5)), DayNumber("12-10-00"));
  EXPECT_EQ(DayNumber("xx-yy-zz"), DayNumber("00-00-00"));
}

// Today's number is worked out from the clock's parts; it must be the
// number of today's date text, over the years and months (leap days, the
// turn of a century, years read as 19YY).
TEST(TextDateTest, TodayNumberIsTheNumberOfTheDateText) {
  // The years cover the turn of the century and 2100. The day is set even where the month does not
  // have it, such as 31 February.
  for (int year : {1980, 1999, 2000, 2024, 2026, 2079, 2080, 2099, 2100, 2107}) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 28, 29, 31}) {
        platform::LocalTime t;
        t.Year = year;
        t.Month = month;
        t.Day = day;
        // Every later call to the clock sees this fixed time until the clock is reset at the end
        // of the test.
        platform::SetClockForTest(t);
        SCOPED_TRACE(DateText());
        // DateText has a two-digit year, which DayNumber reads as 19YY. So for 2024 TodayNumber
        // must give the number of the same day in 1924.
        EXPECT_EQ(TodayNumber(), DayNumber(DateText()));
      }
    }
  }
  platform::SetClockForTest(std::nullopt);
}

TEST(TextDateTest, DayOfWeekReadsEarlyYearsAs20YY) {
  struct Case {
    const char* date;
    int day;  // 0 = Sunday
  };
  // Years 00 to 79 are read as 20YY and 80 to 99 as 19YY, as 03-01-79 (2079) and 01-01-80 (1980)
  // show.
  const Case kCases[] = {
      {"12-12-26", 6},  // Saturday 2026-12-12
      {"01-01-00", 6},  // Saturday 2000-01-01
      {"02-29-00", 2},  // Tuesday 2000-02-29
      {"01-01-26", 4},  // Thursday 2026-01-01
      {"07-04-76", 6},  // Saturday 2076-07-04
      {"03-01-79", 3},  // Wednesday 2079-03-01
      {"01-01-80", 2},  // Tuesday 1980-01-01
      {"12-10-91", 2},  // Tuesday 1991-12-10
      {"02-29-96", 4},  // Thursday 1996-02-29
      {"12-31-99", 5},  // Friday 1999-12-31
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(DayOfWeek(c.date), c.day);
  }
  // Whatever the text, the result stays a weekday index from 0 to 6.
  const char* kMalformed[] = {"",         "x",        "xx-yy-zz", "99-99-99", "00-00-00",
                              "-9--9--9", "$F-$F-$F", "01-",      "13-45-07", "00-01-00"};
  for (const char* text : kMalformed) {
    SCOPED_TRACE(text);
    int day = DayOfWeek(text);
    EXPECT_GE(day, 0);
    EXPECT_LE(day, 6);
  }
}

TEST(TextDateTest, NormaliseTime) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Hours, minutes and seconds are taken from colon-separated parts, and a missing or non-numeric
  // part becomes 00. "1740", which has no colon, gives 00:00:00, and "1:2:3:4", which has four
  // parts, loses its seconds.
  const Case kCases[] = {
      {"5:7", "05:07:00"},     {"1740", "00:00:00"}, {"17:40:05", "17:40:05"},
      {"1:2:3:4", "01:02:00"}, {":", "00:00:00"},    {"ab:cd", "00:00:00"},
      {"", "00:00:00"},        {"9:05", "09:05:00"}, {"23:59:59", "23:59:59"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormaliseTime(c.in), c.out);
  }
}

// Fills a 20-byte field with `fill`, then the text (without its zero).
std::array<uint8_t, kMessageDateSize> Field(const std::string& text, uint8_t fill) {
  std::array<uint8_t, kMessageDateSize> field;
  field.fill(fill);
  // The copy stops at 20 bytes, so a longer text is cut and a shorter one leaves the fill bytes
  // after it.
  std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
  return field;
}

TEST(TextDateTest, NormaliseMessageDate) {
  struct Case {
    std::string field;  // bytes placed at the start of a field of 'Q's
    const char* text;   // expected text before the zero byte
  };
  // A leading weekday word is dropped, the month is written with one capital letter, and the time
  // is padded as NormaliseTime pads it.
  const Case kCases[] = {
      {std::string("Mon 3 Jun 91 9:05\0", 18), "03 Jun 91 09:05:00"},
      {std::string("10 DEC 91  17:40:05\0", 20), "10 Dec 91 17:40:05"},
      {std::string("Tue 10 Dec 91 17:40\0", 20), "10 Dec 91 17:40:00"},
      // No zero byte: all 20 bytes are the text; "05QQ" is no number.
      {"10 Dec 91 17:40:05QQ", "10 Dec 91 17:40:00"},
      // A long month word: the text is cut so the zero still fits.
      {std::string("10 December 91 1:2\0", 19), "10 December 91 01:0"},
      {std::string("\0", 1), "00  00 00:00:00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    auto field = Field(c.field, 'Q');
    NormaliseMessageDate(field);
    size_t len = std::strlen(c.text);
    ASSERT_LT(len, kMessageDateSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.data()), len), c.text);
    EXPECT_EQ(field[len], 0);
    // Only the normalised text and its zero byte are written; everything after the zero stays
    // untouched.
    for (size_t i = len + 1; i < kMessageDateSize; ++i) {
      // Bytes after the zero keep what the field held.
      uint8_t before = i < c.field.size() ? static_cast<uint8_t>(c.field[i]) : 'Q';
      EXPECT_EQ(field[i], before) << "byte " << i;
    }
  }
  // The same call works on a char field, here with a lower-case month and a two-part time.
  std::array<char, kMessageDateSize> chars{};
  std::memcpy(chars.data(), "Sat 1 jan 00 0:0", 16);
  NormaliseMessageDate(chars);
  EXPECT_STREQ(chars.data(), "01 Jan 00 00:00:00");
}

// The common form is normalised in place; every field must come out as the
// word-by-word reading gives it (NormaliseMessageDateText).
TEST(TextDateTest, CommonDateFormReadsAsTheWordByWordReading) {
  // The fields vary the spacing, letter case, separators, a stray character and a missing part, so
  // that the in-place path is checked against the word-by-word reading case by case.
  const std::string kFields[] = {
      "01 Dec 26  00:05:37",  "31 Jan 99  23:59:59", "01 Dec 26 00:05:37",  "00 Xyz 00  00:00:00",
      "01 DEC 26  00:05:37",  "01 Dec 26   0:05:37", "1  Dec 26  00:05:37", "01 Dec 26  00:05:3",
      "01 Dec 26  00:05:37x", "01 Dec 26 x00:05:37", "01 Dec 26  00-05-37", "01 dec 26  00:05:37",
      "01 Dec 26  00:05",     "01 Dec 26;;00:05:37", "01 Dec 2026 00:05:3", "Mo 01 Dec 26 00:05",
  };
  for (const std::string& text : kFields) {
    SCOPED_TRACE(text);
    // The field is zero-filled, so a text shorter than 20 bytes already ends in a zero.
    std::array<uint8_t, kMessageDateSize> field{};
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
    const std::string expected = NormaliseMessageDateText(std::string_view(text).substr(0, kMessageDateSize));
    NormaliseMessageDate(field);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.data())), expected);
  }
}

// TearDown restores the real clock even when an ASSERT leaves the test early.
class TextClockTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetClockForTest(std::nullopt); }
};

TEST_F(TextClockTest, DateTextsFromTheFixedClock) {
  struct Case {
    platform::LocalTime now;
    const char* date;
    const char* time;
    const char* report;
    const char* stamp;
    const char* message_date;
  };
  const Case kCases[] = {
      {{2026, 12, 12, 17, 40, 5, 0, 6},
       "12-12-26",
       "17:40:05",
       "Sat 12/12/26  17:40:05",
       "ZC174005",
       "12 Dec 26 17:40:05"},
      {{1991, 12, 10, 9, 5, 3, 50, 2},
       "12-10-91",
       "09:05:03",
       "Tue 12/10/91  09:05:03",
       "ZA090503",
       "10 Dec 91 09:05:03"},
      {{2000, 1, 1, 0, 0, 0, 0, 6},
       "01-01-00",
       "00:00:00",
       "Sat 01/01/00  00:00:00",
       "Z1000000",
       "01 Jan 00 00:00:00"},
      {{2031, 3, 31, 23, 59, 59, 99, 1},
       "03-31-31",
       "23:59:59",
       "Mon 03/31/31  23:59:59",
       "ZV235959",
       "31 Mar 31 23:59:59"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.date);
    platform::SetClockForTest(c.now);
    EXPECT_EQ(DateText(), c.date);
    EXPECT_EQ(TimeText(), c.time);
    EXPECT_EQ(ReportDateTime(), c.report);
    // The stamp is "Z", then one character for the day (10 gives A, 12 gives C, 31 gives V), then
    // the time as HHMMSS.
    EXPECT_EQ(TimeStampName(), c.stamp);
    // The run date's weekday agrees with the clock's.
    EXPECT_EQ(DayOfWeek(DateText()), c.now.DayOfWeek);

    // The field is all X, so any byte MessageDateNow does not write shows up as X.
    auto field = Field("", 'X');
    MessageDateNow(field);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.data()), 18), c.message_date);
    EXPECT_EQ(field[18], 0);
    EXPECT_EQ(field[19], 'X');  // the twentieth byte is left as it was
  }
}

TEST(TextTest, NamesByNumber) {
  EXPECT_EQ(MonthName(1), "Jan");
  EXPECT_EQ(MonthName(12), "Dec");
  // Any number outside a name table's range gives an empty name, for months and both kinds of day
  // names alike.
  EXPECT_EQ(MonthName(0), "");
  EXPECT_EQ(MonthName(13), "");
  EXPECT_EQ(DayName(0), "Sun");
  EXPECT_EQ(DayName(6), "Sat");
  EXPECT_EQ(DayName(7), "");
  EXPECT_EQ(TwoLetterDayName(3), "WE");
  EXPECT_EQ(TwoLetterDayName(-1), "");
}

}  // namespace
}  // namespace tovak
