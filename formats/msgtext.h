// Operations on the text of a message: cutting a stretch out of it, taking
// the point-number control lines (^AFMPT, ^ATOPT), finding a line that
// begins with a given text, finding the origin line, and putting an address
// at the end of the origin line. Positions run 1..TextLength; 0 means "none".
// The byte 0x8D counts as a soft CR (a line end) only directly before a CR,
// a LF or the end of the text; anywhere else it is the CP866 letter that much
// of the network's echomail carries, and it stays a letter. Owns no globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/address.h"
#include "formats/message.h"

namespace tovak {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kSoftCr = 0x8D;
constexpr uint8_t kCtrlA = 1;

// True when the byte at position pos (1-based) is a soft CR: 0x8D followed by
// CR, LF or the end of the text. False outside 1..TextLength.
inline bool IsSoftCrAt(const Message& message, size_t pos) {
  const size_t len = message.TextLength;
  if (pos < 1 || pos > len || message.Text[pos - 1] != kSoftCr) return false;
  if (pos == len) return true;
  const uint8_t next = message.Text[pos];
  return next == kCr || next == kLf;
}
// True when the byte at pos is CR, LF or a soft CR. (Inline: the scans of a
// message's text ask it for every byte.)
inline bool IsLineEndAt(const Message& message, size_t pos) {
  if (pos < 1 || pos > message.TextLength) return false;
  const uint8_t c = message.Text[pos - 1];
  return c == kCr || c == kLf || (c == kSoftCr && IsSoftCrAt(message, pos));
}

// Removes positions from..to-1: the bytes from to on move down to from and
// TextLength shrinks by to - from. Out-of-range arguments are clamped to the
// text; nothing happens when from >= to.
void DeleteText(Message& message, uint16_t from, uint16_t to);

// pos is the ^A of an FMPT or TOPT line. Gives the line's number (the first
// run of digits on the line, read with TextToInt; 0 when the line has none),
// removes the line with its line end and every CR, LF and soft CR after it,
// and moves pos back by one so that a scan goes on with the byte that now
// follows.
int16_t TakeControlNumber(Message& message, uint16_t& pos);

// Position of the first occurrence of pattern at or after start that begins
// a line (at position 1 or after a CR, LF or ^A), or 0. The pattern is
// compared byte for byte.
uint16_t FindLineStart(const Message& message, std::string_view pattern, uint16_t start);

// Position of the blank that begins the last origin line (" * Origin: "
// directly after a CR, with only LF and soft CR bytes between), or 0. An
// origin line at the very start of the text is not recognised.
uint16_t FindOriginLine(const Message& message);

// For a local message (attribute bit 8) with an origin line: replaces the
// address in parentheses at the end of OriginLine (or appends one when the
// line has no "(") by "(zone:net/node.point)" CR LF; the line is cut at 255.
void SetOriginAddress(Message& message, const NetAddress& address);

}  // namespace tovak
