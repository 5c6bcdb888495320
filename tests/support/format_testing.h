// Test helpers of the mail-format tests: a message with its own text buffer
// (so tests never depend on the shared run buffer), little-endian byte
// builders that lay out packets and stored messages straight from the byte
// tables, independent of the code under test, a console capture, and the
// fixture of the stored-message tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message.h"
#include "node/log.h"
#include "node/settings.h"
#include "platform/clock.h"
#include "tests/support/test_util.h"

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

// 12 Dec 2026 16:50:20 as DOS date and time words, worked out by hand:
// (2026-1980)<<9 | 12<<5 | 12 and 16<<11 | 50<<5 | 20/2.
constexpr uint16_t kNowDate = (46 << 9) | (12 << 5) | 12;
constexpr uint16_t kNowTime = (16 << 11) | (50 << 5) | 10;

// The node of the stored-message tests: a fresh run state, own address
// 2:250/100, the clock fixed at Saturday 12 Dec 2026 16:50:20 (kNowDate,
// kNowTime), and a temporary directory.
class MessageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAllState();
    g_settings.OwnAddresses = {Addr(2, 250, 100)};
    platform::SetClockForTest(platform::LocalTime{2026, 12, 12, 16, 50, 20, 0, 6});
  }
  void TearDown() override { ResetAllState(); }
  TempDir dir_;
};

// A stored header laid out from the byte table: 36 from, 36 to, 72 subject,
// 20 date, then the words at 164..188.
inline Bytes HeaderBytes(std::string_view from, std::string_view to, std::string_view subject,
                         std::string_view date, int16_t dest_node, int16_t orig_node, int16_t orig_net,
                         int16_t dest_net, uint16_t written_date, uint16_t written_time,
                         uint16_t arrived_date, uint16_t arrived_time, uint16_t reply_to,
                         uint16_t attribute) {
  Bytes b;
  b.F(from, 36).F(to, 36).F(subject, 72).F(date, 20);
  b.W(0).W(static_cast<uint16_t>(dest_node)).W(static_cast<uint16_t>(orig_node)).W(0);
  b.W(static_cast<uint16_t>(orig_net)).W(static_cast<uint16_t>(dest_net));
  b.W(written_date).W(written_time).W(arrived_date).W(arrived_time);
  b.W(reply_to).W(attribute).W(0);
  return b;
}

// A packet header laid out from the byte table (formats/packet.h).
inline Bytes WireHeader(int16_t orig_node, int16_t dest_node, int16_t orig_net, int16_t dest_net,
                        uint8_t product, int16_t orig_zone, int16_t dest_zone, int16_t orig_point,
                        int16_t dest_point) {
  Bytes b;
  b.W(static_cast<uint16_t>(orig_node)).W(static_cast<uint16_t>(dest_node));
  b.W(2026).W(11).W(12).W(16).W(50).W(20);  // year, month 0-based, day, time
  b.W(0).W(2);                              // baud, packet type
  b.W(static_cast<uint16_t>(orig_net)).W(static_cast<uint16_t>(dest_net));
  b.B(product).B(1).F("", 8);
  b.W(static_cast<uint16_t>(orig_zone)).W(static_cast<uint16_t>(dest_zone));
  b.W(static_cast<uint16_t>(orig_point)).W(static_cast<uint16_t>(dest_point));
  b.F("", 16);
  return b;
}

// A packed message laid out from the byte table.
inline Bytes WireMessage(int16_t orig_node, int16_t dest_node, int16_t orig_net, int16_t dest_net,
                         uint16_t attribute, std::string_view date, std::string_view to,
                         std::string_view from, std::string_view subject, std::string_view text) {
  Bytes b;
  b.W(2).W(static_cast<uint16_t>(orig_node)).W(static_cast<uint16_t>(dest_node));
  b.W(static_cast<uint16_t>(orig_net)).W(static_cast<uint16_t>(dest_net)).W(attribute).W(0);
  b.Z(date).Z(to).Z(from).Z(subject).Z(text);
  return b;
}

// The ReplyTo word of a stored message file: the high-water mark of 1.msg.
inline uint16_t MarkOf(const std::string& path) {
  std::vector<uint8_t> b = test::ReadBytes(path);
  return b.size() < 190 ? 0 : static_cast<uint16_t>(b[184] | (b[185] << 8));
}

}  // namespace tovak::test
