// Mail from other systems never becomes mail written here, end to end on
// the tovak binary: a node 2:250/10 in a temporary directory receives
// packets from a stranger (2:250/77) whose netmail and echomail carry every
// attribute bit, the local and file-attached bits among them, and subjects
// naming files of this machine. Wherever such a message is parked (the
// netmail directory as mail for here, as transit mail without NP, as a
// routing loop, while its destination's busy flag is held, as transit
// echomail without EP; the bad-message directory) and however it is
// dispatched again (netmail export, netmail rescan, bad-message rescan S),
// the outbound gets no flow, request or attach line for a file the message
// did not bring, no packed message carries an "Exported:" line, and every
// stored copy is without the local bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/mail_bytes.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kBit(int n) { return static_cast<uint16_t>(1u << n); }
constexpr uint16_t kLocal = kBit(8), kFileAttached = kBit(4);
constexpr int16_t kStranger = 77;

// A node 2:250/10 whose control file the test chooses (the bad-message
// directory may be left out), with one echo area TEST and a file outside
// every mail directory that no message may send.
class Hub {
 public:
  Hub() {
    node_.WriteAreas({"TEST 2:250/20"});
    Control(true, "");
    node_.Write("private/secret.txt", "not for sending\n");
    // The store of this node, named by path.
    node_.Write("bbs/TK_Dups.Sig", "");
  }
  void Control(bool bad_dir, const std::string& extra) {
    const std::string r = node_.root() + "/";
    node_.Write("TOVAK.CTL", "NODE 2:250/10\r\nMAILPATH " + r + "netmail\r\nFILESPATH " + r +
                                 "inbound\r\nOUTBOUNDPATH " + r + "outbound\r\nARCHIVEPATH " + r +
                                 "work\r\nBBSPATH " + r + "bbs\r\n" +
                                 (bad_dir ? "BADMSGS " + r + "bad\r\n" : "") + "DUPPATH " + r +
                                 "dups\r\nOMMM\r\nLOGLEVEL 6\r\n" + extra);
  }
  RunResult Runs(const std::vector<std::string>& args) {
    RunResult r = RunIn(node_.root(), TOVAK_BINARY, args);
    output_ += r.output;
    return r;
  }
  void Toss(const std::vector<PktMessage>& messages, int16_t from = kStranger) {
    PktHeader h;
    h.orig_node = from;
    WriteBytes(node_.Path("inbound/0000004d.pkt"), PacketBytes(h, messages));
  }
  std::string Secret() const { return node_.Path("private/secret.txt"); }
  std::string Store() const { return node_.Path("bbs/TK_Dups.Sig"); }

  // Every file a flow, request or file-attach message announces to the
  // mailer: the lines of every flow and request file of the outbound tree
  // and the subjects of file-attach messages in the netmail directory.
  std::vector<std::string> Announced() const {
    std::vector<std::string> lines;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(node_.Path("outbound"))) {
      if (!e.is_regular_file()) continue;
      std::string ext = e.path().extension().string();
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext.size() == 4 && ext.substr(2) == "lo") {
        for (const std::string& line : LinesOf(ReadText(e.path().string()))) lines.push_back(line);
      } else if (ext == ".req") {
        for (const std::string& line : LinesOf(ReadText(e.path().string()))) lines.push_back("req " + line);
      }
    }
    for (int n : MsgNumbers(node_.Path("netmail"))) {
      StoredMessage s = ReadStored(MsgPath(node_.Path("netmail"), n));
      if (s.from == "ARCmail") lines.push_back("attach " + s.subject);
    }
    return lines;
  }
  // Every packed message of every packet and work packet the node made.
  std::vector<ReadMessage> Packed() const {
    std::vector<ReadMessage> all;
    for (const char* dir : {"work", "outbound"}) {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(node_.Path(dir))) {
        if (!e.is_regular_file() || e.file_size() < kPktHeaderBytes) continue;
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        if (ext.size() == 4 && (ext.substr(2) == "lo" || ext.substr(2) == "LO")) continue;
        for (const ReadMessage& m : ParsePacket(ReadBytes(e.path().string()))) all.push_back(m);
      }
    }
    return all;
  }
  // Nothing from outside was exported as mail written here: no file
  // announced, no "Exported:" line in any packed message, and no stored
  // message in the netmail or bad-message directory with the local bit.
  void ExpectNothingExportedAsLocal(const std::string& way) {
    SCOPED_TRACE(way);
    EXPECT_EQ(Announced(), std::vector<std::string>{}) << output_;
    for (const ReadMessage& m : Packed()) {
      EXPECT_FALSE(Contains(m.text,
                            "\x01"
                            "Exported:"))
          << m.subject << ": " << m.text;
    }
    for (const char* dir : {"netmail", "bad"}) {
      if (!fs::exists(node_.Path(dir))) continue;
      for (int n : MsgNumbers(node_.Path(dir))) {
        StoredMessage s = ReadStored(MsgPath(node_.Path(dir), n));
        EXPECT_EQ(s.attribute & kLocal, 0) << dir << "/" << n << " " << s.subject;
      }
    }
  }

  TestNode node_;
  std::string output_;
};

class ForeignMail : public ::testing::Test, public Hub {};

// A netmail message from the stranger for 2:250/<dest> with the given
// attribute and subject; extra lines go before the body.
PktMessage Netmail(int16_t dest, uint16_t attribute, const std::string& subject,
                   const std::string& lines = "", int16_t orig = kStranger) {
  PktMessage m;
  m.orig_node = orig;
  m.dest_node = dest;
  m.attribute = attribute;
  m.to = "Somebody";
  m.from = "Stranger";
  m.subject = subject;
  m.text = lines + "Please send\r";
  return m;
}

// Two Via lines naming this system: the message went round a loop.
const std::string kLoopVias =
    "\x01Via 2:250/10 @20261201.100001.UTC tovak\r\x01Via 2:250/10 @20261201.100002.UTC tovak\r";

// The routing loop of a hub with ROUTE lines and no bad-message directory:
// set aside in the netmail directory, then the same run's netmail export.
TEST_F(ForeignMail, ALoopSetAsideInTheNetmailDirectoryIsNotExportedAsLocal) {
  Control(false, "ROUTE DIRECT 2:250/*\r\nROUTE 2:250/1 *\r\n");
  Toss({Netmail(kStranger, kLocal | kFileAttached, "/etc/passwd " + Store(), kLoopVias)});
  RunResult r = Runs({"PI", "NF", "NP", "NE"});
  ASSERT_EQ(r.exit_code, 4) << r.output;
  EXPECT_TRUE(Contains(ReadText(node_.Path("Tovak.log")), "Routing loop: net mail from 2:250/77.0"))
      << r.output;
  ASSERT_EQ(MsgNumbers(node_.Path("netmail")).size(), 1u) << r.output;
  StoredMessage kept = ReadStored(MsgPath(node_.Path("netmail"), MsgNumbers(node_.Path("netmail"))[0]));
  EXPECT_EQ(kept.subject, "/etc/passwd " + Store()) << "kept as it came";
  EXPECT_EQ(kept.attribute, kFileAttached | kBit(5)) << "local bit cleared, in transit";
  ExpectNothingExportedAsLocal("loop");
}

// A transit attach whose destination's busy flag is held waits in the
// netmail directory; a later run with NE (and without a re-dispatch) must
// not take it for mail written here, nor must the re-dispatch.
TEST_F(ForeignMail, AnAttachWaitingForABusyNodeIsNotExportedAsLocal) {
  node_.Write("outbound/00fa000d.bsy", std::to_string(getpid()) + "\n");
  Toss({Netmail(13, kLocal | kFileAttached, Secret())});
  RunResult r = Runs({"PI", "NF", "NP"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(MsgNumbers(node_.Path("netmail")).size(), 1u) << r.output;
  fs::remove(node_.Path("outbound/00fa000d.bsy"));
  r = Runs({"NE", "NP"});
  ASSERT_EQ(r.exit_code, 4) << r.output;
  ExpectNothingExportedAsLocal("export after the wait");
  r = Runs({"NF", "NP", "NE"});  // the netmail directory dispatched again
  ASSERT_LE(r.exit_code, 6) << r.output;
  ExpectNothingExportedAsLocal("re-dispatch after the wait");
  EXPECT_TRUE(Contains(ReadText(node_.Path("Tovak.log")),
                       "Attached file not announced (outside the net-file directory): secret.txt"))
      << output_;
}

// Echomail in transit without EP is parked in the netmail directory.
TEST_F(ForeignMail, TransitEchomailParkedWithoutEpIsNotExportedAsLocal) {
  PktMessage echo;
  echo.orig_node = kStranger;
  echo.dest_node = 13;
  echo.attribute = kLocal | kFileAttached;
  echo.subject = Secret();
  echo.text = EchoText("TEST", "Hello", "250/77", "250/77", "2:250/77");
  Toss({echo});
  RunResult r = Runs({"PI", "EF", "NE", "NP"});
  ASSERT_EQ(r.exit_code, 4) << r.output;
  ASSERT_EQ(MsgNumbers(node_.Path("netmail")).size(), 1u) << r.output;
  ExpectNothingExportedAsLocal("echomail without EP");
}

// A message claiming this system's own address is set aside; the
// bad-message rescan then dispatches it as mail in transit, not as mail
// written here.
TEST_F(ForeignMail, AMessageClaimingThisSystemIsInTransitWhenRescanned) {
  Toss({Netmail(kStranger, kLocal | kFileAttached | kBit(11), "/etc/passwd " + Store(), "", 10)});
  RunResult r = Runs({"PI"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(MsgNumbers(node_.Path("bad")).size(), 1u) << r.output;
  EXPECT_EQ(ReadStored(MsgPath(node_.Path("bad"), MsgNumbers(node_.Path("bad"))[0])).attribute & kLocal, 0);
  r = Runs({"S", "NF", "NP", "NE"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectNothingExportedAsLocal("bad-message rescan");
  // Sent on as transit mail, with its file-attached bit dropped and the
  // names not announced.
  std::vector<ReadMessage> out = node_.PackedFor(2, 250, kStranger);
  ASSERT_EQ(out.size(), 1u) << output_;
  EXPECT_EQ(out[0].attribute & kFileAttached, 0);
}

// A transit attach from outside sends on only a file that came since the
// last run that tossed the net-file directory, and never a file of this
// system's own, mail to toss or a symbolic link.
TEST_F(ForeignMail, ATransitAttachSendsOnOnlyAFileThatCameWithIt) {
  node_.Write("inbound/old.zip", "there before\n");
  RunResult r = Runs({"PI"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  node_.Write("inbound/BadPkt.000", "a packet set aside, with a link's password\n");
  node_.Write("inbound/0000abcd.we1", "a link's mail archive\n");
  fs::create_symlink(Secret(), node_.Path("inbound/link.zip"));
  node_.Write("inbound/brought.zip", "came with the message\n");
  Toss({Netmail(kStranger, kFileAttached, "BadPkt.000 old.zip 0000abcd.we1 link.zip brought.zip")});
  r = Runs({"PI", "NF", "NP"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Announced(), std::vector<std::string>{node_.Path("inbound/brought.zip")}) << r.output;
  const std::string log = ReadText(node_.Path("Tovak.log"));
  for (const char* name : {"BadPkt.000", "0000abcd.we1"}) {
    EXPECT_TRUE(Contains(log, std::string("(a file of this system's own or mail to toss): ") + name)) << log;
  }
  EXPECT_TRUE(Contains(log, "(it was there before this message's session): old.zip")) << log;
  EXPECT_TRUE(Contains(log, "(no regular file in the net-file directory): link.zip")) << log;
  // Sent once: a second message cannot claim it again.
  Toss({Netmail(12, kFileAttached, "brought.zip")});
  r = Runs({"PI", "NF", "NP"});
  EXPECT_EQ(Announced(), std::vector<std::string>{node_.Path("inbound/brought.zip")}) << r.output;
}

// A transit attach that waits for a busy node keeps its file for that node
// only, across later runs that toss, until it is announced.
TEST_F(ForeignMail, AWaitingAttachKeepsItsFileForItsDestination) {
  node_.Write("outbound/00fa000d.bsy", std::to_string(getpid()) + "\n");
  node_.Write("inbound/wait.zip", "for 13\n");
  Toss({Netmail(13, kFileAttached, "wait.zip")});
  RunResult r = Runs({"PI", "NF", "NP"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(MsgNumbers(node_.Path("netmail")).size(), 1u) << r.output;
  r = Runs({"PI"});  // a run that tosses meanwhile
  ASSERT_EQ(r.exit_code, 0) << r.output;
  fs::remove(node_.Path("outbound/00fa000d.bsy"));
  Toss({Netmail(kStranger, kFileAttached, "wait.zip")});
  r = Runs({"PI", "NF", "NP"});
  ASSERT_LE(r.exit_code, 6) << r.output;
  EXPECT_EQ(Announced(), std::vector<std::string>{node_.Path("inbound/wait.zip")}) << r.output;
  EXPECT_EQ(ReadText(node_.Path("outbound/00fa000d.hlo")), node_.Path("inbound/wait.zip") + "\r\n");
}

// Every attribute bit, alone and with the local and file-attached bits, on
// every way a message from outside reaches the netmail or bad-message
// directory, followed by the netmail export and a re-dispatch.
TEST(ForeignMailTable, NoAttributeOnAnyWayMakesMailFromOutsideLocal) {
  struct Way {
    const char* name;
    bool bad_dir;
    std::string extra;  // control lines
    int16_t dest;       // 2:250/<dest>
    int16_t orig;       // 2:250/<orig>
    std::string lines;  // before the body
    bool echo;          // transit echomail of area TEST
    bool busy;          // the destination's busy flag held while tossing
    std::vector<std::vector<std::string>> runs;
  };
  const std::vector<Way> ways = {
      {"toss: for this system",
       true,
       "",
       10,
       kStranger,
       "",
       false,
       false,
       {{"PI"}, {"NE", "NP"}, {"NF", "NP", "NE"}}},
      {"toss: in transit without NP",
       true,
       "",
       13,
       kStranger,
       "",
       false,
       false,
       {{"PI", "NF"}, {"NE", "NP"}, {"NF", "NP", "NE"}}},
      {"loop",
       false,
       "ROUTE DIRECT 2:250/*\r\nROUTE 2:250/1 *\r\n",
       13,
       kStranger,
       kLoopVias,
       false,
       false,
       {{"PI", "NF", "NP", "NE"}, {"NF", "NP", "NE"}}},
      {"wait for a busy node",
       true,
       "",
       13,
       kStranger,
       "",
       false,
       true,
       {{"PI", "NF", "NP"}, {"NE", "NP"}, {"NF", "NP", "NE"}}},
      {"echomail in transit without EP",
       true,
       "",
       13,
       kStranger,
       "",
       true,
       false,
       {{"PI", "EF", "NE", "NP"}, {"NE", "NP"}, {"EF", "EP", "NP", "NE"}}},
      {"bad-message rescan", true, "", 13, 10, "", false, false, {{"PI", "NF"}, {"S", "NF", "NP", "NE"}}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Hub hub;
    hub.Control(way.bad_dir, way.extra);
    // The store by path, and a packet this system set aside (with another
    // link's password in its header) by its bare name.
    hub.node_.Write("inbound/BadPkt.000", "set aside\n");
    const std::string subject = "/etc/passwd " + hub.Store() + " BadPkt.000";
    std::vector<PktMessage> messages;
    for (int bit = 0; bit < 16; ++bit) {
      for (uint16_t with : {uint16_t{0}, static_cast<uint16_t>(kLocal | kFileAttached)}) {
        PktMessage m =
            Netmail(way.dest, static_cast<uint16_t>(kBit(bit) | with), subject, way.lines, way.orig);
        if (way.echo) m.text = EchoText("TEST", "bit " + std::to_string(bit), "250/77", "250/77", "2:250/77");
        m.from = "Bit " + std::to_string(bit) + (with != 0 ? " local" : "");
        messages.push_back(m);
      }
    }
    hub.Toss(messages);
    if (way.busy) hub.node_.Write("outbound/00fa000d.bsy", std::to_string(getpid()) + "\n");
    for (size_t i = 0; i < way.runs.size(); ++i) {
      RunResult r = hub.Runs(way.runs[i]);
      ASSERT_LE(r.exit_code, 6) << r.output;
      if (i == 0) fs::remove(hub.node_.Path("outbound/00fa000d.bsy"));
    }
    hub.ExpectNothingExportedAsLocal(way.name);
  }
}

}  // namespace
}  // namespace tovak::test
