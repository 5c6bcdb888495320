// Test helpers of the outbound tests: the test node (toss_node.h) with the
// settings pointing at its outbound, zone outbound, work, netmail and
// inbound directories, a fixed clock, injected free space and a
// captured console; the work packets of the tests (built with mail_bytes.h);
// and a small archiving program written as a shell script.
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
#include "node/state.h"
#include "outbound/busy.h"
#include "outbound/clean.h"
#include "outbound/names.h"
#include "outbound/send.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "run/exit_handler.h"
#include "tests/support/clock_testing.h"
#include "tests/support/mail_bytes.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {

// The packet headers of the outbound tests: made by this program (product
// code and revision 1), stamped 1 Jan 2024 01:01:01.
inline PktHeader OutboundHeader(int16_t orig_zone, int16_t orig_net, int16_t orig_node, int16_t dest_zone,
                                int16_t dest_net, int16_t dest_node) {
  PktHeader h;
  h.orig_zone = orig_zone;
  h.orig_net = orig_net;
  h.orig_node = orig_node;
  h.dest_zone = dest_zone;
  h.dest_net = dest_net;
  h.dest_node = dest_node;
  h.stamp = {2024, 1, 1, 1, 1, 1};
  h.product = 0x35;
  h.revision = 1;
  return h;
}

// One packed message from 104/50 to 104/52 with the given subject and text.
inline std::vector<uint8_t> PackedBytes(std::string_view subject, std::string_view text) {
  PktMessage m;
  m.orig_net = 104;
  m.orig_node = 50;
  m.dest_net = 104;
  m.dest_node = 52;
  m.date = "01 Jan 24 01:01:01";
  m.to = "To Someone";
  m.from = "From Someone";
  m.subject = subject;
  m.text = text;
  return PackedMessageBytes(m);
}

// A work packet from 2:104/50 (2:104/52 unless said) holding messages with
// the given subjects (no end word).
inline std::vector<uint8_t> WorkPacketBytes(const std::vector<std::string>& subjects, int16_t zone = 2,
                                            int16_t net = 104, int16_t node = 52) {
  std::vector<uint8_t> b = PacketHeaderBytes(OutboundHeader(2, 104, 50, zone, net, node));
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
  StoredHeader h;
  h.from = "ARCmail";
  h.to = "Tovak-F 1.16";
  h.subject = CutTo(path, 71);
  h.date = "10 Dec 24 14:03:09";
  h.attribute = static_cast<uint16_t>(1u << 4 | extra_bits);
  return StoredMessageBytes(h, "");  // empty text
}

// Writes an executable shell script and gives its path.
inline std::string WriteScript(const std::string& path, const std::string& body) {
  WriteText(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// The outbound tests' node: the tests' one node tree (TestNode) with the
// settings pointing at its outbound (and zone 3 outbound), work, netmail
// and inbound directories, own address 2:104/50, no control file.
struct OutboundFixture {
  InjectedFaults faults;  // cleared last, after the run state
  TestNode tree;
  TempDir& dir = tree.dir;
  std::string out = tree / "outbound";
  std::string out3 = tree / "outbound.003";
  std::string arc = tree / "work";
  std::string netmail = tree / "netmail";
  std::string in = tree / "inbound";
  std::string console;

  explicit OutboundFixture(bool make_zone3 = true) {
    if (make_zone3) std::filesystem::create_directories(out3);
    ResetAllState();
    g_node.settings.OutboundPath = out + "/";
    g_node.settings.ArchivePath = arc + "/";
    g_node.settings.NetMailDir.DirPath = netmail + "/";
    g_node.settings.NetFilePath = in + "/";
    g_node.settings.IvrelPath = dir.path() + "/";
    NetAddress own;
    own.Zone = 2;
    own.Net = 104;
    own.Node = 50;
    g_node.settings.OwnAddresses = {own};
    g_node.settings.MailPkt = true;
    g_node.settings.EchoPkt = true;
    g_console_capture = &console;
    g_make_room_hook = SendAll;  // as the driver installs them
    g_send_packet_hook = SendWorkPacket;
    faults->free_space = 1000000000;
    // Tuesday 10 December 2024, 14:03:09.
    platform::SetClockForTest(ClockAt(2024, 12, 10, 14, 3, 9));
  }
  ~OutboundFixture() { ResetAllState(); }
  OutboundFixture(const OutboundFixture&) = delete;
  OutboundFixture& operator=(const OutboundFixture&) = delete;

  bool Logged(std::string_view s) const { return console.find(s) != std::string::npos; }
};

}  // namespace tovak::test
