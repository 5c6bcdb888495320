// Netmail export and routing end to end on the tovak binary, on a node tree
// in a temporary directory: local netmail packed for nodes, points and other
// zones and marked sent or killed; transit netmail from an inbound packet
// routed with its Via line; a hostile attach subject; a file request; bad
// input (subjects without a zero byte or empty, a message cut short). Also
// a message file that vanishes while the export walks the directory, in
// this process.
#include "export/netmail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "formats/message.h"
#include "node/diskguard.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/test_hooks.h"
#include "tests/support/outbound_testing.h"
#include "tests/support/run_testing.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

using test::MsgNumbers;
using test::MsgPath;
using test::ReadStored;
using test::RunIn;

constexpr uint16_t kBit(int n) { return static_cast<uint16_t>(1u << n); }

// A stored message file: 190-byte header, the text and a zero byte. The
// DateWritten words say 10 Dec 2026 09:08:06.
struct Stored {
  std::string from = "Ann Writer", to = "Bob Reader", subject = "Hello";
  int16_t orig_net = 250, orig_node = 10, dest_net = 250, dest_node = 20;
  uint16_t attribute = kBit(8);
  std::string text = "Hello Bob\r";
  bool subject_without_zero = false;
};

std::vector<uint8_t> StoredBytes(const Stored& s) {
  test::StoredHeader h;
  h.from = test::CutTo(s.from, 35);
  h.to = test::CutTo(s.to, 35);
  h.subject = test::CutTo(s.subject, s.subject_without_zero ? 72 : 71);
  h.date = "01 Jan 80 00:00:00";
  h.dest_node = s.dest_node;
  h.orig_node = s.orig_node;
  h.orig_net = s.orig_net;
  h.dest_net = s.dest_net;
  h.written_date = static_cast<uint16_t>((46 << 9) | (12 << 5) | 10);  // 2026-12-10
  h.written_time = static_cast<uint16_t>((9 << 11) | (8 << 5) | 3);    // 09:08:06
  h.attribute = s.attribute;
  return test::StoredMessageBytes(h, s.text);
}

class NetmailExport : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.WriteControl("LOGLEVEL 6\r\n");
    node_.WriteAreas({"TEST 2:250/20"});
  }
  void Put(int n, const Stored& s) {
    test::WriteBytes(node_.Path("netmail/" + std::to_string(n) + ".msg"), StoredBytes(s));
  }
  test::RunResult Run(const std::vector<std::string>& args) {
    return RunIn(node_.dir.path(), TOVAK_BINARY, args);
  }
  std::string Log() const { return test::ReadText(node_.Path("Tovak.log")); }

  test::TestNode node_;
};

TEST_F(NetmailExport, LocalMailPackedMarkedSentOrKilled) {
  std::filesystem::create_directories(node_.Path("outbound.003"));
  Stored kill;
  kill.subject = "killed";
  kill.attribute = kBit(7) | kBit(8);
  Stored point = kill;
  point.subject = "to a point";
  point.attribute = kBit(8) | kBit(0);
  point.text = "\x01TOPT 5\rHi point\r";
  Stored zone = point;
  zone.subject = "to zone 3";
  zone.dest_net = 100;
  zone.dest_node = 1;
  zone.text = "\x01INTL 3:100/1 2:250/10\rHi zone 3\r";
  Stored foreign = kill;
  foreign.subject = "not local";
  foreign.attribute = 0;
  Stored sent = kill;
  sent.subject = "sent already";
  sent.attribute = kBit(8) | kBit(3);
  Put(2, kill);
  Put(3, point);
  Put(4, zone);
  Put(5, foreign);
  Put(6, sent);

  test::RunResult r = Run({"NE"});
  ASSERT_EQ(r.exit_code, 4) << r.output;

  // Packed: for 250/20 the killed one and the one for its point.
  std::vector<test::ReadMessage> to_node = node_.PackedFor(2, 250, 20);
  ASSERT_EQ(to_node.size(), 2u) << r.output;
  EXPECT_EQ(to_node[0].subject, "killed");
  EXPECT_EQ(to_node[0].date, "10 Dec 26  09:08:06");
  EXPECT_EQ(to_node[0].attribute, 0) << "kill-sent and local stay here";
  const std::string exported =
      "\r\n\x01"
      "Exported: TovakF 1.16@ 2:250/10.0 ";
  EXPECT_EQ(to_node[0].text.rfind("Hello Bob\r" + exported, 0), 0u) << to_node[0].text;
  EXPECT_EQ(to_node[1].subject, "to a point");
  EXPECT_EQ(to_node[1].text.rfind("\x01TOPT 5\rHi point\r" + exported, 0), 0u) << to_node[1].text;
  EXPECT_EQ(to_node[1].attribute, kBit(0));
  std::vector<test::ReadMessage> to_zone = node_.PackedFor(3, 100, 1);
  ASSERT_EQ(to_zone.size(), 1u);
  EXPECT_EQ(to_zone[0].text.rfind("\x01INTL 3:100/1 2:250/10\rHi zone 3\r" + exported, 0), 0u)
      << to_zone[0].text;

  // Killed is gone; the others are marked sent with their Exported line;
  // the one not written here is only written back.
  EXPECT_EQ(MsgNumbers(node_.Path("netmail")), (std::vector<int>{3, 4, 5, 6}));
  for (int n : {3, 4}) {
    test::StoredMessage m = ReadStored(MsgPath(node_.Path("netmail"), n));
    EXPECT_EQ(m.attribute, kBit(8) | kBit(0) | kBit(3)) << n;
    EXPECT_NE(m.text.find(exported), std::string::npos) << m.text;
  }
  EXPECT_EQ(ReadStored(MsgPath(node_.Path("netmail"), 5)).attribute, 0);
  EXPECT_EQ(ReadStored(MsgPath(node_.Path("netmail"), 5)).text, "Hello Bob\r");
  EXPECT_NE(Log().find(" - Exported"), std::string::npos);

  // A second run exports nothing again.
  r = Run({"NE"});
  EXPECT_EQ(r.exit_code, 4) << r.output;  // the one not written here counts
  EXPECT_EQ(node_.PackedFor(2, 250, 20).size(), 2u);
  EXPECT_EQ(node_.PackedFor(3, 100, 1).size(), 1u);
}

// Local mail to the system's own addresses (the main one, an aka in a zone
// without an outbound directory, an own point address under its full and its
// point-net form) is delivered here: it stays, marked received, and is not
// packed; mail for a point of an own address (packed for it alone, to go into
// its point directory) and for the node above the own point is packed for
// them.
TEST_F(NetmailExport, MailToAnOwnAddressIsDeliveredHere) {
  node_.WriteControl("LOGLEVEL 6\r\n", "2:250/10 1:100/5 2:251/7.900/3");
  struct Case {
    const char* subject;
    int16_t dest_net, dest_node;
    std::string text;
    bool here;
  };
  const Case kCases[] = {
      {"main", 250, 10, "Hi\r", true},
      {"aka", 100, 5, "\x01INTL 1:100/5 2:250/10\rHi\r", true},
      {"own point", 251, 7, "\x01TOPT 3\rHi\r", true},
      {"own point in its point net", 900, 3, "Hi\r", true},
      {"a point of ours", 250, 10, "\x01TOPT 5\rHi\r", false},
      {"the node above our point", 251, 7, "Hi\r", false},
  };
  int n = 1;
  for (const Case& c : kCases) {
    Stored s;
    s.subject = c.subject;
    s.dest_net = c.dest_net;
    s.dest_node = c.dest_node;
    s.text = c.text;
    s.attribute = kBit(8) | kBit(7);  // kill when sent: mail delivered here stays all the same
    Put(n++, s);
  }
  auto packed = [&] {
    std::multiset<std::string> subjects;
    // The node above our point takes its mail in the point net, as 900/0;
    // our point 250/10.5 has no point net.
    const int16_t kNodes[][4] = {{2, 250, 10, 0}, {2, 251, 7, 0}, {2, 900, 0, 0},
                                 {2, 900, 3, 0},  {1, 100, 5, 0}, {2, 250, 10, 5}};
    for (const auto& [zone, net, node, point] : kNodes) {
      for (const test::ReadMessage& m : node_.PackedFor(zone, net, node, nullptr, point))
        subjects.insert(m.subject);
    }
    return subjects;
  };

  test::RunResult r = Run({"NE"});
  ASSERT_EQ(r.exit_code, 4) << r.output;
  EXPECT_EQ(packed(), (std::multiset<std::string>{"a point of ours", "the node above our point"})) << Log();
  std::vector<std::vector<uint8_t>> files;
  n = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.subject);
    const std::string path = node_.Path("netmail/" + std::to_string(n++) + ".msg");
    ASSERT_EQ(test::Exists(path), c.here);
    if (!c.here) continue;
    const test::StoredMessage m = ReadStored(path);
    EXPECT_EQ(m.attribute, kBit(8) | kBit(7) | kBit(2));
    EXPECT_EQ(m.text.find("Exported:"), std::string::npos) << m.text;
    files.push_back(test::ReadBytes(path));
  }
  auto delivered = [&] {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find("- Delivered here"); at != std::string::npos;
         at = log.find("- Delivered", at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(delivered(), 4u) << Log();

  // Delivered once: the next run leaves them as they are.
  r = Run({"NE"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(packed().size(), 2u);
  EXPECT_EQ(delivered(), 4u);
  n = 1;
  size_t i = 0;
  for (const Case& c : kCases) {
    const std::string path = node_.Path("netmail/" + std::to_string(n++) + ".msg");
    if (!c.here) continue;
    EXPECT_EQ(test::ReadBytes(path), files[i++]) << c.subject;
  }
}

TEST_F(NetmailExport, FromAPointGetsFmpt) {
  node_.WriteControl("LOGLEVEL 6\r\n", "2:250/10.3");
  Stored s;
  s.attribute = kBit(8) | kBit(7);
  Put(1, s);
  test::RunResult r = Run({"NE"});
  ASSERT_EQ(r.exit_code, 4) << r.output;
  std::vector<test::ReadMessage> packed = node_.PackedFor(2, 250, 20);
  ASSERT_EQ(packed.size(), 1u) << r.output;
  EXPECT_EQ(packed[0].text.rfind("\x01"
                                 "FMPT 3\rHello Bob\r\r\n\x01"
                                 "Exported: TovakF 1.16@ 2:250/10.3 ",
                                 0),
            0u)
      << packed[0].text;
}

// A transit netmail from an inbound packet goes to its destination's
// outbound with its Via line; a hostile subject announces only names inside
// the inbound directory.
TEST_F(NetmailExport, TransitFromPacketRoutedWithViaAndSafeAttachNames) {
  test::PktMessage plain;
  plain.dest_node = 30;
  plain.subject = "passing through";
  plain.text = "Hello 30\r";
  test::PktMessage attach = plain;
  attach.attribute = kBit(4);
  attach.subject = "../../etc/passwd /etc/passwd C:\\CONFIG.SYS GOOD.ZIP";
  test::WriteBytes(node_.Path("inbound/00000001.pkt"), test::PacketBytes(test::PktHeader{}, {plain, attach}));
  test::WriteText(node_.Path("inbound/GOOD.ZIP"), "zip");

  test::RunResult r = Run({"PI", "NF", "NP"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<test::ReadMessage> packed = node_.PackedFor(2, 250, 30);
  ASSERT_EQ(packed.size(), 2u) << r.output;
  EXPECT_TRUE(test::Exists(node_.Path("outbound/00fa001e.out")));
  const std::string via = "\r\n\x01Via: TovakF 1.16 @2:250/10.0 ";
  EXPECT_EQ(packed[0].text.rfind("Hello 30\r" + via, 0), 0u) << packed[0].text;
  EXPECT_EQ(packed[1].text.rfind("Hello 30\r\r\nFile(s) are on hold at 2:250/10.0" + via, 0), 0u)
      << packed[1].text;
  EXPECT_EQ(packed[1].subject, "passwd passwd CONFIG.SYS GOOD.ZIP ");
  EXPECT_EQ(packed[1].attribute, 0);
  // Only the file in the inbound directory is announced, on hold.
  EXPECT_EQ(test::ReadText(node_.Path("outbound/00fa001e.hlo")), node_.Path("inbound/GOOD.ZIP") + "\r\n");
  EXPECT_EQ(test::ListDir(node_.Path("outbound")),
            (std::vector<std::string>{"00fa001e.hlo", "00fa001e.out"}));
  for (const char* name : {"passwd", "CONFIG.SYS"}) {
    EXPECT_NE(
        Log().find("Attached file not announced (outside the net-file directory): " + std::string(name)),
        std::string::npos)
        << name;
  }
  EXPECT_TRUE(MsgNumbers(node_.Path("netmail")).empty());
}

TEST_F(NetmailExport, FileRequestWrittenAsReqFile) {
  Stored req;
  req.subject = "FILES  NODELIST.Z26";
  req.attribute = kBit(8) | kBit(11) | kBit(7);
  req.text = "Please send\r";
  Put(1, req);
  test::RunResult r = Run({"NF", "NP"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(test::ReadText(node_.Path("outbound/00fa0014.req")), "FILES\r\nNODELIST.Z26\r\n");
  std::vector<test::ReadMessage> packed = node_.PackedFor(2, 250, 20);
  ASSERT_EQ(packed.size(), 1u) << r.output;
  EXPECT_EQ(packed[0].attribute, 0) << "request bit taken off the packed copy";
  EXPECT_TRUE(MsgNumbers(node_.Path("netmail")).empty()) << "kill when sent";
  EXPECT_FALSE(test::Exists(node_.Path("outbound/00fa0014.bsy")));
}

// Subjects with no zero byte or nothing in them, a message cut inside its
// header and one cut inside its text: each is reported or exported, none is
// lost.
TEST_F(NetmailExport, BadInput) {
  Stored full;
  full.subject = std::string(72, 'F');
  full.subject_without_zero = true;
  full.attribute = kBit(8) | kBit(4);
  Stored empty = full;
  empty.subject = "";
  empty.subject_without_zero = false;
  Put(1, full);
  Put(2, empty);
  std::vector<uint8_t> cut = StoredBytes(full);
  cut.resize(100);
  test::WriteBytes(node_.Path("netmail/3.msg"), cut);
  std::vector<uint8_t> no_end = StoredBytes(Stored{});
  no_end.resize(no_end.size() - 4);  // "Hello B", no zero
  test::WriteBytes(node_.Path("netmail/4.msg"), no_end);

  test::RunResult r = Run({"NE", "NP"});
  ASSERT_EQ(r.exit_code, 4) << r.output;
  std::vector<test::ReadMessage> packed = node_.PackedFor(2, 250, 20);
  ASSERT_EQ(packed.size(), 3u) << r.output;
  std::multiset<std::string> subjects;
  for (const test::ReadMessage& m : packed) subjects.insert(m.subject);
  EXPECT_EQ(subjects, (std::multiset<std::string>{std::string(71, 'F'), "", "Hello"}));
  for (const test::ReadMessage& m : packed) {
    if (m.subject != "Hello") continue;
    EXPECT_EQ(m.text.rfind("Hello B\r\n\x01"
                           "Exported:",
                           0),
              0u)
        << m.text;
  }
  // The 72-byte name is announced from the inbound directory; the empty
  // subject announces nothing.
  EXPECT_EQ(test::ReadText(node_.Path("outbound/00fa0014.flo")),
            node_.Path("inbound/") + std::string(72, 'F') + "\r\n");
  // The cut message is reported and left as it was.
  EXPECT_EQ(test::ReadBytes(node_.Path("netmail/3.msg")), cut);
  EXPECT_NE(Log().find("3.msg is shorter than a message header (100 bytes) - left alone"), std::string::npos)
      << Log();
  for (int n : {1, 2, 4})
    EXPECT_NE(ReadStored(MsgPath(node_.Path("netmail"), n)).attribute & kBit(3), 0) << n;
}

// The same, in this process: the export walks the files it listed, and one
// of them is deleted by the guard's send when the work packet is full.
const char* g_victim = nullptr;
void SendAllAndDeleteVictim() {
  SendAll();
  if (g_victim != nullptr) std::filesystem::remove(g_victim);
}
bool SendWorkPacketAndDeleteVictim(std::string_view path) {
  const bool sent = SendWorkPacket(path);
  if (g_victim != nullptr) std::filesystem::remove(g_victim);
  return sent;
}

TEST(NetmailExportInProcess, FileVanishingDuringTheScan) {
  test::OutboundFixture fx;
  g_node.settings.Ommm = true;
  g_node.settings.MaxPkt = 0;  // every append finds the packet full and sends
  const std::string victim = fx.netmail + "/3.msg";
  g_victim = victim.c_str();
  g_make_room_hook = SendAllAndDeleteVictim;
  g_send_packet_hook = SendWorkPacketAndDeleteVictim;
  for (int n = 1; n <= 4; ++n) {
    Stored s;
    s.subject = "m" + std::to_string(n);
    s.orig_net = 104;
    s.orig_node = 50;
    s.dest_net = 104;
    s.dest_node = 52;
    s.attribute = kBit(8);
    test::WriteBytes(fx.netmail + "/" + std::to_string(n) + ".msg", StoredBytes(s));
  }
  ExportNetMail();
  g_victim = nullptr;
  EXPECT_TRUE(fx.Logged("3.msg disappeared")) << fx.console;
  // m1, m2 and m4 are packed, once each.
  std::multiset<std::string> subjects;
  for (const char* name : {"00680034.out"}) {
    for (const test::ReadMessage& m : test::ParsePacket(test::ReadBytes(fx.out + "/" + name)))
      subjects.insert(m.subject);
  }
  for (const std::string& name : test::ListDir(fx.arc)) {
    for (const test::ReadMessage& m : test::ParsePacket(test::ReadBytes(fx.arc + "/" + name)))
      subjects.insert(m.subject);
  }
  EXPECT_EQ(subjects, (std::multiset<std::string>{"m1", "m2", "m4"})) << fx.console;
  ResetMessage(g_formats.message);
}

// ---- The outbound directory of another zone ---------------------------------

// Netmail from 2:250/10 for 3:100/1, whose outbound directory
// spool/outbound.003 is not there, in runs in this process (where the
// platform's faults reach). The archiver appends each packet to its archive.
// The outbound directory spool/outbound has a mode that a directory made
// without care would not get (group write, set-group-id).
class ZoneOutboundDirectory : public runtest::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    const std::string archiver = test::WriteScript(node_.Path("arc.sh"), "cat \"$2\" >> \"$1\"\n");
    node_.Mkdir("spool/outbound");
    node_.WriteControl("LOGLEVEL 6\r\nARCCOMMAND " + archiver + " %A %F\r\nOUTBOUNDPATH " +
                       node_.Path("spool/outbound") + "\r\n");
    node_.WriteAreas({"TEST 2:250/20"});
    ASSERT_EQ(chmod(node_.Path("spool/outbound").c_str(), 02770), 0);
    test::WriteText(node_.Path("inbound/FILE.ZIP"), "zip");
  }
  void Put(int n, const std::string& subject, uint16_t attribute) {
    Stored s;
    s.subject = subject;
    s.dest_net = 100;
    s.dest_node = 1;
    s.attribute = attribute;
    s.text = "\x01INTL 3:100/1 2:250/10\rHi zone 3\r";
    test::WriteBytes(node_.Path("netmail/" + std::to_string(n) + ".msg"), StoredBytes(s));
  }
  bool Sent(int n) { return (ReadStored(MsgPath(node_.Path("netmail"), n)).attribute & kBit(3)) != 0; }
  std::string Zone3() const { return node_.Path("spool/outbound.003"); }
  std::string Log() const { return test::ReadText(node_.Path("Tovak.log")); }
  // Every archive in outbound.003 as one text (flow files left out).
  std::string Archived() const {
    std::string all;
    for (const std::string& name : test::ListDir(Zone3())) {
      if (!name.ends_with(".flo")) all += test::ReadText(Zone3() + "/" + name);
    }
    return all;
  }
};

TEST_F(ZoneOutboundDirectory, IsMadeWhenMailIsSentThereAndNotBefore) {
  Put(1, "to zone 3", kBit(8));
  // The export packs into a work packet in the archive directory: nothing
  // goes to the zone's outbound directory yet, and nothing waits.
  node_.Run({"NE"});
  std::vector<test::ReadMessage> packed = node_.PackedFor(3, 100, 1);
  ASSERT_EQ(packed.size(), 1u) << Log();
  EXPECT_EQ(packed[0].subject, "to zone 3");
  EXPECT_TRUE(Sent(1));
  EXPECT_FALSE(test::Exists(Zone3()));
  EXPECT_EQ(Log().find("outbound directory"), std::string::npos) << Log();

  // The run that packs makes outbound.003 like the outbound directory and
  // archives and announces the mail there.
  node_.Run({"NP", "PA"});
  struct stat made {};
  ASSERT_EQ(stat(Zone3().c_str(), &made), 0) << Log();
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 02770u);
  EXPECT_NE(Log().find("Created outbound directory " + Zone3() + "\r\n"), std::string::npos) << Log();
  std::vector<std::string> names = test::ListDir(Zone3());
  ASSERT_EQ(names.size(), 2u);
  const std::string archive = names[0] == "00640001.flo" ? names[1] : names[0];
  EXPECT_EQ(test::ReadText(Zone3() + "/00640001.flo"), "#" + Zone3() + "/" + archive + "\r\n");
  packed = test::ParsePacket(test::ReadBytes(Zone3() + "/" + archive));
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0].subject, "to zone 3");
  EXPECT_TRUE(node_.PackedFor(3, 100, 1).empty());
}

TEST_F(ZoneOutboundDirectory, ThatCannotBeMadeKeepsTheMailWaiting) {
  Put(1, "to zone 3", kBit(8));
  Put(2, "FILE.ZIP", kBit(8) | kBit(4));  // its file is announced in a flow file of outbound.003
  // The outbound's parent takes no new directory.
  platform::g_test_hooks.faults.create_fails_in = node_.Path("spool");
  node_.Run({"NE", "NP", "PA"});
  EXPECT_FALSE(test::Exists(Zone3()));
  const std::string refused = "*" + std::string(runtest::kStamp) + "Unable to create outbound directory " +
                              Zone3() + " - DOS error 5\r\n";
  EXPECT_NE(Log().find(refused), std::string::npos) << Log();
  EXPECT_NE(Log().find("No outbound directory " + Zone3() + "/ - net mail for 3:100/1.0 waits"),
            std::string::npos)
      << Log();
  // The packed message waits in its work packet, the one with a file to
  // announce unsent in its file.
  std::vector<test::ReadMessage> packed = node_.PackedFor(3, 100, 1);
  ASSERT_EQ(packed.size(), 1u) << Log();
  EXPECT_EQ(packed[0].subject, "to zone 3");
  EXPECT_TRUE(Sent(1));
  EXPECT_FALSE(Sent(2));
  EXPECT_TRUE(test::ListDir(node_.Path("bad")).empty());

  // Once the directory can be made, both go out.
  platform::g_test_hooks.faults.create_fails_in.clear();
  node_.Run({"NE", "NP", "PA"});
  EXPECT_TRUE(Sent(2));
  const std::string archived = Archived();
  EXPECT_NE(archived.find("to zone 3"), std::string::npos) << Log();
  EXPECT_NE(archived.find("FILE.ZIP"), std::string::npos) << Log();
  EXPECT_NE(test::ReadText(Zone3() + "/00640001.flo").find(node_.Path("inbound/FILE.ZIP") + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(node_.PackedFor(3, 100, 1).empty());
}

}  // namespace
}  // namespace tovak
