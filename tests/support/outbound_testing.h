// Test helpers of the outbound tests: a node tree in a temporary directory
// (outbound, zone outbound, archive, netmail and inbound directories) with
// the settings pointing at it, a fixed clock, injected free space and a
// captured console; packet bytes laid out straight from the byte tables
// (58-byte header, packed messages, end word) independent of the code under
// test; and a small archiving program written as a shell script.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "formats/message.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "outbound/busy.h"
#include "outbound/clean.h"
#include "outbound/names.h"
#include "outbound/send.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "run/exit_handler.h"
#include "tests/support/test_util.h"

namespace tovak::test {

inline void PutWord(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutZ(std::vector<uint8_t>& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

// A 58-byte packet header from orig to dest (zone words at 34/36, points
// 38/40, product code at 24).
inline std::vector<uint8_t> HeaderBytes(int16_t oz, int16_t onet, int16_t onode, int16_t dz, int16_t dnet,
                                        int16_t dnode, uint8_t product = 0x35) {
  std::vector<uint8_t> b;
  PutWord(b, static_cast<uint16_t>(onode));     // 0 OrigNode
  PutWord(b, static_cast<uint16_t>(dnode));     // 2 DestNode
  PutWord(b, 2024);                             // 4 Year
  for (int i = 0; i < 5; ++i) PutWord(b, 1);    // 6..14 Month..Second
  PutWord(b, 0);                                // 16 Baud
  PutWord(b, 2);                                // 18 PacketType
  PutWord(b, static_cast<uint16_t>(onet));      // 20 OrigNet
  PutWord(b, static_cast<uint16_t>(dnet));      // 22 DestNet
  b.push_back(product);                         // 24 ProductCode
  b.push_back(1);                               // 25 Revision
  for (int i = 0; i < 8; ++i) b.push_back(0);   // 26 Password
  PutWord(b, static_cast<uint16_t>(oz));        // 34 OrigZone
  PutWord(b, static_cast<uint16_t>(dz));        // 36 DestZone
  PutWord(b, 0);                                // 38 OrigPoint
  PutWord(b, 0);                                // 40 DestPoint
  for (int i = 0; i < 16; ++i) b.push_back(0);  // 42 Fill
  return b;
}

// One packed message with the given subject and text.
inline std::vector<uint8_t> PackedBytes(std::string_view subject, std::string_view text) {
  std::vector<uint8_t> b;
  PutWord(b, 2);    // MessageType
  PutWord(b, 50);   // OrigNode
  PutWord(b, 52);   // DestNode
  PutWord(b, 104);  // OrigNet
  PutWord(b, 104);  // DestNet
  PutWord(b, 0);    // Attribute
  PutWord(b, 0);    // Cost
  PutZ(b, "01 Jan 24 01:01:01");
  PutZ(b, "To Someone");
  PutZ(b, "From Someone");
  PutZ(b, subject);
  PutZ(b, text);
  return b;
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline std::vector<uint8_t> EndWord() { return {0, 0}; }

// A work packet for 2:104/52 from 2:104/50 holding messages with the given
// subjects (no end word).
inline std::vector<uint8_t> WorkPacketBytes(const std::vector<std::string>& subjects, int16_t zone = 2,
                                            int16_t net = 104, int16_t node = 52) {
  std::vector<uint8_t> b = HeaderBytes(2, 104, 50, zone, net, node);
  for (const std::string& s : subjects) b = Cat(b, PackedBytes(s, "Text of " + s + "\r"));
  return b;
}

// Sets a file's modification time (seconds since the epoch).
inline void SetFileTime(const std::string& path, int64_t seconds) {
  struct utimbuf times {};
  times.actime = static_cast<time_t>(seconds);
  times.modtime = static_cast<time_t>(seconds);
  utime(path.c_str(), &times);
}

// A stored message header (190 bytes) of a file-attach message whose
// subject is path: attribute file attached plus the given extra bits.
inline std::vector<uint8_t> AttachMessageBytes(const std::string& path, uint16_t extra_bits) {
  std::vector<uint8_t> b(190, 0);
  auto put = [&](size_t at, size_t n, std::string_view s) {
    for (size_t i = 0; i < n && i < s.size(); ++i) b[at + i] = static_cast<uint8_t>(s[i]);
  };
  put(0, 35, "ARCmail");
  put(36, 35, "Tovak-F 1.16");
  put(72, 71, path);
  put(144, 19, "10 Dec 24 14:03:09");
  uint16_t attribute = static_cast<uint16_t>(1u << 4 | extra_bits);
  b[186] = static_cast<uint8_t>(attribute & 0xFF);
  b[187] = static_cast<uint8_t>(attribute >> 8);
  b.push_back(0);  // empty text
  return b;
}

// Writes an executable shell script and gives its path.
inline std::string WriteScript(const std::string& path, const std::string& body) {
  WriteText(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// The node tree and the settings of one test. Own address 2:104/50.
struct OutboundFixture {
  TempDir dir;
  std::string out = dir / "out";
  std::string out3 = dir / "out.003";
  std::string arc = dir / "arc";
  std::string netmail = dir / "net";
  std::string in = dir / "in";
  std::string console;

  explicit OutboundFixture(bool make_zone3 = true) {
    std::filesystem::create_directories(out);
    if (make_zone3) std::filesystem::create_directories(out3);
    std::filesystem::create_directories(arc);
    std::filesystem::create_directories(netmail);
    std::filesystem::create_directories(in);
    ResetAllState();
    g_settings.OutboundPath = out + "/";
    g_settings.ArchivePath = arc + "/";
    g_settings.NetMailDir.DirPath = netmail + "/";
    g_settings.NetFilePath = in + "/";
    g_settings.IvrelPath = dir.path() + "/";
    NetAddress own;
    own.Zone = 2;
    own.Net = 104;
    own.Node = 50;
    g_settings.OwnAddresses = {own};
    g_settings.MailPkt = true;
    g_settings.EchoPkt = true;
    g_console_capture = &console;
    g_make_room_hook = SendAll;  // as the driver installs them
    g_send_packet_hook = SendWorkPacket;
    platform::g_faults.free_space = 1000000000;
    // Tuesday 10 December 2024, 14:03:09.
    platform::SetClockForTest(platform::LocalTime{2024, 12, 10, 14, 3, 9, 0, 2});
  }
  ~OutboundFixture() { ResetAllState(); }
  OutboundFixture(const OutboundFixture&) = delete;
  OutboundFixture& operator=(const OutboundFixture&) = delete;

  bool Logged(std::string_view s) const { return console.find(s) != std::string::npos; }
};

}  // namespace tovak::test
