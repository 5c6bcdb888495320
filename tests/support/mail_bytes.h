// Mail as bytes, for the tests: the one builder of packets (header, packed
// messages, end word) and of stored message files, and their readers. Every
// byte is laid out here straight from the byte tables below, never by the
// code under test, so a test that compares the program's output against
// these bytes checks the program against the layout itself. Header-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_util.h"

namespace tovak::test {

// ---- Words and strings ----------------------------------------------------

// The little-endian word v at b[at] (b already that long).
inline void PutWord(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void AppendWord(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// s and its zero byte.
inline void AppendZ(std::vector<uint8_t>& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
// s at b[at], at most limit bytes of it (the bytes after it stay as they
// are).
inline void PutField(std::vector<uint8_t>& b, size_t at, size_t limit, std::string_view s) {
  for (size_t i = 0; i < s.size() && i < limit; ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}
inline uint16_t WordAt(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The zero word that ends a packet.
inline std::vector<uint8_t> EndWord() { return {0, 0}; }

// Byte builder for a test's own odd bytes: words little-endian, strings
// with or without their zero, fixed fields.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& W(uint16_t v) {
    AppendWord(b, v);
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
    AppendZ(b, s);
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

// ---- Packets --------------------------------------------------------------
//
// Packet header, 58 bytes, little-endian words:
//   0 OrigNode  2 DestNode  4 Year  6 Month (0-based)  8 Day  10 Hour
//  12 Minute   14 Second   16 Baud  18 PacketType  20 OrigNet  22 DestNet
//  24 ProductCode (byte)   25 Revision (byte)   26 Password (8 bytes)
//  34 OrigZone  36 DestZone  38 OrigPoint  40 DestPoint  42 Fill (16)
// Type 2+ (FSC-0039/0048) reuses: 38 AuxNet, 40 capability word byte-swapped,
//  44 capability word, 46 OrigZone, 48 DestZone, 50 OrigPoint, 52 DestPoint.
// Packed message: 0 type (2), 2 OrigNode, 4 DestNode, 6 OrigNet, 8 DestNet,
//  10 Attribute, 12 Cost, then DateTime, To, From, Subject, text, each
//  zero-terminated. A packet ends with a zero word.
constexpr size_t kPktHeaderBytes = 58;

// The time words of a packet header.
struct PktStamp {
  uint16_t year = 2026, month = 11, day = 12, hour = 0, minute = 0, second = 0;
};
// 12 Dec 2026 16:50:20, the fixed clock of the packet and message tests.
constexpr PktStamp kStampDec12 = {2026, 11, 12, 16, 50, 20};

// A packet header; by default from 2:250/20 (someone else's program) to
// 2:250/10.
struct PktHeader {
  int16_t orig_zone = 2, orig_net = 250, orig_node = 20, orig_point = 0;
  int16_t dest_zone = 2, dest_net = 250, dest_node = 10, dest_point = 0;
  PktStamp stamp;
  uint16_t baud = 0;
  uint16_t packet_type = 2;
  uint8_t product = 0xFE;  // someone else's program
  uint8_t revision = 0;
  std::string password;
  bool type_2plus = false;      // write zone and point in the 2+ fields
  bool bad_capability = false;  // 2+ fields written but capability copy wrong
};

struct PktMessage {
  uint16_t type = 2;
  int16_t orig_net = 250, orig_node = 20, dest_net = 250, dest_node = 10;
  uint16_t attribute = 0, cost = 0;
  std::string date = "12 Dec 26  10:00:00";
  std::string to = "All", from = "Sender", subject = "Subject";
  std::string text;
};

inline std::vector<uint8_t> PacketHeaderBytes(const PktHeader& h) {
  std::vector<uint8_t> b(kPktHeaderBytes, 0);
  PutWord(b, 0, static_cast<uint16_t>(h.orig_node));
  PutWord(b, 2, static_cast<uint16_t>(h.dest_node));
  PutWord(b, 4, h.stamp.year);
  PutWord(b, 6, h.stamp.month);
  PutWord(b, 8, h.stamp.day);
  PutWord(b, 10, h.stamp.hour);
  PutWord(b, 12, h.stamp.minute);
  PutWord(b, 14, h.stamp.second);
  PutWord(b, 16, h.baud);
  PutWord(b, 18, h.packet_type);
  PutWord(b, 20, static_cast<uint16_t>(h.orig_point > 0 && h.type_2plus ? 0xFFFF : h.orig_net));
  PutWord(b, 22, static_cast<uint16_t>(h.dest_net));
  b[24] = h.product;
  b[25] = h.revision;
  PutField(b, 26, 8, h.password);
  PutWord(b, 34, static_cast<uint16_t>(h.orig_zone));
  PutWord(b, 36, static_cast<uint16_t>(h.dest_zone));
  if (h.type_2plus) {
    PutWord(b, 38, static_cast<uint16_t>(h.orig_point > 0 ? h.orig_net : 0));
    PutWord(b, 40, h.bad_capability ? 0x0001 : 0x0100);
    PutWord(b, 44, 0x0001);
    PutWord(b, 46, static_cast<uint16_t>(h.orig_zone));
    PutWord(b, 48, static_cast<uint16_t>(h.dest_zone));
    PutWord(b, 50, static_cast<uint16_t>(h.orig_point));
    PutWord(b, 52, static_cast<uint16_t>(h.dest_point));
  } else {
    PutWord(b, 38, static_cast<uint16_t>(h.orig_point));
    PutWord(b, 40, static_cast<uint16_t>(h.dest_point));
  }
  return b;
}

inline void AppendPackedMessageBytes(std::vector<uint8_t>& b, const PktMessage& m) {
  AppendWord(b, m.type);
  AppendWord(b, static_cast<uint16_t>(m.orig_node));
  AppendWord(b, static_cast<uint16_t>(m.dest_node));
  AppendWord(b, static_cast<uint16_t>(m.orig_net));
  AppendWord(b, static_cast<uint16_t>(m.dest_net));
  AppendWord(b, m.attribute);
  AppendWord(b, m.cost);
  AppendZ(b, m.date);
  AppendZ(b, m.to);
  AppendZ(b, m.from);
  AppendZ(b, m.subject);
  AppendZ(b, m.text);
}
inline std::vector<uint8_t> PackedMessageBytes(const PktMessage& m) {
  std::vector<uint8_t> b;
  AppendPackedMessageBytes(b, m);
  return b;
}

inline std::vector<uint8_t> PacketBytes(const PktHeader& h, const std::vector<PktMessage>& messages,
                                        bool end_word = true) {
  std::vector<uint8_t> b = PacketHeaderBytes(h);
  for (const PktMessage& m : messages) AppendPackedMessageBytes(b, m);
  if (end_word) AppendWord(b, 0);
  return b;
}

struct ReadMessage {
  int16_t orig_net = 0, orig_node = 0, dest_net = 0, dest_node = 0;
  uint16_t attribute = 0;
  std::string date, to, from, subject, text;
};

// Reads the packed messages of a packet (with or without end word) from
// offset 58. complete is false when the data ends inside a message.
inline std::vector<ReadMessage> ParsePacket(const std::vector<uint8_t>& b, bool* complete = nullptr) {
  std::vector<ReadMessage> out;
  size_t i = kPktHeaderBytes;
  bool whole = b.size() >= kPktHeaderBytes;
  auto z = [&](std::string& s) {
    size_t start = i;
    while (i < b.size() && b[i] != 0) ++i;
    if (i >= b.size()) return false;
    s.assign(reinterpret_cast<const char*>(b.data()) + start, i - start);
    ++i;
    return true;
  };
  while (whole && i + 2 <= b.size()) {
    uint16_t type = WordAt(b, i);
    if (type == 0) break;
    if (type != 2 || i + 14 > b.size()) {
      whole = false;
      break;
    }
    ReadMessage m;
    m.orig_node = static_cast<int16_t>(WordAt(b, i + 2));
    m.dest_node = static_cast<int16_t>(WordAt(b, i + 4));
    m.orig_net = static_cast<int16_t>(WordAt(b, i + 6));
    m.dest_net = static_cast<int16_t>(WordAt(b, i + 8));
    m.attribute = WordAt(b, i + 10);
    i += 14;
    if (!z(m.date) || !z(m.to) || !z(m.from) || !z(m.subject) || !z(m.text)) {
      whole = false;
      break;
    }
    out.push_back(m);
  }
  if (i + 1 == b.size()) whole = false;
  if (complete) *complete = whole;
  return out;
}

// ---- Stored messages ------------------------------------------------------
// 190-byte header: 0 From(36) 36 To(36) 72 Subject(72) 144 DateTime(20)
// 164 TimesRead 166 DestNode 168 OrigNode 170 Cost 172 OrigNet 174 DestNet
// 176 DateWritten(4) 180 DateArrived(4) 184 ReplyTo 186 Attribute
// 188 NextReply; then the text and a zero byte.
constexpr size_t kStoredHeaderBytes = 190;

// A stored message header. Each text goes into its field as given, at most
// the field's width: a text one byte shorter than its field keeps the zero
// that ends it, a text as wide as its field has none.
struct StoredHeader {
  std::string from, to, subject, date;
  int16_t dest_node = 0, orig_node = 0, orig_net = 0, dest_net = 0;
  uint16_t written_date = 0, written_time = 0, arrived_date = 0, arrived_time = 0;
  uint16_t reply_to = 0, attribute = 0;
};

inline std::vector<uint8_t> StoredHeaderBytes(const StoredHeader& h) {
  std::vector<uint8_t> b(kStoredHeaderBytes, 0);
  PutField(b, 0, 36, h.from);
  PutField(b, 36, 36, h.to);
  PutField(b, 72, 72, h.subject);
  PutField(b, 144, 20, h.date);
  PutWord(b, 166, static_cast<uint16_t>(h.dest_node));
  PutWord(b, 168, static_cast<uint16_t>(h.orig_node));
  PutWord(b, 172, static_cast<uint16_t>(h.orig_net));
  PutWord(b, 174, static_cast<uint16_t>(h.dest_net));
  PutWord(b, 176, h.written_date);
  PutWord(b, 178, h.written_time);
  PutWord(b, 180, h.arrived_date);
  PutWord(b, 182, h.arrived_time);
  PutWord(b, 184, h.reply_to);
  PutWord(b, 186, h.attribute);
  return b;
}

// A whole message file: the header, the text and (unless left out) the zero
// byte that ends it.
inline std::vector<uint8_t> StoredMessageBytes(const StoredHeader& h, std::string_view text,
                                               bool zero = true) {
  std::vector<uint8_t> b = StoredHeaderBytes(h);
  b.insert(b.end(), text.begin(), text.end());
  if (zero) b.push_back(0);
  return b;
}

// A text cut to n bytes (to leave room for the zero in a field of n + 1).
inline std::string CutTo(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

struct StoredMessage {
  std::string from, to, subject, date;
  int16_t dest_node = 0, orig_node = 0, orig_net = 0, dest_net = 0;
  uint16_t reply_to = 0, attribute = 0;
  std::string text;
  bool ok = false;
};

inline StoredMessage ReadStored(const std::string& path) {
  StoredMessage s;
  std::vector<uint8_t> b = ReadBytes(path);
  if (b.size() < kStoredHeaderBytes) return s;
  auto field = [&](size_t at, size_t n) {
    size_t len = 0;
    while (len < n && b[at + len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(b.data()) + at, len);
  };
  s.from = field(0, 36);
  s.to = field(36, 36);
  s.subject = field(72, 72);
  s.date = field(144, 20);
  s.dest_node = static_cast<int16_t>(WordAt(b, 166));
  s.orig_node = static_cast<int16_t>(WordAt(b, 168));
  s.orig_net = static_cast<int16_t>(WordAt(b, 172));
  s.dest_net = static_cast<int16_t>(WordAt(b, 174));
  s.reply_to = WordAt(b, 184);
  s.attribute = WordAt(b, 186);
  size_t end = kStoredHeaderBytes;
  while (end < b.size() && b[end] != 0) ++end;
  s.text.assign(reinterpret_cast<const char*>(b.data()) + kStoredHeaderBytes, end - kStoredHeaderBytes);
  s.ok = true;
  return s;
}

// The ReplyTo word of a stored message file (the high-water mark of 1.msg),
// 0 for a file shorter than a header.
inline uint16_t MarkOf(const std::string& path) { return ReadStored(path).reply_to; }

}  // namespace tovak::test
