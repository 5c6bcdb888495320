// Tests of the work-packet writer: the attribute bits a packed message keeps
// on the wire, the own address a packet claims to come from
// (ChooseOwnAddress) and the header written for a foreign zone. The round
// trip of a whole packet, read and written back byte for byte, is in
// formats/packet_test.cpp.
#include "outbound/pktwrite.h"

#include <gtest/gtest.h>

#include "formats/packet.h"
#include "node/areas.h"
#include "node/settings.h"
#include "tests/support/clock_testing.h"
#include "tests/support/format_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using test::Addr;
using test::TempDir;
using test::WireHeader;

class PacketWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = Settings{};
    g_area_table = AreaTable{};
    g_settings.OwnAddresses = {Addr(2, 250, 100)};
    g_settings.ArchivePath = dir_.path() + "/";
    platform::SetClockForTest(test::ClockAt(2026, 12, 12, 16, 50, 20));
  }
  void TearDown() override {
    platform::SetClockForTest(std::nullopt);
    g_settings = Settings{};
    g_area_table = AreaTable{};
  }

  TempDir dir_;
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
  g_settings.OwnAddresses = {Addr(2, 250, 100), Addr(2, 251, 5, 0, 0), Addr(2, 251, 7, 3, 800),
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
  EXPECT_EQ(test::ReadBytes(path), WireHeader(100, 1, 250, 1, 0x35, 2, 3, 0, 0).b);
}

}  // namespace
}  // namespace tovak
