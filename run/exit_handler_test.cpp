// Tests of the exit handler: the exit-code mapping, error texts and
// reports, the byte-exact recovery record and file, the list file walk and
// the end line; Fatal and CheckBreak as ends of the run.
#include "run/exit_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/busy.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "run/driver.h"
#include "tests/support/clock_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using test::ReadBytes;
using test::ReadText;
using test::TempDir;

// Each test starts and ends with all global state reset. The log goes into a fresh temporary
// directory and console output is captured into console_. The clock is fixed at 10 Dec 1991
// 17:40:05, so the expected stamps can be written literally: "10 Dec 17:40:05" in log lines and
// "Tue 12/10/91  17:40:05" in the TK_ERROR.LOG header.
class ExitHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the fixture's own settings, so flags, areas or a crash record left by
    // an earlier test cannot reach the handler under test.
    test::ResetAllState();
    g_node.log_file_path = dir_ / "Tovak.log";
    // The normal-end test compares this string with the exact console output of the handler.
    g_console_capture = &console_;
    platform::SetClockForTest(test::ClockAt(1991, 12, 10, 17, 40, 5));
  }
  // Resetting again after the test keeps busy flags, area tables and the fixed clock from leaking
  // into other test suites.
  void TearDown() override { test::ResetAllState(); }
  std::string LogFile() const { return ReadText(dir_ / "Tovak.log"); }

  // dir_ is declared before chdir_, so the directory exists when chdir_ enters it. Members are
  // destroyed in reverse order, so the old working directory is restored before the temporary
  // directory is removed.
  TempDir dir_;
  test::ScopedChdir chdir_{dir_.path()};  // the error report goes to the current directory
  std::string console_;
};

// Golden bytes of a record, built field by field from the layout.
std::vector<uint8_t> RecordBytes(const std::string& name, uint32_t offset, uint8_t in_progress,
                                 uint8_t check) {
  // Layout of the 262 bytes: byte 0 holds the name length, bytes 1..255 the name (unused bytes
  // stay zero), bytes 256..259 the offset, byte 260 the in-progress flag and byte 261 the
  // origin-check flag.
  std::vector<uint8_t> bytes(262, 0);
  bytes[0] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) bytes[1 + i] = static_cast<uint8_t>(name[i]);
  // The offset is stored low byte first. For 0x01020304 this gives bytes 04 03 02 01. A negative
  // offset such as -2 is cast to 0xFFFFFFFE first, giving FE FF FF FF.
  bytes[256] = static_cast<uint8_t>(offset);
  bytes[257] = static_cast<uint8_t>(offset >> 8);
  bytes[258] = static_cast<uint8_t>(offset >> 16);
  bytes[259] = static_cast<uint8_t>(offset >> 24);
  bytes[260] = in_progress;
  bytes[261] = check;
  return bytes;
}

// The three cases cover an ordinary packet name, an all-empty record with only the check flag set,
// and a name of the full 255 characters with a negative offset. Together they show that the signed
// offset and both flags round-trip exactly.
TEST(CrashRecordTest, EncodesAndDecodesTheExact262Bytes) {
  struct Case {
    std::string name;
    int32_t offset;
    bool in_progress;
    bool check_origin;
  };
  const Case kCases[] = {
      {"/fido/in/0000FFFE.PKT", 0x01020304, true, true},
      {"", 0, false, true},
      {std::string(255, 'n'), -2, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name.size());
    // The fields are given in record order: name, offset, in-progress flag, origin-check flag.
    CrashRecord record{c.name, c.offset, c.in_progress, c.check_origin};
    std::array<uint8_t, kCrashRecordSize> bytes = EncodeCrashRecord(record);
    std::vector<uint8_t> expected =
        RecordBytes(c.name, static_cast<uint32_t>(c.offset), c.in_progress, c.check_origin);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    CrashRecord back = DecodeCrashRecord(bytes.data());
    EXPECT_EQ(back.PktName, c.name);
    EXPECT_EQ(back.PktOffset, c.offset);
    EXPECT_EQ(back.InProgress, c.in_progress);
    EXPECT_EQ(back.CheckOrigin, c.check_origin);
  }
}

// A flag byte of 2 must decode as true. Only the first length-byte characters of the name are
// read. Encoding a longer name caps the length byte at 255.
TEST(CrashRecordTest, DecodingIsBoundedAndReadsAnyNonZeroFlagAsSet) {
  std::vector<uint8_t> bytes = RecordBytes("abc", 7, 2, 0);
  // Byte 4 is the first byte after "abc", which occupies bytes 1..3. The length byte 3 must keep
  // it out of the decoded name.
  bytes[4] = 'x';  // leftover after the name is ignored
  CrashRecord record = DecodeCrashRecord(bytes.data());
  EXPECT_EQ(record.PktName, "abc");
  EXPECT_TRUE(record.InProgress);
  EXPECT_FALSE(record.CheckOrigin);
  CrashRecord long_name{std::string(300, 'z'), 0, true, true};
  EXPECT_EQ(EncodeCrashRecord(long_name)[0], 255);
}

// Codes 7 and 230 have no text of their own, so they get the generic undefined text. The other
// cases sample each range: run-time errors, Fatal codes 208..210, store errors 249..254 and the
// user abort.
TEST(ErrorMessageTextTest, KnownAndUnknownCodes) {
  struct Case {
    int code;
    const char* text;
  };
  const Case kCases[] = {
      {2, "File not found"},
      {5, "File access denied"},
      {101, "Disk write error - Disk full"},
      {162, "Hardware failure"},
      {207, "Invalid floating point operation"},
      {208, "Dos Error"},
      {209, "Configuration Error"},
      {210, "Insufficient Disk Space"},
      {249, "Signature Error -> Record size is greater than MaxDataRecSize"},
      {254, "Signature Error -> Not enough memory for page stack"},
      {255, "--->> User Abort <<---"},
      {7, "Error undefined in Tovak Error Handler"},
      {230, "Error undefined in Tovak Error Handler"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorMessageText(c.code), c.text);
  }
}

// Worked mappings: raw 209 gives 209-207 = 2, raw 230 gives 23, raw 249 gives 42 and raw 254 gives
// 47. Run-time errors 1..207 give 1 whatever was tossed. Raw 255 stays 255 even with netmail
// tossed. Only a normal end reports the tossed flags as 4, 5 or 6.
TEST_F(ExitHandlerTest, ExitCodes) {
  struct Case {
    int raw;
    bool mail;
    bool echo;
    int exit_code;
  };
  const Case kCases[] = {
      {0, false, false, 0},    {0, true, false, 4},     {0, false, true, 5},     {0, true, true, 6},
      {2, true, true, 1},      {101, false, false, 1},  {207, false, false, 1},  {209, true, true, 2},
      {210, false, true, 3},   {230, false, false, 23}, {249, false, false, 42}, {254, false, false, 47},
      {255, true, false, 255},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    // Each case starts from default settings, so only the two tossed flags differ between cases.
    g_node.settings = Settings{};
    g_mail.mail_tossed = c.mail;
    g_mail.echo_tossed = c.echo;
    EXPECT_EQ(ExitHandler(c.raw, 0), c.exit_code);
  }
}

// A normal end writes only the "-" end line to the log. The console gets a lone space line before
// the end text. No error report and no recovery file are created.
TEST_F(ExitHandlerTest, NormalEndLogsOnlyTheEndLineAndLeavesNoReport) {
  EXPECT_EQ(ExitHandler(0, 0), 0);
  EXPECT_EQ(LogFile(), "- 10 Dec 17:40:05 TK-F TovakF 1.16 --- Run complete\r\n");
  EXPECT_EQ(console_, " \nTovakF 1.16 --- Run complete\n");
  EXPECT_FALSE(test::Exists(dir_ / "TK_ERROR.LOG"));
  EXPECT_FALSE(test::Exists(dir_ / "Tovak.CRF"));
}

// Fatal(2, ...) throws RunEnd with 207 + 2 = 209, and the handler maps it back to exit code 2. In
// the log, the Fatal text comes first at "*", then the error text at "!", then the end line. A
// Fatal end appends no TK_ERROR.LOG report.
TEST_F(ExitHandlerTest, FatalEndLogsItsTextThenTheErrorTextThenTheEndLine) {
  int raw = 0;
  try {
    Fatal(2, "Unable to open TOVAK.CTL!");
  } catch (const RunEnd& end) {
    raw = end.raw_code;
  }
  EXPECT_EQ(raw, 209);
  EXPECT_EQ(ExitHandler(raw, 0), 2);
  EXPECT_EQ(LogFile(),
            "* 10 Dec 17:40:05 TK-F Unable to open TOVAK.CTL!\r\n"
            "! 10 Dec 17:40:05 TK-F Configuration Error\r\n"
            "- 10 Dec 17:40:05 TK-F TovakF 1.16 --- Run complete\r\n");
  EXPECT_FALSE(test::Exists(dir_ / "TK_ERROR.LOG"));
}

// Code 5 is printed as three digits, "005". The address 0x12ABCDEF is shown as its high and low 16
// bits in hex, "12AB:CDEF". The report then lists the settings and generated variables set above.
TEST_F(ExitHandlerTest, RunTimeErrorIsLoggedAndReported) {
  g_node.settings.NetMailDir.DirPath = "/fido/net/";
  g_node.settings.NumAreas = 12;
  g_node.settings.PktFlavour = 9;
  g_node.settings.ArcCommand = "zip -j";
  g_node.crash.PktName = "/fido/in/a.pkt";
  EXPECT_EQ(ExitHandler(5, 0x12ABCDEFu), 1);
  EXPECT_EQ(LogFile(),
            "! 10 Dec 17:40:05 TK-F ERROR - Dos Exit Code = 005\r\n"
            "! 10 Dec 17:40:05 TK-F       - File access denied\r\n"
            "! 10 Dec 17:40:05 TK-F At    - 12AB:CDEF\r\n"
            "- 10 Dec 17:40:05 TK-F TovakF 1.16 --- Run complete\r\n");
  std::string report = ReadText(dir_ / "TK_ERROR.LOG");
  // Each fragment must appear somewhere in the report. The lines between fragments are not pinned
  // down here.
  const char* kLines[] = {
      ">>> Tue 12/10/91  17:40:05 Dos Exit Code: 005\r\n",
      "\r\n   File access denied\r\nAt 12AB:CDEF\r\nCurrent Global Settings Are:\r\n"
      "Net Mail Path: /fido/net/\r\nNet File Path: \r\n",
      "\r\nOmmm:          False\r\nN. Of Areas:   12\r\nArea File:     AREAS.BBS\r\n",
      "\r\nControl File:  TOVAK.CTL\r\nReport File:   \r\nArc Command:   zip -j\r\n",
      "\r\nPkt Crash:     False\r\nPkt Hold:      True\r\n",
      "\r\nTraffic Rpt:   False\r\n     ---- Generated Variables ----\r\n"
      "PktName:       /fido/in/a.pkt\r\nMail Tossed:   False\r\nEcho Tossed:   False\r\n\r\n",
  };
  for (const char* line : kLines) EXPECT_NE(report.find(line), std::string::npos) << line;
  // The report must start with the ">>> " header line.
  EXPECT_EQ(report.rfind(">>> ", 0), 0u);
  // The last "\r\n\r\n" lies exactly 4 bytes before the end, so the report closes with an empty
  // line.
  EXPECT_EQ(report.size() - report.rfind("\r\n\r\n"), 4u);  // ends with the empty line

  // A second error appends a second report.
  ExitHandler(101, 0);
  std::string again = ReadText(dir_ / "TK_ERROR.LOG");
  // A second run-time error leaves the first report untouched and appends its own after it.
  EXPECT_EQ(again.substr(0, report.size()), report);
  EXPECT_NE(again.find("At 0000:0000\r\n", report.size()), std::string::npos);
  // With an address of 0, the report still prints "At 0000:0000", but the log gets no "At" line.
  EXPECT_EQ(LogFile().find("At    - 0000"), std::string::npos);  // unknown address: no "At" log line
}

// The user abort happens while a packet is in progress, so the record is written to IvrelPath +
// "Tovak.CRF". Offset 1234 is 0x04D2, stored as D2 04 00 00, followed by flag bytes 1 and 0.
TEST_F(ExitHandlerTest, InterruptedPacketLeavesAByteExactRecoveryFile) {
  g_node.settings.IvrelPath = dir_.path() + "/";
  g_node.crash = CrashRecord{"/fido/in/0000FFFE.PKT", 1234, true, false};
  EXPECT_EQ(ExitHandler(255, 0), 255);
  EXPECT_EQ(ReadBytes(dir_ / "Tovak.CRF"), RecordBytes("/fido/in/0000FFFE.PKT", 1234, 1, 0));
  EXPECT_NE(LogFile().find("! 10 Dec 17:40:05 TK-F --->> User Abort <<---\r\n"), std::string::npos);

  // Read back as the next run does.
  CrashRecord back;
  // ReadRecoveryFile is the reader the next run uses. It must give back the same name and offset.
  ASSERT_TRUE(ReadRecoveryFile(dir_ / "Tovak.CRF", back));
  EXPECT_EQ(back.PktName, "/fido/in/0000FFFE.PKT");
  EXPECT_EQ(back.PktOffset, 1234);
}

// A packet name is present, but InProgress is false, so no recovery file is written.
TEST_F(ExitHandlerTest, NoRecoveryFileWhenNoPacketIsInProgress) {
  g_node.settings.IvrelPath = dir_.path() + "/";
  g_node.crash = CrashRecord{"/fido/in/0000FFFE.PKT", 1234, false, true};
  ExitHandler(255, 0);
  EXPECT_FALSE(test::Exists(dir_ / "Tovak.CRF"));
}

// IvrelPath names a directory that does not exist, so writing the recovery file fails. The normal
// end (raw 0) turns into a run-time error with exit code 1, and the end line is still logged.
TEST_F(ExitHandlerTest, RecoveryFileThatCannotBeWrittenIsARunTimeError) {
  g_node.settings.IvrelPath = dir_.path() + "/missing/";
  g_node.crash = CrashRecord{"/x.pkt", 5, true, true};
  EXPECT_EQ(ExitHandler(0, 0), 1);
  std::string log = LogFile();
  EXPECT_NE(log.find("TK-F ERROR - Dos Exit Code = "), std::string::npos);
  EXPECT_NE(log.find("TovakF 1.16 --- Run complete"), std::string::npos);
}

// An exception of the program's own making that reaches the top ends the
// run through the exit handler: a run-time error with its report, the
// recovery file of the packet being tossed, and no busy flag left behind.
TEST_F(ExitHandlerTest, ExceptionOtherThanRunEndEndsAsARunTimeErrorWithTheRecoveryFile) {
  // An out_of_range, length_error or runtime_error becomes raw code 201 and logs "Internal error:
  // " + what(). A bad_alloc becomes 203 and logs no such line. The length_error case checks only
  // the prefix, because the library chooses that message text.
  struct Case {
    const char* name;
    std::function<void()> thrower;
    int raw_code;
    const char* logged;  // the line before the error lines, or "" for none
  };
  const Case cases[] = {
      {"out_of_range", [] { throw std::out_of_range("vector index 7"); }, 201,
       "Internal error: vector index 7"},
      {"length_error", [] { std::string().reserve(std::string().max_size() + 1); }, 201, "Internal error: "},
      {"runtime_error", [] { throw std::runtime_error("odd state"); }, 201, "Internal error: odd state"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, 203, ""},
  };
  // Each case deletes the files the previous case produced and restores settings and the crash
  // record, so every check sees only this case's output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "Tovak.log");
    std::filesystem::remove(dir_ / "TK_ERROR.LOG");
    std::filesystem::remove(dir_ / "Tovak.CRF");
    g_node.settings = Settings{};
    g_node.settings.IvrelPath = dir_.path() + "/";
    g_node.crash = CrashRecord{"/fido/in/0000FFFE.PKT", 4321, true, true};
    // The flag's file name, 00680032.bsy, is 104 and 50 each written as four hex digits.
    ASSERT_TRUE(TakeBusyFlag(dir_.path() + "/", 2, 104, 50));
    ASSERT_TRUE(test::Exists(dir_ / "00680032.bsy"));

    // Every thrower must end as a run-time error, which gives exit code 1.
    EXPECT_EQ(RunToExitHandler(c.thrower), 1);

    // The check flag byte is 1 here, because this crash record has CheckOrigin set.
    EXPECT_EQ(ReadBytes(dir_ / "Tovak.CRF"), RecordBytes("/fido/in/0000FFFE.PKT", 4321, 1, 1));
    EXPECT_FALSE(test::Exists(dir_ / "00680032.bsy"));
    std::string log = LogFile();
    // An empty logged text (the bad_alloc case) means no line is expected before the error lines.
    if (*c.logged != '\0') {
      EXPECT_NE(log.find(std::string("TK-F ") + c.logged), std::string::npos) << log;
    }
    EXPECT_NE(log.find("TK-F ERROR - Dos Exit Code = " + std::to_string(c.raw_code) + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TovakF 1.16 --- Run complete"), std::string::npos);
    EXPECT_NE(ReadText(dir_ / "TK_ERROR.LOG").find("Dos Exit Code: " + std::to_string(c.raw_code)),
              std::string::npos);
  }
}

// Removing the last byte makes the file 261 bytes long. It must be refused, and the record must
// keep its empty name.
TEST_F(ExitHandlerTest, ShortRecoveryFileIsNotRead) {
  std::vector<uint8_t> bytes = RecordBytes("/a.pkt", 9, 1, 1);
  bytes.pop_back();
  test::WriteBytes(dir_ / "Tovak.CRF", bytes);
  CrashRecord record;
  EXPECT_FALSE(ReadRecoveryFile(dir_ / "Tovak.CRF", record));
  EXPECT_EQ(record.PktName, "");
}

// Both areas are marked, but only the local area ALPHA is listed, as one CRLF line; the
// passthrough area BETA is left out. Afterwards the area table must be empty.
TEST_F(ExitHandlerTest, MarkedAreasGoToTheListFileAndTheTableIsReleased) {
  g_node.areas.Areas.resize(2);
  g_node.areas.Areas[0] = {kAreaLocal, {"/A/", 0}, true, "ALPHA", {}, false};
  g_node.areas.Areas[1] = {kAreaPassthrough, {"P", 0}, true, "BETA", {}, false};
  g_node.settings.ListFile = dir_ / "list.txt";
  ExitHandler(0, 0);
  EXPECT_EQ(ReadText(dir_ / "list.txt"), "ALPHA\r\n");
  EXPECT_TRUE(g_node.areas.Areas.empty());

  // A list file that cannot be created loses the tags without stopping.
  g_node.areas.Areas.resize(1);
  g_node.areas.Areas[0] = {kAreaLocal, {"/A/", 0}, true, "ALPHA", {}, false};
  // The directory in this path does not exist. The tags are lost, but the normal end still returns
  // 0.
  g_node.settings.ListFile = dir_ / "missing/list.txt";
  EXPECT_EQ(ExitHandler(0, 0), 0);
}

// The handler deletes BbsPath + "X.$$$" on any end, including a normal one.
TEST_F(ExitHandlerTest, ScratchFileOfTheBbsDirectoryIsDeleted) {
  g_node.settings.BbsPath = dir_.path() + "/";
  test::WriteText(dir_ / "X.$$$", "scratch");
  ExitHandler(0, 0);
  EXPECT_FALSE(test::Exists(dir_ / "X.$$$"));
}

TEST_F(ExitHandlerTest, LogLinesThatCannotBeWrittenNeverStopTheHandler) {
  // With the log file in a missing directory, every log line fails. The run-time error must still
  // map to exit code 1.
  g_node.log_file_path = dir_ / "missing/Tovak.log";
  EXPECT_EQ(ExitHandler(101, 0), 1);
}

// Before a break is requested, CheckBreak returns quietly. After RequestBreak, it throws RunEnd
// with the user-abort code 255.
TEST_F(ExitHandlerTest, CheckBreakEndsTheRunWithUserAbort) {
  EXPECT_NO_THROW(CheckBreak());
  platform::RequestBreak();
  try {
    CheckBreak();
    // This line is reached only if CheckBreak returned instead of throwing.
    FAIL() << "run did not end";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.raw_code, 255);
  }
}

}  // namespace
}  // namespace tovak
