// Tests of the work-packet writer: the attribute bits a packed message keeps
// on the wire, the own address a packet claims to come from
// (ChooseOwnAddress) and the header written for a foreign zone. The round
// trip of a whole packet, read and written back byte for byte, is in
// formats/packet_test.cpp. The work packets kept open between appends: one
// write per packed message at the size kept in memory, the handles closed by
// the exit handler however the run ends, a failed write cut back to that
// size, copies held until their message is stored; and the walk over
// packed messages that finds where a packet's whole messages end, in pieces
// as on the whole bytes.
#include "outbound/pktwrite.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "formats/packet.h"
#include "node/areas.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/move.h"
#include "outbound/names.h"
#include "outbound/state.h"
#include "platform/file.h"
#include "run/exit_handler.h"
#include "tests/support/clock_testing.h"
#include "tests/support/format_testing.h"
#include "tests/support/outbound_testing.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

using test::Addr;
using test::TempDir;

// The stored-message tests' node, with work packets in its directory.
class PacketWriterTest : public test::MessageFixture {
 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    g_node.settings.ArchivePath = dir_.path() + "/";
  }
};

TEST_F(PacketWriterTest, AttributesClearedOnTheWire) {
  Message m;
  std::string text = "x\r";
  m.Text = reinterpret_cast<uint8_t*>(text.data());
  m.TextLength = 2;
  m.Orig = Addr(2, 250, 100);
  m.Dest = Addr(2, 250, 100);
  m.Header.Attribute = (1 << kAttrPrivate) | (1 << kAttrCrash) | (1 << kAttrSent) | (1 << kAttrLocal) |
                       (1 << kAttrKillSent) | (1 << kAttrHold) | (1 << kAttrReceived) |
                       (1 << kAttrInTransit) | (1 << kAttrOrphan) | (1 << kAttrFileAttached) | 0x8000;
  std::string out;
  AppendPackedBytes(m, out);
  uint16_t wire = static_cast<uint16_t>(static_cast<uint8_t>(out[10]) | (static_cast<uint8_t>(out[11]) << 8));
  EXPECT_EQ(wire, (1 << kAttrPrivate) | (1 << kAttrCrash) | (1 << kAttrFileAttached) | 0x8000);
}

TEST_F(PacketWriterTest, ChooseOwnAddress) {
  g_node.settings.OwnAddresses = {Addr(2, 250, 100), Addr(2, 251, 5, 0, 0), Addr(2, 251, 7, 3, 800),
                                  Addr(1, 104, 10)};
  struct Case {
    const char* name;
    NetAddress dest;
    NetAddress chosen;
  } const kCases[] = {
      {"same zone, other net", Addr(2, 300, 1), Addr(2, 250, 100)},
      {"same zone and net", Addr(2, 251, 9), Addr(2, 251, 5)},
      {"same node: its point", Addr(2, 251, 7), Addr(2, 251, 7, 3, 800)},
      {"other zone with an address", Addr(1, 5, 5), Addr(1, 104, 10)},
      {"foreign zone: primary", Addr(3, 1, 1), Addr(2, 250, 100)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NetAddress got = ChooseOwnAddress(c.dest);
    EXPECT_TRUE(SameAddress(got, c.chosen));
    EXPECT_EQ(got.PointNet, c.chosen.PointNet);
  }
}

TEST_F(PacketWriterTest, HeaderForAForeignZoneCarriesThePrimaryAddress) {
  std::string path = dir_ / "h.pkt";
  platform::File f;
  ASSERT_EQ(platform::CreateFile(path, f), 0);
  WritePacketHeader(f, 3, 1, 1, 0);
  EXPECT_EQ(platform::CloseFile(f), 0);
  test::PktHeader expected;  // from 2:250/100, made by this program now
  expected.orig_node = 100;
  expected.dest_zone = 3;
  expected.dest_net = 1;
  expected.dest_node = 1;
  expected.stamp = test::kStampDec12;
  expected.product = 0x35;
  expected.revision = 1;
  EXPECT_EQ(test::ReadBytes(path), test::PacketHeaderBytes(expected));
}

// The type 2+ header, checked against its byte table (little-endian words):
// 0x12 type 2, 0x14/0x16 orig/dest net, 0x22/0x24 zones, 0x26 auxNet, 0x28
// the capability word byte-swapped, 0x2C the capability word 0x0001,
// 0x2E/0x30 orig/dest zone, 0x32/0x34 orig/dest point; the plain header
// keeps its points at 0x26/0x28 and nothing at 0x2C. A packet to an own
// point with no point net, or from this system as such a point, gets the
// type 2+ header; with TYPE2PLUS every packet does.
TEST_F(PacketWriterTest, TypePlusHeaderBytesFollowTheByteTable) {
  struct Case {
    const char* name;
    NetAddress own;
    bool every_packet;
    NetAddress dest;
    bool type_plus;
    int orig_net, aux_net, orig_point, dest_point;  // as the bytes hold them
  } const kCases[] = {
      {"to an own point", Addr(2, 250, 100), false, Addr(2, 250, 100, 5), true, 250, 0, 0, 5},
      {"to own point 65535", Addr(2, 250, 100), false, Addr(2, 250, 100, -1), true, 250, 0, 0, 0xFFFF},
      {"from a point to its boss", Addr(2, 250, 100, 7), false, Addr(2, 250, 100), true, 0xFFFF, 250, 7, 0},
      {"to a node", Addr(2, 250, 100), false, Addr(2, 104, 10), false, 250, 0, 0, 0},
      {"to a point of another node", Addr(2, 250, 100), false, Addr(2, 104, 10, 3), false, 250, 0, 0, 3},
      {"to a node, TYPE2PLUS", Addr(2, 250, 100), true, Addr(2, 104, 10), true, 250, 0, 0, 0},
  };
  auto word = [](const std::string& b, size_t at) {
    return static_cast<int>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_node.settings.OwnAddresses = {c.own};
    g_node.settings.TypePlusHeaders = c.every_packet;
    const std::string b = NewPacketHeaderBytes(c.dest.Zone, c.dest.Net, c.dest.Node, c.dest.Point);
    ASSERT_EQ(b.size(), 58u);
    EXPECT_EQ(word(b, 0x00), 100);  // orig node: the boss's node for a point
    EXPECT_EQ(word(b, 0x02), c.dest.Node);
    EXPECT_EQ(word(b, 0x12), 2);
    EXPECT_EQ(word(b, 0x14), c.orig_net);
    EXPECT_EQ(word(b, 0x16), c.dest.Net);
    EXPECT_EQ(static_cast<uint8_t>(b[0x18]), 0x35);
    EXPECT_EQ(word(b, 0x22), 2);
    EXPECT_EQ(word(b, 0x24), 2);
    if (c.type_plus) {
      EXPECT_EQ(word(b, 0x26), c.aux_net);
      EXPECT_EQ(static_cast<uint8_t>(b[0x28]), 0x00);
      EXPECT_EQ(static_cast<uint8_t>(b[0x29]), 0x01);
      EXPECT_EQ(word(b, 0x2A), 0);
      EXPECT_EQ(static_cast<uint8_t>(b[0x2C]), 0x01);
      EXPECT_EQ(static_cast<uint8_t>(b[0x2D]), 0x00);
      EXPECT_EQ(word(b, 0x2E), 2);
      EXPECT_EQ(word(b, 0x30), 2);
      EXPECT_EQ(word(b, 0x32), c.orig_point);
      EXPECT_EQ(word(b, 0x34), c.dest_point);
    } else {
      EXPECT_EQ(word(b, 0x26), c.orig_point);
      EXPECT_EQ(word(b, 0x28), c.dest_point);
      EXPECT_EQ(word(b, 0x2C), 0);
      EXPECT_EQ(word(b, 0x34), 0);
    }
    for (size_t at = 0x36; at < 58; ++at) EXPECT_EQ(b[at], 0) << at;
    // Read back as this system reads a header: the zones and points from
    // the type 2+ fields, a point's net from the auxiliary word.
    PacketHeader h;
    ReadPacketHeader(reinterpret_cast<const uint8_t*>(b.data()), h);
    EXPECT_EQ(IsTypePlusHeader(reinterpret_cast<const uint8_t*>(b.data())), c.type_plus);
    EXPECT_EQ(h.OrigNet, c.own.Net);
    EXPECT_EQ(h.OrigPoint, c.own.Point);
    EXPECT_EQ(h.DestPoint, c.dest.Point);
    EXPECT_EQ(h.OrigZone, 2);
    EXPECT_EQ(h.DestZone, 2);
  }
}

// ---- Work packets kept open ----------------------------------------------

using test::Cat;
using test::OutboundFixture;
using test::PackedBytes;
using test::ReadBytes;

NetAddress To52() {
  NetAddress d;
  d.Zone = 2;
  d.Net = 104;
  d.Node = 52;
  return d;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

void Append(const std::string& subject) {
  g_outbound.work_packets.Append(To52(), kFlavourNormal,
                                 Bytes(PackedBytes(subject, "Text of " + subject + "\r")));
}

std::string Work52(const OutboundFixture& f) {
  return f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
}

// Descriptors of this process that are open on the file at path.
int OpenDescriptorsOn(const std::string& path) {
  char wanted[PATH_MAX];
  if (realpath(path.c_str(), wanted) == nullptr) return 0;
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (dirent* entry = readdir(fds)) {
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target) == wanted) ++count;
  }
  closedir(fds);
  return count;
}

std::vector<std::string> Subjects(const std::vector<uint8_t>& packet, bool* complete) {
  std::vector<std::string> out;
  for (const test::ReadMessage& m : test::ParsePacket(packet, complete)) out.push_back(m.subject);
  return out;
}

TEST(KeptWorkPackets, EachAppendKeepsTheSizeOfTheFileInMemory) {
  OutboundFixture f;
  for (int n = 1; n <= 3; ++n) {
    Append("m" + std::to_string(n));
    const std::vector<uint8_t> bytes = ReadBytes(Work52(f));
    EXPECT_EQ(g_outbound.work_packets.KeptSize(Work52(f)), static_cast<int64_t>(bytes.size())) << n;
    EXPECT_EQ(OpenDescriptorsOn(Work52(f)), 1) << n;
    bool complete = false;
    EXPECT_EQ(Subjects(bytes, &complete).size(), static_cast<size_t>(n));
    EXPECT_TRUE(complete);
  }
}

TEST(KeptWorkPackets, TheExitHandlerClosesThemHoweverTheRunEnds) {
  // A normal end, a run-time error, Fatal with code 3, the user's break.
  for (const int raw_code : {0, 101, 210, 255}) {
    SCOPED_TRACE(raw_code);
    OutboundFixture f;
    Append("one");
    Append("two");
    ASSERT_EQ(OpenDescriptorsOn(Work52(f)), 1);
    const int64_t kept = g_outbound.work_packets.KeptSize(Work52(f));
    ExitHandler(raw_code, 0);
    EXPECT_EQ(OpenDescriptorsOn(Work52(f)), 0);
    EXPECT_EQ(g_outbound.work_packets.KeptSize(Work52(f)), -1);
    EXPECT_EQ(static_cast<int64_t>(ReadBytes(Work52(f)).size()), kept);
  }
}

TEST(KeptWorkPackets, AFailedWriteCutsThePacketBackToTheSizeKept) {
  OutboundFixture f;
  Append("whole 1");
  Append("whole 2");
  const int64_t kept = g_outbound.work_packets.KeptSize(Work52(f));
  f.faults->write_budget = 10;  // the disk fills inside the next message
  int raw_code = 0;
  try {
    Append("torn");
  } catch (const RunEnd& end) {
    raw_code = end.raw_code;
  }
  f.faults->write_budget = -1;
  EXPECT_EQ(raw_code, 101);
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(Work52(f)).size()), kept);
  EXPECT_EQ(g_outbound.work_packets.KeptSize(Work52(f)), -1);
  EXPECT_EQ(OpenDescriptorsOn(Work52(f)), 0);
  EXPECT_TRUE(f.Logged("Write to " + Work52(f) + " failed - cut back to " + std::to_string(kept) + " bytes"))
      << f.console;
  // The next append goes behind the whole messages.
  Append("after");
  bool complete = false;
  EXPECT_EQ(Subjects(ReadBytes(Work52(f)), &complete),
            (std::vector<std::string>{"whole 1", "whole 2", "after"}));
  EXPECT_TRUE(complete);
}

TEST(KeptWorkPackets, MovingOrReturningAPacketClosesItFirst) {
  OutboundFixture f;
  g_node.settings.Ommm = true;
  Append("first");
  ASSERT_EQ(OpenDescriptorsOn(Work52(f)), 1);
  ASSERT_EQ(MovePacket(Work52(f), f.out + "/00680034.out"), MoveResult::kMoved);
  EXPECT_EQ(g_outbound.work_packets.KeptSize(Work52(f)), -1);
  EXPECT_EQ(OpenDescriptorsOn(f.out + "/00680034.out"), 0);
  // A later message starts a new work packet; the moved one is untouched.
  const std::vector<uint8_t> moved = ReadBytes(f.out + "/00680034.out");
  Append("second");
  EXPECT_EQ(ReadBytes(f.out + "/00680034.out"), moved);
  bool complete = false;
  EXPECT_EQ(Subjects(ReadBytes(Work52(f)), &complete), (std::vector<std::string>{"second"}));
}

// The copies of a message held until it is stored: no work packet is
// touched (the bytes count as still to be written); released, each goes to
// its packet in order with its own address words, though copies that
// differ only in those are held as one string; dropped, none goes out.
TEST(KeptWorkPackets, HeldAppendsGoOutOnlyWhenReleased) {
  OutboundFixture f;
  NetAddress to53 = To52();
  to53.Node = 53;
  const std::string work53 = f.arc + "/" + WorkPacketName(2, 104, 53, kFlavourNormal);
  const std::string for52 = Bytes(PackedBytes("held", "Text\r"));
  std::string for53 = for52;
  for53[kPackedDestNode] = 53;
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release ? "released" : "dropped");
    Append("before");
    const std::vector<uint8_t> before = ReadBytes(Work52(f));
    g_outbound.work_packets.Hold();
    ASSERT_TRUE(g_outbound.work_packets.Holding());
    g_outbound.work_packets.Append(To52(), kFlavourNormal, for52);
    g_outbound.work_packets.Append(to53, kFlavourNormal, for53);
    g_outbound.work_packets.Append(To52(), kFlavourNormal, Bytes(PackedBytes("other", "Text\r")));
    EXPECT_EQ(ReadBytes(Work52(f)), before);
    EXPECT_FALSE(test::Exists(work53));
    EXPECT_EQ(g_outbound.work_packets.HeldByteStrings(), 2u) << "the copies for 52 and 53 share their bytes";
    EXPECT_EQ(g_node.unwritten_bytes,
              static_cast<int64_t>(2 * for52.size() + PackedBytes("other", "Text\r").size()));
    if (release) {
      g_outbound.work_packets.Release();
    } else {
      EXPECT_EQ(g_outbound.work_packets.DropHeld().not_sent, 3u);
    }
    EXPECT_FALSE(g_outbound.work_packets.Holding());
    EXPECT_EQ(g_node.unwritten_bytes, 0);
    bool complete = false;
    const std::vector<std::string> sent =
        release ? std::vector<std::string>{"before", "held", "other"} : std::vector<std::string>{"before"};
    EXPECT_EQ(Subjects(ReadBytes(Work52(f)), &complete), sent);
    EXPECT_TRUE(complete);
    EXPECT_EQ(test::Exists(work53), release);
    if (release) {
      const std::vector<test::ReadMessage> got = test::ParsePacket(ReadBytes(work53));
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].dest_node, 53);
      EXPECT_EQ(test::ParsePacket(ReadBytes(Work52(f)))[1].dest_node, 52);
    }
    // Appends after either go out at once.
    Append("after");
    EXPECT_EQ(Subjects(ReadBytes(Work52(f)), &complete).back(), "after");
    g_outbound.work_packets.CloseAll();
    ASSERT_EQ(platform::DeleteFile(Work52(f)), 0);
    if (release) {
      ASSERT_EQ(platform::DeleteFile(work53), 0);
    }
  }
}

// A release that an append cuts short (the work packet of 2:104/69 cannot
// be made): the copies it appended go back out of their packets, whether
// still gathered, written (copies of 70 KB are written at once) or in a
// packet closed since to make room for another, and a packet made for one
// goes; unless something went out meanwhile that no cut undoes (here a
// packet of its own for a link at the name of 2:104/65's work packet).
TEST(KeptWorkPackets, AReleaseCutShortTakesItsCopiesBack) {
  struct Case {
    const char* what;
    size_t text_size;
    bool link_at_65;
  };
  const Case kCases[] = {
      {"copies gathered", 100, false},
      {"copies written", 70000, false},
      {"a packet of its own went out", 100, true},
  };
  auto to = [](int16_t node) {
    NetAddress d = To52();
    d.Node = node;
    return d;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    OutboundFixture f;
    auto work = [&](int16_t node) { return f.arc + "/" + WorkPacketName(2, 104, node, kFlavourNormal); };
    g_outbound.work_packets.Gather(true);
    std::map<int16_t, std::vector<uint8_t>> before;
    for (int16_t node = 60; node <= 67; ++node) {
      if (c.link_at_65 && node == 65) continue;
      g_outbound.work_packets.Append(to(node), kFlavourNormal, Bytes(PackedBytes("before", "Text\r")));
    }
    g_outbound.work_packets.CloseAll();
    for (int16_t node = 60; node <= 67; ++node)
      before[node] = test::Exists(work(node)) ? ReadBytes(work(node)) : std::vector<uint8_t>{};
    if (c.link_at_65) {
      ASSERT_EQ(symlink((f.arc + "/nowhere").c_str(), work(65).c_str()), 0);
    }
    std::vector<WorkPacketCopy> committed;  // as the toss takes them for each message's record
    g_outbound.work_packets.TakeCopies(committed);
    g_outbound.work_packets.Hold();
    const std::string text(c.text_size, 'x');
    for (int16_t node = 60; node <= 69; ++node)
      g_outbound.work_packets.Append(to(node), kFlavourNormal, Bytes(PackedBytes("held", text + "\r")));
    f.faults->only_in = work(69);
    f.faults->create_error = platform::kDosTooManyOpenFiles;
    EXPECT_THROW(g_outbound.work_packets.Release(), RunEnd);
    f.faults.Clear();
    ASSERT_TRUE(g_outbound.work_packets.ReleaseCutShort());
    const DroppedCopies dropped = g_outbound.work_packets.DropHeld();
    EXPECT_FALSE(g_outbound.work_packets.ReleaseCutShort());
    g_outbound.work_packets.CloseAll();
    if (c.link_at_65) {
      EXPECT_EQ(dropped.not_sent, 1u);
      EXPECT_EQ(dropped.left, 9u);
      EXPECT_EQ(Subjects(ReadBytes(work(60)), nullptr), (std::vector<std::string>{"before", "held"}));
      EXPECT_TRUE(test::Exists(work(68)));
    } else {
      EXPECT_EQ(dropped.not_sent, 10u);
      EXPECT_EQ(dropped.left, 0u);
      for (int16_t node = 60; node <= 67; ++node) EXPECT_EQ(ReadBytes(work(node)), before[node]) << node;
      EXPECT_FALSE(test::Exists(work(68)));
    }
    EXPECT_FALSE(test::Exists(work(69)));
    EXPECT_EQ(g_node.unwritten_bytes, 0);
    g_outbound.work_packets.Gather(false);
  }
}

// Packets of many messages whose bytes end at a boundary, inside a
// message's fixed words, inside its strings, or in an end word and bytes
// of another kind; larger than one 64 KiB piece, so that messages and the
// cuts straddle pieces.
TEST(PackedMessagesEnd, InPiecesAsOnTheWholeBytes) {
  test::TempDir dir;
  std::vector<uint8_t> packet = test::PacketHeaderBytes(test::OutboundHeader(2, 104, 50, 2, 104, 52));
  std::vector<int64_t> boundaries = {58};
  for (int n = 0; n < 300; ++n) {
    packet = Cat(packet, PackedBytes("subject " + std::to_string(n), std::string(200 + n * 3, 'x') + "\r"));
    boundaries.push_back(static_cast<int64_t>(packet.size()));
  }
  const int64_t last = boundaries.back();
  struct Case {
    const char* what;
    int64_t size;        // bytes of the packet kept
    int64_t end;         // where its whole messages end
    bool end_word_tail;  // an end word and stray bytes follow
  };
  const std::vector<Case> cases = {
      {"header only", 58, 58, false},
      {"shorter than a header", 40, 0, false},
      {"whole", last, last, false},
      {"cut in the fixed words of a message", boundaries[150] + 7, boundaries[150], false},
      {"cut in the strings of a message", boundaries[151] - 3, boundaries[150], false},
      {"cut one byte before a boundary", boundaries[299] - 1, boundaries[298], false},
      {"an end word and more", last, last, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(packet.begin(), packet.begin() + c.size);
    if (c.end_word_tail) bytes = Cat(bytes, {0, 0, 2, 0, 9, 9});
    EXPECT_EQ(PackedMessagesEnd(bytes), c.end);
    const std::string path = dir / "packet";
    test::WriteBytes(path, bytes);
    platform::File file;
    ASSERT_EQ(platform::OpenFile(path, platform::Access::kRead, file), 0);
    EXPECT_EQ(PackedMessagesEndOf(file, static_cast<int64_t>(bytes.size())), c.end);
    platform::CloseQuietly(file);
  }
  EXPECT_GT(last, 3 * 65536);
}

}  // namespace
}  // namespace tovak
