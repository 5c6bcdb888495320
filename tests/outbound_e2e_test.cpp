// End-to-end tests of the outbound with real peers: node A's tovak packs
// echomail for node B in OMMM mode (outbound packets, and mail archives made
// by zip), two binkd mailers on 127.0.0.1 carry it from A's outbound to B's
// inbound, and B's tovak unpacks the archives with unzip and tosses them,
// message for message. Interop with the
// crashmail tosser both ways: crashmail tosses a packet that tovak wrote,
// and tovak tosses a packet that crashwrite made. Every peer program runs
// with a time limit; the binkd tests are skipped when binkd is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/peers.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 5;

// Subjects of the echo messages stored in an area directory (the
// high-water mark 1.msg is no message).
std::multiset<std::string> StoredSubjects(const std::string& dir) {
  std::multiset<std::string> subjects;
  for (int n : MsgNumbers(dir)) {
    StoredMessage m = ReadStored(MsgPath(dir, n));
    if (m.ok && m.subject.rfind("Message ", 0) == 0) subjects.insert(m.subject);
  }
  return subjects;
}

std::multiset<std::string> ExpectedSubjects(int last = kMessages) {
  std::multiset<std::string> s;
  for (int i = 1; i <= last; ++i) s.insert("Message " + std::to_string(i));
  return s;
}

// Node A 2:250/10 takes echo area TEST from 2:250/30 and feeds 2:250/20
// (node B); node B 2:250/20 takes TEST from A.
struct TwoNodes {
  TestNode a;
  TestNode b;

  explicit TwoNodes(const std::string& a_extra = "", const std::string& b_extra = "") {
    a.WriteControl("LOGLEVEL 6\r\n" + a_extra);
    a.WriteAreas({"TEST 2:250/20 2:250/30"});
    b.WriteControl("LOGLEVEL 6\r\n" + b_extra, "2:250/20");
    b.WriteAreas({"TEST 2:250/10"});
  }

  // Puts kMessages echo messages from 2:250/30 into A's inbound and runs A
  // (messages first to last: "Message 1" to "Message 5" unless said).
  RunResult TossAtA(const std::vector<std::string>& extra_switches = {}, int first = 1,
                    int last = kMessages) {
    PktHeader h;
    h.orig_node = 30;
    h.dest_node = 10;
    std::vector<PktMessage> messages;
    for (int i = first; i <= last; ++i) {
      PktMessage m;
      m.orig_node = 30;
      m.dest_node = 10;
      m.subject = "Message " + std::to_string(i);
      m.text = "AREA:TEST\r\x01MSGID: 2:250/30 " + std::to_string(1000 + i) + "abcd\rBody of message " +
               std::to_string(i) +
               "\r--- test\r * Origin: Peer (2:250/30)\rSEEN-BY: 250/30\r\x01PATH: 250/30\r";
      messages.push_back(m);
    }
    WriteBytes(a.Path("inbound/0000001e.pkt"), PacketBytes(h, messages));
    std::vector<std::string> args = {"PI", "EI", "EP"};
    args.insert(args.end(), extra_switches.begin(), extra_switches.end());
    return RunIn(a.dir.path(), TOVAK_BINARY, args);
  }
};

// Starts binkd as the server of `to` (to_address) on a port of its own,
// writes the configuration of `from` (from_address) for that port and
// carries from's outbound to to's inbound in one session. Gives false (with
// the reason) when a binkd did not do its part in time.
::testing::AssertionResult CarryWithBinkd(TestNode& from, const std::string& from_address, TestNode& to,
                                          const std::string& to_address) {
  for (const char* d : {"binkd-in", "binkd-tmp"}) fs::create_directories(from.Path(d));
  fs::create_directories(to.Path("binkd-tmp"));
  BinkdServer server(to.dir.path(), [&](int port) {
    return BinkdConfig(
        to.Path("outbound"), to_address, to.Path("inbound"), to.Path("binkd-tmp"), to.Path("binkd.log"),
        "iport " + std::to_string(port) + "\nbindaddr 127.0.0.1\nnode " + from_address + "@fidonet - -\n");
  });
  if (!server.Start())
    return ::testing::AssertionFailure() << "binkd server did not listen: " << server.why();
  WriteText(from.Path("binkd.cfg"), BinkdConfig(from.Path("outbound"), from_address, from.Path("binkd-in"),
                                                from.Path("binkd-tmp"), from.Path("binkd.log"),
                                                "try 1\nhold 0\nnode " + to_address + "@fidonet 127.0.0.1:" +
                                                    std::to_string(server.port()) + " -\n"));
  int client = RunBounded(from.dir.path(),
                          {kBinkdProgram, "-p", "-P", to_address + "@fidonet", from.Path("binkd.cfg")},
                          from.Path("binkd.out"), 60);
  if (client != 0) {
    return ::testing::AssertionFailure()
           << "binkd client ended with " << client << ": " << ReadText(from.Path("binkd.out"));
  }
  // The server has put what it received in place once it logs the end of
  // the session.
  if (!WaitFor([&] { return CountInFile(to.Path("binkd.log"), "done (") >= 1; }, 30)) {
    return ::testing::AssertionFailure()
           << "binkd server did not end the session: " << ReadText(to.Path("binkd.log"));
  }
  return ::testing::AssertionSuccess();
}

// The same from A (2:250/10) to B (2:250/20).
::testing::AssertionResult CarryWithBinkd(TwoNodes& n) {
  return CarryWithBinkd(n.a, "2:250/10", n.b, "2:250/20");
}

TEST(OutboundE2E, BinkdCarriesOmmmPacketsFromAToB) {
  if (!Installed(kBinkdProgram)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TwoNodes n;
  RunResult ra = n.TossAtA();
  ASSERT_EQ(ra.exit_code, 5) << ra.output;
  // A's outbound holds one lower-case outbound packet for 250/20 with every
  // message, and no busy flag.
  ASSERT_EQ(ListDir(n.a.Path("outbound")), (std::vector<std::string>{"00fa0014.out"}));
  bool whole = false;
  auto packed = ParsePacket(ReadBytes(n.a.Path("outbound/00fa0014.out")), &whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(packed.size(), static_cast<size_t>(kMessages));

  ASSERT_TRUE(CarryWithBinkd(n));
  // Sent and gone; binkd leaves no flag of ours or its own behind.
  for (const char* suffix : {".out", ".bsy", ".csy", ".flo", ".dlo"}) {
    EXPECT_TRUE(FilesWithSuffix(n.a.Path("outbound"), suffix).empty()) << suffix;
  }
  ASSERT_EQ(FilesWithSuffix(n.b.Path("inbound"), ".pkt").size(), 1u) << ReadText(n.b.Path("binkd.log"));

  RunResult rb = RunIn(n.b.dir.path(), TOVAK_BINARY, {"PI", "EI"});
  EXPECT_EQ(rb.exit_code, 5) << rb.output;
  EXPECT_EQ(StoredSubjects(n.b.AreaDir("TEST")), ExpectedSubjects()) << rb.output;
  EXPECT_TRUE(FilesWithSuffix(n.b.Path("inbound"), ".pkt").empty());
}

TEST(OutboundE2E, BinkdCarriesZipArchiveAnnouncedInFlowFile) {
  if (!Installed(kBinkdProgram)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  TwoNodes n("ARCCOMMAND zip -j -q %A %F\r\n", "UNARCCOMMAND unzip -q %A\r\n");
  RunResult ra = n.TossAtA({"PA"});
  ASSERT_EQ(ra.exit_code, 5) << ra.output;
  // own 250/10 - 250/20: differences 0 and -10.
  auto archives = FilesWithSuffix(n.a.Path("outbound"), "0");
  ASSERT_EQ(archives.size(), 1u) << ra.output;
  std::string archive = n.a.Path("outbound/" + archives[0]);
  EXPECT_EQ(archives[0].substr(0, 9), "0000fff6.");
  EXPECT_EQ(ReadText(n.a.Path("outbound/00fa0014.flo")), "#" + archive + "\r\n");
  RunResult listing = RunIn(n.a.dir.path(), "/usr/bin/unzip", {"-l", archive});
  EXPECT_NE(listing.output.find(".PKT"), std::string::npos) << listing.output;
  EXPECT_TRUE(ListDir(n.a.Path("work")).empty());

  ASSERT_TRUE(CarryWithBinkd(n));
  // binkd cut the archive to length 0 after sending ("#") and dropped the line.
  EXPECT_EQ(fs::file_size(archive), 0u) << ReadText(n.a.Path("binkd.log"));
  EXPECT_FALSE(Exists(n.a.Path("outbound/00fa0014.flo")) &&
               !ReadText(n.a.Path("outbound/00fa0014.flo")).empty());
  std::string received = n.b.Path("inbound/" + archives[0]);
  ASSERT_TRUE(Exists(received)) << ReadText(n.b.Path("binkd.log"));

  // B's tovak unpacks the archive with unzip and tosses its packet.
  RunResult rb = RunIn(n.b.dir.path(), TOVAK_BINARY, {"PI", "EI", "PU"});
  EXPECT_EQ(rb.exit_code, 5) << rb.output;
  EXPECT_NE(rb.output.find("Extracting " + received), std::string::npos) << rb.output;
  EXPECT_EQ(StoredSubjects(n.b.AreaDir("TEST")), ExpectedSubjects()) << rb.output;
  EXPECT_FALSE(Exists(received));
  EXPECT_TRUE(ListDir(n.b.Path("inbound")).empty()) << rb.output;

  // The next run of A the same day keeps the truncated archive and starts
  // the next one in the sequence.
  RunResult again = n.TossAtA({"PA"});
  EXPECT_EQ(again.exit_code, 0) << again.output;  // all duplicates now
}

// The file-attach messages in a netmail directory whose subject is path.
int AttachesNaming(const std::string& netmail, const std::string& path) {
  int count = 0;
  for (int n : MsgNumbers(netmail)) {
    StoredMessage m = ReadStored(MsgPath(netmail, n));
    if (m.ok && m.subject == path && (m.attribute & (1u << 4)) != 0) ++count;
  }
  return count;
}

// A run of A without OMMM (the keyword left out of the control file) while
// its archive for B waits in the flow file: the archive keeps its mail,
// takes the new mail, and is announced by a file-attach message instead;
// with OMMM back it is in the flow file again, once, and binkd carries it
// to B, whose tovak tosses every message of the three runs.
TEST(OutboundE2E, AWaitingArchiveOutlivesARunWithoutOmmm) {
  if (!Installed(kBinkdProgram)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  TwoNodes n("ARCCOMMAND zip -j -q %A %F\r\n", "UNARCCOMMAND unzip -q %A\r\n");
  RunResult ra = n.TossAtA({"PA"});
  ASSERT_EQ(ra.exit_code, 5) << ra.output;
  auto archives = FilesWithSuffix(n.a.Path("outbound"), "0");
  ASSERT_EQ(archives.size(), 1u) << ra.output;
  const std::string archive = n.a.Path("outbound/" + archives[0]);
  const std::string flow = n.a.Path("outbound/00fa0014.flo");
  // The archive's size, -1 once it is gone.
  auto size_of = [&] {
    std::error_code error;
    const auto bytes = fs::file_size(archive, error);
    return error ? int64_t{-1} : static_cast<int64_t>(bytes);
  };
  int64_t size = size_of();
  const std::string control = ReadText(n.a.Path("TOVAK.CTL"));
  ASSERT_NE(control.find("OMMM\r\n"), std::string::npos);
  std::string without = control;
  without.erase(without.find("OMMM\r\n"), 6);

  WriteText(n.a.Path("TOVAK.CTL"), without);
  RunResult r1 = n.TossAtA({"PA"}, 6, 7);
  EXPECT_EQ(r1.exit_code, 5) << r1.output;
  EXPECT_GT(size_of(), size) << r1.output;
  size = size_of();
  EXPECT_EQ(FilesWithSuffix(n.a.Path("outbound"), "1"), std::vector<std::string>{}) << r1.output;
  EXPECT_EQ(ReadText(n.a.Path("Tovak.log")).find("Truncat"), std::string::npos);
  EXPECT_EQ(AttachesNaming(n.a.Path("netmail"), archive), 1) << r1.output;
  EXPECT_FALSE(Exists(flow)) << ReadText(flow);

  WriteText(n.a.Path("TOVAK.CTL"), control);
  RunResult r2 = n.TossAtA({"PA"}, 8, 9);
  EXPECT_EQ(r2.exit_code, 5) << r2.output;
  EXPECT_GT(size_of(), size) << r2.output;
  EXPECT_EQ(AttachesNaming(n.a.Path("netmail"), archive), 0) << r2.output;
  ASSERT_TRUE(Exists(flow)) << r2.output;
  EXPECT_EQ(ReadText(flow), "#" + archive + "\r\n");

  ASSERT_TRUE(CarryWithBinkd(n));
  RunResult rb = RunIn(n.b.dir.path(), TOVAK_BINARY, {"PI", "EI", "PU"});
  EXPECT_EQ(rb.exit_code, 5) << rb.output;
  EXPECT_EQ(StoredSubjects(n.b.AreaDir("TEST")), ExpectedSubjects(9)) << rb.output;
}

// crashmail's configuration as node 2:250/20 in directory b (in, out, tmp,
// pkt, net, bad and test below it).
void WriteCrashmailPrefs(const std::string& b, const std::string& extra = "") {
  for (const char* d : {"in", "out", "tmp", "pkt", "net", "bad", "test"}) fs::create_directories(b + "/" + d);
  WriteText(b + "/crashmail.prefs", "SYSOP \"Sysop\"\nLOGFILE \"" + b +
                                        "/crashmail.log\"\nLOGLEVEL 6\n"
                                        "DUPEFILE \"" +
                                        b +
                                        "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n"
                                        "INBOUND \"" +
                                        b + "/in\"\nOUTBOUND \"" + b + "/out\"\nTEMPDIR \"" + b +
                                        "/tmp\"\n"
                                        "CREATEPKTDIR \"" +
                                        b + "/tmp\"\nPACKETDIR \"" + b +
                                        "/pkt\"\n"
                                        "STATSFILE \"" +
                                        b +
                                        "/stats\"\n"
                                        "AKA 2:250/20.0\nDOMAIN \"FidoNet\"\n"
                                        "NODE 2:250/10.0 \"\" \"\"\n"
                                        "NETMAIL \"NETMAIL\" 2:250/20.0 MSG \"" +
                                        b +
                                        "/net\"\n"
                                        "AREA \"BAD\" 2:250/20.0 MSG \"" +
                                        b +
                                        "/bad\"\n"
                                        "AREA \"TEST\" 2:250/20.0 MSG \"" +
                                        b +
                                        "/test\"\n"
                                        "EXPORT 2:250/10.0\n" +
                                        extra);
}

// crashmail, as node B, tosses the outbound packet that tovak wrote at A.
TEST(OutboundE2E, CrashmailTossesTovakPackets) {
  if (!Installed("/usr/bin/crashmail"))
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  TwoNodes n;
  RunResult ra = n.TossAtA();
  ASSERT_EQ(ra.exit_code, 5) << ra.output;
  std::string b = n.b.dir.path() + "/cm";
  WriteCrashmailPrefs(b);
  fs::copy_file(n.a.Path("outbound/00fa0014.out"), b + "/in/0000fff6.pkt");
  int code =
      RunBounded(b, {"/usr/bin/crashmail", "SETTINGS", b + "/crashmail.prefs", "TOSS"}, b + "/out.txt", 60);
  EXPECT_EQ(code, 0) << ReadText(b + "/out.txt");
  EXPECT_EQ(StoredSubjects(b + "/test"), ExpectedSubjects())
      << ReadText(b + "/out.txt") << ReadText(b + "/crashmail.log");
  EXPECT_TRUE(MsgNumbers(b + "/bad").empty()) << ReadText(b + "/crashmail.log");
  EXPECT_TRUE(FilesWithSuffix(b + "/in", ".pkt").empty());
}

// tovak, as node A, tosses a packet that crashmail's crashwrite made.
TEST(OutboundE2E, TovakTossesCrashwritePackets) {
  if (!Installed("/usr/bin/crashwrite"))
    GTEST_SKIP() << "crashwrite is not installed (Debian package crashmail)";
  TwoNodes n;
  std::string work = n.a.dir.path() + "/cw";
  fs::create_directories(work);
  WriteText(work + "/text.txt", "Hello from the peer tosser.\n");
  int code = RunBounded(work,
                        {"/usr/bin/crashwrite", "DIR", work, "FROMNAME", "Peer Sysop", "FROMADDR", "2:250/30",
                         "TONAME", "All", "TOADDR", "2:250/10", "AREA", "TEST", "SUBJECT", "Message 1",
                         "ORIGIN", "Peer", "TEXT", work + "/text.txt"},
                        work + "/out.txt", 30);
  ASSERT_EQ(code, 0) << ReadText(work + "/out.txt");
  auto made = FilesWithSuffix(work, ".pkt");
  ASSERT_EQ(made.size(), 1u);
  fs::copy_file(work + "/" + made[0], n.a.Path("inbound/" + made[0]));
  RunResult ra = RunIn(n.a.dir.path(), TOVAK_BINARY, {"PI", "EI", "EP"});
  EXPECT_EQ(ra.exit_code, 5) << ra.output;
  EXPECT_EQ(StoredSubjects(n.a.AreaDir("TEST")), std::multiset<std::string>{"Message 1"}) << ra.output;
  // ... and passed it on to node B.
  auto packed = ParsePacket(ReadBytes(n.a.Path("outbound/00fa0014.out")));
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0].subject, "Message 1");
  EXPECT_NE(packed[0].text.find("Hello from the peer tosser."), std::string::npos);
}

// A local netmail message of node A, 190-byte header, text and zero.
std::vector<uint8_t> LocalNetmailBytes(const std::string& subject, uint16_t attribute,
                                       const std::string& text = "Here is the report.\r") {
  StoredHeader h;
  h.from = "Sysop A";
  h.to = "Sysop B";
  h.subject = subject;
  h.date = "12 Dec 26  10:00:00";
  h.dest_node = 20;
  h.orig_node = 10;
  h.orig_net = 250;
  h.dest_net = 250;
  h.attribute = attribute;
  return StoredMessageBytes(h, text);
}

// Node A exports a netmail with a file attached to B; binkd carries the
// packet and the file (listed in A's flow file); B's tovak stores the
// netmail.
TEST(OutboundE2E, BinkdCarriesNetmailWithAttachedFile) {
  if (!Installed(kBinkdProgram)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TwoNodes n;
  fs::create_directories(n.a.Path("files"));
  WriteText(n.a.Path("files/report.txt"), "the attached report\n");
  WriteBytes(n.a.Path("netmail/2.msg"),
             LocalNetmailBytes(n.a.Path("files/report.txt"), static_cast<uint16_t>(1u << 4 | 1u << 8)));
  RunResult ra = RunIn(n.a.dir.path(), TOVAK_BINARY, {"NE", "NP"});
  ASSERT_EQ(ra.exit_code, 4) << ra.output;
  EXPECT_EQ(ReadText(n.a.Path("outbound/00fa0014.flo")), n.a.Path("files/report.txt") + "\r\n");
  ASSERT_TRUE(Exists(n.a.Path("outbound/00fa0014.out"))) << ra.output;

  ASSERT_TRUE(CarryWithBinkd(n));
  EXPECT_EQ(ReadText(n.b.Path("inbound/report.txt")), "the attached report\n")
      << ReadText(n.b.Path("binkd.log"));
  ASSERT_EQ(FilesWithSuffix(n.b.Path("inbound"), ".pkt").size(), 1u) << ReadText(n.b.Path("binkd.log"));

  RunResult rb = RunIn(n.b.dir.path(), TOVAK_BINARY, {"PI", "NI"});
  EXPECT_EQ(rb.exit_code, 4) << rb.output;
  std::vector<int> stored = MsgNumbers(n.b.Path("netmail"));
  ASSERT_EQ(stored.size(), 1u) << rb.output;
  StoredMessage m = ReadStored(MsgPath(n.b.Path("netmail"), stored[0]));
  EXPECT_EQ(m.subject, "report.txt ");
  EXPECT_NE(m.attribute & (1u << 4), 0u) << "file attached";
  EXPECT_EQ(m.text.rfind("Here is the report.\r\r\n\x01"
                         "Exported: TovakF 1.16@ 2:250/10.0 ",
                         0),
            0u)
      << m.text;
  EXPECT_TRUE(Exists(n.b.Path("inbound/report.txt")));
}

// crashmail, as node B, tosses the netmail that tovak routed at A: transit
// mail from 2:250/30 with its Via line, and A's own.
TEST(OutboundE2E, CrashmailTossesTovakRoutedNetmail) {
  if (!Installed("/usr/bin/crashmail"))
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  TwoNodes n;
  PktHeader h;
  h.orig_node = 30;
  h.dest_node = 10;
  PktMessage transit;
  transit.orig_node = 30;
  transit.dest_node = 20;
  transit.to = "Sysop B";
  transit.subject = "Routed";
  transit.text = "Through A\r";
  WriteBytes(n.a.Path("inbound/0000001e.pkt"), PacketBytes(h, {transit}));
  WriteBytes(n.a.Path("netmail/2.msg"),
             LocalNetmailBytes("From A", static_cast<uint16_t>(1u << 8 | 1u << 7)));
  // The export first (with NF the netmail directory's own mail would be
  // routed before the export sees it), then the transit packet.
  RunResult ra = RunIn(n.a.dir.path(), TOVAK_BINARY, {"NE", "NP"});
  ASSERT_EQ(ra.exit_code, 4) << ra.output;
  ra = RunIn(n.a.dir.path(), TOVAK_BINARY, {"PI", "NF", "NP"});
  ASSERT_EQ(ra.exit_code, 0) << ra.output;

  std::string b = n.b.dir.path() + "/cm";
  WriteCrashmailPrefs(b);
  fs::copy_file(n.a.Path("outbound/00fa0014.out"), b + "/in/0000fff6.pkt");
  int code =
      RunBounded(b, {"/usr/bin/crashmail", "SETTINGS", b + "/crashmail.prefs", "TOSS"}, b + "/out.txt", 60);
  EXPECT_EQ(code, 0) << ReadText(b + "/out.txt");
  std::multiset<std::string> subjects;
  std::string texts;
  for (int number : MsgNumbers(b + "/net")) {
    StoredMessage m = ReadStored(MsgPath(b + "/net", number));
    subjects.insert(m.subject);
    texts += m.text;
  }
  EXPECT_EQ(subjects, (std::multiset<std::string>{"Routed", "From A"}))
      << ReadText(b + "/out.txt") << ReadText(b + "/crashmail.log");
  EXPECT_NE(texts.find("Via: TovakF 1.16 @2:250/10.0"), std::string::npos) << texts;
  EXPECT_TRUE(MsgNumbers(b + "/bad").empty()) << ReadText(b + "/crashmail.log");
  EXPECT_TRUE(FilesWithSuffix(b + "/in", ".pkt").empty());
}

// Netmail routed twice over binkd: node A 2:250/10 sends everything
// through its hub 2:250/20 (ROUTE 2:250/20 *); the hub's tovak forwards the
// netmail for 2:251/5 with its Via line to node B 2:250/30, its route for
// net 251; B's tovak, which reads the final destination from the message,
// forwards it on towards 2:251/5.
TEST(OutboundE2E, BinkdCarriesNetmailRoutedThroughTheHubToNodeB) {
  if (!Installed(kBinkdProgram)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TestNode a, hub, b;
  a.WriteControl("LOGLEVEL 6\r\nROUTE 2:250/20 *\r\n");
  hub.WriteControl("LOGLEVEL 6\r\nROUTE 2:250/30 2:251/*\r\n", "2:250/20");
  b.WriteControl("LOGLEVEL 6\r\n", "2:250/30");
  for (TestNode* node : {&a, &hub, &b}) node->WriteAreas({"TEST 2:250/10"});
  // LocalNetmailBytes writes for 250/20: this one is for 251/5.
  std::vector<uint8_t> far = LocalNetmailBytes("Far away", static_cast<uint16_t>(1u << 8 | 1u << 7));
  PutWord(far, 166, 5);
  PutWord(far, 174, 251);
  WriteBytes(a.Path("netmail/2.msg"), far);

  RunResult ra = RunIn(a.dir.path(), TOVAK_BINARY, {"NE", "NP"});
  ASSERT_EQ(ra.exit_code, 4) << ra.output;
  EXPECT_EQ(ListDir(a.Path("outbound")), std::vector<std::string>{"00fa0014.out"}) << ra.output;
  ASSERT_TRUE(CarryWithBinkd(a, "2:250/10", hub, "2:250/20"));

  RunResult rh = RunIn(hub.dir.path(), TOVAK_BINARY, {"PI", "NF", "NP"});
  ASSERT_EQ(rh.exit_code, 0) << rh.output;
  EXPECT_NE(ReadText(hub.Path("Tovak.log")).find("Routing net mail for 2:251/5.0 via 2:250/30.0"),
            std::string::npos)
      << rh.output;
  EXPECT_EQ(ListDir(hub.Path("outbound")), std::vector<std::string>{"00fa001e.out"}) << rh.output;
  ASSERT_TRUE(CarryWithBinkd(hub, "2:250/20", b, "2:250/30"));

  // At B: a packet for B holding the message for 251/5 with the hub's Via.
  std::vector<std::string> arrived = FilesWithSuffix(b.Path("inbound"), ".pkt");
  ASSERT_EQ(arrived.size(), 1u) << ReadText(b.Path("binkd.log"));
  const std::vector<uint8_t> packet = ReadBytes(b.Path("inbound/" + arrived[0]));
  ASSERT_GT(packet.size(), 58u);
  EXPECT_EQ(WordAt(packet, 2), 30) << "the packet is for node 30";
  std::vector<ReadMessage> packed = ParsePacket(packet);
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0].subject, "Far away");
  EXPECT_EQ(packed[0].dest_net, 251);
  EXPECT_EQ(packed[0].dest_node, 5);
  EXPECT_NE(packed[0].text.find("\x01Via: TovakF 1.16 @2:250/20.0 "), std::string::npos) << packed[0].text;

  // B forwards it to its destination, with a Via line of its own.
  RunResult rb = RunIn(b.dir.path(), TOVAK_BINARY, {"PI", "NF", "NP"});
  ASSERT_EQ(rb.exit_code, 0) << rb.output;
  std::vector<ReadMessage> onward = b.PackedFor(2, 251, 5);
  ASSERT_EQ(onward.size(), 1u) << rb.output;
  EXPECT_EQ(onward[0].subject, "Far away");
  EXPECT_NE(onward[0].text.find("@2:250/20.0 "), std::string::npos) << onward[0].text;
  EXPECT_NE(onward[0].text.find("\x01Via: TovakF 1.16 @2:250/30.0 "), std::string::npos) << onward[0].text;
}

// crashmail, as node B 2:250/20 with a second address 3:633/7, tosses the
// packet tovak at A routed to it: netmail for 3:633/7 (INTL kept) and for B
// itself, both stored in its netmail area, nothing set aside.
TEST(OutboundE2E, CrashmailTossesNetmailTovakRoutedToIt) {
  if (!Installed("/usr/bin/crashmail"))
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  TwoNodes n("ROUTE 2:250/20 *\r\n");
  std::vector<uint8_t> far = LocalNetmailBytes("To zone 3", static_cast<uint16_t>(1u << 8 | 1u << 7),
                                               "\x01INTL 3:633/7 2:250/10\rHello zone 3\r");
  PutWord(far, 166, 7);
  PutWord(far, 174, 633);
  WriteBytes(n.a.Path("netmail/2.msg"), far);
  WriteBytes(n.a.Path("netmail/3.msg"), LocalNetmailBytes("To B", static_cast<uint16_t>(1u << 8 | 1u << 7)));
  RunResult ra = RunIn(n.a.dir.path(), TOVAK_BINARY, {"NE", "NP"});
  ASSERT_EQ(ra.exit_code, 4) << ra.output;
  EXPECT_NE(ReadText(n.a.Path("Tovak.log")).find("Routing net mail for 3:633/7.0 via 2:250/20.0"),
            std::string::npos);
  EXPECT_FALSE(Exists(n.a.Path("outbound.003"))) << "nothing packed for zone 3";

  std::string b = n.b.dir.path() + "/cm";
  WriteCrashmailPrefs(b, "AKA 3:633/7.0\nNETMAIL \"NETMAIL3\" 3:633/7.0 MSG \"" + b + "/net3\"\n");
  fs::create_directories(b + "/net3");
  fs::copy_file(n.a.Path("outbound/00fa0014.out"), b + "/in/0000fff6.pkt");
  int code =
      RunBounded(b, {"/usr/bin/crashmail", "SETTINGS", b + "/crashmail.prefs", "TOSS"}, b + "/out.txt", 60);
  EXPECT_EQ(code, 0) << ReadText(b + "/out.txt");
  std::string log = ReadText(b + "/crashmail.log");
  std::multiset<std::string> subjects;
  std::string texts;
  for (const std::string& dir : {b + "/net", b + "/net3"}) {
    for (int number : MsgNumbers(dir)) {
      StoredMessage m = ReadStored(MsgPath(dir, number));
      subjects.insert(m.subject);
      texts += m.text;
    }
  }
  EXPECT_EQ(subjects, (std::multiset<std::string>{"To zone 3", "To B"})) << log;
  EXPECT_NE(texts.find("\x01INTL 3:633/7 2:250/10\r"), std::string::npos) << texts;
  EXPECT_TRUE(MsgNumbers(b + "/bad").empty()) << log;
  EXPECT_TRUE(FilesWithSuffix(b + "/in", ".pkt").empty());
  EXPECT_TRUE(FilesWithSuffix(b + "/out", "").empty()) << "crashmail routed nothing on";
}

}  // namespace
}  // namespace tovak::test
