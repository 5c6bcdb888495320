// Tests of the echomail export. The date text and the area origin line are
// tested directly; everything else is a whole run in this process
// (RunTovak with EE and EP) on a node in a temporary directory: which local
// messages are exported and how their files are rewritten, the copies the
// downlinks get, the high-water mark, NOSEENBY, passthrough areas, and
// damaged input.
#include "export/echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "formats/control.h"
#include "formats/msgdir.h"
#include "mail/signature.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"
#include "run/driver.h"
#include "sigstore/store.h"
#include "tests/support/clock_testing.h"
#include "tests/support/local_echo.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

using test::Contains;
using test::LineStarting;
using test::LocalEcho;
using test::MsgNumbers;
using test::MsgPath;
using test::ReadMessage;
using test::ReadStored;
using test::StoredMessage;

// Each case writes "unchanged" into a 20-byte field, then runs DateTextFromStamp on a DOS date and
// time. A valid stamp gives "DD Mon YY  HH:MM:SS" and true; stamp zero or a bad month gives false
// and leaves the field as it was.
TEST(DateTextFromStampTest, Cases) {
  struct Case {
    const char* name;
    uint16_t date, time;
    const char* want;  // nullptr: the field stays as it was
  };
  // The "month 13" stamp is built by hand: 11 in the year bits (1991), 13 in the month bits and
  // day 5. Only the month is out of range, so the rejection can come only from the month.
  const Case cases[] = {
      {"5 Jan 91 14:03:08", test::DosDate(5, 1, 1991), test::DosTime(14, 3, 8), "05 Jan 91  14:03:08"},
      {"31 Dec 2026 23:59:58", test::DosDate(31, 12, 2026), test::DosTime(23, 59, 58), "31 Dec 26  23:59:58"},
      {"midnight 2000", test::DosDate(1, 2, 2000), 0, "01 Feb 00  00:00:00"},
      {"stamp zero", 0, 0, nullptr},
      {"month 13", static_cast<uint16_t>((11 << 9) | (13 << 5) | 5), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 20> field{};
    SetHeaderText(field, "unchanged");
    const bool set = DateTextFromStamp(DosDateTime{c.date, c.time}, field);
    EXPECT_EQ(set, c.want != nullptr);
    EXPECT_EQ(HeaderText(field), c.want ? c.want : "unchanged");
    if (c.want) {
      // "05 Jan 91  14:03:08" is 2+1+3+1+2+2+8 = 19 characters, so they fill bytes 0 to 18 and
      // byte 19 must be the terminating zero.
      EXPECT_EQ(field[19], 0);
      EXPECT_EQ(HeaderText(field).size(), 19u);
    }
  }
}

// The origin is the first line of an ORIGIN file, whose name may be in any case, cut at CR, LF or
// Ctrl-Z and prefixed with " * Origin: ". Without a usable file it is the default line. Either one
// is cut to 79 characters: the 11-character prefix plus 68 x's, so an 80-character default loses
// one. An empty file, an empty first line or non-text bytes fall back to the default and are
// logged.
TEST(AreaOriginLineTest, OriginFileOrDefault) {
  struct Case {
    const char* name;
    const char* file_name;  // nullptr: no ORIGIN file
    std::string content;
    std::string default_line;
    std::string want;
    const char* logged;  // part of a level-2 line, or nullptr
  };
  const std::string long_text(100, 'x');
  const Case cases[] = {
      {"file", "ORIGIN", "My Board\r\nsecond line\r\n", " * Origin: Default", " * Origin: My Board", nullptr},
      {"lower-case name", "origin", "Lower Case\n", " * Origin: Default", " * Origin: Lower Case", nullptr},
      {"mixed case, no line end", "Origin", "No End", "", " * Origin: No End", nullptr},
      {"ctrl-z ends it", "ORIGIN", "Dos Text\x1A", "", " * Origin: Dos Text", nullptr},
      {"long line cut to 79", "ORIGIN", long_text, "", " * Origin: " + long_text.substr(0, 68), nullptr},
      {"no file", nullptr, "", " * Origin: Default", " * Origin: Default", nullptr},
      {"no file, long default", nullptr, "", " * Origin: " + long_text.substr(0, 69),
       " * Origin: " + long_text.substr(0, 68), nullptr},
      {"no file, no default", nullptr, "", "", "", nullptr},
      {"empty file", "ORIGIN", "", " * Origin: Default", " * Origin: Default", "is empty"},
      {"empty first line", "ORIGIN", "\r\nsecond\r\n", " * Origin: Default", " * Origin: Default",
       "is empty"},
      {"binary file", "ORIGIN", std::string("PK\x03\x04\0\0bin", 10), " * Origin: Default",
       " * Origin: Default", "is not text"},
      {"control bytes", "ORIGIN", "Board\x01MSGID", "", "", "is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.file_name) test::WriteText(dir / c.file_name, c.content);
    // AreaOriginLine reads the global settings, so they are reset for each case. ConsoleLevel 6
    // lets every log line reach the capture string.
    g_node.settings = Settings{};
    g_node.settings.DefaultOriginLine = c.default_line;
    g_node.settings.ConsoleLevel = 6;
    AreaRecord area;
    area.Tag = "TEST";
    area.Dir.DirPath = dir.path() + "/";
    std::string console;
    // Output is captured only around the call, and the pointer is cleared at once so no later
    // output goes to a string that has gone out of scope.
    g_console_capture = &console;
    const std::string got = AreaOriginLine(area);
    g_console_capture = nullptr;
    EXPECT_EQ(got, c.want);
    if (c.logged) {
      EXPECT_TRUE(Contains(console, c.logged)) << console;
      EXPECT_TRUE(Contains(console, "TEST")) << console;
    } else {
      // A readable file, or no file at all, must log nothing.
      EXPECT_EQ(console, "");
    }
  }
  // Leaves the process-wide settings clean for the tests that follow in the same run.
  g_node.settings = Settings{};
}

// Each test gets a node in a temporary directory with LOGLEVEL 6 and one area TEST fed to 2:250/20
// and 2:250/30, whose ORIGIN file reads "Area Origin". The expectations below take the node's main
// address to be 2:250/10.
class EchoExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.WriteControl("LOGLEVEL 6\r\n");
    node_.WriteAreas({"TEST 2:250/20 2:250/30"});
    test::WriteText(node_.AreaDir("TEST") + "/ORIGIN", "Area Origin\r\n");
  }
  void TearDown() override {
    // Clears the capture pointer and the run's global state, so no test sees what the one before
    // it left.
    g_console_capture = nullptr;
    ResetRunState();
  }
  // Runs Tovak in the node's directory, with the console captured into console_. The tests expect
  // exit code 5 when anything was exported and 0 when nothing was.
  int Run(const std::vector<std::string>& args = {"EE", "EP"}) {
    test::ScopedChdir in(node_.dir.path());
    console_.clear();
    g_console_capture = &console_;
    int code = RunTovak(args);
    g_console_capture = nullptr;
    return code;
  }
  std::string Area() const { return node_.AreaDir("TEST"); }
  // Copies packed for one downlink of net 250, by subject.
  std::map<std::string, std::vector<ReadMessage>> Copies(int16_t node) const {
    std::map<std::string, std::vector<ReadMessage>> out;
    // Copies checks that the packed output was read to its end, so a count of zero copies means
    // that none were packed, not that reading stopped early.
    bool complete = false;
    for (const ReadMessage& m : node_.PackedFor(2, 250, node, &complete)) out[m.subject].push_back(m);
    EXPECT_TRUE(complete);
    return out;
  }
  // Used to prove that a later run adds no copies.
  int CopyCount(int16_t node) const {
    int n = 0;
    for (const auto& [subject, copies] : Copies(node)) n += static_cast<int>(copies.size());
    return n;
  }

  // The clock is fixed for the whole fixture, so nothing the run does depends on the real time.
  test::FixedClock clock_{test::ClockAt(2026, 3, 7, 10)};
  test::TestNode node_;
  std::string console_;
};

// Which local messages are exported, and what their files and the
// downlinks' copies look like afterwards.
TEST_F(EchoExportTest, ExportsLocalMessagesStepByStep) {
  struct Case {
    const char* subject;
    std::string text;
    uint16_t attribute;
    bool exported;
    std::string stored_text;  // the text up to the origin line, when exported
    std::string origin;       // the stored origin line, when exported
    std::string packed_origin;
  };
  // Messages go to numbers 2 and up (i + 2), so 1.msg stays free for the high-water mark. Five
  // cases are exported: plain, own origin, text after origin, long own origin and crash bit.
  const uint16_t local = test::kAttrBitLocal;
  // The origin is 101 characters. The stored copy keeps its first 80, and the packed copy adds the
  // main address after them.
  const std::string long_origin = " * Origin: " + std::string(90, 'o');
  const std::vector<Case> cases = {
      {"plain", "Hello world\r", local, true, "Hello world\r", " * Origin: Area Origin",
       " * Origin: Area Origin(2:250/10.0)"},
      {"own origin", "Hi\r--- editor\r * Origin: Joe's Point (2:250/10.1)\r", local, true, "Hi\r--- editor\r",
       " * Origin: Joe's Point (2:250/10.1)", " * Origin: Joe's Point (2:250/10.0)"},
      {"text after origin dropped", "Hi\r * Origin: Mine\rstray line\r", local, true, "Hi\r",
       " * Origin: Mine", " * Origin: Mine(2:250/10.0)"},
      {"long own origin cut to 80", "Hi\r" + long_origin + "\r", local, true, "Hi\r",
       long_origin.substr(0, 80), long_origin.substr(0, 80) + "(2:250/10.0)"},
      {"travelled", "Hi\r * Origin: Far (2:250/20)\rSEEN-BY: 250/20\r", local, false, "", "", ""},
      {"not local", "Hi\r", 0, false, "", "", ""},
      {"already sent", "Hi\r", static_cast<uint16_t>(local | test::kAttrBitSent), false, "", "", ""},
      {"empty", "", local, false, "", "", ""},
      {"empty before zero", std::string("\0tail", 5), local, false, "", "", ""},
      {"crash bit", "Urgent\r", static_cast<uint16_t>(local | test::kAttrBitCrash), true, "Urgent\r",
       " * Origin: Area Origin", " * Origin: Area Origin(2:250/10.0)"},
  };
  // Raw bytes are kept before the run so that skipped messages can be shown to be unchanged byte
  // for byte.
  std::map<std::string, std::vector<uint8_t>> before;
  for (size_t i = 0; i < cases.size(); ++i) {
    LocalEcho m;
    m.subject = cases[i].subject;
    m.text = cases[i].text;
    m.attribute = cases[i].attribute;
    test::WriteLocalEcho(Area(), static_cast<int>(i) + 2, m);
    before[cases[i].subject] = test::ReadBytes(MsgPath(Area(), static_cast<int>(i) + 2));
  }
  ASSERT_EQ(Run(), 5) << console_;

  const auto copies20 = Copies(20);
  const auto copies30 = Copies(30);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.subject);
    const std::string path = MsgPath(Area(), static_cast<int>(i) + 2);
    if (!c.exported) {
      EXPECT_EQ(test::ReadBytes(path), before[c.subject]) << "the file is left alone";
      EXPECT_EQ(copies20.count(c.subject), 0u);
      EXPECT_EQ(copies30.count(c.subject), 0u);
      continue;
    }
    // An exported file keeps its local bit and gains the sent bit and the date text. Its text runs
    // up to the origin line, which ends in CR LF. Its SEEN-BY holds only the downlinks, and it has
    // no PATH and no AREA line.
    StoredMessage s = ReadStored(path);
    EXPECT_EQ(s.attribute & test::kAttrBitSent, test::kAttrBitSent);
    EXPECT_EQ(s.attribute & test::kAttrBitLocal, test::kAttrBitLocal);
    EXPECT_EQ(s.date, "05 Jan 91  14:03:08");
    EXPECT_EQ(s.text.substr(0, c.stored_text.size()), c.stored_text);
    EXPECT_EQ(s.text.substr(c.stored_text.size(), c.origin.size() + 2), c.origin + "\r\n");
    EXPECT_EQ(LineStarting(s.text, "SEEN-BY:"), "SEEN-BY: 250/20 30");
    EXPECT_EQ(LineStarting(s.text, "\x01PATH"), "");
    EXPECT_FALSE(Contains(s.text, "AREA:"));
    // The header names the main address at both ends.
    EXPECT_EQ(s.orig_net, 250);
    EXPECT_EQ(s.orig_node, 10);
    for (int16_t downlink : {int16_t{20}, int16_t{30}}) {
      SCOPED_TRACE(downlink);
      const auto& copies = downlink == 20 ? copies20 : copies30;
      ASSERT_EQ(copies.count(c.subject), 1u);
      ASSERT_EQ(copies.at(c.subject).size(), 1u);
      const ReadMessage& p = copies.at(c.subject)[0];
      EXPECT_EQ(p.dest_node, downlink);
      EXPECT_EQ(p.orig_node, 10);
      EXPECT_EQ(p.date, "05 Jan 91  14:03:08");
      // A packed copy carries no crash, sent or local bit. It starts with AREA:TEST, and its
      // SEEN-BY adds the own 250/10 to both downlinks. The origin's address becomes the main
      // address, so Joe's "(2:250/10.1)" reads "(2:250/10.0)".
      EXPECT_EQ(p.attribute & (test::kAttrBitCrash | test::kAttrBitSent | test::kAttrBitLocal), 0);
      EXPECT_EQ(p.text.rfind("AREA:TEST\r", 0), 0u);
      EXPECT_TRUE(Contains(p.text, "\r" + c.stored_text)) << p.text;
      EXPECT_EQ(LineStarting(p.text, " * Origin:"), c.packed_origin);
      EXPECT_EQ(LineStarting(p.text, "SEEN-BY:"), "SEEN-BY: 250/10 20 30");
      EXPECT_EQ(LineStarting(p.text, "\x01PATH:"), "\x01PATH: 250/10");
    }
  }
  // The mark's ReplyTo is the highest number scanned: ten messages at 2 to 11 give cases.size() +
  // 1 = 11.
  EXPECT_EQ(ReadStored(MsgPath(Area(), 1)).reply_to, cases.size() + 1);
  EXPECT_TRUE(MsgNumbers(node_.Path("dups")).empty());
  EXPECT_TRUE(Contains(console_, "Exporting Echo Mail")) << console_;
  // The first exported message is logged with the area tag and both downlinks it went to.
  EXPECT_TRUE(Contains(console_, "Scanning: TEST \nMsgNo 2 [TEST] (2:250/20.0) (2:250/30.0) \n")) << console_;

  // A second run finds nothing new; with the mark lost it looks at every
  // message again and still exports none of them twice.
  const int sent20 = CopyCount(20);
  // With the mark at 11 nothing is above it. With 1.msg removed every message is read again, but
  // the sent bits keep them all from going out a second time, and the mark is written back as 11.
  ASSERT_EQ(Run(), 0) << console_;
  EXPECT_TRUE(Contains(console_, "Scanning: TEST - No New Messages \n")) << console_;
  std::filesystem::remove(MsgPath(Area(), 1));
  ASSERT_EQ(Run(), 0) << console_;
  EXPECT_FALSE(Contains(console_, "MsgNo")) << console_;
  EXPECT_EQ(CopyCount(20), sent20);
  EXPECT_EQ(ReadStored(MsgPath(Area(), 1)).reply_to, cases.size() + 1);
}

TEST_F(EchoExportTest, HighWaterMark) {
  struct Case {
    const char* name;
    int mark;  // 0: no 1.msg
    std::vector<int> numbers;
    std::vector<int> exported;
    int new_mark;
    const char* logged;
  };
  // "Mark above the highest" (9 with only 2 and 3) lowers the mark to 3. With no mark, the gap
  // below 7 does not matter: 7 and 9 both go and the mark becomes 9. An empty directory gets mark
  // 1.
  const Case cases[] = {
      {"mark at the highest", 5, {2, 3, 4, 5}, {}, 5, "Scanning: TEST - No New Messages \n"},
      {"mark above the highest", 9, {2, 3}, {}, 3, "Scanning: TEST - No New Messages \n"},
      {"mark in the middle", 3, {2, 3, 4, 5}, {4, 5}, 5, "Scanning: TEST \n"},
      {"no mark, gap below", 0, {7, 9}, {7, 9}, 9, "Scanning: TEST \n"},
      {"empty directory", 0, {}, {}, 1, "Scanning: TEST - No New Messages \n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Subjects differ from round to round: the signature store remembers.
    const std::string prefix = "r" + std::to_string(++round) + "n";
    // The area, work and outbound directories are cleared each round, so the copies counted belong
    // to this round alone.
    std::filesystem::remove_all(Area());
    std::filesystem::remove_all(node_.Path("work"));
    std::filesystem::remove_all(node_.Path("outbound"));
    std::filesystem::create_directories(Area());
    std::filesystem::create_directories(node_.Path("work"));
    std::filesystem::create_directories(node_.Path("outbound"));
    if (c.mark > 0) test::WriteMark(Area(), static_cast<uint16_t>(c.mark));
    for (int n : c.numbers) {
      LocalEcho m;
      m.subject = prefix + std::to_string(n);
      test::WriteLocalEcho(Area(), n, m);
    }
    // Exit code 5 only when the case expects exports, else 0.
    EXPECT_EQ(Run(), c.exported.empty() ? 0 : 5) << console_;
    EXPECT_TRUE(Contains(console_, c.logged)) << console_;
    std::vector<int> got;
    // The round's prefix is stripped from each subject to get back the message number, so "r3n4"
    // gives 4.
    for (const auto& [subject, copies] : Copies(20)) got.push_back(std::stoi(subject.substr(prefix.size())));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.exported);
    StoredMessage mark = ReadStored(MsgPath(Area(), 1));
    EXPECT_EQ(mark.subject, "High Water Mark");
    EXPECT_EQ(mark.reply_to, c.new_mark);
  }
}

// A message that somebody wrote as 1.MSG is not a high-water mark: it is
// moved to the next free number, said so at level 2, exported like any
// other, and the mark is written in its place. Nothing is written over it.
TEST_F(EchoExportTest, MessageInTheMarksPlaceIsMovedAndExported) {
  struct Case {
    const char* name;
    const char* file_name;    // the message's name as written
    std::vector<int> others;  // further local messages
    // Whatever this holds, the move target is one above the highest existing number: alone gives
    // 2, {2, 3} gives 4, and {5} gives 6 even with 9 in ReplyTo.
    uint16_t reply_to;        // what its ReplyTo holds (read as a mark before)
    int moved_to;
  };
  const Case kCases[] = {
      {"alone", "1.MSG", {}, 0, 2},
      {"lower-case name", "1.msg", {}, 0, 2},
      {"among others, answering one", "1.MSG", {2, 3}, 3, 4},
      {"with a gap", "1.MSG", {5}, 9, 6},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "m" + std::to_string(++round) + "n";
    for (const char* d : {"work", "outbound"}) std::filesystem::remove_all(node_.Path(d));
    std::filesystem::remove_all(Area());
    for (const char* d : {"work", "outbound", "areas/TEST"})
      std::filesystem::create_directories(node_.Path(d));
    LocalEcho first;
    first.subject = prefix + "1";
    first.text = "Written as one\r";
    std::vector<uint8_t> bytes = test::LocalEchoBytes(first);
    // Writes the case's value into byte 184 of the file, as the value that earlier code would have
    // read as the mark.
    bytes[184] = static_cast<uint8_t>(c.reply_to);
    test::WriteBytes(Area() + "/" + c.file_name, bytes);
    for (int n : c.others) {
      LocalEcho m;
      m.subject = prefix + std::to_string(n);
      test::WriteLocalEcho(Area(), n, m);
    }
    ASSERT_EQ(Run(), 5) << console_;
    // Level 2 (with the bell); the area's path as the areas file gives it.
    const std::string dir = UpperCase(Area()) + "/";
    EXPECT_TRUE(Contains(console_, "\a\a\a" + dir + "1.MSG is a message, not a high-water mark: moved to " +
                                       dir + std::to_string(c.moved_to) + ".MSG\n"))
        << console_;
    // Kept under its new number, exported and marked sent there.
    StoredMessage moved = ReadStored(MsgPath(Area(), c.moved_to));
    EXPECT_EQ(moved.subject, first.subject);
    // The area directory was removed together with its ORIGIN file, so the stored origin is " *
    // Origin: Test BBS", not the fixture's "Area Origin".
    EXPECT_EQ(moved.text.rfind("Written as one\r * Origin: Test BBS\r\n", 0), 0u) << moved.text;
    EXPECT_EQ(moved.attribute & test::kAttrBitSent, test::kAttrBitSent);
    for (int16_t downlink : {int16_t{20}, int16_t{30}}) {
      const auto copies = Copies(downlink);
      ASSERT_EQ(copies.count(first.subject), 1u) << downlink;
      for (int n : c.others) EXPECT_EQ(copies.count(prefix + std::to_string(n)), 1u) << n;
    }
    // The expected listing is 1, then the other messages, then the moved one: {1, 2, 3, 4} for the
    // third case.
    std::vector<int> numbers = c.others;
    numbers.insert(numbers.begin(), 1);
    numbers.push_back(c.moved_to);
    EXPECT_EQ(MsgNumbers(Area()), numbers);
    StoredMessage mark = ReadStored(MsgPath(Area(), 1));
    EXPECT_EQ(mark.subject, "High Water Mark");
    EXPECT_EQ(mark.reply_to, c.moved_to);
    // The next run finds the mark as it wrote it.
    ASSERT_EQ(Run(), 0) << console_;
    EXPECT_TRUE(Contains(console_, "Scanning: TEST - No New Messages \n")) << console_;
    EXPECT_FALSE(Contains(console_, "not a high-water mark")) << console_;
  }
}

TEST_F(EchoExportTest, NoSeenByLeavesTheStoredCopyWithoutSeenBy) {
  // Replaces the fixture's control file so NOSEENBY is on.
  node_.WriteControl("LOGLEVEL 6\r\nNOSEENBY\r\n");
  test::WriteLocalEcho(Area(), 2, LocalEcho{});
  ASSERT_EQ(Run(), 5) << console_;
  StoredMessage s = ReadStored(MsgPath(Area(), 2));
  EXPECT_EQ(s.attribute & test::kAttrBitSent, test::kAttrBitSent);
  // With NOSEENBY the stored text is the message and its origin line only, while the packed copies
  // still carry the full SEEN-BY.
  EXPECT_EQ(s.text, "Hello world\r * Origin: Area Origin\r\n");
  for (int16_t downlink : {int16_t{20}, int16_t{30}}) {
    const auto copies = Copies(downlink);
    ASSERT_EQ(copies.count("Hello"), 1u);
    EXPECT_EQ(LineStarting(copies.at("Hello")[0].text, "SEEN-BY:"), "SEEN-BY: 250/10 20 30");
  }
}

TEST_F(EchoExportTest, PassthroughAndHeldAreasAreNotScanned) {
  std::filesystem::create_directories(node_.AreaDir("PASS"));
  test::WriteLocalEcho(node_.AreaDir("PASS"), 2, LocalEcho{});
  // PASS is flagged P as a passthrough area, TEST has no messages, and HELD points at a directory
  // that does not exist. Each is logged with its own reason, and the run exports nothing.
  test::WriteText(node_.Path("AREAS.BBS"), "Test BBS ! Sysop\r\nP PASS 2:250/20\r\n" + node_.AreaDir("TEST") +
                                               " TEST 2:250/20\r\n" + node_.Path("gone") +
                                               " HELD 2:250/20\r\n");
  const std::vector<uint8_t> before = test::ReadBytes(MsgPath(node_.AreaDir("PASS"), 2));
  ASSERT_EQ(Run(), 0) << console_;
  EXPECT_TRUE(Contains(console_, "Scanning: HELD - Message Path missing\n")) << console_;
  EXPECT_TRUE(Contains(console_, "Scanning: PASS - Passthrough Area\n")) << console_;
  EXPECT_TRUE(Contains(console_, "Scanning: TEST - No New Messages \n")) << console_;
  // The passthrough message is neither rewritten nor given a high-water mark.
  EXPECT_EQ(test::ReadBytes(MsgPath(node_.AreaDir("PASS"), 2)), before);
  EXPECT_FALSE(test::Exists(node_.AreaDir("PASS") + "/1.msg"));
  EXPECT_TRUE(Copies(20).empty());
}

// A local message whose signature is already in the store (the same
// message written twice) is marked sent, parked as a duplicate, and sent
// once.
TEST_F(EchoExportTest, LocalDuplicateIsMarkedSentAndParked) {
  // Two identical default messages give the same signature, so the second one (3) is the
  // duplicate.
  test::WriteLocalEcho(Area(), 2, LocalEcho{});
  test::WriteLocalEcho(Area(), 3, LocalEcho{});
  ASSERT_EQ(Run(), 5) << console_;
  EXPECT_EQ(Copies(20).at("Hello").size(), 1u);
  EXPECT_EQ(ReadStored(MsgPath(Area(), 3)).attribute & test::kAttrBitSent, test::kAttrBitSent);
  // One copy of the duplicate is parked in the dups directory.
  ASSERT_EQ(MsgNumbers(node_.Path("dups")).size(), 1u);
  EXPECT_TRUE(Contains(console_, "MsgNo 3 [TEST] -- Duplicate")) << console_;
}

// What a run killed between marking a local message sent and recording its
// signature leaves: the file marked sent above the high-water mark, and no
// signature in the store. The next export records the signature (one line)
// and sends nothing again; a sent message whose signature is there is left
// alone.
TEST_F(EchoExportTest, SentMessageWithoutItsSignatureHasItRecorded) {
  LocalEcho second;
  second.subject = "second";
  test::WriteLocalEcho(Area(), 2, LocalEcho{});
  test::WriteLocalEcho(Area(), 3, second);
  ASSERT_EQ(Run(), 5) << console_;
  ASSERT_EQ(CopyCount(20), 2);
  const std::string store_path = node_.Path("bbs/TK_Dups.Sig");
  // Reads every key currently in the signature store, in store order.
  auto keys = [&] {
    StoreInit();
    SignatureStore store;
    EXPECT_TRUE(StoreOpen(store, store_path, kStoreKeyLength, false));
    std::vector<std::string> all;
    StoreRewind(store);
    int32_t day = 0;
    std::string key;
    while (StoreNext(store, day, key)) all.push_back(key);
    StoreClose(store);
    return all;
  };
  const std::vector<std::string> both = keys();
  ASSERT_EQ(both.size(), 2u);

  // The kill: message 3's signature never reached the store, and the mark
  // was never written.
  Message sent;
  // The signature of message 3 is rebuilt from its file: date text from the stamp, control lines
  // split off, then the key for area TEST. Only one key remains after the delete, which shows that
  // the rebuilt key matched a stored one.
  ASSERT_TRUE(ReadStoredMessage(MsgPath(Area(), 3), sent));
  DateTextFromStamp(sent.Header.DateWritten, sent.Header.DateTime);
  SplitControlLines(sent, true);
  const std::string lost = SignatureKey(MakeSignature("TEST", sent));
  {
    StoreInit();
    SignatureStore store;
    ASSERT_TRUE(StoreOpen(store, store_path, kStoreKeyLength, false));
    int32_t day = 0;
    StoreDelete(store, day, lost);
    StoreClose(store);
  }
  ASSERT_EQ(keys().size(), 1u);
  // A mark of 1 puts messages 2 and 3 above it again, as if the run had ended before it wrote the
  // mark.
  test::WriteMark(Area(), 1);

  ASSERT_EQ(Run(), 0) << console_;
  // Only the missing key is recorded again, so the store holds the same two keys. Message 2, whose
  // key is still there, is not reported.
  EXPECT_EQ(keys(), both);
  EXPECT_TRUE(Contains(console_, "/AREAS/TEST/3.MSG recorded: marked sent, it was not in the store"))
      << console_;
  EXPECT_FALSE(Contains(console_, "/2.MSG recorded")) << console_;
  EXPECT_EQ(CopyCount(20), 2) << "nothing sent again";
  EXPECT_TRUE(MsgNumbers(node_.Path("dups")).empty());
}

TEST_F(EchoExportTest, DamagedInputIsReportedAndNothingIsLost) {
  LocalEcho empty_subject;
  empty_subject.subject = "";
  empty_subject.text = "No subject\r";
  LocalEcho full_subject;
  full_subject.subject_bytes = std::string(72, 'S');
  full_subject.text = "Full subject\r";
  LocalEcho no_zero;
  no_zero.subject = "cut text";
  no_zero.text = "Text without its zero";
  no_zero.no_zero = true;
  test::WriteLocalEcho(Area(), 2, empty_subject);
  test::WriteLocalEcho(Area(), 3, full_subject);
  test::WriteLocalEcho(Area(), 4, no_zero);
  // Cut inside the header.
  std::vector<uint8_t> cut = test::LocalEchoBytes(LocalEcho{});
  // 100 bytes leave the message header incomplete, so the file cannot be read as a message.
  cut.resize(100);
  test::WriteBytes(Area() + "/5.msg", cut);
  // Listed in the directory but cannot be opened as a message: what the
  // scan meets when a file vanishes between the directory listing and the
  // reading.
  std::filesystem::create_directories(Area() + "/6.msg");
  // Longer than the text buffer.
  LocalEcho big;
  big.subject = "big";
  big.text = std::string(16000, 'b');
  // 16000 bytes of text are over the 15K limit the log line names, so this message is ignored.
  test::WriteLocalEcho(Area(), 7, big);
  LocalEcho last;
  last.subject = "last";
  test::WriteLocalEcho(Area(), 8, last);
  ASSERT_EQ(Run(), 5) << console_;

  const std::string log = test::ReadText(node_.Path("Tovak.log"));
  // All three problems are written to Tovak.log, and the cut file keeps its bytes.
  EXPECT_TRUE(Contains(log, "5.MSG is cut short (no whole message header) - not exported")) << log;
  EXPECT_TRUE(Contains(log, "6.MSG disappeared")) << log;
  EXPECT_TRUE(Contains(log, "Message Larger than 15K - Ignored")) << log;
  EXPECT_EQ(test::ReadBytes(Area() + "/5.msg"), cut);

  const auto copies = Copies(20);
  ASSERT_EQ(copies.count(""), 1u);
  EXPECT_TRUE(Contains(copies.at("")[0].text, "\rNo subject\r"));
  // A packed subject holds at most 71 bytes and its zero.
  ASSERT_EQ(copies.count(std::string(71, 'S')), 1u);
  EXPECT_TRUE(Contains(copies.at(std::string(71, 'S'))[0].text, "\rFull subject\r"));
  ASSERT_EQ(copies.count("cut text"), 1u);
  // Text with no terminating zero is still exported whole, followed by the origin line.
  EXPECT_TRUE(Contains(copies.at("cut text")[0].text,
                       "\rText without its zero\r * Origin: Area Origin(2:250/10.0)\r"));
  EXPECT_EQ(copies.count("last"), 1u);
  EXPECT_EQ(copies.count("big"), 0u);
  // Only four of the seven numbers reach the downlink: empty subject, full subject, cut text and
  // last.
  EXPECT_EQ(copies.size(), 4u);
  StoredMessage full = ReadStored(MsgPath(Area(), 3));
  EXPECT_EQ(full.subject, std::string(72, 'S'));
  EXPECT_EQ(full.attribute & test::kAttrBitSent, test::kAttrBitSent);
  // The mark still moves to 8, the highest number, past the damaged and ignored messages.
  EXPECT_EQ(ReadStored(MsgPath(Area(), 1)).reply_to, 8);
}

}  // namespace
}  // namespace tovak
