// Text, number and date helpers (see common/text.h). Owns no globals; the
// date helpers read platform::Now().
#include "common/text.h"

#include <algorithm>
#include <cstring>

#include "common/bounded.h"
#include "platform/clock.h"

namespace tovak {
namespace {

bool IsBlank(char c) { return c == ' '; }
bool IsWordSeparator(char c) { return c == ' ' || c == ';'; }

// Value of an upper-case hex digit, or -1.
int UpperHexValue(char c) {
  // Lower-case digits are not found and give -1, which ParseHexByte turns into 0.
  size_t pos = kHexDigits.find(c);
  return (c != '\0' && pos != std::string_view::npos) ? static_cast<int>(pos) : -1;
}

// Value of a hex digit of either case, or -1.
int AnyHexValue(char c) {
  // Used for "$" numbers, which accept either case, unlike ParseHexByte.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Characters [from, from + count) of s (1-based from), or fewer when s is
// shorter.
std::string_view Slice(std::string_view s, size_t from, size_t count) {
  // from is 1-based: Slice("12-10-91", 4, 2) gives "10"; from 0 or past the end gives empty text,
  // which TextToInt reads as 0.
  if (from < 1 || from > s.size()) return {};
  return s.substr(from - 1, count);
}

}  // namespace

// Only spaces are stripped; on an all-blank text begin and end meet, giving an empty view.
std::string_view TrimView(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

namespace {

// Reads Trim(s) as a whole number into *value; false when it is none.
bool ReadNumber(std::string_view s, int32_t* value) {
  std::string_view t = TrimView(s);
  size_t i = 0;
  bool negative = false;
  // The sign must come before "$": "-$1F" reads -31, while "$-1F" is no number.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < t.size() && t[i] == '$') {
    hex = true;
    ++i;
  }
  // A bare sign or "$" with no digits after it is no number.
  if (i >= t.size()) return false;
  // The magnitude is capped just above the 32-bit range so it cannot
  // overflow however many digits follow.
  constexpr uint64_t kCap = uint64_t{1} << 32;
  uint64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    int digit = hex ? AnyHexValue(t[i]) : ((t[i] >= '0' && t[i] <= '9') ? t[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // A capped magnitude is already outside the 32-bit range, so the range test below rejects it:
    // "2147483648" fails, while "-2147483648" passes as INT32_MIN.
    if (magnitude > kCap) magnitude = kCap;
  }
  int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return false;
  *value = static_cast<int32_t>(signed_value);
  return true;
}

template <typename Byte>
std::string FieldText(std::span<Byte, kMessageDateSize> field) {
  std::string text;
  for (Byte b : field) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

// Writes text (at most 19 characters) and a zero byte over the start of
// the field, leaving the rest of it as it was.
template <typename Byte>
void PutFieldText(std::span<Byte, kMessageDateSize> field, std::string_view text) {
  // n is at most 19, so field[n] always lies inside the 20-byte field.
  size_t n = std::min(text.size(), kMessageDateSize - 1);
  for (size_t i = 0; i < n; ++i) field[i] = static_cast<Byte>(text[i]);
  field[n] = 0;
}

// Two-digit day, month name, two-digit year and HH:MM:SS with single blanks: 18 characters, so
// PutFieldText writes them whole and adds the zero byte.
std::string MessageDateText(const platform::LocalTime& now) {
  std::string text = ZeroPad(now.Day, 2);
  text += ' ';
  text += MonthName(now.Month);
  text += ' ';
  text += ZeroPad(now.Year % 100, 2);
  text += ' ';
  text += ZeroPad(now.Hour, 2) + ":" + ZeroPad(now.Minute, 2) + ":" + ZeroPad(now.Second, 2);
  return text;
}

}  // namespace

std::string_view MonthName(int month) {
  // Checked before indexing, so any out-of-range month gives empty text rather than reading
  // outside the table.
  if (month < 1 || month > 12) return {};
  return kMonthNames[static_cast<size_t>(month - 1)];
}

std::string_view DayName(int day_of_week) {
  if (day_of_week < 0 || day_of_week > 6) return {};
  return kDayNames[static_cast<size_t>(day_of_week)];
}

std::string_view TwoLetterDayName(int day_of_week) {
  if (day_of_week < 0 || day_of_week > 6) return {};
  return kTwoLetterDayNames[static_cast<size_t>(day_of_week)];
}

// ---- Text -----------------------------------------------------------------

std::string Trim(std::string_view s) { return Bounded(TrimView(s)); }

std::string UpperCase(std::string_view s) {
  std::string out = Bounded(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

char LowerCaseLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerCaseLetter(c);
  return out;
}

std::string ProperCase(std::string_view s) {
  std::string out = Bounded(s);
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    bool starts = i == 0 || out[i - 1] == ' ' || out[i - 1] == ',' || out[i - 1] == ';';
    if (starts) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else {
      // Every character not at a word start is lowered, so a letter after a digit is too: "3RD"
      // gives "3rd".
      c = LowerCaseLetter(c);
    }
  }
  return out;
}

int WordCount(std::string_view s) {
  std::string_view t = TrimView(s);
  if (t.empty()) return 0;
  int count = 1;
  for (size_t i = 0; i < t.size(); ++i) {
    // A run of blanks and ";" counts once: "A ; B" gives 2.
    if (IsWordSeparator(t[i]) && (i == 0 || !IsWordSeparator(t[i - 1]))) ++count;
  }
  return count;
}

std::string WordAt(std::string_view s, int n) {
  if (n < 1) return {};
  int word = 0;
  bool inside = false;
  size_t start = 0;
  // The separator that ends a word is consumed, so in "A;B" word 2 starts at B; a second separator
  // starts a word itself, so in "A;;B" word 2 is ";B".
  for (size_t i = 0; i < s.size(); ++i) {
    if (inside) {
      if (IsWordSeparator(s[i])) {
        if (word == n) return Bounded(s.substr(start, i - start));
        inside = false;
      }
    } else if (!IsBlank(s[i])) {
      inside = true;
      start = i;
      ++word;
    }
  }
  // The last word runs to the end of s.
  if (inside && word == n) return Bounded(s.substr(start));
  return {};
}

std::string StripTrailingBackslash(std::string_view s) {
  std::string t = Trim(s);
  // Only one separator goes: a text ending in two keeps one.
  if (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  return t;
}

std::string BoolText(bool b) { return b ? "True" : "False"; }

// ---- Numbers --------------------------------------------------------------

bool IsNumber(std::string_view s) {
  int32_t value = 0;
  return ReadNumber(s, &value);
}

int32_t TextToLong(std::string_view s) {
  int32_t value = 0;
  return ReadNumber(s, &value) ? value : 0;
}

// Example: "70000" gives 4464 and "40000" gives -25536, their low 16 bits read as signed.
int16_t TextToInt(std::string_view s) {
  // Only the low 16 bits are kept, read as a signed number.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(TextToLong(s)) & 0xFFFFu));
}

std::string IntToText(int16_t n) { return std::to_string(n); }

std::string LongToText(int32_t n) { return std::to_string(n); }

std::string ZeroPad(int32_t n, int w) {
  std::string digits = std::to_string(n);
  // w is capped at 10 before padding, so the padding never asks for more than 10 characters.
  if (w > 10) w = 10;
  size_t width = w > 0 ? static_cast<size_t>(w) : 0;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return Bounded(digits, 10);
}

std::string TwoDigits(int32_t n) {
  std::string digits = std::to_string(n);
  if (digits.size() == 1) return "0" + digits;
  return digits.substr(digits.size() - 2);
}

std::string HexByte(uint8_t b) {
  std::string out(2, '0');
  out[0] = kHexDigits[b >> 4];
  out[1] = kHexDigits[b & 0x0F];
  return out;
}

std::string HexWord(uint16_t w) {
  return HexByte(static_cast<uint8_t>(w >> 8)) + HexByte(static_cast<uint8_t>(w & 0xFF));
}

uint8_t ParseHexByte(std::string_view s) {
  int value = 0;
  // A missing or invalid character adds nothing: "A" alone gives 16 * 10 = 160.
  if (s.size() >= 1) value += 16 * std::max(UpperHexValue(s[0]), 0);
  if (s.size() >= 2) value += std::max(UpperHexValue(s[1]), 0);
  return static_cast<uint8_t>(value);
}

uint16_t ParseHexWord(std::string_view s) {
  // Characters 1-2 are the high byte: "02C8" gives 2 * 256 + 200 = 712.
  return static_cast<uint16_t>(256 * ParseHexByte(Slice(s, 1, 2)) + ParseHexByte(Slice(s, 3, 2)));
}

// ---- Date and time --------------------------------------------------------

std::string DateText() {
  platform::LocalTime now = platform::Now();
  // Year % 100 turns the clock's full year into two digits.
  return ZeroPad(now.Month, 2) + "-" + ZeroPad(now.Day, 2) + "-" + ZeroPad(now.Year % 100, 2);
}

std::string TimeText() {
  platform::LocalTime now = platform::Now();
  return ZeroPad(now.Hour, 2) + ":" + ZeroPad(now.Minute, 2) + ":" + ZeroPad(now.Second, 2);
}

void MessageDateNow(std::span<uint8_t, kMessageDateSize> field) {
  PutFieldText(field, MessageDateText(platform::Now()));
}

void MessageDateNow(std::span<char, kMessageDateSize> field) {
  PutFieldText(field, MessageDateText(platform::Now()));
}

std::string ReportDateTime() {
  platform::LocalTime now = platform::Now();
  std::string text(DayName(now.DayOfWeek));
  // TwoDigits keeps the last two digits of the full year.
  text += " " + TwoDigits(now.Month) + "/" + TwoDigits(now.Day) + "/" + TwoDigits(now.Year);
  text += "  " + TwoDigits(now.Hour) + ":" + TwoDigits(now.Minute) + ":" + TwoDigits(now.Second);
  return text;
}

int32_t DayNumber(std::string_view t) {
  // Integer arithmetic throughout; every part comes from two characters,
  // so the values stay far inside 32 bits.
  return DayNumberOf(TextToInt(Slice(t, 1, 2)), TextToInt(Slice(t, 4, 2)), TextToInt(Slice(t, 7, 2)));
}

int32_t DayNumberOf(int32_t m, int32_t d, int32_t y) {
  // a is -1 for January and February and 0 otherwise (integer division truncates toward zero),
  // counting those two months with the previous year.
  int32_t a = (m - 14) / 12;
  // Whole part of (Y + 6700 + A) * 365.25, computed exactly: the factor is
  // positive for any two-character year.
  int32_t p = ((y + 6700 + a) * 1461) / 4;
  int32_t c = ((m - 2 - 12 * a) * 367) / 12;
  int32_t b = (3 * (y + 6800 + a)) / 400;
  // Example DayNumberOf(1, 1, 0): a = -1, p = 2446809, c = 336, b = 50, giving 2446809 + 1 + 336 -
  // 50 - 32075 = 2415021.
  return p + d + c - b - 32075;
}

int32_t TodayNumber() {
  const platform::LocalTime now = platform::Now();
  // Year % 100 keeps today's number on the same two-digit reading as the stored DayNumber values,
  // so their differences are ages in days.
  return DayNumberOf(now.Month, now.Day, now.Year % 100);
}

int DayOfWeek(std::string_view t) {
  int32_t m = TextToInt(Slice(t, 1, 2));
  int32_t d = TextToInt(Slice(t, 4, 2));
  int32_t yy = TextToInt(Slice(t, 7, 2));
  // Unlike DayNumber, which reads every year as 19YY, this uses the 80 window so names follow the
  // real calendar.
  int32_t y = (yy < 80 ? 2000 : 1900) + yy;
  if (m < 3) {
    m += 10;
    y -= 1;
  } else {
    m -= 2;
  }
  int32_t c = y / 100;
  int32_t r = y % 100;
  // March is counted as month 1 and January and February as months 11 and 12 of the year before.
  // Example "01-01-00": y = 1999, m = 11, c = 19, r = 99, s = 4 + 1 + 28 + 123 - 38 = 118, giving
  // 6 (Saturday).
  int32_t s = c / 4 + d + (13 * m - 1) / 5 + (5 * r) / 4 - 2 * c;
  int32_t dow = s % 7;
  // The -2c term can make s negative, and C++ % keeps the sign, so a negative rest is moved into
  // 0..6.
  if (dow < 0) dow += 7;
  return static_cast<int>(dow);
}

std::string NormaliseTime(std::string_view t) {
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return "00:00:00";
  std::string hour = ZeroPad(TextToInt(t.substr(0, colon)), 2);
  std::string_view rest = t.substr(colon + 1);
  size_t second_colon = rest.find(':');
  std::string minute;
  std::string second;
  // "9:5" has no second colon and gives "09:05:00"; "9:5:7" gives "09:05:07".
  if (second_colon != std::string_view::npos) {
    minute = ZeroPad(TextToInt(rest.substr(0, second_colon)), 2);
    second = ZeroPad(TextToInt(rest.substr(second_colon + 1)), 2);
  } else {
    minute = ZeroPad(TextToInt(rest), 2);
    second = "00";
  }
  return hour + ":" + minute + ":" + second;
}

std::string NormaliseMessageDateText(std::string_view date) {
  // A first word that is not a number is taken as a weekday and skipped: "Tue 10 dec 91 17:40"
  // gives k = 2 and "10 Dec 91 17:40:00".
  int k = IsNumber(WordAt(date, 1)) ? 1 : 2;
  std::string text = ZeroPad(TextToInt(WordAt(date, k)), 2);
  text += " " + ProperCase(WordAt(date, k + 1));
  text += " " + ZeroPad(TextToInt(WordAt(date, k + 2)), 2);
  text += " " + NormaliseTime(WordAt(date, k + 3));
  return Bounded(text, kMessageDateSize - 1);
}

namespace {

// The date as nearly every program writes it, "DD Mmm YY  HH:MM:SS" (or
// already normal, with one blank before the time), is normalised in place:
// the time moves up by one. Gives false for any other date, which is then
// read word by word.
template <typename Byte>
bool NormaliseCommonDate(std::span<Byte, kMessageDateSize> field) {
  auto at = [&](size_t i) { return static_cast<char>(field[i]); };
  auto digit = [&](size_t i) { return at(i) >= '0' && at(i) <= '9'; };
  auto lower = [&](size_t i) { return at(i) >= 'a' && at(i) <= 'z'; };
  size_t n = 0;
  while (n < kMessageDateSize && field[n] != 0) ++n;
  // Only the 18-character normal form or the 19-character form with two blanks before the time
  // qualify; a field without a zero byte gives n = 20 and is refused.
  if (n != 18 && n != 19) return false;
  // The month must be one capital and two lower-case letters, but is not checked against the month
  // names; "DEC" fails here and is proper-cased by the word-by-word path instead.
  if (!digit(0) || !digit(1) || at(2) != ' ' || at(3) < 'A' || at(3) > 'Z' || !lower(4) || !lower(5) ||
      at(6) != ' ' || !digit(7) || !digit(8) || at(9) != ' ') {
    return false;
  }
  // t is 10 for the 18-character form and 11 for the 19-character one.
  const size_t t = n - 8;  // the time
  if (n == 19 && at(10) != ' ') return false;
  if (!digit(t) || !digit(t + 1) || at(t + 2) != ':' || !digit(t + 3) || !digit(t + 4) || at(t + 5) != ':' ||
      !digit(t + 6) || !digit(t + 7)) {
    return false;
  }
  if (n == 19) {
    // The eight time characters move left over the second blank; the zero at 18 ends the text and
    // byte 19 is untouched.
    for (size_t i = 10; i < 18; ++i) field[i] = field[i + 1];
    field[18] = 0;
  }
  return true;
}

}  // namespace

void NormaliseMessageDate(std::span<uint8_t, kMessageDateSize> field) {
  if (NormaliseCommonDate(field)) return;
  PutFieldText(field, NormaliseMessageDateText(FieldText(field)));
}

void NormaliseMessageDate(std::span<char, kMessageDateSize> field) {
  if (NormaliseCommonDate(field)) return;
  PutFieldText(field, NormaliseMessageDateText(FieldText(field)));
}

std::string TimeStampName() {
  platform::LocalTime now = platform::Now();
  std::string name = "Z";
  // Day 10 gives "A"; a day outside 0..31 gives "0".
  name += (now.Day >= 0 && now.Day < 32) ? kBase32Digits[static_cast<size_t>(now.Day)] : '0';
  name += ZeroPad(now.Hour, 2) + ZeroPad(now.Minute, 2) + ZeroPad(now.Second, 2);
  return name;
}

std::string Excerpt(std::string_view text) {
  // A longer text becomes 43 characters: 40 kept plus "...".
  return text.size() <= 40 ? std::string(text) : std::string(text.substr(0, 40)) + "...";
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    // Only spaces split here; a ";" stays inside its word, unlike WordAt.
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    words.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

}  // namespace tovak
