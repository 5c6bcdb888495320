// Whole runs with MSGID in the control file: echomail and netmail exported
// from here get a MSGID when they have none and keep the one they have,
// the stored copy carries it too, the serials never repeat across runs,
// the copies coming back are caught as duplicates, and crashmail (a peer,
// run as a black box with a time limit) tosses the messages and knows the
// second toss of them for duplicates by their MSGIDs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/local_echo.h"
#include "tests/support/peers.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

// The MSGID of a text ("" when it has none) and how many MSGID lines it
// has.
std::string MsgIdOf(const std::string& text) {
  const size_t at = text.find("\x01MSGID: ");
  if (at == std::string::npos) return "";
  return text.substr(at + 8, text.find('\r', at) - at - 8);
}
int MsgIdLines(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("\x01MSGID:"); at != std::string::npos; at = text.find("\x01MSGID:", at + 1))
    ++n;
  return n;
}

// A node 2:250/10 whose area TEST goes to 2:250/20, with n local messages
// of one minute, one sender and one subject ("local", numbers 2..n+1),
// each with its own text; the first one has a MSGID of its own.
void MakeNode(TestNode& node, const std::string& extra, int n) {
  node.WriteControl(extra);
  node.WriteAreas({"TEST 2:250/20"});
  for (int i = 0; i < n; ++i) {
    LocalEcho m;
    m.subject = "local";
    m.text = (i == 0 ? std::string("\x01MSGID: 2:250/10 00c0ffee\r") : std::string()) + "Message " +
             std::to_string(i) + ".\r";
    m.date_word = DosDate(12, 12, 2026);
    m.time_word = DosTime(10, 0, 0);
    WriteLocalEcho(node.AreaDir("TEST"), i + 2, m);
  }
}

const std::vector<std::string> kExport = {"EE", "EP"};

TEST(MsgIdE2E, ExportedEchomailGetsAMsgIdThatNeverRepeats) {
  TestNode node;
  MakeNode(node, "MSGID\r\n", 5);
  RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, kExport);
  ASSERT_EQ(r.exit_code, 5) << r.output;
  std::vector<ReadMessage> copies = node.PackedFor(2, 250, 20);
  ASSERT_EQ(copies.size(), 5u);
  std::set<std::string> ids;
  for (size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& text = copies[i].text;
    EXPECT_EQ(MsgIdLines(text), 1) << text;
    // At the top of the text, behind the AREA line.
    EXPECT_EQ(text.rfind("AREA:TEST\r\x01MSGID: 2:250/10 ", 0), 0u) << text;
    ids.insert(MsgIdOf(text));
    // The stored copy carries the same MSGID.
    EXPECT_EQ(MsgIdOf(ReadStored(MsgPath(node.AreaDir("TEST"), static_cast<int>(i) + 2)).text),
              MsgIdOf(text));
  }
  EXPECT_EQ(MsgIdOf(copies[0].text), "2:250/10 00c0ffee");  // its own kept
  EXPECT_EQ(ids.size(), 5u);

  // More messages, more runs: no serial again.
  for (int run = 0; run < 3; ++run) {
    for (int i = 0; i < 4; ++i) {
      LocalEcho m;
      m.subject = "run " + std::to_string(run);
      m.text = "Text " + std::to_string(i) + "\r";
      WriteLocalEcho(node.AreaDir("TEST"), 7 + run * 4 + i, m);
    }
    r = RunIn(node.dir.path(), TOVAK_BINARY, kExport);
    ASSERT_EQ(r.exit_code, 5) << r.output;
  }
  copies = node.PackedFor(2, 250, 20);
  ASSERT_EQ(copies.size(), 17u);
  ids.clear();
  for (const ReadMessage& m : copies) ids.insert(MsgIdOf(m.text));
  EXPECT_EQ(ids.size(), 17u);
  EXPECT_TRUE(Exists(node.Path("bbs/TK_MsgId.Ser")));

  // The copies come back from the downlink: every one a duplicate.
  std::vector<PktMessage> back;
  for (const ReadMessage& m : copies) {
    PktMessage p;
    p.date = m.date;
    p.from = m.from;
    p.to = m.to;
    p.subject = m.subject;
    p.text = m.text;
    back.push_back(p);
  }
  WriteBytes(node.Path("inbound/back.pkt"), PacketBytes(PktHeader{}, back));
  r = RunIn(node.dir.path(), TOVAK_BINARY, {"PI", "EI", "EP"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(MsgNumbers(node.Path("dups")).size(), 17u);
}

// A local netmail gets a MSGID of the address it is sent from; one that
// has a MSGID keeps it.
TEST(MsgIdE2E, ExportedNetmailGetsAMsgIdOfItsOrigin) {
  TestNode node;
  node.WriteControl("NODE 3:30/10\r\nMSGID\r\n");
  node.WriteAreas({"TEST 2:250/20"});
  StoredHeader h;
  h.from = "Jane";
  h.to = "Joe";
  h.subject = "Hi";
  h.attribute = kAttrBitLocal;
  h.written_date = DosDate(12, 12, 2026);
  h.written_time = DosTime(10, 0, 0);
  h.dest_net = 30;
  h.dest_node = 1;
  WriteBytes(node.Path("netmail/1.msg"), StoredMessageBytes(h, "\x01INTL 3:30/1 3:30/10\rHello\r"));
  WriteBytes(node.Path("netmail/2.msg"),
             StoredMessageBytes(h, "\x01INTL 3:30/1 3:30/10\r\x01MSGID: 3:30/10 12345678\rAgain\r"));
  RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, {"NE"});
  ASSERT_EQ(r.exit_code, 4) << r.output;
  std::vector<ReadMessage> packed = node.PackedFor(3, 30, 1);
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_TRUE(MsgIdOf(packed[0].text).starts_with("3:30/10 ")) << packed[0].text;
  EXPECT_EQ(MsgIdLines(packed[0].text), 1);
  EXPECT_EQ(MsgIdOf(packed[1].text), "3:30/10 12345678");
  EXPECT_EQ(MsgIdLines(packed[1].text), 1);
  EXPECT_EQ(MsgIdOf(ReadStored(node.Path("netmail/1.msg")).text), MsgIdOf(packed[0].text));
}

// crashmail, as downlink 2:250/20, tosses the exported packet: the
// messages of one minute, sender and subject are all stored; the same
// packet again goes to its bad area, taken for duplicates by MSGID.
TEST(MsgIdE2E, CrashmailTossesTheExportedMessagesAndKnowsThemAgain) {
  if (!Installed("/usr/bin/crashmail"))
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  TestNode node;
  MakeNode(node, "MSGID\r\n", 6);
  RunResult r = RunIn(node.dir.path(), TOVAK_BINARY, kExport);
  ASSERT_EQ(r.exit_code, 5) << r.output;
  const std::string b = node.dir.path() + "/cm";
  for (const char* d : {"in", "out", "tmp", "pkt", "net", "bad", "test"}) fs::create_directories(b + "/" + d);
  WriteText(b + "/crashmail.prefs",
            "SYSOP \"Sysop\"\nLOGFILE \"" + b + "/crashmail.log\"\nLOGLEVEL 6\nDUPEFILE \"" + b +
                "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + b + "/in\"\nOUTBOUND \"" + b +
                "/out\"\nTEMPDIR \"" + b + "/tmp\"\nCREATEPKTDIR \"" + b + "/tmp\"\nPACKETDIR \"" + b +
                "/pkt\"\nSTATSFILE \"" + b +
                "/stats\"\nAKA 2:250/20.0\nDOMAIN \"FidoNet\"\nNODE 2:250/10.0 \"\" \"\"\n"
                "NETMAIL \"NETMAIL\" 2:250/20.0 MSG \"" +
                b + "/net\"\nAREA \"BAD\" 2:250/20.0 MSG \"" + b + "/bad\"\nAREA \"TEST\" 2:250/20.0 MSG \"" +
                b + "/test\"\nEXPORT 2:250/10.0\n");
  auto toss = [&](const std::string& name) {
    fs::copy_file(node.Path("outbound/00fa0014.out"), b + "/in/" + name);
    StartOptions to_out;
    to_out.output = b + "/out.txt";
    const int code = WaitBounded(
        StartProgram(b, {"/usr/bin/crashmail", "SETTINGS", b + "/crashmail.prefs", "TOSS"}, to_out), 60);
    return code;
  };
  ASSERT_EQ(toss("0000fff6.pkt"), 0) << ReadText(b + "/crashmail.log");
  EXPECT_EQ(MsgNumbers(b + "/test").size(), 6u) << ReadText(b + "/crashmail.log");
  EXPECT_TRUE(MsgNumbers(b + "/bad").empty()) << ReadText(b + "/crashmail.log");
  ASSERT_EQ(toss("0000fff7.pkt"), 0) << ReadText(b + "/crashmail.log");
  EXPECT_EQ(MsgNumbers(b + "/test").size(), 6u) << ReadText(b + "/crashmail.log");
  EXPECT_EQ(MsgNumbers(b + "/bad").size(), 6u) << ReadText(b + "/crashmail.log");
}

}  // namespace
}  // namespace tovak::test
