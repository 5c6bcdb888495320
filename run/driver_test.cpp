// Whole-run tests of the driver: the real binary in an empty directory, a
// working node in process (banner, option and message area reports, no
// phase without switches), the phase-4 directory order, the recovery file,
// and the reset of the run state.
#include "run/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "formats/message.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/state.h"
#include "outbound/busy.h"
#include "outbound/names.h"
#include "outbound/send.h"
#include "outbound/state.h"
#include "platform/faults.h"
#include "platform/state.h"
#include "sigstore/store.h"
#include "tests/support/clock_testing.h"
#include "tests/support/run_testing.h"

namespace tovak {
namespace {

using runtest::kStamp;
using runtest::LinesOf;
using runtest::RunFixture;

// True when text ends with tail; the size check comes first so the start index given to compare
// cannot wrap below zero, and an empty tail always matches. For example, "abcd" and "cd" compare 2
// characters from index 2.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// No control file in an empty directory ends the run with raw code 209, "Configuration Error",
// above 207, so ExitCodeOf gives 209 - 207 = 2 and ReportEnd only logs the text, with no error
// report.
TEST(DriverBinaryTest, EmptyDirectoryLogsStartAndEndAndPrintsTheBanner) {
  test::TempDir dir;
  test::RunResult result = test::RunIn(dir.path(), TOVAK_BINARY, {});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.output.find("\n\nIvrel Integrated Mail Processor, Version F 1.16 For FTS0001\n"),
            std::string::npos);
  EXPECT_NE(result.output.find("\nInitializing ...\n"), std::string::npos);
  std::vector<std::string> log = LinesOf(test::ReadText(dir / "Tovak.log"));
  // Four lines: the start line, the two lines of the failed configuration, and the exit handler's
  // end line; the start and end lines both carry "- " at their front.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].substr(0, 2), "- ");
  EXPECT_TRUE(EndsWith(log[0], " TK-F TovakF 1.16 --- begin Run")) << log[0];
  EXPECT_TRUE(EndsWith(log[1], " TK-F Unable to open TOVAK.CTL!")) << log[1];
  EXPECT_TRUE(EndsWith(log[2], " TK-F Configuration Error")) << log[2];
  EXPECT_EQ(log[3].substr(0, 2), "- ");
  EXPECT_TRUE(EndsWith(log[3], " TK-F TovakF 1.16 --- Run complete")) << log[3];
  // The log is all the run leaves: nothing was configured, so no store, recovery file or error
  // report is made.
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"Tovak.log"});
}

// Standard output opened on /dev/full: the ConsoleFlush in RunDriver fails before the
// configuration is read, and the end is reported with code 101, a run-time error.
TEST(DriverBinaryTest, ConsoleThatCannotBeWrittenEndsTheRunAsARunTimeError) {
  test::TempDir dir;
  test::ScopedChdir chdir(dir.path());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 of the child is replaced; every write to /dev/full fails with a full-disk
  // error, which the log shows as code 101.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  char program[] = TOVAK_BINARY;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // ExitCodeOf maps every raw code from 1 to 207 to 1.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::vector<std::string> log = LinesOf(test::ReadText(dir / "Tovak.log"));
  // Five lines; log[3], between the error text and the end line, is left unchecked.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_TRUE(EndsWith(log[0], " TK-F TovakF 1.16 --- begin Run")) << log[0];
  EXPECT_TRUE(EndsWith(log[1], " TK-F ERROR - Dos Exit Code = 101")) << log[1];
  EXPECT_TRUE(EndsWith(log[2], " TK-F       - Disk write error - Disk full")) << log[2];
  EXPECT_TRUE(EndsWith(log[4], " TK-F TovakF 1.16 --- Run complete")) << log[4];
  // A raw code in 1..207 goes through ReportRunTimeError, which also appends the error report in
  // the start directory.
  EXPECT_TRUE(test::Exists(dir / "TK_ERROR.LOG"));
}

// Each test writes a working node from RunFixture's base control and areas text; extra_control is
// appended whole, so callers end each keyword line with CRLF themselves.
class DriverTest : public RunFixture {
 protected:
  // Rewrites both files on each call, so one fixture can run several cases in turn.
  void WriteNode(const std::string& extra_control = "") {
    node_.Write("TOVAK.CTL", node_.BaseControl() + extra_control);
    node_.Write("AREAS.BBS", node_.BaseAreas());
  }
};

// With no switch set, every phase of RunPhases is skipped; only the reports and the start and end
// lines appear.
TEST_F(DriverTest, RunWithoutSwitchesReportsAndEndsWithCodeZero) {
  node_.Mkdir("bad");
  WriteNode("BADMSGS " + (node_ / "bad") + "\r\n");
  for (const char* name : {"1.msg", "3.MSG", "12.Msg", "0.MSG", "readme.msg", "7.txt"})
    node_.Write("netmail/" + std::string(name), "x");
  node_.Write("bad/5.msg", "x");
  // Stays in inbound: without PI, ImportPackets is never called.
  node_.Write("inbound/0000FFFE.PKT", "not tossed without PI");
  EXPECT_EQ(node_.Run(), 0);

  const std::string& out = node_.console;
  EXPECT_EQ(
      out.rfind(
          "TovakF 1.16 --- begin Run\n\n\nIvrel Integrated Mail Processor, Version F 1.16 For FTS0001\n", 0),
      0u);
  // The option report of a node that sets no more than it needs, whole,
  // followed by the empty line that ends the run's modes.
  const std::string options =
      "  Operating as node 1:250/10.0\n"
      "\n"
      "Command Line Options:\n"
      "              Net Mail  Echo Mail  Packet\n"
      "  Security     False     False     False             Archive     False\n"
      "    Import     False     False     False               Crash     False\n"
      "    Export     False     False                          Hold     False\n"
      "    Packet     False     False     False           UnArchive     False\n"
      "   Forward     False     False\n"
      "SEEN-BY lines will be imported.  PATH lines will be imported\n"
      "\n";
  EXPECT_NE(out.find(options), std::string::npos) << out;
  // DupDir has no path in this node, so ReportDirectory prints its undefined line instead of
  // scanning.
  const std::string report =
      "\nMessage Area Report\n"
      "             Active       Low      High\n"
      "  Net             3         1        12\n"
      "  Dups             ---- Undefined ----\n"
      "  Bad             1         5         5\n";
  EXPECT_NE(out.find(report), std::string::npos) << out;
  // The two blank lines are the Log(6, " ") after RunPhases and the one the exit handler writes
  // before "Run complete".
  EXPECT_TRUE(EndsWith(out, " \n \nTovakF 1.16 --- Run complete\n")) << out;
  // ReportDirectory stores each highest number in HighMsgNo; these values are the gates of phases
  // 2 and 3.
  EXPECT_EQ(g_node.settings.NetMailDir.HighMsgNo, 12);
  EXPECT_EQ(g_node.settings.BadDir.HighMsgNo, 5);

  std::vector<std::string> log = node_.LogLines();
  // The log file holds only these three lines; the blank separator lines reach the console but not
  // the file.
  EXPECT_EQ(log, (std::vector<std::string>{std::string("-") + kStamp + "TovakF 1.16 --- begin Run",
                                           std::string(" ") + kStamp + "Reading Control File TOVAK.CTL",
                                           std::string("-") + kStamp + "TovakF 1.16 --- Run complete"}));
  EXPECT_TRUE(test::Exists(node_ / "inbound/0000FFFE.PKT"));
  // The signature store exists in bbs after a run that tossed nothing.
  EXPECT_TRUE(test::Exists(node_ / "bbs/TK_Dups.Sig"));
}

// With DUPPATH set, the Dups line is scanned and shows zeros for an empty directory, while BadDir,
// now unset, is the one reported undefined.
TEST_F(DriverTest, DupAndBadDirectoriesAreScannedWhenConfigured) {
  node_.Mkdir("dups");
  WriteNode("DUPPATH " + (node_ / "dups") + "\r\n");
  EXPECT_EQ(node_.Run(), 0);
  EXPECT_NE(node_.console.find("\n  Net             0         0         0\n"
                               "  Dups            0         0         0\n"
                               "  Bad              ---- Undefined ----\n"),
            std::string::npos)
      << node_.console;
}

// Phase 4 order: the unpack directory only when UNARCPATH makes it differ from the net-file
// directory, then the net-file directory, then the express-mail directory when configured; without
// PI, ImportPackets logs none.
TEST_F(DriverTest, PacketImportExaminesTheDirectoriesInOrder) {
  struct Case {
    const char* name;
    std::string control;
    std::vector<std::string> examined;
  };
  node_.Mkdir("unarc");
  node_.Mkdir("express");
  const Case kCases[] = {
      {"unarc is files", "PI\r\n", {"Net File Path"}},
      {"unarc differs", "PI\r\nUNARCPATH " + (node_ / "unarc") + "\r\n", {"UnArc Path", "Net File Path"}},
      {"express mail",
       "PI\r\nEXPRESSMAIL " + (node_ / "express") + "\r\n",
       {"Net File Path", "Express Mail Path"}},
      {"no import", "", {}},
  };
  // The cases share one node; WriteNode replaces the control file each time, so no keyword carries
  // over.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteNode(c.control);
    EXPECT_EQ(node_.Run(), 0);
    std::vector<std::string> examined;
    // Only the "Examining" lines are kept, in the order ImportPackets logged them.
    for (const std::string& line : LinesOf(node_.console)) {
      if (line.rfind("Examining ", 0) == 0) examined.push_back(line);
    }
    std::vector<std::string> expected;
    for (const std::string& e : c.examined) expected.push_back("Examining " + e + " for remaining packets");
    EXPECT_EQ(examined, expected);
  }
}

// The recovery file of this node lies in bbs; 261 zero bytes cannot be read as a crash record, so
// ResumeInterruptedPacket deletes it, logs at level 2 and resumes nothing.
TEST_F(DriverTest, UnreadableRecoveryFileIsDeletedAndNothingResumed) {
  WriteNode("PI\r\n");
  node_.Write("bbs/Tovak.CRF", std::string(261, '\0'));
  EXPECT_EQ(node_.Run(), 0);
  EXPECT_FALSE(test::Exists(node_ / "bbs/Tovak.CRF"));
  EXPECT_EQ(node_.console.find("Resuming"), std::string::npos);
  EXPECT_NE(test::ReadText(node_ / "Tovak.log").find("Unable to read recovery file "), std::string::npos);
}

TEST_F(DriverTest, ResetRunStateResetsEveryGlobal) {
  g_mail.mail_tossed = true;
  g_mail.echo_tossed = true;
  g_mail.downlinks.push_back(NetAddress{});
  g_mail.rendered.Valid = true;
  g_node.sent_packet_gone = true;
  g_sigstore.ok = false;
  g_sigstore.error_file = "/x/TK_Dups.Sig";
  g_formats.stored_bytes = "bytes";
  platform::g_platform.local_time.second = 5;
  g_node.settings.NumAreas = 3;
  g_node.settings.MapTable.push_back(NetAddress{});
  g_node.areas.Areas.resize(2);
  g_node.crash.InProgress = true;
  g_node.log_file_path = "/x/Tovak.log";
  // store_open false keeps ResetRunState from closing a store that this test never opened.
  g_mail.store_open = false;
  g_node.pending_msg_size = 900;
  g_node.free_space_cache.Charged = 4096;
  g_node.free_space_cache.FileSystems["/x"] = 1;
  g_node.free_space_cache.Figures[1] = KeptFigure{};
  g_formats.message.TextLength = 12;
  g_outbound.busy_flags["/x/00680032.bsy"] = 1;
  g_outbound.claimed_files.insert("C_0000AA.001");
  g_outbound.issued_time_names.insert("ZR140309.PKT");
  g_outbound.send_all_depth = 1;
  ResetRunState();
  EXPECT_FALSE(g_mail.mail_tossed);
  EXPECT_FALSE(g_mail.echo_tossed);
  EXPECT_TRUE(g_mail.downlinks.empty());
  EXPECT_FALSE(g_mail.rendered.Valid);
  EXPECT_FALSE(g_node.sent_packet_gone);
  EXPECT_TRUE(g_sigstore.ok);
  EXPECT_EQ(g_sigstore.error_file, "");
  EXPECT_EQ(g_formats.stored_bytes, "");
  EXPECT_EQ(platform::g_platform.local_time.second, -1);
  EXPECT_EQ(g_node.settings.NumAreas, 0);
  EXPECT_TRUE(g_node.settings.MapTable.empty());
  EXPECT_TRUE(g_node.areas.Areas.empty());
  EXPECT_FALSE(g_node.crash.InProgress);
  EXPECT_TRUE(g_node.crash.CheckOrigin);
  EXPECT_EQ(g_node.log_file_path, "");
  EXPECT_EQ(g_node.pending_msg_size, 0);
  EXPECT_EQ(g_node.free_space_cache.Charged, 0);
  EXPECT_TRUE(g_node.free_space_cache.FileSystems.empty());
  EXPECT_TRUE(g_node.free_space_cache.Figures.empty());
  EXPECT_EQ(g_formats.message.TextLength, 0);
  // After the reset the message text points at the text buffer again.
  EXPECT_EQ(g_formats.message.Text, g_formats.text_buffer.data());
  EXPECT_TRUE(g_outbound.busy_flags.empty());
  EXPECT_TRUE(g_outbound.claimed_files.empty());
  EXPECT_TRUE(g_outbound.issued_time_names.empty());
  EXPECT_EQ(g_outbound.send_all_depth, 0);
}

// The C and T switches turn on phases 9 and 10 only; the store is built before the run with
// signature ages on either side of the RETAIN limit of 5 days, plus one for an area missing from
// the areas file.
TEST_F(DriverTest, MaintenanceThenTheReportEndTheRun) {
  // The store beside the node: FIDOTEST signatures 2 and 6 days old, and one
  // of an area the areas file no longer has.
  WriteNode("RETAIN FIDOTEST 5\r\n");
  // StoreInit must come before StoreCreate; RunTovak calls it again at the start of the run.
  StoreInit();
  SignatureStore store;
  StoreCreate(store, node_ / "bbs/TK_Dups.Sig", kStoreKeyLength, false);
  const int32_t today = DayNumber(DateText());
  const uint16_t fidotest = FieldChecksum("FIDOTEST"), gone = FieldChecksum("GONE");
  // Ten characters: the area checksum, high byte first, then seven fillers and a distinguishing
  // character.
  auto key = [](uint16_t prefix, char n) {
    return std::string{static_cast<char>(prefix >> 8), static_cast<char>(prefix & 0xFF)} +
           std::string(7, 'x') + n;
  };
  ASSERT_TRUE(StoreAdd(store, today - 2, key(fidotest, '1')));
  ASSERT_TRUE(StoreAdd(store, today - 6, key(fidotest, '2')));
  ASSERT_TRUE(StoreAdd(store, today, key(gone, '1')));
  StoreClose(store);

  EXPECT_EQ(node_.Run({"C", "T" + (node_ / "traffic.rpt")}), 0);
  std::vector<std::string> log = node_.LogLines();
  const std::vector<std::string> expected = {
      std::string(" ") + kStamp + "Cleaning Signatures",
      std::string(" ") + kStamp + "Retaining FIDOTEST signatures 5 days",
      std::string(" ") + kStamp + "Checking for deleted areas",
      std::string(" ") + kStamp + "Generating Traffic Report"};
  ASSERT_GE(log.size(), 6u);
  // The four lines just before the end line: cleaning runs before the traffic report, and nothing
  // is logged between them and the end.
  EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end() - 1), expected);
  EXPECT_NE(test::ReadText(node_ / "traffic.rpt")
                .find("\r\n                 FIDOTEST         1           5           0.20\r\n"
                      "-------------------------\r\n"),
            std::string::npos)
      << test::ReadText(node_ / "traffic.rpt");
}

// Settings must not leak between runs in one process: MailImport set by NI in the first run is
// false in the second, and a missing control file, or an FC naming one that is not there, ends
// with code 2.
TEST_F(DriverTest, ManyRunsInOneProcessAreIndependent) {
  WriteNode("NI\r\n");
  EXPECT_EQ(node_.Run(), 0);
  EXPECT_TRUE(g_node.settings.MailImport);
  WriteNode();
  EXPECT_EQ(node_.Run(), 0);
  EXPECT_FALSE(g_node.settings.MailImport);
  std::filesystem::remove(node_ / "TOVAK.CTL");
  EXPECT_EQ(node_.Run(), 2);
  EXPECT_EQ(node_.Run({"FC" + (node_ / "none.ctl")}), 2);
}

// LOGFILE puts the log where the sysop wants it, from the run's first line
// on (also a name relative to the start directory, also on the command
// line, which comes last), and the error report beside it; no Tovak.log is
// written in the start directory.
TEST_F(DriverTest, LogFileKeywordNamesTheLog) {
  struct Case {
    const char* name;
    std::string control;
    std::vector<std::string> args;
    std::string log;
  };
  node_.Mkdir("logs");
  const Case kCases[] = {
      {"in the control file", "LOGFILE " + (node_ / "logs/node.log") + "\r\n", {}, node_ / "logs/node.log"},
      {"relative, on the command line", "", {"LOGFILE logs/cmd.log"}, node_ / "logs/cmd.log"},
      {"the command line after the control file",
       "LOGFILE " + (node_ / "logs/node.log") + "\r\n",
       {"LOGFILE logs/cmd.log"},
       node_ / "logs/cmd.log"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(node_ / "logs");
    node_.Mkdir("logs");
    WriteNode(c.control);
    // SetLogFilePath prefixes a relative LOGFILE name with the start directory, and the command
    // line's LOGFILE wins over the control file's.
    EXPECT_EQ(node_.Run(c.args), 0) << node_.console;
    EXPECT_EQ(LinesOf(test::ReadText(c.log)),
              (std::vector<std::string>{std::string("-") + kStamp + "TovakF 1.16 --- begin Run",
                                        std::string(" ") + kStamp + "Reading Control File TOVAK.CTL",
                                        std::string("-") + kStamp + "TovakF 1.16 --- Run complete"}));
    EXPECT_FALSE(test::Exists(node_ / "Tovak.log"));
  }
  // A run-time error: the error report goes beside the log.
  WriteNode("LOGFILE " + (node_ / "logs/node.log") + "\r\n");
  // The injected read failure on the packet ends the run as a run-time error with exit code 1; the
  // File line names the packet, and the error report is written in the log's directory, not the
  // start directory.
  test::InjectedFaults faults;
  faults->read_fails_on = "/one.pkt";
  node_.Write("inbound/one.pkt", std::string(200, 'x'));
  EXPECT_EQ(node_.Run({"PI"}), 1);
  EXPECT_TRUE(
      test::Contains(test::ReadText(node_ / "logs/node.log"), "File  - " + (node_ / "inbound/one.pkt")));
  EXPECT_TRUE(test::Exists(node_ / "logs/TK_ERROR.LOG"));
  EXPECT_FALSE(test::Exists(node_ / "TK_ERROR.LOG"));
  // Refused: a directory that is not there, a name with a blank, no name.
  const std::pair<std::string, std::string> kRefused[] = {
      {"LOGFILE " + (node_ / "gone/node.log"), "Directory " + (node_ / "gone/") + " not found!"},
      {"LOGFILE a b", "LOGFILE takes one path without blanks: LOGFILE a b"},
      {"LOGFILE " + (node_ / "logs/"), "LOGFILE needs a file name: LOGFILE " + (node_ / "logs/")},
  };
  // Each refused LOGFILE line is a configuration error: exit code 2, with its problem printed on
  // the console.
  for (const auto& [line, problem] : kRefused) {
    SCOPED_TRACE(line);
    WriteNode(line + "\r\n");
    EXPECT_EQ(node_.Run(), 2);
    EXPECT_TRUE(test::Contains(node_.console, problem + "\n")) << node_.console;
  }
}

// A log that cannot be written (a start directory in which nothing may be
// made) is said once on standard error, with the error report that cannot
// be written either; the run goes on to its end.
TEST_F(DriverTest, ALogThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn) {
  WriteNode();
  test::InjectedFaults faults;
  // No file can be created in the node root, so neither Tovak.log nor TK_ERROR.LOG can be made
  // there.
  faults->create_fails_in = node_.root();
  testing::internal::CaptureStderr();
  EXPECT_EQ(node_.Run(), 0);
  // The log failure is told on standard error once in the run, and the run still ends normally
  // with code 0.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tovak: Unable to write the log file " +
                                                        (node_ / "Tovak.log") +
                                                        " - DOS error 5 - the run goes on without it\n");
  EXPECT_TRUE(EndsWith(node_.console, "TovakF 1.16 --- Run complete\n"));
  EXPECT_FALSE(test::Exists(node_ / "Tovak.log"));
  faults->read_fails_on = "/one.pkt";
  node_.Write("inbound/one.pkt", std::string(200, 'x'));
  testing::internal::CaptureStderr();
  // The second run is reset and tells its log failure once more; its run-time error adds a second
  // line for the error report, since neither file can be created.
  EXPECT_EQ(node_.Run({"PI"}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tovak: Unable to write the log file " + (node_ / "Tovak.log") +
                " - DOS error 5 - the run goes on without it\n"
                "tovak: Unable to write the error report TK_ERROR.LOG - DOS error 5 - the run goes on "
                "without it\n");
  // The File line still reaches the console when the log cannot be written.
  EXPECT_TRUE(test::Contains(node_.console, "File  - " + (node_ / "inbound/one.pkt") + "\n"));
}

}  // namespace
}  // namespace tovak
