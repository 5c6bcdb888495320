// End-to-end tests of the echomail export on the tovak binary: a node's
// local messages reach every downlink's outbound packet with SEEN-BY, PATH
// and origin and are marked sent in their files; runs killed at many points
// of an export lose no message and send at most the one in flight twice;
// and the crashmail tosser (a peer, run as a black box with a time limit)
// tosses what the export wrote without complaint.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/kill_points.h"
#include "tests/support/local_echo.h"
#include "tests/support/store_testing.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kExport = {"EE", "EP"};

// A node 2:250/10 whose area TEST goes to the given downlinks of net 250,
// with n local messages "local N" (numbers 2..n+1) in it.
void MakeNode(TestNode& node, const std::string& downlinks, int n) {
  node.WriteControl();
  node.WriteAreas({"TEST " + downlinks});
  for (int i = 0; i < n; ++i) {
    LocalEcho m;
    m.subject = "local " + std::to_string(i);
    m.text = "Message " + std::to_string(i) + " written here.\r\rSecond paragraph.\r";
    m.date_word = DosDate(1 + i % 28, 1 + i % 12, 2026);
    m.time_word = DosTime(i % 24, i % 60, (2 * i) % 60);
    WriteLocalEcho(node.AreaDir("TEST"), i + 2, m);
  }
}

TEST(EchoExportE2E, LocalMessagesReachEveryDownlinkAndAreMarkedSent) {
  TestNode node;
  MakeNode(node, "2:250/20 2:250/30 3:30/1", 3);
  WriteText(node.AreaDir("TEST") + "/Origin", "The Test Board\r\n");
  RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, kExport);
  ASSERT_EQ(r.exit_code, 5) << r.output;

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    StoredMessage s = ReadStored(MsgPath(node.AreaDir("TEST"), i + 2));
    EXPECT_EQ(s.attribute & kAttrBitSent, kAttrBitSent);
    EXPECT_EQ(s.text.rfind("Message " + std::to_string(i) + " written here.\r\rSecond paragraph.\r", 0), 0u);
    EXPECT_EQ(LineStarting(s.text, " * Origin:"), " * Origin: The Test Board");
    EXPECT_EQ(LineStarting(s.text, "SEEN-BY:"), "SEEN-BY: 250/20 30");
  }
  StoredMessage first = ReadStored(MsgPath(node.AreaDir("TEST"), 2));
  EXPECT_EQ(first.date, "01 Jan 26  00:00:00");

  for (int16_t downlink : {int16_t{20}, int16_t{30}}) {
    SCOPED_TRACE(downlink);
    bool complete = false;
    std::vector<ReadMessage> copies = node.PackedFor(2, 250, downlink, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_TRUE(Exists(node.Path("outbound/00fa00" + std::string(downlink == 20 ? "14" : "1e") + ".out")));
    for (const ReadMessage& m : copies) {
      SCOPED_TRACE(m.subject);
      EXPECT_EQ(m.text.rfind("AREA:TEST\r", 0), 0u);
      EXPECT_EQ(LineStarting(m.text, " * Origin:"), " * Origin: The Test Board(2:250/10.0)");
      EXPECT_EQ(LineStarting(m.text, "SEEN-BY:"), "SEEN-BY: 250/10 20 30");
      EXPECT_EQ(LineStarting(m.text, "\x01PATH:"), "\x01PATH: 250/10");
      EXPECT_EQ(m.dest_node, downlink);
    }
  }
  // The downlink in another zone gets its copy too (zone 3 has no own
  // address: the main address sends it), in the zone's outbound directory,
  // made for it.
  EXPECT_EQ(node.PackedFor(3, 30, 1).size(), 3u);
  EXPECT_TRUE(Exists(node.Path("outbound.003/001e0001.out")));

  // Nothing goes out twice, not even after the high-water mark is lost.
  fs::remove(MsgPath(node.AreaDir("TEST"), 1));
  r = RunIn(node.dir.path(), TOVAK_BINARY, kExport);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(node.PackedFor(2, 250, 20).size(), 3u);
  EXPECT_EQ(ReadStored(MsgPath(node.AreaDir("TEST"), 1)).reply_to, 4);
}

// SIGKILL at operations spread over an export of a few hundred local
// messages, then a run to the end: every message reaches every downlink and
// is marked sent, and at most the message in flight went out twice.
TEST(EchoExportE2E, KilledExportLosesNoMessage) {
  constexpr int kMessages = 300;
  const std::string downlinks = "2:250/20 2:250/30 2:250/40";
  TracedRun whole;
  {
    TestNode node;
    MakeNode(node, downlinks, kMessages);
    whole = TraceTovak(node.root(), kExport);
    ASSERT_EQ(whole.exit_code, 5);
  }
  const std::vector<std::string> subjects = Subjects(kMessages, "local ");
  const std::vector<int64_t> points = SpreadPoints(1, whole.total(), 16);
  for (int64_t point : points) {
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()));
    TestNode node;
    MakeNode(node, downlinks, kMessages);
    const KillTrial t = KillAndRerun(node.root(), kExport, point);
    ASSERT_EQ(t.killed, 128 + SIGKILL);
    ASSERT_TRUE(t.again == 0 || t.again == 5) << t.again;

    for (int i = 0; i < kMessages; ++i) {
      StoredMessage s = ReadStored(MsgPath(node.AreaDir("TEST"), i + 2));
      ASSERT_EQ(s.subject, "local " + std::to_string(i));
      ASSERT_EQ(s.attribute & kAttrBitSent, kAttrBitSent) << s.subject << " not marked sent";
      ASSERT_EQ(LineStarting(s.text, "SEEN-BY:"), "SEEN-BY: 250/20 30 40") << s.subject;
    }
    std::set<std::string> doubled;
    for (int16_t downlink : {int16_t{20}, int16_t{30}, int16_t{40}}) {
      SCOPED_TRACE(downlink);
      bool complete = false;
      std::map<std::string, int> copies;
      for (const ReadMessage& m : node.PackedFor(2, 250, downlink, &complete)) {
        ++copies[m.subject];
        EXPECT_EQ(LineStarting(m.text, "SEEN-BY:"), "SEEN-BY: 250/10 20 30 40") << m.subject;
        EXPECT_EQ(LineStarting(m.text, "\x01PATH:"), "\x01PATH: 250/10") << m.subject;
      }
      EXPECT_TRUE(complete) << "a packet holds a broken message";
      const Tally sent = Count(copies, subjects);
      EXPECT_EQ(sent.lost, 0) << "never sent:" << sent.Lost();
      EXPECT_LE(sent.doubled, 1) << sent.Doubled();
      doubled.insert(sent.doubled_subjects.begin(), sent.doubled_subjects.end());
      EXPECT_EQ(copies.size(), static_cast<size_t>(kMessages));
    }
    EXPECT_LE(doubled.size(), 1u) << "more than the message in flight went out twice";
    // A killed export leaves no message half-exported that the next run
    // would take for a duplicate.
    EXPECT_TRUE(MsgNumbers(node.Path("dups")).empty());
    // Every exported message has its signature in the store.
    const CheckedStore store = CheckStoreFile(node.Path("bbs/TK_Dups.Sig"));
    EXPECT_TRUE(store.ok) << store.error;
    EXPECT_EQ(store.entries.size(), static_cast<size_t>(kMessages)) << "a signature is missing";
  }
  ReportKillPoints("EchoExportE2E.KilledExportLosesNoMessage", points.size(), whole.total());
}

bool Installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

// crashmail, as downlink 2:250/20, tosses the packet of tovak's exported
// echomail: every message is stored in its area, none in its bad area.
TEST(EchoExportE2E, CrashmailTossesExportedEchomail) {
  if (!Installed("/usr/bin/crashmail"))
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  TestNode node;
  MakeNode(node, "2:250/20", 4);
  LocalEcho empty_subject;
  empty_subject.subject = "";
  empty_subject.text = "No subject here.\r";
  WriteLocalEcho(node.AreaDir("TEST"), 6, empty_subject);
  LocalEcho own_origin;
  own_origin.subject = "own origin";
  own_origin.text = "Body.\r--- editor\r * Origin: Joe's Corner (2:250/10)\r";
  WriteLocalEcho(node.AreaDir("TEST"), 7, own_origin);
  LocalEcho full_subject;
  full_subject.subject_bytes = std::string(71, 'S') + "T";
  full_subject.text = "Long subject.\r";
  WriteLocalEcho(node.AreaDir("TEST"), 8, full_subject);
  RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, kExport);
  ASSERT_EQ(r.exit_code, 5) << r.output;

  const std::string b = node.dir.path() + "/cm";
  for (const char* d : {"in", "out", "tmp", "pkt", "net", "bad", "test"}) fs::create_directories(b + "/" + d);
  fs::copy_file(node.Path("outbound/00fa0014.out"), b + "/in/0000fff6.pkt");
  WriteText(b + "/crashmail.prefs",
            "SYSOP \"Sysop\"\nLOGFILE \"" + b + "/crashmail.log\"\nLOGLEVEL 6\nDUPEFILE \"" + b +
                "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + b + "/in\"\nOUTBOUND \"" + b +
                "/out\"\nTEMPDIR \"" + b + "/tmp\"\nCREATEPKTDIR \"" + b + "/tmp\"\nPACKETDIR \"" + b +
                "/pkt\"\nSTATSFILE \"" + b +
                "/stats\"\nAKA 2:250/20.0\nDOMAIN \"FidoNet\"\nNODE 2:250/10.0 \"\" \"\"\n"
                "NETMAIL \"NETMAIL\" 2:250/20.0 MSG \"" +
                b + "/net\"\nAREA \"BAD\" 2:250/20.0 MSG \"" + b + "/bad\"\nAREA \"TEST\" 2:250/20.0 MSG \"" +
                b + "/test\"\nEXPORT 2:250/10.0\n");
  const std::string out = b + "/out.txt";
  StartOptions to_out;
  to_out.output = out;
  pid_t pid = StartProgram(b, {"/usr/bin/crashmail", "SETTINGS", b + "/crashmail.prefs", "TOSS"}, to_out);
  const int code = WaitBounded(pid, 60);
  const std::string report = ReadText(out) + ReadText(b + "/crashmail.log");
  EXPECT_EQ(code, 0) << report;
  std::multiset<std::string> subjects;
  for (int n : MsgNumbers(b + "/test")) {
    StoredMessage m = ReadStored(MsgPath(b + "/test", n));
    subjects.insert(m.subject);
    if (m.subject == "own origin") {
      EXPECT_EQ(LineStarting(m.text, " * Origin:"), " * Origin: Joe's Corner (2:250/10.0)") << m.text;
    }
    EXPECT_TRUE(Contains(m.text, "PATH: 250/10 20")) << m.text;
  }
  std::multiset<std::string> expected = {"local 0", "local 1",    "local 2",           "local 3",
                                         "",        "own origin", std::string(71, 'S')};
  EXPECT_EQ(subjects, expected) << report;
  EXPECT_TRUE(MsgNumbers(b + "/bad").empty()) << report;
  EXPECT_FALSE(Contains(report, "rror")) << report;
}

}  // namespace
}  // namespace tovak::test
