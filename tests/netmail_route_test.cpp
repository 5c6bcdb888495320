// Netmail routing end to end on the tovak binary, on a node tree in a
// temporary directory (2:250/10, hub 2:250/1): local netmail and transit
// netmail from an inbound packet go to the hub's outbound packet with their
// final destination (net, node, INTL, TOPT) intact and a "Routing" line in
// the log; a netmail with a file attached goes to its destination with its
// flow file; a DIRECT line keeps a neighbour direct; transit mail that
// passed here twice is set aside as a loop; a ROUTE line that cannot be read
// ends the run as a configuration error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mail_bytes.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

constexpr uint16_t kBit(int n) { return static_cast<uint16_t>(1u << n); }

// A stored netmail message of this system, 2:250/10, for 250/<dest_node>.
std::vector<uint8_t> LocalMessage(const std::string& subject, int16_t dest_node, const std::string& text,
                                  uint16_t attribute = kBit(7) | kBit(8)) {
  StoredHeader h;
  h.from = "Sysop A";
  h.to = "Somebody";
  h.subject = subject;
  h.date = "12 Dec 26  10:00:00";
  h.orig_net = 250;
  h.orig_node = 10;
  h.dest_net = 250;
  h.dest_node = dest_node;
  h.attribute = attribute;
  return StoredMessageBytes(h, text);
}

class NetmailRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.WriteControl("LOGLEVEL 6\r\nROUTE DIRECT 2:250/20\r\nROUTE 2:250/1 *\r\n");
    node_.WriteAreas({"TEST 2:250/20"});
    std::filesystem::create_directories(node_.Path("outbound.003"));
  }
  RunResult Run(const std::vector<std::string>& args) { return RunIn(node_.root(), TOVAK_BINARY, args); }
  std::string Log() const { return ReadText(node_.Path("Tovak.log")); }
  TestNode node_;
};

TEST_F(NetmailRoute, LocalNetmailGoesToTheHubWithItsDestinationAndAttachesDoNot) {
  WriteBytes(node_.Path("netmail/2.msg"), LocalMessage("to 30", 30, "Hi 30\r"));
  WriteBytes(node_.Path("netmail/3.msg"), LocalMessage("to a point of 31", 31, "\x01TOPT 4\rHi point\r"));
  WriteBytes(node_.Path("netmail/4.msg"),
             LocalMessage("to zone 3", 7, "\x01INTL 3:633/7 2:250/10\rHi zone 3\r"));
  WriteBytes(node_.Path("netmail/5.msg"), LocalMessage("to 20, direct", 20, "Hi 20\r"));
  std::filesystem::create_directories(node_.Path("files"));
  WriteText(node_.Path("files/report.txt"), "report\n");
  WriteBytes(node_.Path("netmail/6.msg"),
             LocalMessage(node_.Path("files/report.txt"), 30, "Here it is\r", kBit(4) | kBit(7) | kBit(8)));

  RunResult r = Run({"NE", "NP"});
  ASSERT_EQ(r.exit_code, 4) << r.output;

  // The hub's packet: addressed to the hub, its messages to their own
  // destinations.
  const std::vector<uint8_t> packet = ReadBytes(node_.Path("outbound/00fa0001.out"));
  ASSERT_GT(packet.size(), 58u) << r.output;
  EXPECT_EQ(WordAt(packet, 2), 1) << "to node 1";
  EXPECT_EQ(WordAt(packet, 22), 250);
  std::vector<ReadMessage> via_hub = ParsePacket(packet);
  ASSERT_EQ(via_hub.size(), 3u) << r.output;
  EXPECT_EQ(via_hub[0].subject, "to 30");
  EXPECT_EQ(via_hub[0].dest_node, 30);
  EXPECT_EQ(via_hub[0].text.rfind("Hi 30\r\r\n\x01"
                                  "Exported: ",
                                  0),
            0u)
      << via_hub[0].text;
  EXPECT_EQ(via_hub[1].dest_node, 31);
  EXPECT_EQ(via_hub[1].text.rfind("\x01TOPT 4\rHi point\r", 0), 0u) << via_hub[1].text;
  EXPECT_EQ(via_hub[2].dest_net, 633);
  EXPECT_EQ(via_hub[2].dest_node, 7);
  EXPECT_EQ(via_hub[2].text.rfind("\x01INTL 3:633/7 2:250/10\rHi zone 3\r", 0), 0u) << via_hub[2].text;
  for (const char* dest : {"2:250/30.0", "2:250/31.4", "3:633/7.0"}) {
    EXPECT_NE(Log().find(std::string("Routing net mail for ") + dest + " via 2:250/1.0"), std::string::npos)
        << dest;
  }

  // Direct: the neighbour of the DIRECT line, and the attach with its file.
  std::vector<ReadMessage> to_20 = node_.PackedFor(2, 250, 20);
  ASSERT_EQ(to_20.size(), 1u);
  EXPECT_EQ(to_20[0].subject, "to 20, direct");
  std::vector<ReadMessage> to_30 = node_.PackedFor(2, 250, 30);
  ASSERT_EQ(to_30.size(), 1u);
  EXPECT_EQ(to_30[0].subject, "report.txt ");
  EXPECT_EQ(ReadText(node_.Path("outbound/00fa001e.flo")), node_.Path("files/report.txt") + "\r\n");
  EXPECT_EQ(ListDir(node_.Path("outbound.003")), std::vector<std::string>{});
  EXPECT_EQ(MsgNumbers(node_.Path("netmail")), std::vector<int>{});
}

TEST_F(NetmailRoute, TransitNetmailGoesToTheHubWithItsViaLineAndALoopIsSetAside) {
  PktMessage transit;
  transit.orig_node = 20;
  transit.dest_node = 40;
  transit.subject = "passing through";
  transit.text = "Hello 40\r";
  PktMessage loop = transit;
  loop.subject = "round again";
  loop.text =
      "Round\r\x01Via: TovakF 1.16 @2:250/10.0 01-12-26 10:00:00\r\n\x01Via 2:250/1 @20261201.100001.UTC x\r"
      "\x01Via 2:250/10 @20261201.100002.UTC tovak\r";
  WriteBytes(node_.Path("inbound/00000001.pkt"), PacketBytes(PktHeader{}, {transit, loop}));

  RunResult r = Run({"PI", "NF", "NP"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<ReadMessage> via_hub = ParsePacket(ReadBytes(node_.Path("outbound/00fa0001.out")));
  ASSERT_EQ(via_hub.size(), 1u) << r.output;
  EXPECT_EQ(via_hub[0].subject, "passing through");
  EXPECT_EQ(via_hub[0].dest_node, 40);
  EXPECT_EQ(via_hub[0].orig_node, 20);
  EXPECT_EQ(via_hub[0].text.rfind("Hello 40\r\r\n\x01Via: TovakF 1.16 @2:250/10.0 ", 0), 0u)
      << via_hub[0].text;
  EXPECT_TRUE(node_.PackedFor(2, 250, 40).empty());
  EXPECT_NE(Log().find("Routing net mail for 2:250/40.0 via 2:250/1.0"), std::string::npos) << Log();

  // The loop: set aside whole in the bad-message directory, named in the log.
  ASSERT_EQ(MsgNumbers(node_.Path("bad")).size(), 1u) << r.output;
  StoredMessage kept = ReadStored(MsgPath(node_.Path("bad"), MsgNumbers(node_.Path("bad"))[0]));
  EXPECT_EQ(kept.subject, "round again");
  EXPECT_EQ(kept.text, loop.text);
  EXPECT_NE(Log().find("Routing loop: net mail from 2:250/20.0 for 2:250/40.0 has passed this system twice "
                       "(Via lines) - set aside in " +
                       node_.Path("bad/")),
            std::string::npos)
      << Log();
  EXPECT_TRUE(ListDir(node_.Path("inbound")).empty());
}

TEST_F(NetmailRoute, ARouteLineThatCannotBeReadEndsTheRun) {
  node_.WriteControl("ROUTE 2:250/1 2:250/1-9\r\n");
  WriteBytes(node_.Path("netmail/2.msg"), LocalMessage("to 30", 30, "Hi 30\r"));
  RunResult r = Run({"NE"});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(Log().find("ROUTE pattern 2:250/1-9 is none of *, Z:*, Z:N/*, Z:N/F, Z:N/F.* and Z:N/F.P: "
                       "ROUTE 2:250/1 2:250/1-9"),
            std::string::npos)
      << Log();
  EXPECT_EQ(MsgNumbers(node_.Path("netmail")), std::vector<int>{2}) << "nothing exported";
  EXPECT_TRUE(ListDir(node_.Path("outbound")).empty());
}

}  // namespace
}  // namespace tovak::test
