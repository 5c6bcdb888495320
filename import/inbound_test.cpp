// Tests of inbound packet checks: bad names in the net file directory, the
// header checks and what becomes of each packet, and the password check of
// packets for this system with packet security on (also for packets made by
// other programs, whose origin zone and point come from a valid type 2+
// header). Packets are built from the byte layout by tests/support/toss_node.h and
// hold no messages, so nothing is dispatched.
#include "import/inbound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/message.h"
#include "node/areas.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "run/driver.h"
#include "run/exit_handler.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

using test::PktHeader;

NetAddress Addr(int16_t zone, int16_t net, int16_t node) {
  NetAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  return a;
}

class InboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    std::filesystem::create_directories(dir_ / "inbound");
    g_node.log_file_path = dir_ / "Tovak.log";
    g_console_capture = &console_;
    g_node.settings.NetFilePath = dir_ / "inbound/";
    g_node.settings.ArchivePath = dir_ / "work/";
    g_node.settings.OwnAddresses = {Addr(2, 250, 10), Addr(21, 1, 141)};
  }
  void TearDown() override {
    g_console_capture = nullptr;
    ResetRunState();
  }
  std::string Inbound(const std::string& name) const { return dir_ / ("inbound/" + name); }
  void Toss(const std::string& name, const std::vector<uint8_t>& bytes) {
    test::WriteBytes(Inbound(name), bytes);
    ProcessPacketDirectory(g_node.settings.NetFilePath, true);
  }
  std::vector<std::string> Files() const { return test::ListDir(dir_ / "inbound"); }

  test::TempDir dir_;
  std::string console_;
};

// A packet that cannot be opened stays where it is, and the log says so
// (it would otherwise be passed over unseen on every run).
TEST_F(InboundTest, PacketThatCannotBeOpenedIsLoggedAndLeft) {
  CrashRecord packet;
  packet.PktName = Inbound("0000FFFE.PKT");  // gone since the directory was read
  packet.InProgress = true;
  ProcessPacket(packet);
  EXPECT_FALSE(g_node.crash.InProgress);
  EXPECT_NE(test::ReadText(dir_ / "Tovak.log")
                .find("TK-F Unable to open packet " + Inbound("0000FFFE.PKT") +
                      " - DOS error 2 - left for a later run"),
            std::string::npos);
  EXPECT_TRUE(Files().empty());
}

// What becomes of a packet: erased after reading, or moved aside.
enum class Fate { kErased, kBad, kForwarded };

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool pkt_security, pkt_fwd;
  Fate fate;
  const char* log;  // expected in the log file, or ""
};

std::vector<uint8_t> Header(PktHeader h) { return test::PacketBytes(h, {}); }

TEST_F(InboundTest, HeaderChecks) {
  PktHeader for_us;
  PktHeader other;
  other.dest_node = 99;
  PktHeader type3;
  type3.packet_type = 3;
  PktHeader own_transit = other;
  own_transit.product = 0x35;
  std::vector<uint8_t> short_header = Header(for_us);
  short_header.resize(57);
  const HeaderCase kCases[] = {
      {"zero length", {}, false, false, Fate::kErased, " Bad Packet - Zero Length - Erased"},
      {"57 bytes", short_header, false, false, Fate::kBad, " Bad Packet - Packet Header is Short"},
      {"type 3", Header(type3), false, false, Fate::kBad, " Bad Packet - Packet is type 3 - Can not process"},
      {"for us", Header(for_us), false, false, Fate::kErased, ""},
      {"not for us, no security", Header(other), false, false, Fate::kErased, ""},
      {"not for us, security", Header(other), true, false, Fate::kBad,
       " Bad Packet - Packet failed import security check"},
      {"foreign transit, forwarding", Header(other), true, true, Fate::kErased, ""},
      {"own transit, forwarding", Header(own_transit), false, true, Fate::kForwarded,
       "Forwarding Packet to 2:250/99"},
  };
  for (const HeaderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "inbound");
    std::filesystem::create_directories(dir_ / "inbound");
    std::filesystem::remove_all(dir_ / "work");
    std::filesystem::create_directories(dir_ / "work");
    std::filesystem::remove(dir_ / "Tovak.log");
    g_node.settings.PktSecurity = c.pkt_security;
    g_node.settings.PktFwd = c.pkt_fwd;
    Toss("0000FFFE.PKT", c.bytes);
    std::vector<std::string> expected;
    if (c.fate == Fate::kBad) expected = {"BadPkt.000"};
    EXPECT_EQ(Files(), expected);
    // Only this system's own transit packets are passed on whole.
    EXPECT_EQ(test::ListDir(dir_ / "work").size(), c.fate == Fate::kForwarded ? 1u : 0u);
    if (c.log[0] != '\0') {
      EXPECT_NE(test::ReadText(dir_ / "Tovak.log").find(c.log), std::string::npos);
    }
    EXPECT_FALSE(g_node.crash.InProgress);
    EXPECT_TRUE(g_node.crash.PktName.empty());
  }
}

// With packet security on, every packet for this system is checked, whatever
// program made it. Another program's packet names its origin's zone and
// point only in a valid type 2+ header; without one the origin is taken to
// be a node in the zone of the first own address.
TEST_F(InboundTest, PasswordOfEveryPacketForUs) {
  test::WriteText(dir_ / "PASSWORD.CTL",
                  "250/20 SECRET\r\n"
                  "2:250/20.5 POINTPW\r\n"
                  "21:1/100 HUBPW\r\n");
  g_node.settings.PasswordFile = dir_ / "PASSWORD.CTL";
  g_node.settings.PktSecurity = true;

  auto make = [](uint8_t product, const char* password, bool plus) {
    PktHeader h;
    h.product = product;
    h.password = password;
    h.type_2plus = plus;
    return h;
  };
  PktHeader point = make(0xFE, "POINTPW", true);
  point.orig_point = 5;
  PktHeader point_wrong = point;
  point_wrong.password = "SECRET";
  PktHeader hub = make(0xFE, "HUBPW", true);
  hub.orig_zone = 21;
  hub.orig_net = 1;
  hub.orig_node = 100;
  hub.dest_zone = 21;
  hub.dest_net = 1;
  hub.dest_node = 141;
  PktHeader hub_no_capability = hub;
  hub_no_capability.bad_capability = true;
  PktHeader own_zone_words = make(0x35, "SECRET", false);
  PktHeader own_wrong = make(0x35, "WRONG", false);

  struct Case {
    const char* name;
    PktHeader header;
    bool accepted;
  };
  const Case kCases[] = {
      {"foreign, right password", make(0xFE, "secret", false), true},
      {"foreign, wrong password", make(0xFE, "WRONG", false), false},
      {"foreign, no password", make(0xFE, "", false), false},
      {"foreign 2+ point, its password", point, true},
      {"foreign 2+ point, the node's password", point_wrong, false},
      {"foreign 2+ other zone", hub, true},
      {"foreign, capability copy wrong: zone of the first own address", hub_no_capability, false},
      {"own product, right password", own_zone_words, true},
      {"own product, wrong password", own_wrong, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "inbound");
    std::filesystem::create_directories(dir_ / "inbound");
    std::filesystem::remove(dir_ / "Tovak.log");
    Toss("0000FFFE.PKT", Header(c.header));
    if (c.accepted) {
      EXPECT_TRUE(Files().empty());
    } else {
      EXPECT_EQ(Files(), std::vector<std::string>{"BadPkt.000"});
      const std::string log = test::ReadText(dir_ / "Tovak.log");
      EXPECT_NE(log.find(" Bad Packet - Packet failed password check"), std::string::npos);
      EXPECT_EQ(log.find("SECRET"), std::string::npos) << "a password reached the log";
    }
  }
}

}  // namespace
}  // namespace tovak
