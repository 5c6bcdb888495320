// Test helpers of the mail-format tests: a message with its own text buffer
// (so tests never depend on the shared run buffer), little-endian byte
// builders that lay out packets and stored messages straight from the byte
// tables, independent of the code under test, and a console capture.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message.h"
#include "node/log.h"
#include "node/settings.h"

namespace tovak::test {

// A Message whose Text points at its own 15360-byte buffer.
struct TextMessage {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMessageTextBufferSize + 1, 0xEE);
  Message m;
  TextMessage() { m.Text = buffer.data(); }
  explicit TextMessage(std::string_view text) : TextMessage() { Set(text); }
  TextMessage(const TextMessage&) = delete;
  TextMessage& operator=(const TextMessage&) = delete;
  void Set(std::string_view text) {
    std::memcpy(buffer.data(), text.data(), text.size());
    m.TextLength = static_cast<uint16_t>(text.size());
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(m.Text), m.TextLength); }
};

// Byte builder: words little-endian, strings with or without their zero.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& W(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& B(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& S(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Z(std::string_view s) {
    S(s);
    b.push_back(0);
    return *this;
  }
  // A fixed field of n bytes: s, then zero bytes.
  Bytes& F(std::string_view s, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    return *this;
  }
  Bytes& Append(const std::vector<uint8_t>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

// Captures console output for the life of the object.
struct ConsoleCapture {
  std::string text;
  ConsoleCapture() { g_console_capture = &text; }
  ~ConsoleCapture() { g_console_capture = nullptr; }
  bool Has(std::string_view s) const { return text.find(s) != std::string::npos; }
};

inline NetAddress Addr(int16_t zone, int16_t net, int16_t node, int16_t point = 0, int16_t point_net = 0) {
  NetAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  a.Point = point;
  a.PointNet = point_net;
  return a;
}

}  // namespace tovak::test
