// Test fixtures for the echomail export: stored message files written the
// way a message editor or bulletin board leaves them in an area directory
// (laid out by mail_bytes.h), and the pieces of a message text the tests
// look at. Header-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/toss_node.h"

namespace tovak::test {

constexpr uint16_t kAttrBitSent = 1u << 3;
constexpr uint16_t kAttrBitLocal = 1u << 8;
constexpr uint16_t kAttrBitCrash = 1u << 1;

// A DOS date word for day.month.year and a time word for h:m:s.
constexpr uint16_t DosDate(int day, int month, int year) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// A message as a user writes it: header fields and raw text (the zero byte
// after it is added unless no_zero). subject_bytes, when not empty, gives
// the 72 subject bytes exactly (no zero byte needed).
struct LocalEcho {
  std::string from = "Joe User", to = "All", subject = "Hello";
  std::string date = "01 Jan 26  00:00:00";
  uint16_t date_word = DosDate(5, 1, 1991), time_word = DosTime(14, 3, 8);
  uint16_t attribute = kAttrBitLocal;
  int16_t orig_net = 0, orig_node = 0, dest_net = 0, dest_node = 0;
  std::string text = "Hello world\r";
  std::string subject_bytes;
  bool no_zero = false;
};

// As a message editor writes it: every text of the header ends in a zero
// byte within its field, unless subject_bytes fill the subject field.
inline std::vector<uint8_t> LocalEchoBytes(const LocalEcho& m) {
  StoredHeader h;
  h.from = CutTo(m.from, 35);
  h.to = CutTo(m.to, 35);
  h.subject = m.subject_bytes.empty() ? CutTo(m.subject, 71) : CutTo(m.subject_bytes, 72);
  h.date = CutTo(m.date, 19);
  h.written_date = m.date_word;
  h.written_time = m.time_word;
  h.attribute = m.attribute;
  h.orig_net = m.orig_net;
  h.orig_node = m.orig_node;
  h.dest_net = m.dest_net;
  h.dest_node = m.dest_node;
  return StoredMessageBytes(h, m.text, !m.no_zero);
}

inline void WriteLocalEcho(const std::string& dir, int number, const LocalEcho& m) {
  WriteBytes(dir + "/" + std::to_string(number) + ".msg", LocalEchoBytes(m));
}

// The high-water mark file 1.msg of a directory with the given mark, as an
// earlier version of the program wrote it.
inline void WriteMark(const std::string& dir, uint16_t mark) {
  StoredHeader h;
  h.from = h.to = "TovakF 1.15";
  h.subject = "High Water Mark";
  h.reply_to = mark;
  h.attribute = kAttrBitLocal | kAttrBitSent | 1;
  WriteBytes(dir + "/1.msg", StoredMessageBytes(h, "mark\r"));
}

// The line of text that begins with prefix (up to its CR), or "".
inline std::string LineStarting(const std::string& text, const std::string& prefix) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] == '\n') line.erase(0, 1);
    if (line.rfind(prefix, 0) == 0) return line;
    at = end + 1;
  }
  return "";
}

}  // namespace tovak::test
