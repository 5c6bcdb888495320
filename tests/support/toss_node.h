// Test fixtures for tossing: a small packet writer and reader built straight
// from the byte layouts of packets and stored messages (independent of the
// code under test), and a node tree in a temporary directory with its
// control file, areas file and directories. Header-only; used by the import
// tests and the end-to-end toss tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run/driver.h"
#include "tests/support/test_util.h"

namespace tovak::test {

// ---- Packets --------------------------------------------------------------
//
// Packet header, 58 bytes, little-endian words:
//   0 OrigNode  2 DestNode  4 Year  6 Month  8 Day  10 Hour  12 Minute
//  14 Second   16 Baud     18 PacketType  20 OrigNet  22 DestNet
//  24 ProductCode (byte)   25 Revision (byte)   26 Password (8 bytes)
//  34 OrigZone  36 DestZone  38 OrigPoint  40 DestPoint  42 Fill (16)
// Type 2+ (FSC-0039/0048) reuses: 38 AuxNet, 40 capability word byte-swapped,
//  44 capability word, 46 OrigZone, 48 DestZone, 50 OrigPoint, 52 DestPoint.
// Packed message: 0 type (2), 2 OrigNode, 4 DestNode, 6 OrigNet, 8 DestNet,
//  10 Attribute, 12 Cost, then DateTime, To, From, Subject, text, each
//  zero-terminated. A packet ends with a zero word.

struct PktHeader {
  int16_t orig_zone = 2, orig_net = 250, orig_node = 20, orig_point = 0;
  int16_t dest_zone = 2, dest_net = 250, dest_node = 10, dest_point = 0;
  uint16_t packet_type = 2;
  uint8_t product = 0xFE;  // someone else's program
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

inline void PutWord(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void AppendWord(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendZ(std::vector<uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

inline std::vector<uint8_t> PacketHeaderBytes(const PktHeader& h) {
  std::vector<uint8_t> b(58, 0);
  PutWord(b, 0, static_cast<uint16_t>(h.orig_node));
  PutWord(b, 2, static_cast<uint16_t>(h.dest_node));
  PutWord(b, 4, 2026);
  PutWord(b, 6, 11);
  PutWord(b, 8, 12);
  PutWord(b, 18, h.packet_type);
  PutWord(b, 20, static_cast<uint16_t>(h.orig_point > 0 && h.type_2plus ? 0xFFFF : h.orig_net));
  PutWord(b, 22, static_cast<uint16_t>(h.dest_net));
  b[24] = h.product;
  for (size_t i = 0; i < h.password.size() && i < 8; ++i) b[26 + i] = static_cast<uint8_t>(h.password[i]);
  if (h.type_2plus) {
    PutWord(b, 34, static_cast<uint16_t>(h.orig_zone));
    PutWord(b, 36, static_cast<uint16_t>(h.dest_zone));
    PutWord(b, 38, static_cast<uint16_t>(h.orig_point > 0 ? h.orig_net : 0));
    PutWord(b, 40, h.bad_capability ? 0x0001 : 0x0100);
    PutWord(b, 44, 0x0001);
    PutWord(b, 46, static_cast<uint16_t>(h.orig_zone));
    PutWord(b, 48, static_cast<uint16_t>(h.dest_zone));
    PutWord(b, 50, static_cast<uint16_t>(h.orig_point));
    PutWord(b, 52, static_cast<uint16_t>(h.dest_point));
  } else {
    PutWord(b, 34, static_cast<uint16_t>(h.orig_zone));
    PutWord(b, 36, static_cast<uint16_t>(h.dest_zone));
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

inline std::vector<uint8_t> PacketBytes(const PktHeader& h, const std::vector<PktMessage>& messages,
                                        bool end_word = true) {
  std::vector<uint8_t> b = PacketHeaderBytes(h);
  for (const PktMessage& m : messages) AppendPackedMessageBytes(b, m);
  if (end_word) AppendWord(b, 0);
  return b;
}

// An echomail text: AREA line, body, origin line, SEEN-BY and PATH.
inline std::string EchoText(const std::string& area, const std::string& body, const std::string& seen_by,
                            const std::string& path, const std::string& origin = "2:250/20") {
  return "AREA:" + area + "\r\x01MSGID: " + origin + " 1234abcd\r" + body + "\r--- test\r * Origin: Test (" +
         origin + ")\rSEEN-BY: " + seen_by + "\r\x01PATH: " + path + "\r";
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
  size_t i = 58;
  bool whole = b.size() >= 58;
  auto word = [&](size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  auto z = [&](std::string& s) {
    size_t start = i;
    while (i < b.size() && b[i] != 0) ++i;
    if (i >= b.size()) return false;
    s.assign(reinterpret_cast<const char*>(b.data()) + start, i - start);
    ++i;
    return true;
  };
  while (whole && i + 2 <= b.size()) {
    uint16_t type = word(i);
    if (type == 0) break;
    if (type != 2 || i + 14 > b.size()) {
      whole = false;
      break;
    }
    ReadMessage m;
    m.orig_node = static_cast<int16_t>(word(i + 2));
    m.dest_node = static_cast<int16_t>(word(i + 4));
    m.orig_net = static_cast<int16_t>(word(i + 6));
    m.dest_net = static_cast<int16_t>(word(i + 8));
    m.attribute = word(i + 10);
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
  if (b.size() < 190) return s;
  auto field = [&](size_t at, size_t n) {
    size_t len = 0;
    while (len < n && b[at + len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(b.data()) + at, len);
  };
  auto word = [&](size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  s.from = field(0, 36);
  s.to = field(36, 36);
  s.subject = field(72, 72);
  s.date = field(144, 20);
  s.dest_node = static_cast<int16_t>(word(166));
  s.orig_node = static_cast<int16_t>(word(168));
  s.orig_net = static_cast<int16_t>(word(172));
  s.dest_net = static_cast<int16_t>(word(174));
  s.reply_to = word(184);
  s.attribute = word(186);
  size_t end = 190;
  while (end < b.size() && b[end] != 0) ++end;
  s.text.assign(reinterpret_cast<const char*>(b.data()) + 190, end - 190);
  s.ok = true;
  return s;
}

// Sorted names of the numbered message files of a directory (lower or
// upper case), by number.
inline std::vector<int> MsgNumbers(const std::string& dir) {
  std::vector<int> numbers;
  for (const std::string& name : ListDir(dir)) {
    size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = name.substr(dot + 1);
    if (ext != "msg" && ext != "MSG") continue;
    bool digits = true;
    for (size_t i = 0; i < dot; ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
    if (digits) numbers.push_back(std::stoi(name.substr(0, dot)));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

inline std::string MsgPath(const std::string& dir, int n) {
  std::string lower = dir + "/" + std::to_string(n) + ".msg";
  if (Exists(lower)) return lower;
  return dir + "/" + std::to_string(n) + ".MSG";
}

// ---- A node ---------------------------------------------------------------
// The node of every test that needs one: directories netmail, inbound,
// outbound, work (the archive path for work packets), bbs, bad and dups, and
// area directories under areas/, in a temporary directory. Everything is
// written by the test itself: the node 2:250/10 of the tossing tests
// (WriteControl, WriteAreas) or the smallest working node 1:250/10 of the
// run tests (BaseControl, BaseAreas). Run() runs the program in this process
// with the node as the current directory.
struct TestNode {
  TempDir dir;
  std::string control_extra;
  std::string console;  // what an in-process run printed (g_console_capture)

  TestNode() {
    for (const char* d : {"netmail", "inbound", "outbound", "work", "bbs", "bad", "dups", "areas"}) {
      std::filesystem::create_directories(dir / d);
    }
  }
  std::string Path(const std::string& name) const { return dir / name; }
  std::string operator/(const std::string& name) const { return dir / name; }
  const std::string& root() const { return dir.path(); }
  void Mkdir(const std::string& name) const { std::filesystem::create_directories(dir / name); }
  void Write(const std::string& name, const std::string& text) const { WriteText(dir / name, text); }

  // The lines of the smallest working control file, each ended by CR LF.
  std::string BaseControl() const {
    return "NODE 1:250/10\r\nMAILPATH " + (dir / "netmail") + "\r\nFILESPATH " + (dir / "inbound") +
           "\r\nOUTBOUNDPATH " + (dir / "outbound") + "\r\nBBSPATH " + (dir / "bbs") + "\r\n";
  }
  // An areas file with one stored area in echo/ (created).
  std::string BaseAreas() const {
    Mkdir("echo");
    return "Test Node ! Sysop\r\n" + (dir / "echo") + " FIDOTEST 1:250/20\r\n";
  }
  // A whole run in this process, in the node's directory; the exit code.
  int Run(const std::vector<std::string>& args = {}) {
    console.clear();
    ScopedChdir here(dir.path());
    return RunTovak(args);
  }
  std::vector<std::string> LogLines() const { return LinesOf(ReadText(dir / "Tovak.log")); }

  // Writes TOVAK.CTL with the node's directories and extra lines.
  void WriteControl(const std::string& extra = "", const std::string& node = "2:250/10") const {
    std::string r = dir.path() + "/";
    WriteText(dir / "TOVAK.CTL",
              "; test node\r\nNODE " + node + "\r\nMAILPATH " + r + "netmail\r\nFILESPATH " + r +
                  "inbound\r\nOUTBOUNDPATH " + r + "outbound\r\nARCHIVEPATH " + r + "work\r\nBBSPATH " + r +
                  "bbs\r\nBADMSGS " + r + "bad\r\nDUPPATH " + r + "dups\r\nOMMM\r\n" + control_extra + extra);
  }
  // Writes AREAS.BBS: each entry is "TAG downlinks..." stored under
  // areas/<tag>, or "P TAG downlinks..." for a passthrough area.
  void WriteAreas(const std::vector<std::string>& lines) const {
    std::string text = "Test BBS ! Sysop\r\n";
    for (const std::string& line : lines) {
      if (line.rfind("P ", 0) == 0) {
        text += line + "\r\n";
        continue;
      }
      std::string tag = line.substr(0, line.find(' '));
      std::filesystem::create_directories(dir / ("areas/" + tag));
      text += dir.path() + "/areas/" + tag + " " + line + "\r\n";
    }
    WriteText(dir / "AREAS.BBS", text);
  }
  std::string AreaDir(const std::string& tag) const { return dir / ("areas/" + tag); }

  // Messages packed for one downlink, from its work packet(s) and from its
  // outbound packet when the run already sent the work packets.
  std::vector<ReadMessage> PackedFor(int16_t zone, int16_t net, int16_t node,
                                     bool* complete = nullptr) const {
    std::vector<ReadMessage> all;
    bool whole = true;
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    auto b32 = [&](int v) {
      return std::string{digits[(v >> 10) & 31], digits[(v >> 5) & 31], digits[v & 31]};
    };
    std::string work = "_" + b32(net) + b32(node) + "." + b32(zone);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04x%04x", static_cast<uint16_t>(net), static_cast<uint16_t>(node));
    std::vector<std::string> files;
    for (const char* flavour : {"Z", "C", "H"})
      files.push_back(dir / ("work/" + std::string(flavour) + work));
    for (const char* ext : {".out", ".cut", ".hut"})
      files.push_back(dir / ("outbound/" + std::string(hex) + ext));
    for (const std::string& f : files) {
      if (!Exists(f)) continue;
      bool c = true;
      std::vector<ReadMessage> got = ParsePacket(ReadBytes(f), &c);
      whole = whole && c;
      all.insert(all.end(), got.begin(), got.end());
    }
    if (complete) *complete = whole;
    return all;
  }
};

// Subject -> how many times it is stored in the directory (its high-water
// mark left out).
inline std::map<std::string, int> SubjectCounts(const std::string& dir) {
  std::map<std::string, int> counts;
  for (int n : MsgNumbers(dir)) {
    StoredMessage s = ReadStored(MsgPath(dir, n));
    if (s.subject != "High Water Mark") ++counts[s.subject];
  }
  return counts;
}

// Subject -> how many copies the tossing node's downlink 2:250/<downlink>
// has been packed.
inline std::map<std::string, int> CopyCounts(const TestNode& node, int16_t downlink, bool* complete) {
  std::map<std::string, int> counts;
  for (const ReadMessage& m : node.PackedFor(2, 250, downlink, complete)) ++counts[m.subject];
  return counts;
}

}  // namespace tovak::test
