// Test fixtures for the echomail export: stored message files written the
// way a message editor or bulletin board leaves them in an area directory
// (built from the byte layout, independent of the code under test), and the
// pieces of a message text the tests look at. Header-only.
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
  std::string text = "Hello world\r";
  std::string subject_bytes;
  bool no_zero = false;
};

inline std::vector<uint8_t> LocalEchoBytes(const LocalEcho& m) {
  std::vector<uint8_t> b(190, 0);
  auto put = [&](size_t at, size_t n, const std::string& s) {
    for (size_t i = 0; i < s.size() && i < n; ++i) b[at + i] = static_cast<uint8_t>(s[i]);
  };
  put(0, 35, m.from);
  put(36, 35, m.to);
  put(72, m.subject_bytes.empty() ? 71 : 72, m.subject_bytes.empty() ? m.subject : m.subject_bytes);
  put(144, 19, m.date);
  PutWord(b, 176, m.date_word);
  PutWord(b, 178, m.time_word);
  PutWord(b, 186, m.attribute);
  b.insert(b.end(), m.text.begin(), m.text.end());
  if (!m.no_zero) b.push_back(0);
  return b;
}

inline void WriteLocalEcho(const std::string& dir, int number, const LocalEcho& m) {
  WriteBytes(dir + "/" + std::to_string(number) + ".msg", LocalEchoBytes(m));
}

// The high-water mark file 1.msg of a directory with the given mark.
inline void WriteMark(const std::string& dir, uint16_t mark) {
  std::vector<uint8_t> b(190, 0);
  PutWord(b, 184, mark);
  PutWord(b, 186, kAttrBitLocal | kAttrBitSent | 1);
  const std::string text = "mark\r";
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  WriteBytes(dir + "/1.msg", b);
}

inline bool HasText(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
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
