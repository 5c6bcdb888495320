// Test helpers of the mail-format tests: a message with its own text buffer
// (so tests never depend on the shared run buffer), a console capture, and
// the fixture of the stored-message tests; bytes come from mail_bytes.h.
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
#include "node/state.h"
#include "platform/clock.h"
#include "tests/support/clock_testing.h"
#include "tests/support/mail_bytes.h"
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
    g_node.settings.OwnAddresses = {Addr(2, 250, 100)};
    platform::SetClockForTest(ClockAt(2026, 12, 12, 16, 50, 20));
  }
  void TearDown() override { ResetAllState(); }
  TempDir dir_;
};

}  // namespace tovak::test
