// Tests of transit packet forwarding: packets appended behind one fresh
// header, the default flavour, the room check without a drive letter, and a
// packet without messages.
#include "mail/forward.h"

#include <gtest/gtest.h>

#include "common/address.h"
#include "common/codec.h"
#include "common/run_end.h"
#include "node/state.h"
#include "tests/support/outbound_testing.h"

namespace tovak {
namespace {

using test::Cat;
using test::EndWord;
using test::Exists;
using test::OutboundFixture;
using test::OutboundHeader;
using test::PackedBytes;
using test::PacketHeaderBytes;
using test::ReadBytes;
using test::WriteBytes;

// Two packets with different origins (9/9 and 8/8) but the same destination 1:2/3 go into one work
// packet. The first call finds it empty and writes the header; the second only seeks to its end.
// Each call cuts off the copied end word, so the messages follow one another directly.
TEST(Forward, TwoPacketsBehindOneHeader) {
  OutboundFixture f;
  auto m1 = PackedBytes("one", "first\r");
  auto m2 = PackedBytes("two", "second\r");
  auto m3 = PackedBytes("three", "third\r");
  // Inbound packets from some other system of ours to 1:2/3.
  WriteBytes(f.in + "/a.pkt", Cat(Cat(PacketHeaderBytes(OutboundHeader(1, 9, 9, 1, 2, 3)), m1), EndWord()));
  WriteBytes(f.in + "/b.pkt",
             Cat(Cat(Cat(PacketHeaderBytes(OutboundHeader(1, 8, 8, 1, 2, 3)), m2), m3), EndWord()));
  EXPECT_TRUE(ForwardPacket(f.in + "/a.pkt"));
  EXPECT_TRUE(ForwardPacket(f.in + "/b.pkt"));
  EXPECT_FALSE(Exists(f.in + "/a.pkt"));
  EXPECT_FALSE(Exists(f.in + "/b.pkt"));
  EXPECT_TRUE(f.Logged("Forwarding Packet to 1:2/3"));

  // The work packet is named for the normal flavour, which is what the fixture leaves in
  // PktFlavour.
  auto work = ReadBytes(f.arc + "/" + WorkPacketName(1, 2, 3, kFlavourNormal));
  // The work packet's first 58 bytes are its header. Everything after them is the copied messages.
  ASSERT_GE(work.size(), 58u);
  std::vector<uint8_t> body(work.begin() + 58, work.end());
  EXPECT_EQ(body, Cat(Cat(m1, m2), m3));  // no end word
  // The header is a fresh one of this system: own origin, 1:2/3.
  EXPECT_EQ(work[24], 0x35);
  // Offsets 0 and 20 hold 50 and 104, not the 9 or 8 of either inbound header, so the header was
  // written fresh and not copied from a packet.
  EXPECT_EQ(GetI16LE(&work[0]), 50);
  EXPECT_EQ(GetI16LE(&work[20]), 104);
  EXPECT_EQ(GetI16LE(&work[2]), 3);
  EXPECT_EQ(GetI16LE(&work[22]), 2);
  EXPECT_EQ(GetI16LE(&work[36]), 1);
}

// The work packet's name follows PktFlavour, so setting hold before forwarding must leave no
// normal-flavour file.
TEST(Forward, DefaultFlavourChoosesWorkPacket) {
  OutboundFixture f;
  g_node.settings.PktFlavour = kFlavourHold;
  WriteBytes(f.in + "/a.pkt",
             Cat(Cat(PacketHeaderBytes(OutboundHeader(1, 9, 9, 1, 2, 3)), PackedBytes("s", "t")), EndWord()));
  ForwardPacket(f.in + "/a.pkt");
  EXPECT_TRUE(Exists(f.arc + "/" + WorkPacketName(1, 2, 3, kFlavourHold)));
  EXPECT_FALSE(Exists(f.arc + "/" + WorkPacketName(1, 2, 3, kFlavourNormal)));
}

// With no drive letter in ArchivePath, size + 200 must be strictly below the free space. For a
// packet of N bytes, N+200 free fails the check (N+200 < N+200 is false) and N+201 passes.
TEST(Forward, RoomCheckWithoutDriveLetter) {
  OutboundFixture f;
  auto packet =
      Cat(Cat(PacketHeaderBytes(OutboundHeader(1, 9, 9, 1, 2, 3)), PackedBytes("s", "t")), EndWord());
  struct Case {
    int64_t free;
    bool forwarded;
  };
  const int64_t size = static_cast<int64_t>(packet.size());
  const Case kCases[] = {{size + 200, false}, {size + 201, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.free);
    // The packet is written again for each case because a successful forward deletes it. The
    // console is cleared so that Logged sees only this case's lines.
    WriteBytes(f.in + "/a.pkt", packet);
    f.faults->free_space = c.free;
    f.console.clear();
    EXPECT_EQ(ForwardPacket(f.in + "/a.pkt"), c.forwarded);
    EXPECT_EQ(Exists(f.in + "/a.pkt"), !c.forwarded);
    EXPECT_EQ(f.Logged("Insufficient disk space to forward"), !c.forwarded);
  }
}

// A packet holding only a header and an end word adds nothing. After a.pkt the work packet is
// exactly its 58-byte header, so the copied end word was cut. The message from b.pkt then stays
// the whole body, even after the empty c.pkt.
TEST(Forward, PacketWithoutMessagesAddsNothing) {
  OutboundFixture f;
  auto m1 = PackedBytes("one", "first\r");
  std::string work_name = f.arc + "/" + WorkPacketName(1, 2, 3, kFlavourNormal);
  WriteBytes(f.in + "/a.pkt", Cat(PacketHeaderBytes(OutboundHeader(1, 9, 9, 1, 2, 3)), EndWord()));
  ForwardPacket(f.in + "/a.pkt");
  EXPECT_EQ(ReadBytes(work_name).size(), 58u);
  WriteBytes(f.in + "/b.pkt", Cat(Cat(PacketHeaderBytes(OutboundHeader(1, 9, 9, 1, 2, 3)), m1), EndWord()));
  ForwardPacket(f.in + "/b.pkt");
  WriteBytes(f.in + "/c.pkt", Cat(PacketHeaderBytes(OutboundHeader(1, 9, 9, 1, 2, 3)), EndWord()));
  ForwardPacket(f.in + "/c.pkt");
  auto work = ReadBytes(work_name);
  EXPECT_EQ(std::vector<uint8_t>(work.begin() + 58, work.end()), m1);
}

// The work packet already holds m1, and only 10 written bytes are allowed. The copy fails, the
// work packet is cut back to its old size, and EndRun throws RunEnd. Both files must keep their
// exact bytes.
TEST(Forward, FullDiskKeepsWorkPacketAndPacket) {
  OutboundFixture f;
  auto m1 = PackedBytes("one", "first\r");
  auto packet = Cat(Cat(PacketHeaderBytes(OutboundHeader(1, 9, 9, 1, 2, 3)), PackedBytes("two", "second\r")),
                    EndWord());
  std::string work_name = f.arc + "/" + WorkPacketName(1, 2, 3, kFlavourNormal);
  auto work = Cat(PacketHeaderBytes(OutboundHeader(2, 104, 50, 1, 2, 3)), m1);
  WriteBytes(work_name, work);
  WriteBytes(f.in + "/a.pkt", packet);
  f.faults->write_budget = 10;
  int raw = 0;
  try {
    ForwardPacket(f.in + "/a.pkt");
  } catch (const RunEnd& end) {
    raw = end.raw_code;
  }
  // -1 lifts the write limit again before the files are compared.
  f.faults->write_budget = -1;
  EXPECT_EQ(raw, 101);
  EXPECT_EQ(ReadBytes(work_name), work);
  EXPECT_EQ(ReadBytes(f.in + "/a.pkt"), packet);
}

// Thirty bytes are fewer than a header, so nothing is forwarded and the file stays.
TEST(Forward, ShortPacketIsLeftAlone) {
  OutboundFixture f;
  WriteBytes(f.in + "/a.pkt", std::vector<uint8_t>(30, 1));
  EXPECT_FALSE(ForwardPacket(f.in + "/a.pkt"));
  EXPECT_TRUE(Exists(f.in + "/a.pkt"));
}

}  // namespace
}  // namespace tovak
