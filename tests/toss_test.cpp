// End-to-end tests of tossing with the real tovak binary on a node built in
// a temporary directory (control file, areas file, directories) and packets
// written by the test's own packet writer (tests/support/toss_node.h): echomail
// stored and copied to downlinks, duplicates, bad packets and bad messages,
// passwords, the bad-message re-scan, exit codes, real packets from another
// tosser, damaged input, and recovery after a kill or a user break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/run_end.h"
#include "node/crash.h"
#include "platform/faults.h"
#include "run/driver.h"
#include "sigstore/store.h"
#include "tests/support/clock_testing.h"
#include "tests/support/kill_points.h"
#include "tests/support/local_echo.h"
#include "tests/support/store_testing.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

constexpr int16_t kZone = 2, kNet = 250;

class TossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.WriteControl("LOGLEVEL 6\r\n");
    node_.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50"});
  }
  RunResult Run(const std::vector<std::string>& args) {
    RunResult r = RunIn(node_.dir.path(), TOVAK_BINARY, args);
    last_output_ = r.output;
    return r;
  }
  RunResult Toss(const std::vector<uint8_t>& packet,
                 const std::vector<std::string>& args = {"PI", "EI", "EP"},
                 const std::string& name = "0000fffe.pkt") {
    WriteBytes(node_.Path("inbound/" + name), packet);
    return Run(args);
  }
  std::string Log() const { return ReadText(node_.Path("Tovak.log")); }

  TestNode node_;
  std::string last_output_;
};

PktMessage Echo(const std::string& area, const std::string& subject, const std::string& seen_by = "250/20 30",
                int16_t orig_node = 20) {
  PktMessage m;
  m.orig_node = orig_node;
  m.subject = subject;
  m.text = EchoText(area, "Body of " + subject, seen_by, "250/" + std::to_string(orig_node),
                    "2:250/" + std::to_string(orig_node));
  return m;
}

PktMessage Netmail(int16_t dest_node, const std::string& subject) {
  PktMessage m;
  m.dest_node = dest_node;
  m.to = "Sysop";
  m.subject = subject;
  m.text = "\x01MSGID: 2:250/20 5678abcd\rHello there\r";
  return m;
}

TEST_F(TossTest, EchomailIsStoredCopiedAndComesBackAsDuplicate) {
  const std::vector<uint8_t> packet =
      PacketBytes(PktHeader{}, {Echo("TEST", "first"), Echo("test", "second")});
  RunResult r = Toss(packet);
  ASSERT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(ListDir(node_.Path("inbound")).empty()) << "packet erased after reading";

  // A new area directory gets the high-water mark as 1.msg, then the mail.
  const std::string area = node_.AreaDir("TEST");
  ASSERT_EQ(MsgNumbers(area), (std::vector<int>{1, 2, 3}));
  StoredMessage mark = ReadStored(MsgPath(area, 1));
  EXPECT_EQ(mark.subject, "High Water Mark");
  EXPECT_GE(mark.reply_to, 2);
  StoredMessage first = ReadStored(MsgPath(area, 2));
  EXPECT_EQ(first.subject, "first");
  EXPECT_EQ(ReadStored(MsgPath(area, 3)).subject, "second");
  EXPECT_FALSE(Contains(first.text, "AREA:"));
  EXPECT_TRUE(Contains(first.text, "\x01MSGID: 2:250/20 1234abcd\r"));
  EXPECT_TRUE(Contains(first.text, "Body of first\r"));
  EXPECT_TRUE(Contains(first.text, " * Origin: Test (2:250/20)\r"));
  EXPECT_TRUE(Contains(first.text, "SEEN-BY: 250/20 30 40 50\r"));
  EXPECT_TRUE(Contains(first.text, "\x01PATH: 250/20\r"));

  // Copies for the downlinks that had not seen the mail, none for the others.
  for (int16_t node : {int16_t{40}, int16_t{50}}) {
    SCOPED_TRACE(node);
    bool complete = false;
    std::vector<ReadMessage> copies = node_.PackedFor(kZone, kNet, node, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].subject, "first");
    EXPECT_EQ(copies[1].subject, "second");
    EXPECT_EQ(copies[0].dest_node, node);
    EXPECT_EQ(copies[0].orig_node, 10);
    EXPECT_TRUE(Contains(copies[0].text, "AREA:TEST\r"));
    EXPECT_TRUE(Contains(copies[0].text, "SEEN-BY: 250/10 20 30 40 50\r"));
    EXPECT_TRUE(Contains(copies[0].text, "\x01PATH: 250/20 10\r"));
  }
  EXPECT_TRUE(node_.PackedFor(kZone, kNet, 20).empty());
  EXPECT_TRUE(node_.PackedFor(kZone, kNet, 30).empty());

  // The same packet again: every message is a duplicate.
  r = Toss(packet);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(MsgNumbers(area), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(MsgNumbers(node_.Path("dups")), (std::vector<int>{1, 2}));
  EXPECT_EQ(node_.PackedFor(kZone, kNet, 40).size(), 2u);
  EXPECT_TRUE(Contains(Log(), " -- Duplicate"));
}

TEST_F(TossTest, BadPacketsAreErasedOrSetAside) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> inbound_after;
    const char* log;
  };
  std::vector<uint8_t> short_header = PacketBytes(PktHeader{}, {});
  short_header.resize(57);
  PktHeader type1;
  type1.packet_type = 1;
  PktMessage bad_type = Echo("TEST", "broken");
  bad_type.type = 3;
  const Case kCases[] = {
      {"zero length", {}, {}, " Bad Packet - Zero Length - Erased"},
      {"57 bytes", short_header, {"BadPkt.000"}, " Bad Packet - Packet Header is Short"},
      {"second 57 bytes", short_header, {"BadPkt.000", "BadPkt.001"}, " Bad Packet - Packet Header is Short"},
      {"wrong type",
       PacketBytes(type1, {Echo("TEST", "t1")}),
       {"BadPkt.000", "BadPkt.001", "BadPkt.002"},
       " Bad Packet - Packet is type 1 - Can not process"},
      {"bad message type",
       PacketBytes(PktHeader{}, {Echo("TEST", "before"), bad_type, Echo("TEST", "after")}),
       {"BadPkt.000", "BadPkt.001", "BadPkt.002", "BadPkt.003"},
       "Packet Version incorrect in message. (3)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult r = Toss(c.bytes);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 5) << r.output;
    EXPECT_EQ(ListDir(node_.Path("inbound")), c.inbound_after);
    EXPECT_TRUE(Contains(Log(), c.log)) << Log();
  }
  // The message before the damage was tossed, the rest of the packet kept.
  const std::string area = node_.AreaDir("TEST");
  ASSERT_EQ(MsgNumbers(area), (std::vector<int>{1, 2}));
  EXPECT_EQ(ReadStored(MsgPath(area, 2)).subject, "before");
  std::vector<uint8_t> kept = ReadBytes(node_.Path("inbound/BadPkt.003"));
  EXPECT_EQ(kept.size(),
            PacketBytes(PktHeader{}, {Echo("TEST", "before"), bad_type, Echo("TEST", "after")}).size());
}

TEST_F(TossTest, UnknownAreaGoesToBadAndIsTossedByTheRescan) {
  ASSERT_EQ(Toss(PacketBytes(PktHeader{}, {Echo("NEWAREA", "lost?")})).exit_code, 0) << last_output_;
  ASSERT_EQ(MsgNumbers(node_.Path("bad")), std::vector<int>{1});
  StoredMessage bad = ReadStored(MsgPath(node_.Path("bad"), 1));
  EXPECT_TRUE(bad.text.rfind("AREA:NEWAREA\r", 0) == 0) << bad.text;
  EXPECT_TRUE(Contains(Log(), " Unknown Area - NEWAREA"));

  // Still unknown: stored again under a new number, the old file erased.
  RunResult r = Run({"S", "EI", "EP"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(MsgNumbers(node_.Path("bad")), std::vector<int>{2});

  node_.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50", "NEWAREA 2:250/60"});
  r = Run({"S", "EI", "EP"});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(MsgNumbers(node_.Path("bad")).empty());
  ASSERT_EQ(MsgNumbers(node_.AreaDir("NEWAREA")), (std::vector<int>{1, 2}));
  EXPECT_EQ(ReadStored(MsgPath(node_.AreaDir("NEWAREA"), 2)).subject, "lost?");
  EXPECT_EQ(node_.PackedFor(kZone, kNet, 60).size(), 1u);
}

TEST_F(TossTest, EchoSecurityAndOwnOrigin) {
  // 250/99 does not take the area; 250/10 is this system.
  RunResult r = Toss(PacketBytes(PktHeader{}, {Echo("TEST", "stranger", "250/99", 99), Echo("TEST", "link"),
                                               Echo("TEST", "me", "250/10", 10)}),
                     {"PI", "EI", "EP", "ES"});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  ASSERT_EQ(MsgNumbers(node_.AreaDir("TEST")), (std::vector<int>{1, 2}));
  EXPECT_EQ(ReadStored(MsgPath(node_.AreaDir("TEST"), 2)).subject, "link");
  std::vector<std::string> bad_subjects;
  for (int n : MsgNumbers(node_.Path("bad")))
    bad_subjects.push_back(ReadStored(MsgPath(node_.Path("bad"), n)).subject);
  EXPECT_EQ(bad_subjects, (std::vector<std::string>{"stranger", "me"}));
  EXPECT_TRUE(Contains(Log(), " Message failed echo security import check"));
  EXPECT_TRUE(Contains(Log(), " Packeted Message supposedly from this system!"));
}

// A text of exactly `length` bytes: lines of letters ended by CR.
std::string TextOfLength(const std::string& head, const std::string& tail, size_t length) {
  std::string body;
  const size_t want = length - head.size() - tail.size();
  for (size_t i = 0; body.size() < want; ++i) body += (i % 80 == 79) ? '\r' : static_cast<char>('a' + i % 26);
  return head + body + tail;
}

// Texts up to the largest a message held in memory takes are tossed as
// always; a longer one is set aside whole in the bad-message directory, its
// header as packed and its text byte for byte, the rest of the packet
// tossed, and nothing else written there (no empty message in its place).
TEST_F(TossTest, LongMessageIsTossedOrSetAsideWhole) {
  struct Case {
    const char* name;
    size_t length;  // bytes of text without its zero
    bool echo;
    bool fits;
  };
  const Case kCases[] = {
      {"largest text held", 15359, true, true},       {"one byte more", 15360, true, false},
      {"60 KB of echomail", 60000, true, false},      {"over 64 KB", 70000, true, false},
      {"over 64 KB of netmail", 70000, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestNode node;
    node.WriteControl("LOGLEVEL 6\r\n");
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50"});
    PktMessage big = c.echo ? Echo("TEST", "big") : Netmail(10, "big");
    const std::string head = c.echo ? "AREA:TEST\r\x01MSGID: 2:250/20 99\r" : "\x01MSGID: 2:250/20 99\r";
    const std::string tail =
        c.echo ? "\r--- test\r * Origin: Test (2:250/20)\rSEEN-BY: 250/20 30\r\x01PATH: 250/20\r" : "\r";
    big.text = TextOfLength(head, tail, c.length);
    ASSERT_EQ(big.text.size(), c.length);
    const std::string body = big.text.substr(head.size(), c.length - head.size() - tail.size());
    WriteBytes(node.Path("inbound/0000fffe.pkt"),
               PacketBytes(PktHeader{}, {Echo("TEST", "before"), big, Echo("TEST", "after")}));
    RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, {"PI", "EI", "EP"});
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_TRUE(ListDir(node.Path("inbound")).empty());

    std::vector<std::string> stored;
    for (int n : MsgNumbers(node.AreaDir("TEST"))) {
      if (n > 1) stored.push_back(ReadStored(MsgPath(node.AreaDir("TEST"), n)).subject);
    }
    const std::vector<ReadMessage> copies = node.PackedFor(kZone, kNet, 40);
    std::vector<std::string> sent;
    for (const ReadMessage& m : copies) sent.push_back(m.subject);
    const std::string log = ReadText(node.Path("Tovak.log"));
    if (c.fits) {
      EXPECT_EQ(stored, (std::vector<std::string>{"before", "big", "after"}));
      EXPECT_EQ(sent, (std::vector<std::string>{"before", "big", "after"}));
      EXPECT_TRUE(Contains(ReadStored(MsgPath(node.AreaDir("TEST"), 3)).text, body));
      ASSERT_EQ(copies.size(), 3u);
      EXPECT_TRUE(Contains(copies[1].text, body));
      EXPECT_TRUE(MsgNumbers(node.Path("bad")).empty());
      continue;
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(sent, (std::vector<std::string>{"before", "after"}));
    EXPECT_TRUE(MsgNumbers(node.Path("netmail")).empty());
    // Set aside whole: one message, its packed header and its text as it came.
    ASSERT_EQ(MsgNumbers(node.Path("bad")), std::vector<int>{1});
    const std::string path = MsgPath(node.Path("bad"), 1);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 190 + c.length + 1);
    EXPECT_EQ(std::string(bytes.begin() + 190, bytes.end() - 1), big.text);
    EXPECT_EQ(bytes.back(), 0);
    const StoredMessage kept = ReadStored(path);
    EXPECT_EQ(kept.subject, "big");
    EXPECT_EQ(kept.from, big.from);
    EXPECT_EQ(kept.to, big.to);
    EXPECT_EQ(kept.date, big.date);
    EXPECT_EQ(kept.orig_net, big.orig_net);
    EXPECT_EQ(kept.orig_node, big.orig_node);
    EXPECT_EQ(kept.dest_net, big.dest_net);
    EXPECT_EQ(kept.dest_node, big.dest_node);
    EXPECT_TRUE(Contains(log, "Message Larger than 15K (" + std::to_string(c.length) + " bytes of text, " +
                                  (c.echo ? "area TEST" : "netmail") + ") in " +
                                  node.Path("inbound/0000fffe.pkt") + " - set aside whole as " +
                                  node.Path("bad") + "/1.MSG"))
        << log;
    EXPECT_FALSE(Contains(log, "supposedly from this system")) << log;

    // The bad-message re-scan leaves it as it is.
    r = RunIn(node.dir.path(), TOVAK_BINARY, {"S"});
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(MsgNumbers(node.Path("bad")), std::vector<int>{1});
  }
}

// Echomail never goes back to the link whose packet brought it, whatever
// its SEEN-BY says: the packet's origin, and the sender address the message
// gives in the area (unless the packet came from a point of that node,
// which writes its boss's address there). Also when the packet is resumed
// from a recovery record, which does not check its header.
TEST_F(TossTest, EchomailIsNeverSentBackToTheLinkItCameFrom) {
  struct Case {
    const char* name;
    int16_t packet_node, packet_point;
    int16_t message_node;          // the sender address the message gives
    const char* seen_by;           // nullptr: no SEEN-BY line (nor PATH)
    bool resumed;                  // read from a recovery record's offset
    std::set<std::string> copies;  // the downlinks that get a copy
  };
  const Case kCases[] = {
      {"no SEEN-BY", 20, 0, 20, nullptr, false, {"2:250/30.0", "2:250/40.0", "2:250/40.1", "2:250/50.0"}},
      {"SEEN-BY names others only", 20, 0, 20, "250/30", false, {"2:250/40.0", "2:250/40.1", "2:250/50.0"}},
      {"sender known by another address",
       20,
       0,
       30,
       nullptr,
       false,
       {"2:250/40.0", "2:250/40.1", "2:250/50.0"}},
      {"a point's packet",
       40,
       1,
       40,
       nullptr,
       false,
       {"2:250/20.0", "2:250/30.0", "2:250/40.0", "2:250/50.0"}},
      {"resumed packet", 20, 0, 20, nullptr, true, {"2:250/30.0", "2:250/40.0", "2:250/40.1", "2:250/50.0"}},
  };
  node_.WriteAreas({"BACK 2:250/20 2:250/30 2:250/40 2:250/50 2:250/40.1"});
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(node_.Path("Tovak.log"));
    PktHeader h;
    h.orig_node = c.packet_node;
    h.orig_point = c.packet_point;
    h.type_2plus = true;
    PktMessage m;
    m.orig_node = c.message_node;
    m.subject = "back " + std::to_string(++round);  // a new signature each time
    m.text =
        "AREA:BACK\r\x01MSGID: 2:250/99 " + std::to_string(round) + "\rHello\r * Origin: Far (2:250/99)\r";
    if (c.seen_by) m.text += "SEEN-BY: " + std::string(c.seen_by) + "\r\x01PATH: 250/20\r";
    const std::string packet = node_.Path("inbound/0000fffe.pkt");
    if (c.resumed) {
      // The record of a run stopped at the packet's first message.
      std::vector<uint8_t> record(262, 0);
      record[0] = static_cast<uint8_t>(packet.size());
      std::copy(packet.begin(), packet.end(), record.begin() + 1);
      record[256] = 58;
      record[260] = 1;
      record[261] = 1;
      WriteBytes(node_.Path("bbs/Tovak.CRF"), record);
    }
    RunResult r = Toss(PacketBytes(h, {m}));
    ASSERT_EQ(r.exit_code, 5) << r.output;
    EXPECT_EQ(Contains(Log(), "Resuming " + packet + " at offset 58"), c.resumed);
    // The downlinks named on the message's toss line: " (2:250/30.0)" each.
    std::set<std::string> copies;
    for (const std::string& line : LinesOf(r.output)) {
      if (!Contains(line, "[BACK]")) continue;
      for (size_t at = line.find(" (2:"); at != std::string::npos; at = line.find(" (2:", at + 1)) {
        copies.insert(line.substr(at + 2, line.find(')', at) - at - 2));
      }
    }
    EXPECT_EQ(copies, c.copies) << r.output;
  }
  // Nothing packed for the links that sent the packets.
  for (const ReadMessage& copy : node_.PackedFor(kZone, kNet, 20)) {
    EXPECT_EQ(copy.subject, "back 4");
  }
}

TEST_F(TossTest, PacketPasswords) {
  WriteText(node_.Path("PASSWORD.CTL"), "2:250/20 Secret\r\n");
  node_.WriteControl("LOGLEVEL 6\r\nPASSWORDFILE " + node_.Path("PASSWORD.CTL") + "\r\n");
  PktHeader wrong;
  wrong.password = "GUESS";
  PktHeader right;
  right.password = "SECRET";
  RunResult r = Toss(PacketBytes(wrong, {Echo("TEST", "forged")}), {"PI", "EI", "EP", "PS"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ListDir(node_.Path("inbound")), std::vector<std::string>{"BadPkt.000"});
  EXPECT_TRUE(Contains(Log(), " Bad Packet - Packet failed password check"));
  EXPECT_FALSE(Contains(Log(), "Secret") || Contains(Log(), "SECRET") || Contains(Log(), "GUESS"));
  r = Toss(PacketBytes(right, {Echo("TEST", "genuine")}), {"PI", "EI", "EP", "PS"});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  ASSERT_EQ(MsgNumbers(node_.AreaDir("TEST")), (std::vector<int>{1, 2}));
  EXPECT_EQ(ReadStored(MsgPath(node_.AreaDir("TEST"), 2)).subject, "genuine");
}

TEST_F(TossTest, ExitCodeTellsWhatWasTossed) {
  struct Case {
    const char* name;
    std::vector<PktMessage> messages;
    int exit_code;
  };
  const Case kCases[] = {
      {"nothing", {}, 0},
      {"echomail", {Echo("TEST", "e1")}, 5},
      {"netmail", {Netmail(10, "n1")}, 4},
      {"both", {Netmail(10, "n2"), Echo("TEST", "e2")}, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult r = Toss(PacketBytes(PktHeader{}, c.messages));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
  }
  std::vector<std::string> netmail;
  for (int n : MsgNumbers(node_.Path("netmail")))
    netmail.push_back(ReadStored(MsgPath(node_.Path("netmail"), n)).subject);
  EXPECT_EQ(netmail, (std::vector<std::string>{"n1", "n2"}));
}

TEST_F(TossTest, ExpressMailIsNotCheckedForOwnOrigin) {
  fs::create_directories(node_.Path("express"));
  node_.WriteControl("LOGLEVEL 6\r\nEXPRESSMAIL " + node_.Path("express") + "\r\n");
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, {Echo("TEST", "from me", "250/10", 10)});
  WriteBytes(node_.Path("express/a.pkt"), packet);
  RunResult r = Run({"PI", "EI", "EP"});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(ListDir(node_.Path("express")).empty());
  ASSERT_EQ(MsgNumbers(node_.AreaDir("TEST")), (std::vector<int>{1, 2}));
  EXPECT_EQ(ReadStored(MsgPath(node_.AreaDir("TEST"), 2)).subject, "from me");
  EXPECT_TRUE(MsgNumbers(node_.Path("bad")).empty());
}

TEST_F(TossTest, ListFileNamesTheAreasThatReceivedMail) {
  node_.WriteAreas({"TEST 2:250/20", "OTHER 2:250/20", "QUIET 2:250/20"});
  RunResult r = Toss(PacketBytes(PktHeader{}, {Echo("TEST", "a"), Echo("OTHER", "b"), Echo("TEST", "c")}),
                     {"PI", "EI", "EP", "FL" + node_.Path("ECHOTOSS.LOG")});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_EQ(ReadText(node_.Path("ECHOTOSS.LOG")), "OTHER\r\nTEST\r\n");
}

// The net/node addresses of all SEEN-BY lines of a text, a node without net
// taking the net before it.
std::set<std::string> SeenBySet(const std::string& text) {
  std::set<std::string> out;
  size_t at = 0;
  while ((at = text.find("SEEN-BY:", at)) != std::string::npos) {
    size_t end = text.find_first_of("\r\n", at);
    std::istringstream words(text.substr(at + 8, end - at - 8));
    std::string net, word;
    while (words >> word) {
      size_t slash = word.find('/');
      if (slash != std::string::npos) {
        net = word.substr(0, slash);
        word = word.substr(slash + 1);
      }
      out.insert(net + "/" + word);
    }
    at = end;
  }
  return out;
}

// Two packets written by another tosser on a live network, addressed to
// 21:1/141: an echomail message of FSX_ADS and a netmail message.
TEST(TossCorpusTest, RealPacketsTossCleanly) {
  TestNode node;
  node.WriteControl("LOGLEVEL 6\r\n", "21:1/141");
  node.WriteAreas({"FSX_ADS 21:1/100 21:1/999"});
  fs::copy_file(std::string(TOVAK_CORPUS_DIR) + "/echomail.pkt", node.Path("inbound/echomail.pkt"));
  fs::copy_file(std::string(TOVAK_CORPUS_DIR) + "/netmail.pkt", node.Path("inbound/netmail.pkt"));
  fs::permissions(node.Path("inbound/echomail.pkt"), fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(node.Path("inbound/netmail.pkt"), fs::perms::owner_write, fs::perm_options::add);
  RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, {"PI", "EI", "EP"});
  ASSERT_EQ(r.exit_code, 6) << r.output;
  EXPECT_TRUE(ListDir(node.Path("inbound")).empty());
  EXPECT_TRUE(MsgNumbers(node.Path("bad")).empty());

  const std::string area = node.AreaDir("FSX_ADS");
  ASSERT_EQ(MsgNumbers(area), (std::vector<int>{1, 2}));
  StoredMessage echo = ReadStored(MsgPath(area, 2));
  EXPECT_EQ(echo.from, "Rixter");
  EXPECT_EQ(echo.subject, "Rick's BBS");
  for (const char* kludge :
       {"\x01TZUTC: -0400\r", "\x01MSGID: 4768.fsx_adq@21:1/242 2d03f962\r",
        "\x01PID: Synchronet 3.19b-Win32", "\x01TID: SBBSecho 3.14-Win32",
        "\x01"
        "BBSID: RICKSBBS\r",
        "\x01"
        "CHRS: ASCII 1\r",
        " * Origin: Rick's BBS - telnet://ricksbbs.synchro.net:23 (21:1/242)\r", "\x01PATH: 1/242 100\r"}) {
    EXPECT_TRUE(Contains(echo.text, kludge)) << kludge;
  }
  // SEEN-BY lines are laid out afresh; every address is kept, and the
  // downlink that receives a copy joins them.
  const std::string original = ReadText(std::string(TOVAK_CORPUS_DIR) + "/echomail.pkt");
  std::set<std::string> expected_seen = SeenBySet(original);
  EXPECT_GT(expected_seen.size(), 100u);
  expected_seen.insert("1/999");
  EXPECT_EQ(SeenBySet(echo.text), expected_seen);
  // 21:1/999 had not seen it: it gets a copy with SEEN-BY and PATH extended.
  std::vector<ReadMessage> copies = node.PackedFor(21, 1, 999);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(Contains(copies[0].text, "\x01PATH: 1/242 100 141\r"));
  EXPECT_TRUE(Contains(copies[0].text, " 995 999 2/100"));
  EXPECT_TRUE(node.PackedFor(21, 1, 100).empty());

  ASSERT_EQ(MsgNumbers(node.Path("netmail")), std::vector<int>{1});
  StoredMessage net = ReadStored(MsgPath(node.Path("netmail"), 1));
  EXPECT_EQ(net.subject, "Areafix reply: link information");
  EXPECT_TRUE(Contains(net.text, "\x01MSGID: 21:1/100 689ed8ce\r"));
  EXPECT_TRUE(Contains(net.text,
                       "\x01"
                       "FLAGS NPD\r"));
  EXPECT_TRUE(Contains(net.text, "Your address: 21:1/141"));
}

// Random bytes and every cut of a good packet: the run never crashes, and
// the messages that lie wholly before the damage are tossed.
TEST(TossDamageTest, TruncatedAndRandomPacketsLoseNothingBeforeTheDamage) {
  std::vector<PktMessage> messages = {Echo("TEST", "m1"), Echo("TEST", "m2"), Echo("TEST", "m3")};
  const std::vector<uint8_t> whole = PacketBytes(PktHeader{}, messages);
  std::vector<size_t> ends;  // offset just after each message
  {
    std::vector<uint8_t> b = PacketHeaderBytes(PktHeader{});
    for (const PktMessage& m : messages) {
      AppendPackedMessageBytes(b, m);
      ends.push_back(b.size());
    }
  }
  std::mt19937 rng(6);
  std::vector<size_t> cuts = {58,      59,          60,           72,      ends[0] - 1,
                              ends[0], ends[0] + 1, ends[1] + 20, ends[2], whole.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TestNode node;
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20"});
    WriteBytes(node.Path("inbound/cut.pkt"), std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, {"PI", "EI", "EP"});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 5) << r.output;
    size_t complete = 0;
    for (size_t e : ends) complete += e <= cut ? 1 : 0;
    std::vector<int> numbers = MsgNumbers(node.AreaDir("TEST"));
    EXPECT_EQ(numbers.size(), complete == 0 ? 0 : complete + 1);
  }
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("random round " + std::to_string(round));
    TestNode node;
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20"});
    // A good header with random bytes behind it, a mutated good packet, and
    // pure noise.
    std::vector<uint8_t> noise(std::uniform_int_distribution<size_t>(0, 3000)(rng));
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> headed = PacketHeaderBytes(PktHeader{});
    headed.insert(headed.end(), noise.begin(), noise.end());
    std::vector<uint8_t> mutated = whole;
    for (int i = 0; i < 8; ++i) {
      mutated[std::uniform_int_distribution<size_t>(58, mutated.size() - 1)(rng)] =
          static_cast<uint8_t>(rng());
    }
    WriteBytes(node.Path("inbound/a.pkt"), headed);
    WriteBytes(node.Path("inbound/b.pkt"), mutated);
    WriteBytes(node.Path("inbound/c.pkt"), noise);
    RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, {"PI", "EI", "EP"});
    // A mutated message may well have become netmail.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 4 || r.exit_code == 5 || r.exit_code == 6) << r.output;
    for (const std::string& name : ListDir(node.Path("inbound"))) {
      EXPECT_EQ(name.rfind("BadPkt.", 0), 0u) << name;
    }
  }
}

// ---- Recovery --------------------------------------------------------------

// A recovery record for a packet that is gone, and one cut short: neither
// stops the run, and the file is removed.
TEST_F(TossTest, RecoveryFileForMissingPacketOrCutShort) {
  std::vector<uint8_t> record(262, 0);
  const std::string gone = node_.Path("inbound/gone.pkt");
  record[0] = static_cast<uint8_t>(gone.size());
  std::copy(gone.begin(), gone.end(), record.begin() + 1);
  record[256] = 100;
  record[260] = 1;
  record[261] = 1;
  for (size_t size : {size_t{262}, size_t{100}}) {
    SCOPED_TRACE(size);
    WriteBytes(node_.Path("bbs/Tovak.CRF"), std::vector<uint8_t>(record.begin(), record.begin() + size));
    RunResult r = Toss(PacketBytes(PktHeader{}, {Echo("TEST", "after " + std::to_string(size))}));
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_FALSE(Exists(node_.Path("bbs/Tovak.CRF")));
    EXPECT_TRUE(ListDir(node_.Path("inbound")).empty());
  }
  EXPECT_EQ(MsgNumbers(node_.AreaDir("TEST")), (std::vector<int>{1, 2, 3}));
}

std::vector<PktMessage> ManyEchoes(int n) {
  std::vector<PktMessage> messages;
  for (int i = 0; i < n; ++i) messages.push_back(Echo("TEST", "msg " + std::to_string(i), "250/20"));
  return messages;
}

// After a stopped run and the run that completes it: every message of the
// packet stored (netmail among them where `netmail` says so) and every
// echo message packed for each downlink, at most the one in flight twice,
// none taken for a duplicate, and every echo message's signature in the
// store.
void ExpectNothingLostAndOnlyTheMessageInFlightTwice(const TestNode& node, int messages,
                                                     const std::vector<int16_t>& downlinks,
                                                     const std::function<bool(int)>& netmail) {
  std::map<std::string, int> stored = SubjectCounts(node.AreaDir("TEST"));
  for (const auto& [subject, c] : SubjectCounts(node.Path("netmail"))) stored[subject] += c;
  const Tally kept = Count(stored, Subjects(messages));
  EXPECT_EQ(kept.lost, 0) << "lost:" << kept.Lost();
  EXPECT_LE(kept.doubled, 1) << "only the message in flight may be stored twice:" << kept.Doubled();
  EXPECT_TRUE(SubjectCounts(node.Path("dups")).empty());
  std::vector<std::string> echoes;
  for (int i = 0; i < messages; ++i) {
    if (!netmail(i)) echoes.push_back("msg " + std::to_string(i));
  }
  for (int16_t downlink : downlinks) {
    SCOPED_TRACE(downlink);
    bool complete = false;
    const Tally sent = Count(CopyCounts(node, downlink, &complete), echoes);
    EXPECT_TRUE(complete) << "a work packet holds a broken message";
    EXPECT_EQ(sent.lost, 0) << "never sent:" << sent.Lost();
    EXPECT_LE(sent.doubled, 1) << sent.Doubled();
  }
  const CheckedStore store = CheckStoreFile(node.Path("bbs/TK_Dups.Sig"));
  EXPECT_TRUE(store.ok) << store.error;
  EXPECT_EQ(store.entries.size(), echoes.size()) << "a stored message's signature is missing";
}

bool NoNetmail(int) { return false; }

// SIGKILL at operations spread over a whole toss (every one of them with
// TOVAK_KILL_POINTS=all), then a run to the end: nothing lost, at most the
// message in flight twice, and a killed run inside the packet is resumed
// or its gathered copies undone.
TEST(TossRecoveryTest, KilledAtAnyPointLosesNoMessage) {
  constexpr int kMessages = 40;
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, ManyEchoes(kMessages));
  const std::vector<std::string> args = {"PI", "EI", "EP"};
  auto prepare = [&](TestNode& node) {
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50"});
    WriteBytes(node.Path("inbound/many.pkt"), packet);
  };
  TracedRun whole;
  {
    TestNode node;
    prepare(node);
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 5);
  }
  const std::vector<int64_t> points = SpreadPoints(1, whole.total(), 24);
  for (int64_t point : points) {
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()));
    TestNode node;
    prepare(node);
    std::map<std::string, int> before;
    bool packet_left = false;
    const KillTrial t = KillAndRerun(node.root(), args, point, [&] {
      before = SubjectCounts(node.AreaDir("TEST"));
      packet_left = Exists(node.Path("inbound/many.pkt"));
    });
    ASSERT_EQ(t.killed, 128 + SIGKILL);
    ASSERT_TRUE(t.again == 0 || t.again == 5) << t.again;
    EXPECT_TRUE(ListDir(node.Path("inbound")).empty());
    ExpectNothingLostAndOnlyTheMessageInFlightTwice(node, kMessages, {30, 40, 50}, NoNetmail);
    // The next run resumes the packet just after the last message the
    // killed run committed with all its copies written, and undoes the
    // ones after it (their copies were still gathered in memory): nothing
    // the killed run had stored and kept is read again, so none comes back
    // as a duplicate (the message in flight, stored but not yet committed,
    // is stored again: the one doubled).
    int stored_before = 0;
    for (const auto& [subject, c] : before) stored_before += c;
    if (packet_left && stored_before > 1) {
      const std::string log = ReadText(node.Path("Tovak.log"));
      EXPECT_TRUE(Contains(log, "resuming after its last stored message") ||
                  Contains(log, "were all written - undone, to be tossed again"))
          << log;
    }
  }
  ReportKillPoints("TossRecoveryTest.KilledAtAnyPointLosesNoMessage", points.size(), whole.total());
}

// Packets tossed whole are erased in groups after one sync. A run stopped
// before the erasure (at the first one) leaves them all in the inbound:
// the next run erases those its redo log shows were tossed whole, and
// resumes the last at its end, so that none is tossed again (netmail
// would be stored twice, echomail taken for duplicates).
TEST(TossRecoveryTest, PacketsTossedWholeButNotYetErasedAreErasedNotTossedAgain) {
  constexpr int kPackets = 3, kPerPacket = 10;
  const auto netmail = [](int i) { return i % 3 == 0; };
  std::vector<std::vector<uint8_t>> packets;
  for (int p = 0; p < kPackets; ++p) {
    std::vector<PktMessage> messages;
    for (int i = p * kPerPacket; i < (p + 1) * kPerPacket; ++i) {
      const std::string subject = "msg " + std::to_string(i);
      messages.push_back(netmail(i) ? Netmail(10, subject) : Echo("TEST", subject, "250/20"));
    }
    packets.push_back(PacketBytes(PktHeader{}, messages));
  }
  const std::vector<std::string> args = {"PI", "EI", "EP"};
  auto prepare = [&](TestNode& node) {
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50"});
    for (int p = 0; p < kPackets; ++p)
      WriteBytes(node.Path("inbound/" + std::string(1, static_cast<char>('a' + p)) + ".pkt"), packets[p]);
  };
  TracedRun whole;
  {
    TestNode node;
    prepare(node);
    whole = TraceTovak(node.root(), args);
  }
  const std::vector<int64_t> erasures = whole.Where(
      [](const CountedOperation& op) { return op.kind == "delete" && Contains(op.path, "/inbound/"); });
  ASSERT_EQ(erasures.size(), static_cast<size_t>(kPackets));
  TestNode node;
  prepare(node);
  size_t left = 0;
  const KillTrial t =
      KillAndRerun(node.root(), args, erasures.front(), [&] { left = ListDir(node.Path("inbound")).size(); });
  ASSERT_EQ(t.killed, 128 + SIGKILL);
  EXPECT_EQ(left, static_cast<size_t>(kPackets)) << "every packet waits for the group's sync";
  EXPECT_TRUE(ListDir(node.Path("inbound")).empty());
  ExpectNothingLostAndOnlyTheMessageInFlightTwice(node, kPackets * kPerPacket, {30, 40, 50}, netmail);
  std::map<std::string, int> stored = SubjectCounts(node.AreaDir("TEST"));
  for (const auto& [subject, c] : SubjectCounts(node.Path("netmail"))) stored[subject] += c;
  EXPECT_EQ(Count(stored, Subjects(kPackets * kPerPacket)).doubled, 0) << "nothing was in flight";
  const std::string log = ReadText(node.Path("Tovak.log"));
  for (const char* name : {"a.pkt", "b.pkt"}) {
    EXPECT_TRUE(Contains(log, "The last run was stopped before it erased " + node.Path("inbound/") + name +
                                  ", which it had tossed whole - erased"))
        << name << "\n"
        << log;
  }
}

// The erasure waits for a group of 16 packets (or the end of the
// directory): one sync for each group, every packet erased by the end.
TEST(TossGroupTest, TossedPacketsAreErasedInGroupsOfSixteen) {
  constexpr int kPackets = 20;
  TestNode node;
  node.WriteControl();
  node.WriteAreas({"TEST 2:250/20"});
  for (int p = 0; p < kPackets; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.pkt", p);
    WriteBytes(node.Path("inbound/") + name,
               PacketBytes(PktHeader{}, {Echo("TEST", "msg " + std::to_string(p), "250/20")}));
  }
  const TracedRun run = TraceTovak(node.root(), {"PI", "EI"});
  // The inbound erasures in runs of consecutive operations.
  std::vector<int> runs;
  int64_t last = -2;
  for (const int64_t at : run.Where([](const CountedOperation& op) {
         return op.kind == "delete" && Contains(op.path, "/inbound/");
       })) {
    if (at != last + 1) runs.push_back(0);
    ++runs.back();
    last = at;
  }
  EXPECT_EQ(runs, (std::vector<int>{16, 4}));
  EXPECT_TRUE(ListDir(node.Path("inbound")).empty());
  EXPECT_EQ(SubjectCounts(node.AreaDir("TEST")).size(), static_cast<size_t>(kPackets));
}

// Three downlinks whose work packets pass MAXPKT together are sent
// together (one move record, two syncs). Killed anywhere in those sends,
// then run again: every message reaches every downlink, at most the one in
// flight twice.
// A toss whose three downlinks' work packets pass MAXPKT 1 together again
// and again: the node, and a whole run of it traced with the operations of
// its sends (from each move record made to the last work packet deleted
// after it).
struct SentTogether {
  static constexpr int kMessages = 60;
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, ManyEchoes(kMessages));
  const std::vector<std::string> args = {"PI", "EI", "EP"};
  TracedRun whole;
  std::vector<int64_t> in_sends;

  void Prepare(TestNode& node) const {
    node.WriteControl("MAXPKT 1\r\n");
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50"});
    WriteBytes(node.Path("inbound/many.pkt"), packet);
  }
  void Trace() {
    TestNode node;
    Prepare(node);
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 5);
    bool sending = false;
    for (const CountedOperation& op : whole.operations) {
      if (Contains(op.path, "TKMOVE.INT")) sending = op.kind == "create" || op.kind == "write";
      if (sending) in_sends.push_back(op.number);
    }
    ASSERT_GT(in_sends.size(), 0u);
  }
};

TEST(TossRecoveryTest, KilledWhileFullWorkPacketsAreSentTogetherLosesNothing) {
  SentTogether s;
  ASSERT_NO_FATAL_FAILURE(s.Trace());
  const TracedRun& whole = s.whole;
  const std::vector<int64_t>& in_sends = s.in_sends;
  constexpr int kMessages = SentTogether::kMessages;
  const std::vector<std::string>& args = s.args;
  auto prepare = [&s](TestNode& node) { s.Prepare(node); };
  const std::vector<int64_t> points = SpreadOver(in_sends, 24);
  for (int64_t point : points) {
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()));
    TestNode node;
    prepare(node);
    const KillTrial t = KillAndRerun(node.root(), args, point);
    ASSERT_EQ(t.killed, 128 + SIGKILL);
    ASSERT_TRUE(t.again == 0 || t.again == 5) << t.again;
    ExpectNothingLostAndOnlyTheMessageInFlightTwice(node, kMessages, {30, 40, 50}, NoNetmail);
  }
  ReportKillPoints("TossRecoveryTest.KilledWhileFullWorkPacketsAreSentTogetherLosesNothing", points.size(),
                   whole.total());
}

// The same sends cut by a power cut (the crash simulator, both modes) at
// points spread over them, then run again after the "reboot": every
// message stored and sent to every downlink, no work packet or outbound
// packet broken; doubles are allowed (the mail since the last sync).
TEST(TossRecoveryTest, APowerCutWhileFullWorkPacketsAreSentTogetherLosesNothing) {
  SentTogether s;
  ASSERT_NO_FATAL_FAILURE(s.Trace());
  const TracedRun& whole = s.whole;
  const std::vector<int64_t>& in_sends = s.in_sends;
  constexpr int kMessages = SentTogether::kMessages;
  const std::vector<std::string>& args = s.args;
  auto prepare = [&s](TestNode& node) { s.Prepare(node); };
  // Also just after a work packet is deleted: its messages must be durable
  // in the outbound packet by then.
  std::vector<int64_t> after_deletes;
  for (const int64_t at : in_sends) {
    const CountedOperation& op = whole.operations[static_cast<size_t>(at - 1)];
    if (op.kind == "delete" && Contains(op.path, "/Z_") && at < whole.total())
      after_deletes.push_back(at + 1);
  }
  std::vector<int64_t> points = SpreadOver(in_sends, 12);
  for (const int64_t at : SpreadOver(after_deletes, 12)) points.push_back(at);
  for (const int mode : {1, 2}) {
    for (int64_t point : points) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", crashed at operation " + std::to_string(point) +
                   " of " + std::to_string(whole.total()));
      TestNode node;
      prepare(node);
      const std::string stash = node.Path("crash-stash");
      fs::create_directories(stash);
      const KillTrial t =
          CrashAndRerun(node.root(), args, point, mode, static_cast<uint64_t>(point) * 7919 + 1, stash,
                        [&] { fs::remove_all(stash); });
      ASSERT_EQ(t.killed, 137);
      ASSERT_TRUE(t.again == 0 || t.again == 5) << t.again;
      EXPECT_TRUE(ListDir(node.Path("inbound")).empty());
      EXPECT_EQ(Count(SubjectCounts(node.AreaDir("TEST")), Subjects(kMessages)).lost, 0);
      for (const int16_t downlink : std::vector<int16_t>{30, 40, 50}) {
        SCOPED_TRACE(downlink);
        bool complete = false;
        const Tally sent = Count(CopyCounts(node, downlink, &complete), Subjects(kMessages));
        EXPECT_TRUE(complete) << "a packet holds a broken message";
        EXPECT_EQ(sent.lost, 0) << "never sent:" << sent.Lost();
      }
    }
  }
  ReportKillPoints("TossRecoveryTest.APowerCutWhileFullWorkPacketsAreSentTogetherLosesNothing",
                   points.size() * 2, whole.total());
}

// A stop at any write of a long toss, made exact: the run is cut off in a
// child process where its budget of bytes to write runs out (the last write
// torn short, the exit handler never run), as a kill at that write would
// leave it. The packed copies are gathered in memory and written 64 KiB at
// a time, so most stops find messages committed whose copies never reached
// the disk: the next run must undo them (their message files removed, the
// work packets cut back) and toss them again, exactly once, resuming the
// packet after the last message whose copies were all written.
TEST(TossRecoveryTest, AStopAtAnyWriteUndoesTheMessagesWhoseCopiesWereStillGathered) {
  constexpr int kMessages = 400;
  const std::vector<int16_t> downlinks = {30, 40, 50};
  std::vector<PktMessage> messages;
  for (int i = 0; i < kMessages; ++i) {
    PktMessage m = Echo("TEST", "msg " + std::to_string(i), "250/20");
    if (i % 5 == 4) m = Netmail(10, "msg " + std::to_string(i));
    messages.push_back(m);
  }
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, messages);
  auto prepare = [&](TestNode& node) {
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50"});
    WriteBytes(node.Path("inbound/many.pkt"), packet);
  };
  // The bytes a whole run writes, to spread the stops over them.
  int64_t total = 0;
  {
    TestNode node;
    prepare(node);
    constexpr int64_t kPlenty = int64_t{1} << 40;
    InjectedFaults faults;
    faults->write_budget = kPlenty;
    ASSERT_EQ(node.Run({"PI", "EI", "EP"}), 6);
    total = kPlenty - faults->write_budget;
  }
  constexpr int kStops = 12;
  int undone = 0;
  for (int k = 1; k <= kStops; ++k) {
    const int64_t budget = total * k / (kStops + 1);
    SCOPED_TRACE("stop after " + std::to_string(budget) + " of " + std::to_string(total) + " bytes");
    TestNode node;
    prepare(node);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The run as RunTovak makes it, without the exit handler.
      ScopedChdir here(node.dir.path());
      ResetRunState();
      StoreInit();
      InjectedFaults faults;
      faults->write_budget = budget;
      try {
        RunDriver({"PI", "EI", "EP"});
      } catch (const RunEnd&) {
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(Exists(node.Path("bbs/Tovak.CRF"))) << "the stop left no recovery file";
    const int again = node.Run({"PI", "EI", "EP"});
    ASSERT_TRUE(again == 0 || again == 4 || again == 5 || again == 6) << again;
    EXPECT_TRUE(ListDir(node.Path("inbound")).empty());
    const std::string log = ReadText(node.Path("Tovak.log"));
    undone += Contains(log, "were all written - undone, to be tossed again") ? 1 : 0;

    ExpectNothingLostAndOnlyTheMessageInFlightTwice(node, kMessages, downlinks,
                                                    [](int i) { return i % 5 == 4; });
  }
  EXPECT_GE(undone, kStops / 3) << "most stops should find copies still gathered";
}

// A run that cannot store an echomail in its area ends with the message's
// copies for the downlinks made: the area's numbers used up (32767.msg), the
// disk of the area full (the disk-space guard's stop with exit 3, or a write
// that fails), its directory not writable, no file descriptor left; or, the
// message stored, a new work packet for its copies cannot be made. Each
// rerun while the cause is there resumes at that message and ends the same
// way; once the sysop has removed it, every downlink has had every message
// exactly once (the packed ones and the marked one, whose copies go to the
// netmail directory first), every message is stored once and the area's
// high-water mark follows its mail.
TEST(TossRecoveryTest, AMessageThatCannotBeStoredSendsNoCopy) {
  const std::vector<std::string> tags = {"OTHER", "OTHER", "BUSY", "OTHER", "BUSY"};
  std::vector<PktMessage> messages;
  for (size_t i = 0; i < tags.size(); ++i)
    messages.push_back(Echo(tags[i], "msg " + std::to_string(i), "250/20"));
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, messages);
  struct Cause {
    const char* what;
    int exit_code;
    bool numbers_used_up;
    bool on_new_work_packet;  // the fault strikes the work packet of 2:250/70, else the area
    int64_t free_space, write_budget;
    int create_error;
    const char* said;
  };
  const char* kNotStored = "A message could not be stored - 4 packed copies not sent";
  const Cause kCauses[] = {
      {"the area holds 32767.msg", 1, true, false, -2, -1, 0, kNotStored},
      {"the area's disk is full", 3, false, false, 0, -1, 0, kNotStored},
      {"a write to the area's disk fails", 1, false, false, -2, 0, 0, kNotStored},
      {"the area's directory is not writable", 1, false, false, -2, -1, platform::kDosAccessDenied,
       kNotStored},
      {"no file descriptor is left", 1, false, false, -2, -1, platform::kDosTooManyOpenFiles, kNotStored},
      {"a work packet cannot be made", 1, false, true, -2, -1, platform::kDosTooManyOpenFiles,
       "The copies of a message could not all be packed - 4 packed copies not sent"},
  };
  constexpr int kRunsWithTheCause = 2;
  for (const Cause& c : kCauses) {
    SCOPED_TRACE(c.what);
    TestNode node;
    node.WriteControl();
    const std::string downlinks = " 2:250/20 2:250/30 2:250/40 2:250/50 *2:250/60";
    node.WriteAreas({"OTHER" + downlinks, "BUSY" + downlinks + " 2:250/70"});
    const std::string busy = node.AreaDir("BUSY");
    const int earlier_number = c.numbers_used_up ? 32767 : 2;
    StoredHeader earlier;
    earlier.subject = "earlier";
    WriteBytes(MsgPath(busy, earlier_number), StoredMessageBytes(earlier, "Hello\r"));
    WriteMark(busy, static_cast<uint16_t>(earlier_number));
    WriteBytes(node.Path("inbound/busy.pkt"), packet);
    {
      InjectedFaults faults;
      faults->only_in =
          c.on_new_work_packet ? node.Path("work/" + WorkPacketName(2, 250, 70, kFlavourNormal)) : busy;
      faults->free_space = c.free_space;
      faults->write_budget = c.write_budget;
      faults->create_error = c.create_error;
      for (int run = 0; run < kRunsWithTheCause; ++run) {
        EXPECT_EQ(node.Run({"PI", "EI", "EP"}), c.exit_code) << ReadText(node.Path("Tovak.log"));
        EXPECT_TRUE(Exists(node.Path("bbs/Tovak.CRF"))) << "resumed at the message not stored";
      }
      const std::vector<std::string> lines = node.LogLines();
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& line) {
                                return Contains(line, std::string(c.said) + "; the next run tosses it again");
                              }),
                kRunsWithTheCause);
    }
    if (c.numbers_used_up) {
      fs::rename(MsgPath(busy, 32767), busy + "/2.msg");
      WriteMark(busy, 2);
    }
    ASSERT_EQ(node.Run({"PI", "EI", "EP"}), 5) << ReadText(node.Path("Tovak.log"));
    EXPECT_TRUE(ListDir(node.Path("inbound")).empty());
    EXPECT_FALSE(Exists(node.Path("bbs/Tovak.CRF")));

    std::map<std::string, int> stored = SubjectCounts(node.AreaDir("OTHER"));
    for (const auto& [subject, n] : SubjectCounts(busy)) stored[subject] += n;
    std::map<std::string, int> expected = {{"earlier", 1}};
    for (size_t i = 0; i < tags.size(); ++i) expected["msg " + std::to_string(i)] = 1;
    EXPECT_EQ(stored, expected) << "each message stored once";
    EXPECT_TRUE(SubjectCounts(node.Path("dups")).empty());
    EXPECT_EQ(MarkOf(MsgPath(busy, 1)), MsgNumbers(busy).back()) << "the mark follows the tossed mail";
    expected.erase("earlier");
    for (const int16_t downlink : {int16_t{30}, int16_t{40}, int16_t{50}, int16_t{60}, int16_t{70}}) {
      SCOPED_TRACE(downlink);
      bool complete = false;
      std::map<std::string, int> copies = CopyCounts(node, downlink, &complete);
      EXPECT_TRUE(complete);
      // The marked downlink's copies wait in the netmail directory until a
      // run packs them.
      if (downlink == 60) {
        for (const auto& [subject, n] : SubjectCounts(node.Path("netmail"))) copies[subject] += n;
      }
      const std::map<std::string, int> busy_only = {{"msg 2", 1}, {"msg 4", 1}};
      EXPECT_EQ(copies, downlink == 70 ? busy_only : expected) << "each message sent once";
    }
  }
}

// A run stopped without its exit handler leaves the signature store with a
// redo log whose last record names the packet and the offset after the
// last message committed (here written the way the packet reader writes
// it). The next run resumes there, netmail and echomail alike, and says so
// once; a recovery file is the newer word; a packet that is not the same
// file any more is tossed whole; a packet already gone (the stop came after
// it was erased) leaves nothing to resume, and the log goes with the run.
TEST(TossRecoveryTest, AStoppedRunIsResumedFromItsRedoLog) {
  constexpr int kMessages = 10, kCommitted = 6, kBroken = 3;
  std::vector<PktMessage> messages;
  for (int i = 0; i < kMessages; ++i)
    messages.push_back(i % 2 ? Netmail(10, "msg " + std::to_string(i))
                             : Echo("TEST", "msg " + std::to_string(i)));
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, messages);
  // Offset of message i: the packet of the messages before it, without its
  // end word.
  auto offset_of = [&](int i) {
    return static_cast<int32_t>(
        PacketBytes(PktHeader{}, std::vector<PktMessage>(messages.begin(), messages.begin() + i)).size() - 2);
  };
  struct Case {
    const char* name;
    bool changed;    // the packet under the name is another file now
    bool gone;       // the packet was read to its end and erased
    bool recovery;   // an orderly stop's recovery file is there too
    int first_read;  // the first message the next run reads
    bool said;
  };
  for (const Case& c : std::vector<Case>{{"same packet", false, false, false, kCommitted, true},
                                         {"packet changed", true, false, false, 0, false},
                                         {"packet gone", false, true, false, kMessages, false},
                                         {"recovery file", false, false, true, kBroken, false}}) {
    SCOPED_TRACE(c.name);
    TestNode node;
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20 2:250/30"});
    const std::string pkt = node.Path("inbound/many.pkt");
    WriteBytes(pkt, packet);
    PacketResume resume;
    resume.Record.PktName = pkt;
    resume.Record.PktOffset = offset_of(kCommitted);
    resume.Record.InProgress = true;
    resume.Record.CheckOrigin = true;
    ASSERT_TRUE(PacketIdentity(pkt, resume.PacketSize, resume.PacketCrc));
    {
      StoreInit();
      SignatureStore store;
      StoreCreate(store, node.Path("bbs/TK_Dups.Sig"), kStoreKeyLength, false);
      StoreStartRedoLog(store);
      StoreSetResume(store, EncodePacketResume(resume));
      StoreCommit(store);
      StoreInit();  // stopped: nothing more written
    }
    if (c.changed) {
      // Another packet under the same name and of the same size: made a
      // minute later.
      std::vector<uint8_t> other = packet;
      other[12] = static_cast<uint8_t>(other[12] + 1);
      WriteBytes(pkt, other);
    }
    if (c.gone) {
      ASSERT_EQ(std::remove(pkt.c_str()), 0);
    }
    if (c.recovery) {
      CrashRecord crash = resume.Record;
      crash.PktOffset = offset_of(kBroken);
      const auto bytes = EncodeCrashRecord(crash);
      WriteBytes(node.Path("bbs/Tovak.CRF"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    const int code = WaitBounded(StartTovak(node.dir.path(), {"PI", "EI", "NI", "EP"}), kRunSeconds);
    EXPECT_EQ(code, c.gone ? 0 : c.first_read == kMessages - 1 ? 4 : 6);
    EXPECT_TRUE(ListDir(node.Path("inbound")).empty());
    std::map<std::string, int> stored = SubjectCounts(node.AreaDir("TEST"));
    for (const auto& [subject, n] : SubjectCounts(node.Path("netmail"))) stored[subject] += n;
    for (int i = 0; i < kMessages; ++i) {
      const std::string subject = "msg " + std::to_string(i);
      EXPECT_EQ(stored[subject], i >= c.first_read ? 1 : 0) << subject;
    }
    const std::string log = ReadText(node.Path("Tovak.log"));
    EXPECT_EQ(log.find("The last run was stopped while tossing " + pkt +
                       " - resuming after its last stored message") != std::string::npos,
              c.said)
        << log;
    EXPECT_NE(log.find("brought up to date from its redo log (1 records, 0 changes replayed)"),
              std::string::npos);
    EXPECT_FALSE(Exists(node.Path("bbs/TK_Dups.Sig.rdo")));
    EXPECT_FALSE(Exists(node.Path("bbs/Tovak.CRF")));
  }
  StoreInit();
}

// An empty message file at the top of a message directory after a stopped
// run (the stop fell between its creation and its one write) is removed,
// with a line; one below a written message, or after a run that ended in
// order, is left alone.
TEST(TossRecoveryTest, EmptyMessagesLeftByAStoppedRunAreRemoved) {
  for (bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped run" : "orderly run");
    TestNode node;
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20 2:250/30"});
    const std::vector<uint8_t> written(200, 'x');
    WriteBytes(MsgPath(node.AreaDir("TEST"), 2), written);
    WriteBytes(MsgPath(node.AreaDir("TEST"), 3), {});
    WriteBytes(MsgPath(node.Path("dups"), 4), {});
    WriteBytes(MsgPath(node.Path("dups"), 5), written);
    if (stopped) {
      StoreInit();
      SignatureStore store;
      StoreCreate(store, node.Path("bbs/TK_Dups.Sig"), kStoreKeyLength, false);
      StoreStartRedoLog(store);
      StoreAdd(store, 1, "0123456789");
      StoreCommit(store);
      StoreInit();
    }
    ASSERT_EQ(WaitBounded(StartTovak(node.dir.path(), {"PI"}), kRunSeconds), 0);
    EXPECT_EQ(Exists(MsgPath(node.AreaDir("TEST"), 3)), !stopped);
    EXPECT_TRUE(Exists(MsgPath(node.AreaDir("TEST"), 2)));
    EXPECT_TRUE(Exists(MsgPath(node.Path("dups"), 4)));
    const std::string log = ReadText(node.Path("Tovak.log"));
    // Log lines name message files as N.MSG in the configured directory.
    EXPECT_EQ(log.find("TEST/3.MSG left by a stopped run removed") != std::string::npos, stopped) << log;
    EXPECT_EQ(log.find("4.MSG left by a stopped run removed"), std::string::npos);
  }
  StoreInit();
}

// Echomail of an area the areas file did not name went to the bad-message
// directory; once the area is added, the rescan (S) tosses it into the area
// and to the downlinks. Killed at any point of that rescan and run again:
// every message is stored and sent (only the one in flight twice, or taken
// for a duplicate), its signature is in the store, and the bad-message
// directory is empty.
TEST(TossRecoveryTest, KilledWhileTheBadMessagesAreTossedAgainLosesNothing) {
  constexpr int kMessages = 30;
  std::vector<PktMessage> messages;
  for (int i = 0; i < kMessages; ++i)
    messages.push_back(Echo("NEWAREA", "msg " + std::to_string(i), "250/20"));
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, messages);
  const std::vector<std::string> args = {"S", "EI", "EP"};
  auto prepare = [&](TestNode& node) {
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20"});
    WriteBytes(node.Path("inbound/bad.pkt"), packet);
    ASSERT_EQ(WaitBounded(StartTovak(node.root(), {"PI", "EI", "EP"}), kRunSeconds), 0);
    ASSERT_EQ(MsgNumbers(node.Path("bad")).size(), static_cast<size_t>(kMessages));
    node.WriteAreas({"TEST 2:250/20", "NEWAREA 2:250/20 2:250/30 2:250/40"});
  };
  TracedRun whole;
  {
    TestNode node;
    prepare(node);
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 5);
  }
  const std::vector<int64_t> points = SpreadPoints(1, whole.total(), 40);
  for (int64_t point : points) {
    const CountedOperation& op = whole.operations[static_cast<size_t>(point - 1)];
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()) +
                 " (" + op.kind + " " + op.path + ")");
    TestNode node;
    prepare(node);
    const KillTrial t = KillAndRerun(node.root(), args, point);
    ASSERT_EQ(t.killed, 128 + SIGKILL);
    ASSERT_TRUE(t.again == 0 || t.again == 5) << t.again;
    const Tally kept = Count(SubjectCounts(node.AreaDir("NEWAREA")), Subjects(kMessages));
    EXPECT_EQ(kept.lost, 0) << "lost:" << kept.Lost();
    EXPECT_LE(kept.doubled, 1) << kept.Doubled();
    EXPECT_TRUE(MsgNumbers(node.Path("bad")).empty());
    // The message in flight, stored but its bad copy not yet erased, is
    // taken for a duplicate when that copy is read again.
    EXPECT_LE(MsgNumbers(node.Path("dups")).size(), 1u);
    for (int16_t downlink : {int16_t{30}, int16_t{40}}) {
      SCOPED_TRACE(downlink);
      bool complete = false;
      const Tally sent = Count(CopyCounts(node, downlink, &complete), Subjects(kMessages));
      EXPECT_TRUE(complete);
      EXPECT_EQ(sent.lost, 0) << "never sent:" << sent.Lost();
      EXPECT_LE(sent.doubled, 1) << sent.Doubled();
    }
    const CheckedStore store = CheckStoreFile(node.Path("bbs/TK_Dups.Sig"));
    EXPECT_TRUE(store.ok) << store.error;
    EXPECT_EQ(store.entries.size(), static_cast<size_t>(kMessages))
        << "a stored message's signature is missing";
  }
  ReportKillPoints("TossRecoveryTest.KilledWhileTheBadMessagesAreTossedAgainLosesNothing", points.size(),
                   whole.total());
}

// A user break (SIGINT) while the toss stores its messages, at the creation
// of message files spread over the packet: the run ends with the recovery
// file and the user-abort line, and the next run resumes just after the
// last message tossed.
TEST(TossRecoveryTest, UserBreakLeavesRecoveryFileAndNextRunResumes) {
  constexpr int kMessages = 400;
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, ManyEchoes(kMessages));
  const std::vector<std::string> args = {"PI", "EI", "EP"};
  auto prepare = [&](TestNode& node) {
    node.WriteControl();
    node.WriteAreas({"TEST 2:250/20 2:250/30"});
    WriteBytes(node.Path("inbound/many.pkt"), packet);
  };
  TracedRun whole;
  {
    TestNode node;
    prepare(node);
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 5);
  }
  // The message files made, but the first few and the last.
  std::vector<int64_t> stores = whole.Where([](const CountedOperation& op) {
    return op.kind == "create" && Contains(op.path, "/areas/TEST/") && !Contains(op.path, "/1.");
  });
  ASSERT_EQ(stores.size(), static_cast<size_t>(kMessages));
  stores = std::vector<int64_t>(stores.begin() + 5, stores.end() - 1);
  const std::vector<int64_t> points = SpreadOver(stores, 4);
  for (int64_t point : points) {
    SCOPED_TRACE("break at operation " + std::to_string(point));
    TestNode node;
    prepare(node);
    ASSERT_EQ(RunTovakStoppedAt(node.root(), args, point, SIGINT), 255);
    const std::string crf = node.Path("bbs/Tovak.CRF");
    ASSERT_TRUE(Exists(crf));
    std::vector<uint8_t> record = ReadBytes(crf);
    ASSERT_EQ(record.size(), 262u);
    const int32_t offset = static_cast<int32_t>(record[256] | record[257] << 8 | record[258] << 16 |
                                                static_cast<uint32_t>(record[259]) << 24);
    EXPECT_GT(offset, 58);
    EXPECT_EQ(record[260], 1);
    const std::string name(reinterpret_cast<const char*>(record.data()) + 1, record[0]);
    EXPECT_TRUE(Contains(name, "many.pkt")) << name;
    EXPECT_TRUE(Contains(ReadText(node.Path("Tovak.log")), "--->> User Abort <<---"));
    const size_t stored_before = SubjectCounts(node.AreaDir("TEST")).size();
    // The exit handler wrote the high-water mark that follows the tossed mail.
    const std::vector<int> numbers = MsgNumbers(node.AreaDir("TEST"));
    EXPECT_EQ(ReadStored(MsgPath(node.AreaDir("TEST"), 1)).reply_to, numbers.back());

    EXPECT_EQ(WaitBounded(StartTovak(node.root(), args), kRunSeconds), 5);
    EXPECT_FALSE(Exists(crf));
    EXPECT_TRUE(Contains(ReadText(node.Path("Tovak.log")), " at offset " + std::to_string(offset)));
    std::map<std::string, int> stored = SubjectCounts(node.AreaDir("TEST"));
    EXPECT_EQ(stored.size(), static_cast<size_t>(kMessages));
    for (const auto& [subject, n] : stored) EXPECT_EQ(n, 1) << subject;
    EXPECT_LT(stored_before, static_cast<size_t>(kMessages));
    EXPECT_GE(stored_before, 5u);
    EXPECT_TRUE(SubjectCounts(node.Path("dups")).empty())
        << "resumed at the message after the last one tossed";
    bool complete = false;
    std::map<std::string, int> copies = CopyCounts(node, 30, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(copies.size(), static_cast<size_t>(kMessages));
  }
  ReportKillPoints("TossRecoveryTest.UserBreakLeavesRecoveryFileAndNextRunResumes", points.size(),
                   whole.total());
}

}  // namespace
}  // namespace tovak::test
