// Message text operations on the current message's text; see msgtext.h.
#include "formats/msgtext.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/bounded.h"
#include "common/text.h"

namespace tovak {

namespace {

// Only ASCII digits count, so CP866 letter bytes never start or continue a number.
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Clamping keeps the range inside 1..len+1, and memmove is used because the tail overlaps its new
// place. Example: "abcdef", 2, 4 gives f 2 and t 4, and the 3 bytes "def" move to index 1, leaving
// "adef" with length 4.
void DeleteText(Message& message, uint16_t from, uint16_t to) {
  size_t len = message.TextLength;
  size_t f = std::max<size_t>(from, 1);
  size_t t = std::min<size_t>(to, len + 1);
  if (f >= t) return;
  std::memmove(message.Text + f - 1, message.Text + t - 1, len + 1 - t);
  message.TextLength = static_cast<uint16_t>(len - (t - f));
}

// The digit scan starts at p + 5, just past ^A and the four letters. The stretch deleted ends at
// i, the first byte after the line's ends. For "\x01FMPT 3" at 1, i is 8, so the whole text goes.
int16_t TakeControlNumber(Message& message, uint16_t& pos) {
  size_t len = message.TextLength;
  size_t p = pos;
  if (p < 1 || p > len) return 0;
  // The digits are looked for on this line only: a line without a number
  // must not take the number of the line after it.
  size_t i = p + 5;
  while (i <= len && !IsDigit(message.Text[i - 1]) && !IsLineEndAt(message, i)) ++i;
  size_t digits = i;
  while (i <= len && IsDigit(message.Text[i - 1])) ++i;
  int16_t number = 0;
  if (i > digits) {
    std::string_view run(reinterpret_cast<const char*>(message.Text) + digits - 1, i - digits);
    // A digit run that IsNumber rejects gives 0, as a line without digits does.
    number = IsNumber(run) ? TextToInt(run) : 0;
  }
  while (i <= len && !IsLineEndAt(message, i)) ++i;
  while (i <= len && IsLineEndAt(message, i)) ++i;
  DeleteText(message, static_cast<uint16_t>(p), static_cast<uint16_t>(i));
  // p is at least 1 here, so pos becomes p - 1 and the caller's next step lands on the byte that
  // moved into p.
  pos = static_cast<uint16_t>(p - 1);
  return number;
}

uint16_t FindLineStart(const Message& message, std::string_view pattern, uint16_t start) {
  size_t len = message.TextLength;
  if (pattern.empty() || start > len) return 0;
  std::string_view text(reinterpret_cast<const char*>(message.Text), len);
  // A start of 0 is read as 1. A match that is not at a line start resumes one byte later, so a
  // match overlapping it is still found.
  size_t from = start < 1 ? 0 : start - 1;
  while (true) {
    size_t at = text.find(pattern, from);
    if (at == std::string_view::npos) return 0;
    if (at == 0) return 1;
    uint8_t before = message.Text[at - 1];
    if (before == kCr || before == kLf || before == kCtrlA) return static_cast<uint16_t>(at + 1);
    from = at + 1;
  }
}

uint16_t FindOriginLine(const Message& message) {
  static constexpr std::string_view kMarker = " Origin: ";
  size_t len = message.TextLength;
  // Texts under 11 bytes cannot hold " * Origin: ", and the check also keeps len - kMarker.size()
  // from wrapping.
  if (len < 11) return 0;
  // Each "*" from the end back to position 2, found with memrchr: the bytes
  // between need no look.
  for (size_t b = len - kMarker.size(); b >= 2; --b) {
    // Only positions 2..b are searched for the last star, so a blank can still stand before it.
    // The --b of the next round then searches only before this star.
    const void* star = memrchr(message.Text + 1, '*', b - 1);
    if (star == nullptr) break;
    b = static_cast<size_t>(static_cast<const uint8_t*>(star) - message.Text) + 1;
    if (std::memcmp(message.Text + b, kMarker.data(), kMarker.size()) != 0) continue;
    if (message.Text[b - 2] != ' ') continue;
    size_t j = b - 2;
    while (j >= 1 && (message.Text[j - 1] == kLf || IsSoftCrAt(message, j))) --j;
    // Example "\r * Origin: A": the star is at 3, the blank at 2, and j 1 is the CR, so 2 is
    // given.
    if (j >= 1 && message.Text[j - 1] == kCr) return static_cast<uint16_t>(b - 1);
  }
  return 0;
}

void SetOriginAddress(Message& message, const NetAddress& address) {
  if (!TestAttr(message.Header.Attribute, kAttrLocal) || message.OriginLine.empty()) return;
  std::string suffix(1, '(');
  suffix += IntToText(address.Zone);
  suffix += ':';
  suffix += IntToText(address.Net);
  suffix += '/';
  suffix += IntToText(address.Node);
  suffix += '.';
  suffix += IntToText(address.Point);
  suffix += ")\r\n";
  std::string kept = message.OriginLine;
  // Cutting at the last "(" keeps the blank before it. Without a "(", the CR LF is stripped and
  // the address follows the text directly.
  size_t paren = kept.rfind('(');
  if (paren != std::string::npos) {
    kept.resize(paren);
  } else {
    while (!kept.empty() && (kept.back() == '\r' || kept.back() == '\n')) kept.pop_back();
  }
  // The cut to kMaxMessageOriginLine can take off the new address and CR LF of a long line.
  message.OriginLine = Bounded(kept + suffix, kMaxMessageOriginLine);
}

}  // namespace tovak
