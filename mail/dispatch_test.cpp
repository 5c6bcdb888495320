// Tests of message dispatch and echomail tossing, each a whole run in this
// process (RunTovak) on a node built in a temporary directory under a fixed
// clock: the duplicate store's day, downlink flags, passthrough areas,
// transit echomail and its forwarding security, netmail for this system and
// for others, and messages that wait in the netmail directory.
#include "mail/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "mail/signature.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/state.h"
#include "platform/clock.h"
#include "run/driver.h"
#include "sigstore/store.h"
#include "tests/support/clock_testing.h"
#include "tests/support/format_testing.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

using test::MsgNumbers;
using test::MsgPath;
using test::PacketBytes;
using test::PktHeader;
using test::PktMessage;
using test::ReadStored;

constexpr uint16_t kBit(int n) { return static_cast<uint16_t>(1u << n); }

PktMessage EchoMsg(const std::string& subject, const std::string& seen_by = "250/20") {
  PktMessage m;
  m.subject = subject;
  m.text = test::EchoText("TEST", "Body " + subject, seen_by, "250/20");
  return m;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDay(12);
    node_.WriteControl("LOGLEVEL 6\r\nSYSOP joe sysop\r\n");
  }
  void TearDown() override {
    g_console_capture = nullptr;
    platform::SetClockForTest(std::nullopt);
    ResetRunState();
  }
  static void SetDay(int day) { platform::SetClockForTest(test::ClockAt(2026, 12, day, 10)); }
  int Run(const std::vector<std::string>& args) {
    test::ScopedChdir in(node_.dir.path());
    console_.clear();
    g_console_capture = &console_;
    int code = RunTovak(args);
    g_console_capture = nullptr;
    return code;
  }
  int Toss(const std::vector<PktMessage>& messages, const std::vector<std::string>& args,
           const PktHeader& header = PktHeader{}) {
    test::WriteBytes(node_.Path("inbound/in.pkt"), PacketBytes(header, messages));
    return Run(args);
  }
  std::string Log() const { return test::ReadText(node_.Path("Tovak.log")); }
  std::vector<std::string> Subjects(const std::string& dir) const {
    std::vector<std::string> out;
    for (int n : MsgNumbers(dir)) out.push_back(ReadStored(MsgPath(dir, n)).subject);
    return out;
  }

  test::TestNode node_;
  std::string console_;
};

TEST_F(DispatchTest, DuplicateRenewsTheDayOfItsSignature) {
  node_.WriteAreas({"TEST 2:250/20"});
  ASSERT_EQ(Toss({EchoMsg("once")}, {"PI", "EI", "EP"}), 5) << console_;
  SetDay(22);
  ASSERT_EQ(Toss({EchoMsg("once")}, {"PI", "EI", "EP"}), 0) << console_;
  EXPECT_EQ(Subjects(node_.Path("dups")), std::vector<std::string>{"once"});

  StoreInit();
  SignatureStore store;
  ASSERT_TRUE(StoreOpen(store, node_.Path("bbs/TK_Dups.Sig"), 12, false));
  StoreRewind(store);
  int32_t data = 0;
  std::string key;
  ASSERT_TRUE(StoreNext(store, data, key));
  EXPECT_EQ(data, DayNumber("12-22-26"));
  EXPECT_FALSE(StoreNext(store, data, key)) << "one key per message";
  StoreClose(store);
}

TEST_F(DispatchTest, DownlinkFlagsChooseTheWayOfEachCopy) {
  // *: a stored message in the netmail directory; C and H: crash and hold
  // work packets. The crash bit of the arriving message is dropped.
  node_.WriteAreas({"TEST 2:250/20 *2:250/30 C2:250/40 H2:250/50 2:250/60"});
  PktMessage crash = EchoMsg("flagged");
  crash.attribute = kBit(1);
  ASSERT_EQ(Toss({crash}, {"PI", "EI", "EP"}), 5) << console_;

  test::StoredMessage stored = ReadStored(MsgPath(node_.AreaDir("TEST"), 2));
  EXPECT_EQ(stored.attribute & kBit(1), 0);
  ASSERT_EQ(MsgNumbers(node_.Path("netmail")), std::vector<int>{1});
  test::StoredMessage waiting = ReadStored(MsgPath(node_.Path("netmail"), 1));
  EXPECT_EQ(waiting.dest_node, 30);
  EXPECT_EQ(waiting.text.rfind("AREA:TEST\r", 0), 0u) << waiting.text;
  EXPECT_NE(waiting.attribute & kBit(7), 0) << "kill when sent";
  EXPECT_NE(waiting.attribute & kBit(8), 0) << "local";
  EXPECT_EQ(waiting.attribute & kBit(3), 0) << "not sent";

  // In the crash and hold work packets, or already in the crash and hold
  // outbound packets when the run sent them.
  EXPECT_TRUE(test::Exists(node_.Path("work/C_07Q018.002")) ||
              test::Exists(node_.Path("outbound/00fa0028.cut")));
  EXPECT_TRUE(test::Exists(node_.Path("work/H_07Q01I.002")) ||
              test::Exists(node_.Path("outbound/00fa0032.hut")));
  EXPECT_EQ(node_.PackedFor(2, 250, 40).size(), 1u);
  EXPECT_EQ(node_.PackedFor(2, 250, 50).size(), 1u);
  ASSERT_EQ(node_.PackedFor(2, 250, 60).size(), 1u);
  EXPECT_EQ(node_.PackedFor(2, 250, 60)[0].attribute & kBit(1), 0);
  EXPECT_TRUE(node_.PackedFor(2, 250, 30).empty());
}

TEST_F(DispatchTest, PassthroughAndFullySeenMessages) {
  node_.WriteAreas({"P TEST 2:250/20 2:250/30"});
  ASSERT_EQ(Toss({EchoMsg("through")}, {"PI", "EI", "EP"}), 5) << console_;
  EXPECT_EQ(node_.PackedFor(2, 250, 30).size(), 1u);
  EXPECT_FALSE(test::Exists(node_.AreaDir("TEST")));

  node_.WriteAreas({"TEST 2:250/20 2:250/30"});
  ASSERT_EQ(Toss({EchoMsg("seen by all", "250/20 30")}, {"PI", "EI", "EP"}), 5) << console_;
  EXPECT_EQ(Subjects(node_.AreaDir("TEST")), (std::vector<std::string>{"High Water Mark", "seen by all"}));
  EXPECT_EQ(node_.PackedFor(2, 250, 30).size(), 1u) << "no second copy";
}

TEST_F(DispatchTest, EchomailForAnotherNode) {
  node_.WriteAreas({"TEST 2:250/20"});
  PktMessage transit = EchoMsg("transit");
  transit.dest_node = 99;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t bad, netmail, packed;
  };
  const Case kCases[] = {
      {"forwarding off", {"PI", "EI", "EP"}, 1, 0, 0},
      {"forwarded as packet", {"PI", "EI", "EP", "EF"}, 1, 0, 1},
      {"forwarded, no packets", {"PI", "EI", "EF"}, 1, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Toss({transit}, c.args), 0) << console_;
    EXPECT_EQ(MsgNumbers(node_.Path("bad")).size(), c.bad);
    EXPECT_EQ(MsgNumbers(node_.Path("netmail")).size(), c.netmail);
    EXPECT_EQ(node_.PackedFor(2, 250, 99).size(), c.packed);
  }
  EXPECT_NE(Log().find(" Message violates echo message forwarding security"), std::string::npos);
  // Passed on as it came: no SEEN-BY or PATH entry of this system.
  test::ReadMessage packed = node_.PackedFor(2, 250, 99)[0];
  EXPECT_NE(packed.text.find("SEEN-BY: 250/20\r\x01PATH: 250/20\r"), std::string::npos) << packed.text;
  EXPECT_TRUE(MsgNumbers(node_.AreaDir("TEST")).empty());

  // Waiting in the netmail directory, it is not stored there once more on
  // the next run.
  EXPECT_EQ(Run({"EI", "EF"}), 0) << console_;
  EXPECT_EQ(MsgNumbers(node_.Path("netmail")).size(), 1u) << console_;
}

TEST_F(DispatchTest, EchoWaitingInNetmailDirectoryStaysWhole) {
  // Without echo import the message waits in the netmail directory with its
  // AREA line; later runs find it a duplicate and leave the file as it is.
  node_.WriteAreas({"TEST 2:250/20 2:250/30"});
  ASSERT_EQ(Toss({EchoMsg("parked")}, {"PI", "EP"}), 5) << console_;
  ASSERT_EQ(MsgNumbers(node_.Path("netmail")), std::vector<int>{1});
  const std::vector<uint8_t> before = test::ReadBytes(MsgPath(node_.Path("netmail"), 1));
  EXPECT_EQ(ReadStored(MsgPath(node_.Path("netmail"), 1)).text.rfind("AREA:TEST\r", 0), 0u);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Run({"EI", "EP"}), 0) << console_;
    EXPECT_EQ(test::ReadBytes(MsgPath(node_.Path("netmail"), 1)), before);
    EXPECT_EQ(MsgNumbers(node_.Path("netmail")), std::vector<int>{1});
  }
  EXPECT_EQ(Subjects(node_.Path("dups")), (std::vector<std::string>{"parked", "parked"}));
  EXPECT_EQ(node_.PackedFor(2, 250, 30).size(), 1u);
}

TEST_F(DispatchTest, NetmailForThisSystemAndForOthers) {
  node_.WriteAreas({"TEST 2:250/20"});
  PktMessage to_us;
  to_us.to = "sysop";
  to_us.subject = "for us";
  to_us.attribute = kBit(7) | kBit(8);
  to_us.text = "Hello\r";
  PktMessage to_other = to_us;
  to_other.subject = "for 250/99";
  to_other.dest_node = 99;
  // Without net mail forwarding the transit message is parked as bad.
  ASSERT_EQ(Toss({to_us, to_other}, {"PI", "NI"}), 4) << console_;
  EXPECT_TRUE(test::ListDir(node_.Path("inbound")).empty());
  ASSERT_EQ(Subjects(node_.Path("netmail")), (std::vector<std::string>{"for us"}));
  EXPECT_EQ(Subjects(node_.Path("bad")), (std::vector<std::string>{"for 250/99"}));
  EXPECT_NE(Log().find(" Violates net mail forwarding security"), std::string::npos);
  test::StoredMessage mine = ReadStored(MsgPath(node_.Path("netmail"), 1));
  EXPECT_EQ(mine.to, "Joe Sysop");
  EXPECT_NE(mine.attribute & kBit(3), 0) << "sent";
  EXPECT_EQ(mine.attribute & (kBit(7) | kBit(8)), 0);

  // With forwarding but no packets it waits in the netmail directory, in
  // transit, without its local bit (mail from elsewhere) and with its Via
  // line.
  // (4: the message for us, met again in the netmail directory, counts.)
  ASSERT_EQ(Toss({to_other}, {"PI", "NI", "NF"}), 4) << console_;
  ASSERT_EQ(Subjects(node_.Path("netmail")), (std::vector<std::string>{"for us", "for 250/99"}));
  test::StoredMessage waiting = ReadStored(MsgPath(node_.Path("netmail"), 2));
  EXPECT_EQ(waiting.dest_node, 99);
  EXPECT_EQ(waiting.attribute, kBit(5) | kBit(7));
  EXPECT_NE(waiting.text.find("\x01Via: TovakF 1.16 @2:250/10.0 12-12-26 10:00:00"), std::string::npos)
      << waiting.text;

  // From the netmail directory, neither is moved or stored again; with
  // packets the waiting one leaves and its file is gone (kill when sent).
  EXPECT_EQ(Run({"NI", "NF"}), 4) << console_;
  EXPECT_EQ(Subjects(node_.Path("netmail")), (std::vector<std::string>{"for us", "for 250/99"}));
  EXPECT_EQ(Run({"NI", "NF", "NP"}), 4) << console_;
  EXPECT_EQ(Subjects(node_.Path("netmail")), (std::vector<std::string>{"for us"}));
  ASSERT_EQ(node_.PackedFor(2, 250, 99).size(), 1u);
  EXPECT_EQ(node_.PackedFor(2, 250, 99)[0].attribute, 0) << "transit and kill-sent bits stay here";
}

// The copies of one message for its downlinks are packed once and their
// address words written over while only the destination's node changes: every
// work packet must hold exactly the bytes of a copy made for its downlink
// alone. Downlinks in turn of the same net, of other nets and zones, points of
// an own point net, and other flavours.
TEST(SendCopyTest, PatchedCopiesEqualCopiesMadeAlone) {
  test::FixedClock clock(test::ClockAt(2026, 12, 12, 10));
  g_node.settings = Settings{};
  g_node.settings.EchoPkt = true;
  g_node.settings.OwnAddresses = {test::Addr(2, 250, 10, 0, 31000), test::Addr(1, 100, 10),
                                  test::Addr(2, 251, 7)};
  const AddressList downlinks = {test::Addr(2, 250, 30),
                                 test::Addr(2, 250, 40),
                                 test::Addr(2, 251, 5),
                                 test::Addr(2, 251, 6),
                                 test::Addr(2, 251, 8),
                                 test::Addr(1, 100, 1),
                                 test::Addr(1, 100, 2),
                                 test::Addr(2, 250, 10, 3, 31000),
                                 test::Addr(2, 250, 10, 4, 31000),
                                 test::Addr(2, 250, 50),
                                 test::Addr(2, 250, 60),
                                 test::Addr(3, 5, 5)};
  AddressList flavoured = downlinks;
  flavoured[9].Flavour = kFlavourCrash;
  flavoured[10].Flavour = kFlavourHold;

  std::string text = "\x01MSGID: 2:250/20 1\rBody\r";
  std::vector<std::string> dirs;
  test::TempDir shared_dir;
  test::TempDir alone_dir;
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    ResetMessage(g_formats.message);
    g_formats.message.AreaTag = "TEST";
    SetHeaderText(g_formats.message.Header.Subject, "patched");
    SetHeaderText(g_formats.message.Header.FromUserName, "Writer");
    SetHeaderText(g_formats.message.Header.ToUserName, "All");
    std::copy(text.begin(), text.end(), g_formats.message.Text);
    g_formats.message.TextLength = static_cast<uint16_t>(text.size());
    g_formats.message.OriginLine = " * Origin: Test (2:250/20)\r";
    g_formats.message.SeenBy = {test::Addr(2, 250, 20), test::Addr(2, 251, 1)};
    g_formats.message.Path = {test::Addr(2, 250, 20)};
    SetAttr(g_formats.message.Header.Attribute, kAttrLocal, true);
    g_node.settings.ArchivePath = (shared ? shared_dir : alone_dir).path() + "/";
    PackedCopy rendered;
    for (const NetAddress& d : flavoured) {
      if (shared) {
        SendCopy(g_formats.message, d, false, rendered);
      } else {
        SendCopy(g_formats.message, d, false);
      }
    }
  }
  const std::vector<std::string> names = test::ListDir(shared_dir.path());
  EXPECT_EQ(names, test::ListDir(alone_dir.path()));
  EXPECT_EQ(names.size(), downlinks.size());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::ReadBytes(shared_dir / name), test::ReadBytes(alone_dir / name));
  }
  ResetMessage(g_formats.message);
  g_node.settings = Settings{};
}

// Echomail tossed into an area's directory: the message as stored, and the
// high-water mark kept in step with the run's tosses.
using StoreTossedEchoTest = test::MessageFixture;
using test::Addr;
using test::ConsoleCapture;
using test::MarkOf;
using test::TextMessage;

TEST_F(StoreTossedEchoTest, TossIntoAnEmptyArea) {
  AreaRecord area;
  area.AreaNumber = 1;
  area.Tag = "ECHO";
  area.Dir.DirPath = dir_.path() + "/";
  TextMessage t("Hi\r");
  t.m.AreaTag = "ECHO";
  t.m.Orig = Addr(2, 250, 1);
  t.m.Dest = Addr(2, 250, 100);
  SetAttr(t.m.Header.Attribute, kAttrLocal, true);
  SetAttr(t.m.Header.Attribute, kAttrKillSent, true);
  ConsoleCapture console;
  StoreTossedEcho(t.m, area);
  EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"1.msg", "2.msg"}));
  // The area was empty: its mark is written at once, and follows the tossed
  // mail when the pending marks are written.
  EXPECT_EQ(MarkOf(dir_ / "1.msg"), 1);
  EXPECT_TRUE(area.MarkPending);
  WritePendingHighWaterMark(area);
  EXPECT_FALSE(area.MarkPending);
  EXPECT_EQ(MarkOf(dir_ / "1.msg"), 2);
  EXPECT_EQ(ReadHighWaterMark(area.Dir.DirPath), 2);
  EXPECT_TRUE(area.ReceivedMail);
  EXPECT_EQ(area.Dir.HighMsgNo, 2);
  std::vector<uint8_t> stored = test::ReadBytes(dir_ / "2.msg");
  uint16_t attribute = static_cast<uint16_t>(stored[186] | (stored[187] << 8));
  EXPECT_EQ(attribute, 1 << kAttrSent);
  EXPECT_EQ(std::string(stored.begin() + 190, stored.end()), std::string("Hi\r\0", 4));  // no AREA:
}

TEST_F(StoreTossedEchoTest, MarkFollowsEveryTossOfTheRun) {
  // A mark in step at the area's first toss stays in step for every later
  // message of the run, so the echomail scan never takes tossed mail for new.
  // It is written once, not for every message.
  AreaRecord area;
  area.AreaNumber = 1;
  area.Tag = "ECHO";
  area.Dir.DirPath = dir_.path() + "/";
  ConsoleCapture console;
  for (int i = 0; i < 3; ++i) {
    TextMessage t("Hi\r");
    StoreTossedEcho(t.m, area);
    EXPECT_EQ(MarkOf(dir_ / "1.msg"), 1);
  }
  EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg"}));
  WritePendingHighWaterMark(area);
  EXPECT_EQ(MarkOf(dir_ / "1.msg"), 4);
  // Nothing tossed since: not written again.
  WriteHighWaterMark(dir_.path() + "/", 2);
  WritePendingHighWaterMark(area);
  EXPECT_EQ(MarkOf(dir_ / "1.msg"), 2);
}

TEST_F(StoreTossedEchoTest, TossKeepsAMarkBelowTheHighest) {
  WriteHighWaterMark(dir_.path() + "/", 3);
  test::WriteBytes(dir_ / "5.msg", std::vector<uint8_t>(200, 0));
  AreaRecord area;
  area.AreaNumber = 1;
  area.Tag = "ECHO";
  area.Dir.DirPath = dir_.path() + "/";
  TextMessage t("Hi\r");
  ConsoleCapture console;
  StoreTossedEcho(t.m, area);
  WritePendingHighWaterMark(area);
  EXPECT_FALSE(area.MarkPending);
  EXPECT_TRUE(test::Exists(dir_ / "6.msg"));
  EXPECT_EQ(MarkOf(dir_ / "1.msg"), 3);
}

// Somebody's message written as 1.msg of an area is not taken for the
// mark at the area's first toss: it moves to the top (said at level 2), the
// tossed mail goes above it, and the mark 1 written in its place stays
// behind it so the echomail scan exports it.
TEST_F(StoreTossedEchoTest, TossMovesAMessageOutOfTheMarksPlace) {
  test::StoredHeader h;
  h.from = "Joe";
  h.to = "All";
  h.subject = "High Water Mark";  // the mark's subject, but not its names or bits
  h.reply_to = 3;
  h.attribute = 1u << kAttrLocal;
  const std::vector<uint8_t> message = test::StoredMessageBytes(h, "Somebody's\r");
  test::WriteBytes(dir_ / "1.msg", message);
  test::WriteBytes(dir_ / "3.MSG", std::vector<uint8_t>(200, 0));
  AreaRecord area;
  area.AreaNumber = 1;
  area.Tag = "ECHO";
  area.Dir.DirPath = dir_.path() + "/";
  TextMessage t("Hi\r");
  ConsoleCapture console;
  StoreTossedEcho(t.m, area);
  WritePendingHighWaterMark(area);
  EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"1.msg", "3.MSG", "4.msg", "5.msg"}));
  EXPECT_EQ(test::ReadBytes(dir_ / "4.msg"), message);
  EXPECT_TRUE(console.Has("\a\a\a" + area.Dir.DirPath +
                          "1.MSG is a message, not a high-water mark: moved to " + area.Dir.DirPath +
                          "4.MSG\n"))
      << console.text;
  EXPECT_EQ(MarkOf(dir_ / "1.msg"), 1);
  EXPECT_EQ(ReadHighWaterMark(area.Dir.DirPath), 1);
  EXPECT_EQ(area.Dir.HighMsgNo, 5);
}

}  // namespace
}  // namespace tovak
