// Whole runs for the points of a node that have no point net: their mail
// waits in the point directory of the node (00fa000a.pnt in the outbound,
// its files named 0000 and the point in hex), where the mailer gives it to
// the point when it calls, in packets with a type 2+ header. Echomail for a
// point downlink, netmail and a file attach for a point, a busy point, a
// point's work packet past MAXPKT, a run killed while the point's mail goes
// out, and the point's own side: a tovak, crashmail and binkd as the point.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/kill_points.h"
#include "tests/support/peers.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

// The node 2:250/10 (00fa000a) and its point 5.
constexpr const char* kPointDir = "outbound/00fa000a.pnt/";
constexpr const char* kPointWork = "work/Z_07Q00A.0020005";

PktMessage Echo(const std::string& subject) {
  PktMessage m;
  m.subject = subject;
  m.text = EchoText("TEST", "Body of " + subject, "250/20", "250/20");
  return m;
}

// A netmail from 2:250/20 to our point 2:250/10.5.
PktMessage NetmailToPoint(const std::string& subject, uint16_t attribute = 0) {
  PktMessage m;
  m.to = "Point";
  m.subject = subject;
  m.attribute = attribute;
  m.text = "\x01TOPT 5\r\x01MSGID: 2:250/20 5678abcd\rHello point\r";
  return m;
}

// The node with the echo area TEST fed by 2:250/20 to the point .5 and to
// 2:250/30 ( ".5" first: it takes the main address's net and node).
void Prepare(TestNode& node, const std::string& control = "") {
  node.WriteControl("LOGLEVEL 6\r\n" + control);
  node.WriteAreas({"TEST .5 2:250/20 2:250/30"});
}

RunResult Toss(TestNode& node, const std::vector<PktMessage>& messages,
               const std::vector<std::string>& args) {
  WriteBytes(node.Path("inbound/0000001e.pkt"), PacketBytes(PktHeader{}, messages));
  return RunIn(node.root(), TOVAK_BINARY, args);
}

uint16_t Word(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

std::map<std::string, int> PointCopies(const TestNode& node, bool* complete) {
  std::map<std::string, int> counts;
  for (const ReadMessage& m : node.PackedFor(2, 250, 10, complete, 5)) ++counts[m.subject];
  return counts;
}

TEST(PointDirectory, EchomailForAPointDownlinkGoesIntoItsDirectory) {
  TestNode node;
  Prepare(node);
  const RunResult r = Toss(node, {Echo("first"), Echo("second")}, {"PI", "EI", "EP"});
  ASSERT_EQ(r.exit_code, 5) << r.output;
  // The point's outbound packet, in the point directory, and the other
  // downlink's as always; no busy flag is left.
  EXPECT_EQ(ListDir(node.Path(kPointDir)), (std::vector<std::string>{"00000005.out"}));
  EXPECT_EQ(ListDir(node.Path("outbound")), (std::vector<std::string>{"00fa000a.pnt", "00fa001e.out"}));
  const std::vector<uint8_t> packet = ReadBytes(node.Path(std::string(kPointDir) + "00000005.out"));
  ASSERT_GT(packet.size(), 58u);
  // Type 2+: the capability word and its copy, the zones and the point.
  EXPECT_EQ(Word(packet, 0x2C), 0x0001);
  EXPECT_EQ(Word(packet, 0x28), 0x0100);
  EXPECT_EQ(Word(packet, 0x2E), 2);
  EXPECT_EQ(Word(packet, 0x30), 2);
  EXPECT_EQ(Word(packet, 0x32), 0);
  EXPECT_EQ(Word(packet, 0x34), 5);
  EXPECT_EQ(Word(packet, 0x02), 10);
  EXPECT_EQ(Word(packet, 0x16), 250);
  bool complete = false;
  const std::vector<ReadMessage> got = node.PackedFor(2, 250, 10, &complete, 5);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(complete);
  // SEEN-BY as for any downlink, without the point; PATH gains this node.
  EXPECT_TRUE(Contains(got[0].text, "SEEN-BY: 250/10 20 30\r")) << got[0].text;
  EXPECT_TRUE(Contains(got[0].text, "\x01PATH: 250/20 10\r")) << got[0].text;
  EXPECT_EQ(got[0].dest_net, 250);
  EXPECT_EQ(got[0].dest_node, 10);
  // The node's own packet keeps the plain header.
  const std::vector<uint8_t> to30 = ReadBytes(node.Path("outbound/00fa001e.out"));
  EXPECT_EQ(Word(to30, 0x2C), 0);
  EXPECT_EQ(node.PackedFor(2, 250, 30).size(), 2u);
}

// With TYPE2PLUS the node's packets get the type 2+ header too.
TEST(PointDirectory, Type2PlusGivesEveryPacketTheTypePlusHeader) {
  TestNode node;
  Prepare(node, "TYPE2PLUS\r\n");
  const RunResult r = Toss(node, {Echo("first")}, {"PI", "EI", "EP"});
  ASSERT_EQ(r.exit_code, 5) << r.output;
  const std::vector<uint8_t> to30 = ReadBytes(node.Path("outbound/00fa001e.out"));
  EXPECT_EQ(Word(to30, 0x2C), 0x0001);
  EXPECT_EQ(Word(to30, 0x28), 0x0100);
  EXPECT_EQ(Word(to30, 0x30), 2);
  EXPECT_EQ(Word(to30, 0x34), 0);
}

// Netmail and a file attach from 2:250/20 for the point, passed on (NF):
// the netmail in the point's packet, the attached file (in the net-file
// directory, where the mailer received it) in the point's flow file.
TEST(PointDirectory, NetmailAndAFileAttachForThePoint) {
  TestNode node;
  Prepare(node);
  node.Write("inbound/report.zip", "zip bytes");
  constexpr uint16_t kFileAttached = 1 << 4;
  PktMessage attach = NetmailToPoint("report.zip", kFileAttached);
  const RunResult r = Toss(node, {NetmailToPoint("hello point"), attach}, {"PI", "NI", "NP", "NF"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  bool complete = false;
  std::map<std::string, int> subjects = PointCopies(node, &complete);
  // The subject keeps the file's bare name (followed by a blank).
  EXPECT_EQ(subjects, (std::map<std::string, int>{{"hello point", 1}, {"report.zip ", 1}}));
  EXPECT_TRUE(complete);
  EXPECT_TRUE(node.PackedFor(2, 250, 10).empty()) << "nothing for the node itself";
  // In transit the file is held for the point.
  const std::string flow = ReadText(node.Path(std::string(kPointDir) + "00000005.hlo"));
  EXPECT_TRUE(Contains(flow, node.Path("inbound/report.zip"))) << flow;
  EXPECT_FALSE(Exists(node.Path(std::string(kPointDir) + "00000005.bsy")));
}

// The mailer is talking to the point: its mail waits in its work packet,
// and the next run, once the point is free, sends it.
TEST(PointDirectory, ABusyPointKeepsItsMailForALaterRun) {
  TestNode node;
  Prepare(node);
  node.Mkdir(kPointDir);
  node.Write(std::string(kPointDir) + "00000005.bsy", "binkd\n");
  RunResult r = Toss(node, {Echo("first")}, {"PI", "EI", "EP"});
  ASSERT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(Exists(node.Path(kPointWork)));
  EXPECT_FALSE(Exists(node.Path(std::string(kPointDir) + "00000005.out")));
  EXPECT_TRUE(Contains(ReadText(node.Path("Tovak.log")), "Mailer busy with 2:250/10.5 - mail waits"));
  EXPECT_TRUE(Exists(node.Path("outbound/00fa001e.out"))) << "the node's mail went out";
  fs::remove(node.Path(std::string(kPointDir) + "00000005.bsy"));
  r = RunIn(node.root(), TOVAK_BINARY, {"PI", "EI", "EP"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(Exists(node.Path(kPointWork)));
  EXPECT_EQ(ListDir(node.Path(kPointDir)), (std::vector<std::string>{"00000005.out"}));
  bool complete = false;
  EXPECT_EQ(PointCopies(node, &complete), (std::map<std::string, int>{{"first", 1}}));
}

// MAXPKT 1: the point's work packet goes out into its directory each time
// it passes a kilobyte, in the middle of the toss, and nothing is lost or
// doubled.
TEST(PointDirectory, APointsWorkPacketPastMaxpktGoesOut) {
  constexpr int kMessages = 60;
  TestNode node;
  Prepare(node, "MAXPKT 1\r\n");
  std::vector<PktMessage> messages;
  for (const std::string& subject : Subjects(kMessages)) messages.push_back(Echo(subject));
  const RunResult r = Toss(node, messages, {"PI", "EI", "EP"});
  ASSERT_EQ(r.exit_code, 5) << r.output;
  const std::string log = ReadText(node.Path("Tovak.log"));
  // Sent more than once: at the size limit during the toss, and at the end.
  size_t moves = 0;
  for (size_t at = log.find(" to     " + node.Path(std::string(kPointDir) + "00000005.out"));
       at != std::string::npos; at = log.find(" to     " + node.Path(std::string(kPointDir)), at + 1))
    ++moves;
  EXPECT_GT(moves, 1u) << log;
  bool complete = false;
  const Tally copies = Count(PointCopies(node, &complete), Subjects(kMessages));
  EXPECT_TRUE(complete);
  EXPECT_EQ(copies.lost, 0) << copies.Lost();
  EXPECT_EQ(copies.doubled, 0) << copies.Doubled();
}

// Killed at every counted operation on the point's files (its work packet,
// its directory, busy flag and outbound packet), then run again: every
// echo message reaches the point once, the one in flight at most twice,
// and no flag of the killed run keeps the mailer away.
TEST(PointDirectory, AKillDuringThePointsSendAndTheRerunLoseNothing) {
  constexpr int kMessages = 30;
  std::vector<PktMessage> messages;
  for (const std::string& subject : Subjects(kMessages)) messages.push_back(Echo(subject));
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, messages);
  const std::vector<std::string> args = {"PI", "EI", "EP"};
  auto prepare = [&](TestNode& node) {
    Prepare(node, "MAXPKT 2\r\n");
    WriteBytes(node.Path("inbound/many.pkt"), packet);
  };
  TracedRun whole;
  {
    TestNode node;
    prepare(node);
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 5);
  }
  const std::vector<int64_t> on_point = whole.Where([](const CountedOperation& op) {
    return Contains(op.path, ".pnt") || Contains(op.path, "Z_07Q00A.0020005");
  });
  ASSERT_FALSE(on_point.empty());
  const std::vector<int64_t> points = SpreadOver(on_point, 16);
  for (int64_t point : points) {
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()));
    TestNode node;
    prepare(node);
    const KillTrial t = KillAndRerun(node.root(), args, point);
    ASSERT_EQ(t.killed, 128 + SIGKILL);
    ASSERT_TRUE(t.again == 0 || t.again == 5) << t.again;
    bool complete = false;
    const Tally copies = Count(PointCopies(node, &complete), Subjects(kMessages));
    EXPECT_TRUE(complete) << "a point's packet holds a broken message";
    EXPECT_EQ(copies.lost, 0) << copies.Lost();
    EXPECT_LE(copies.doubled, 1) << copies.Doubled();
    EXPECT_FALSE(Exists(node.Path(kPointWork))) << "the rerun sent the point's mail";
    for (const std::string& name : ListDir(node.Path(kPointDir)))
      EXPECT_FALSE(Contains(name, ".bsy")) << name;
  }
  ReportKillPoints("PointDirectory.AKillDuringThePointsSendAndTheRerunLoseNothing", points.size(),
                   whole.total());
}

// The other side: a tovak whose main address is the point 2:250/10.5 tosses
// what its boss left in the point directory (an echo and a netmail), and
// sends its own netmail to the boss in a type 2+ packet (net -1, the real
// net in the auxiliary word), which the boss takes as mail for itself.
TEST(BeingAPoint, ThePointTossesItsBossesPacketAndItsNetmailReachesTheBoss) {
  TestNode boss;
  Prepare(boss);
  RunResult r =
      Toss(boss, {Echo("echo for the point"), NetmailToPoint("hello point")}, {"PI", "EI", "EP", "NP", "NF"});
  ASSERT_EQ(r.exit_code, 5) << r.output;
  const std::string from_boss = boss.Path(std::string(kPointDir) + "00000005.out");
  ASSERT_TRUE(Exists(from_boss));

  TestNode point;
  point.WriteControl("LOGLEVEL 6\r\n", "2:250/10.5");
  point.WriteAreas({"TEST 2:250/10"});
  WriteBytes(point.Path("inbound/00000005.pkt"), ReadBytes(from_boss));
  r = RunIn(point.root(), TOVAK_BINARY, {"PI", "EI", "NI", "EP"});
  ASSERT_EQ(r.exit_code, 6) << r.output << ReadText(point.Path("Tovak.log"));
  EXPECT_EQ(SubjectCounts(point.AreaDir("TEST")), (std::map<std::string, int>{{"echo for the point", 1}}));
  EXPECT_EQ(SubjectCounts(point.Path("netmail")), (std::map<std::string, int>{{"hello point", 1}}));
  EXPECT_TRUE(ListDir(point.Path("bad")).empty());
  EXPECT_TRUE(ListDir(point.Path("outbound")).empty()) << "the echo goes back to nobody";

  // The point's netmail to its boss.
  StoredHeader h;
  h.from = "Point";
  h.to = "Boss";
  h.subject = "from the point";
  h.date = "10 Dec 26  09:08:06";
  h.orig_net = h.dest_net = 250;
  h.orig_node = h.dest_node = 10;
  h.attribute = 1 << 8;  // local
  WriteBytes(point.Path("netmail/2.msg"), StoredMessageBytes(h,
                                                             "\x01"
                                                             "FMPT 5\rHello boss\r"));
  r = RunIn(point.root(), TOVAK_BINARY, {"NE", "NP"});
  ASSERT_EQ(r.exit_code, 4) << r.output;  // netmail exported
  const std::string to_boss = point.Path("outbound/00fa000a.out");
  ASSERT_TRUE(Exists(to_boss)) << ReadText(point.Path("Tovak.log"));
  const std::vector<uint8_t> packet = ReadBytes(to_boss);
  EXPECT_EQ(Word(packet, 0x00), 10);      // the boss's node
  EXPECT_EQ(Word(packet, 0x14), 0xFFFF);  // a point's net
  EXPECT_EQ(Word(packet, 0x26), 250);     // its real net
  EXPECT_EQ(Word(packet, 0x2C), 0x0001);
  EXPECT_EQ(Word(packet, 0x28), 0x0100);
  EXPECT_EQ(Word(packet, 0x32), 5);
  EXPECT_EQ(Word(packet, 0x34), 0);

  WriteBytes(boss.Path("inbound/00000005.pkt"), packet);
  r = RunIn(boss.root(), TOVAK_BINARY, {"PI", "NI"});
  ASSERT_EQ(r.exit_code, 4) << r.output << ReadText(boss.Path("Tovak.log"));
  std::string text;
  for (int n : MsgNumbers(boss.Path("netmail"))) {
    const StoredMessage m = ReadStored(MsgPath(boss.Path("netmail"), n));
    if (m.subject == "from the point") text = m.text;
  }
  EXPECT_TRUE(Contains(text,
                       "\x01"
                       "FMPT 5\r"))
      << text;
  EXPECT_TRUE(Contains(text, "Hello boss")) << text;
}

// crashmail, set up as the point 2:250/10.5 of 2:250/10, tosses the packet
// its boss's tovak left in the point directory (type 2+ header, an echo and
// a netmail) without complaint: the echo in its area, the netmail in its
// netmail directory, nothing bad.
TEST(BeingAPoint, CrashmailAsThePointTossesTheBossesPacket) {
  if (!Installed("/usr/bin/crashmail"))
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  TestNode boss;
  Prepare(boss);
  const RunResult r =
      Toss(boss, {Echo("echo for the point"), NetmailToPoint("hello point")}, {"PI", "EI", "EP", "NP", "NF"});
  ASSERT_EQ(r.exit_code, 5) << r.output;
  TempDir cm;
  const std::string b = cm.path();
  for (const char* d : {"in", "out", "tmp", "pkt", "net", "bad", "test"}) fs::create_directories(b + "/" + d);
  WriteText(b + "/crashmail.prefs",
            "SYSOP \"Point\"\nLOGFILE \"" + b + "/crashmail.log\"\nLOGLEVEL 6\nDUPEFILE \"" + b +
                "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + b + "/in\"\nOUTBOUND \"" + b +
                "/out\"\nTEMPDIR \"" + b + "/tmp\"\nCREATEPKTDIR \"" + b + "/tmp\"\nPACKETDIR \"" + b +
                "/pkt\"\nSTATSFILE \"" + b + "/stats\"\nAKA 2:250/10.5\nDOMAIN \"FidoNet\"\n" +
                "NODE 2:250/10.0 \"\" \"\"\nNETMAIL \"NETMAIL\" 2:250/10.5 MSG \"" + b +
                "/net\"\nAREA \"BAD\" 2:250/10.5 MSG \"" + b + "/bad\"\nAREA \"TEST\" 2:250/10.5 MSG \"" + b +
                "/test\"\nEXPORT 2:250/10.0\n");
  fs::copy_file(boss.Path(std::string(kPointDir) + "00000005.out"), b + "/in/00000005.pkt");
  const int code =
      RunBounded(b, {"/usr/bin/crashmail", "SETTINGS", b + "/crashmail.prefs", "TOSS"}, b + "/out.txt", 60);
  const std::string report = ReadText(b + "/out.txt") + ReadText(b + "/crashmail.log");
  EXPECT_EQ(code, 0) << report;
  std::map<std::string, int> echoes;
  for (const auto& [subject, n] : SubjectCounts(b + "/test")) echoes[subject] = n;
  EXPECT_EQ(echoes, (std::map<std::string, int>{{"echo for the point", 1}})) << report;
  EXPECT_EQ(SubjectCounts(b + "/net"), (std::map<std::string, int>{{"hello point", 1}})) << report;
  EXPECT_TRUE(MsgNumbers(b + "/bad").empty()) << report;
  EXPECT_TRUE(ListDir(b + "/in").empty()) << report;
}

// With real mailers: the node 2:9999/10 and its point 2:9999/10.1, each
// with its own tovak and binkd on 127.0.0.1. The boss's tovak leaves an
// echo and a netmail for the point in its point directory; the point's
// binkd polls the boss, fetches them and hands over the point's netmail;
// the point's tovak tosses what came, and the boss's stores the netmail.
TEST(BeingAPoint, ThePointsBinkdPollsItsBossAndBothTossWhatCame) {
  if (!Installed(kBinkdProgram)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TestNode boss;
  boss.WriteControl("LOGLEVEL 6\r\n", "2:9999/10");
  boss.WriteAreas({"TEST 2:9999/10.1 2:9999/20"});
  PktHeader from20;
  from20.orig_net = from20.dest_net = 9999;
  PktMessage echo;
  echo.orig_net = echo.dest_net = 9999;
  echo.subject = "echo for the point";
  echo.text = EchoText("TEST", "Body", "9999/20", "9999/20", "2:9999/20");
  PktMessage netmail = echo;
  netmail.subject = "hello point";
  netmail.to = "Point";
  netmail.text = "\x01TOPT 1\rHello point\r";
  WriteBytes(boss.Path("inbound/00000014.pkt"), PacketBytes(from20, {echo, netmail}));
  RunResult r = RunIn(boss.root(), TOVAK_BINARY, {"PI", "EI", "EP", "NP", "NF"});
  ASSERT_EQ(r.exit_code, 5) << r.output;
  ASSERT_EQ(ListDir(boss.Path("outbound/270f000a.pnt")), (std::vector<std::string>{"00000001.out"}));

  TestNode point;
  point.WriteControl("LOGLEVEL 6\r\n", "2:9999/10.1");
  point.WriteAreas({"TEST 2:9999/10"});
  StoredHeader h;
  h.from = "Point";
  h.to = "Boss";
  h.subject = "from the point";
  h.date = "10 Dec 26  09:08:06";
  h.orig_net = h.dest_net = 9999;
  h.orig_node = h.dest_node = 10;
  h.attribute = 1 << 8;  // local
  WriteBytes(point.Path("netmail/2.msg"), StoredMessageBytes(h,
                                                             "\x01"
                                                             "FMPT 1\rHello boss\r"));
  r = RunIn(point.root(), TOVAK_BINARY, {"NE", "NP"});
  ASSERT_EQ(r.exit_code, 4) << r.output;  // netmail exported
  ASSERT_EQ(ListDir(point.Path("outbound")), (std::vector<std::string>{"270f000a.out"}));

  for (TestNode* node : {&boss, &point}) node->Mkdir("binkd-tmp");
  BinkdServer server(boss.root(), [&](int port) {
    return BinkdConfig(
        boss.Path("outbound"), "2:9999/10", boss.Path("inbound"), boss.Path("binkd-tmp"),
        boss.Path("binkd.log"),
        "iport " + std::to_string(port) + "\nbindaddr 127.0.0.1\nnode 2:9999/10.1@fidonet - -\n");
  });
  ASSERT_TRUE(server.Start()) << "binkd server did not listen: " << server.why();
  WriteText(point.Path("binkd.cfg"), BinkdConfig(point.Path("outbound"), "2:9999/10.1", point.Path("inbound"),
                                                 point.Path("binkd-tmp"), point.Path("binkd.log"),
                                                 "try 1\nhold 0\nnode 2:9999/10@fidonet 127.0.0.1:" +
                                                     std::to_string(server.port()) + " -\n"));
  const int client =
      RunBounded(point.root(), {kBinkdProgram, "-p", "-P", "2:9999/10@fidonet", point.Path("binkd.cfg")},
                 point.Path("binkd.out"), 60);
  ASSERT_EQ(client, 0) << ReadText(point.Path("binkd.out")) << ReadText(point.Path("binkd.log"));
  ASSERT_TRUE(WaitFor([&] { return CountInFile(boss.Path("binkd.log"), "done (") >= 1; }, 30))
      << ReadText(boss.Path("binkd.log"));
  server.Stop();
  // The point directory was emptied by the session, the point's packet sent.
  EXPECT_TRUE(ListDir(boss.Path("outbound/270f000a.pnt")).empty()) << ReadText(boss.Path("binkd.log"));
  EXPECT_FALSE(Exists(point.Path("outbound/270f000a.out")));

  r = RunIn(point.root(), TOVAK_BINARY, {"PI", "EI", "NI"});
  ASSERT_EQ(r.exit_code, 6) << r.output << ReadText(point.Path("Tovak.log"));
  EXPECT_EQ(SubjectCounts(point.AreaDir("TEST")), (std::map<std::string, int>{{"echo for the point", 1}}));
  std::map<std::string, int> net = SubjectCounts(point.Path("netmail"));
  EXPECT_EQ(net["hello point"], 1);
  EXPECT_TRUE(ListDir(point.Path("bad")).empty());

  r = RunIn(boss.root(), TOVAK_BINARY, {"PI", "NI"});
  ASSERT_EQ(r.exit_code, 4) << r.output << ReadText(boss.Path("Tovak.log"));
  EXPECT_EQ(SubjectCounts(boss.Path("netmail"))["from the point"], 1);
  EXPECT_TRUE(ListDir(boss.Path("bad")).empty());
}

}  // namespace
}  // namespace tovak::test
