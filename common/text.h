// Text, number and date helpers: trimming, case and word splitting of
// bounded texts; numbers written as text (decimal or "$" hex) and their
// tolerant reading; hex and bit helpers for 16-bit attribute words; and the
// date and time texts written into logs, message headers, the signature
// store (the run date MM-DD-YY) and reports. Date and time helpers read the
// clock of platform/clock.h, which tests can fix. Every operation copies its
// text arguments, never fails and never reads past the end of a text:
// malformed text reads as 0 or empty. No operation here can end the run.
// Owns no globals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// Upper-case hex digits, and the 32 digits of base-32 names (value = index).
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kBase32Digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// Month names (index 0 = January) and day names (index 0 = Sunday).
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Two-letter day names that mail archives carry in their extension.
constexpr std::array<std::string_view, 7> kTwoLetterDayNames = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// Size of the date field of a stored or packed message header.
constexpr size_t kMessageDateSize = 20;

// ---- Names by number (bounds-safe) ----------------------------------------

// "Jan".."Dec" for month 1..12; empty text for any other number.
std::string_view MonthName(int month);
// "Sun".."Sat" for day of week 0..6 (0 = Sunday); empty text otherwise.
std::string_view DayName(int day_of_week);
// "SU".."SA" for day of week 0..6 (0 = Sunday); empty text otherwise.
std::string_view TwoLetterDayName(int day_of_week);

// ---- Text -----------------------------------------------------------------
// Blank means the space character only; words are separated by blanks and
// ";". Arguments are read whole; text results are cut to 255 characters.

// s without its leading and trailing blanks (tabs are kept).
std::string Trim(std::string_view s);
// The same as a view into s, not cut to a bound.
std::string_view TrimView(std::string_view s);
// s with a-z changed to A-Z; every other byte unchanged.
std::string UpperCase(std::string_view s);
// c changed from A-Z to a-z; any other character unchanged.
char LowerCaseLetter(char c);
// s with A-Z changed to a-z; every other byte unchanged. Not cut: used
// for file names of any length.
std::string LowerCase(std::string_view s);
// The first character and every character after a blank, "," or ";"
// upper-cased, every other letter lower-cased (A-Z/a-z only):
// "SMITH,JOHN q" gives "Smith,John Q".
std::string ProperCase(std::string_view s);
// Number of words of Trim(s): 0 for an empty text, else 1 plus one for each
// blank or ";" that does not follow another blank or ";".
int WordCount(std::string_view s);
// The n-th word of s (n from 1) or empty text when s has fewer words (or
// n < 1). A word starts at any non-blank (so a ";" after a blank starts a
// word) and ends before the next blank or ";": in "AREA TAG ;comment" word 3
// is ";comment", in "A;B" word 2 is "B".
std::string WordAt(std::string_view s, int n);
// Trim(s) with one final path separator removed if it ends in one; "\" and
// "/" both count as separators.
std::string StripTrailingBackslash(std::string_view s);
// "True" or "False".
std::string BoolText(bool b);

// ---- Numbers --------------------------------------------------------------

// True when Trim(s) is a whole number: an optional "+" or "-", then either
// decimal digits or "$" and hex digits of either case, and nothing else,
// with a value within the signed 32-bit range. Empty text is no number.
bool IsNumber(std::string_view s);
// The signed 32-bit value of Trim(s) when IsNumber(s); 0 otherwise.
int32_t TextToLong(std::string_view s);
// TextToLong(s) kept to its low 16 bits, read as a signed number; 0 for a
// text that is not wholly a number (test IsNumber to tell 0 from bad text).
int16_t TextToInt(std::string_view s);
// n in decimal without blanks or leading zeros.
std::string IntToText(int16_t n);
std::string LongToText(int32_t n);
// n in decimal right-aligned in a field of w characters whose blanks are
// turned into "0" (5, 2 gives "05"; 7, 3 gives "007"); a wider number is not
// cut ("123" for 123, 2), but the result keeps at most 10 characters. A
// negative number keeps its sign after the padding zeros, as the field is
// filled blank by blank ("0-5" for -5, 3); callers pass counts and clock
// values, which are never negative.
std::string ZeroPad(int32_t n, int w);
// The last two characters of the decimal text of n, or "0" and the one
// character when it has one: 123 gives "23", 5 gives "05".
std::string TwoDigits(int32_t n);
// Two upper-case hex digits of b.
std::string HexByte(uint8_t b);
// Four upper-case hex digits of w, high byte first (712 gives "02C8").
std::string HexWord(uint16_t w);
// Value of the first two characters of s read as hex digits: a character
// that is not an upper-case hex digit (or is missing) adds nothing, so
// "0c" gives 0.
uint8_t ParseHexByte(std::string_view s);
// 256 * ParseHexByte(characters 1-2) + ParseHexByte(characters 3-4).
uint16_t ParseHexWord(std::string_view s);
// Bit n (0..15) of an attribute word; false for any other n.
inline bool TestBit(uint16_t word, int n) {
  if (n < 0 || n > 15) return false;
  return (word & (1u << n)) != 0;
}
// word with bit n (0..15) set (on) or cleared; unchanged for any other n.
inline uint16_t SetBit(uint16_t word, int n, bool on) {
  if (n < 0 || n > 15) return word;
  const auto mask = static_cast<uint16_t>(1u << n);
  return on ? static_cast<uint16_t>(word | mask) : static_cast<uint16_t>(word & ~mask);
}

// ---- Date and time --------------------------------------------------------
// Date texts carry two-digit years.

// Today as MM-DD-YY (8 characters), the run date the signature store keeps.
std::string DateText();
// Now as HH:MM:SS.
std::string TimeText();
// Writes now as "DD Mon YY HH:MM:SS" and a zero byte (19 bytes, one blank
// before the time) over the start of a message date field; its twentieth
// byte is left as it was.
void MessageDateNow(std::span<uint8_t, kMessageDateSize> field);
void MessageDateNow(std::span<char, kMessageDateSize> field);
// Now as "Tue 12/10/91  17:40:05" (day name, MM/DD/YY, two blanks, time).
std::string ReportDateTime();
// The Julian day number of an MM-DD-YY text read as the date 19YY-MM-DD
// (characters 1-2, 4-5 and 7-8, each read with TextToInt, so a malformed
// part reads 0). Stored signatures carry these values and only their
// differences are used (ages in days), so the year stays in the 1900s.
int32_t DayNumber(std::string_view t);
// The same of the parts as numbers: DayNumber("MM-DD-YY") is
// DayNumberOf(MM, DD, YY).
int32_t DayNumberOf(int32_t month, int32_t day, int32_t year);
// DayNumber(DateText()), worked out from the clock without the text.
int32_t TodayNumber();
// Day of the week 0..6 (0 = Sunday) of an MM-DD-YY text. A two-digit year
// below 80 means 20YY, any other 19YY (the window of DOS packed dates), so
// the day names of mail archives follow the real calendar. Never negative.
int DayOfWeek(std::string_view t);
// An "H:M" or "H:M:S" text as HH:MM:SS; "00:00:00" when t has no ":". A
// part that is not a number reads 00.
std::string NormaliseTime(std::string_view t);
// Rewrites a message date field (taken as text up to its first zero byte,
// all 20 bytes when it has none) as "DD Mon YY HH:MM:SS": a leading weekday
// word is skipped, day and year are zero-padded numbers, the month word is
// proper-cased and the time normalised. The new text is cut to 19
// characters and followed by a zero byte, so the field always ends its text
// inside its 20 bytes; the bytes after that zero are left as they were.
void NormaliseMessageDate(std::span<uint8_t, kMessageDateSize> field);
void NormaliseMessageDate(std::span<char, kMessageDateSize> field);
// The same rewrite on a text: the normalised date text without a zero byte,
// at most 19 characters.
std::string NormaliseMessageDateText(std::string_view date);
// An 8-character file-name stem from the clock: "Z", the base-32 digit of
// the day of month, then HHMMSS (ZA174005 at 17:40:05 on the 10th).
std::string TimeStampName();

// The first 40 characters of a text too long to be shown whole, with "..."
// behind them; a shorter text as it is.
std::string Excerpt(std::string_view text);

// The words of a command text, split at blanks (runs of blanks count as one),
// each kept in its case: what a child program gets as its arguments.
std::vector<std::string> SplitWords(std::string_view text);

}  // namespace tovak
