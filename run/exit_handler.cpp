// Fatal ends, the exit handler, the error report and the recovery file.
// Every way a run ends is turned here into the exit code the calling batch
// file tests, with the log lines that explain it; a packet that was being
// tossed is saved in the recovery file so the next run resumes it at the
// interrupted message instead of tossing its first messages twice.
#include "run/exit_handler.h"

#include <cstdio>

#include "common/bounded.h"
#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/message.h"
#include "mail/dispatch.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/busy.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/signals.h"
#include "run/driver.h"
#include "sigstore/store.h"

namespace tovak {

namespace {

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kErrorTexts[] = {
    {1, "Invalid DOS function code"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {8, "Not enough memory"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {100, "Disk read error - Read past EOF"},
    {101, "Disk write error - Disk full"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {203, "Heap overflow error"},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Dos Error"},
    {209, "Configuration Error"},
    {210, "Insufficient Disk Space"},
    {249, "Signature Error -> Record size is greater than MaxDataRecSize"},
    {250, "Signature Error -> Record size is too small"},
    {251, "Signature Error -> Key length is greater than MaxKeyLen"},
    {252, "Signature Error -> Data File created with different record size"},
    {253, "Signature Error -> Index File created with different key or page size"},
    {254, "Signature Error -> Not enough memory for page stack"},
    {255, "--->> User Abort <<---"},
};

std::string AtText(uint32_t at) {
  return HexWord(static_cast<uint16_t>(at >> 16)) + ":" + HexWord(static_cast<uint16_t>(at & 0xFFFFu));
}

// The line naming the file a failed operation was about.
std::string FileLine(std::string_view file) { return "File  - " + std::string(file); }

// Opens a text file for appending, creating it when it cannot be opened.
int OpenOrCreateForAppend(std::string_view path, platform::File& file) {
  if (platform::OpenAppend(path, file) == 0) return 0;
  return platform::CreateFile(path, file);
}

// Appends one report to TK_ERROR.LOG in the current directory (beside the
// log file LOGFILE names); nothing is written when the file can be neither
// opened nor created, and standard error is told so.
void WriteErrorReport(int code, uint32_t at, std::string_view failed_file) {
  platform::File file;
  const std::string path =
      g_node.error_report_path.empty() ? std::string(kErrorReportName) : g_node.error_report_path;
  if (int error = OpenOrCreateForAppend(path, file); error != 0) {
    TellLogFailure(g_node.error_report_failure_told, "the error report", path, error);
    return;
  }
  const Settings& s = g_node.settings;
  std::string text;
  auto line = [&text](std::string_view l) {
    text += Bounded(l);
    text += "\r\n";
  };
  line(">>> " + ReportDateTime() + " Dos Exit Code: " + ZeroPad(code, 3));
  line("   " + ErrorMessageText(code));
  line("At " + AtText(at));
  if (!failed_file.empty()) line(FileLine(failed_file));
  line("Current Global Settings Are:");
  line("Net Mail Path: " + s.NetMailDir.DirPath);
  line("Net File Path: " + s.NetFilePath);
  line("Archive Path:  " + s.ArchivePath);
  line("OutBound Path: " + s.OutboundPath);
  line("BBS Path:      " + s.BbsPath);
  line("Ivrel Path:    " + s.IvrelPath);
  line("Dup. Path:     " + s.DupDir.DirPath);
  line("Bad Messages:  " + s.BadDir.DirPath);
  line("UnArch Path:   " + s.UnArcPath);
  line("Ommm:          " + BoolText(s.Ommm));
  line("N. Of Areas:   " + IntToText(s.NumAreas));
  line("Area File:     " + s.AreaFile);
  line("List File:     " + s.ListFile);
  line("Control File:  " + s.ControlFile);
  line("Report File:   " + s.ReportFile);
  line("Arc Command:   " + s.ArcCommand);
  line("UnArc Command: " + s.UnArcCommand);
  line("Pkt Fwd:       " + BoolText(s.PktFwd));
  line("Pkt Archive:   " + BoolText(s.PktArchive));
  line("Pkt Crash:     " + BoolText(s.PktFlavour == kFlavourCrash));
  line("Pkt Hold:      " + BoolText(s.PktFlavour == kFlavourHold));
  line("Pkt Security:  " + BoolText(s.PktSecurity));
  line("Pkt Import:    " + BoolText(s.PktImport));
  line("Mail Import:   " + BoolText(s.MailImport));
  line("Mail Export:   " + BoolText(s.MailExport));
  line("Mail Fwd:      " + BoolText(s.MailFwd));
  line("Mail Security: " + BoolText(s.MailSecurity));
  line("Mail Pkt:      " + BoolText(s.MailPkt));
  line("Echo Import:   " + BoolText(s.EchoImport));
  line("Echo Export:   " + BoolText(s.EchoExport));
  line("Echo Fwd:      " + BoolText(s.EchoFwd));
  line("Echo Security: " + BoolText(s.EchoSecurity));
  line("Echo Pkt:      " + BoolText(s.EchoPkt));
  line("Clean Sigs:    " + BoolText(s.CleanSigs));
  line("Scan Bad:      " + BoolText(s.ScanBad));
  line("Traffic Rpt:   " + BoolText(s.TrafficRpt));
  line("     ---- Generated Variables ----");
  line("PktName:       " + g_node.crash.PktName);
  line("Mail Tossed:   " + BoolText(g_mail.mail_tossed));
  line("Echo Tossed:   " + BoolText(g_mail.echo_tossed));
  line("");
  // A report that cannot be written is lost: the exit handler runs to its end.
  (void)platform::WriteFile(file, text.data(), text.size());
  platform::CloseQuietly(file);
}

// The log lines and error report of a run-time error (raw code 1..207),
// with the file it was about when that is known.
void ReportRunTimeError(int code, uint32_t at, std::string_view failed_file) {
  Log(1, "ERROR - Dos Exit Code = " + ZeroPad(code, 3));
  Log(1, "      - " + ErrorMessageText(code));
  if (at != 0) Log(1, "At    - " + AtText(at));
  if (!failed_file.empty()) Log(1, FileLine(failed_file));
  WriteErrorReport(code, at, failed_file);
}

// Exit code of an abnormal end by its raw code; 0 for a normal end.
int ExitCodeOf(int raw_code) {
  if (raw_code == 0) return 0;
  if (raw_code >= 208 && raw_code <= 255) return raw_code < 255 ? raw_code - 207 : 255;
  return 1;
}

// The log lines (and for run-time errors the report) of an abnormal end.
// An end caused by a failed file operation adds a line naming the file: the
// one the end carries, else the file of a failed signature store step (the
// store or its journal).
void ReportEnd(int raw_code, uint32_t at, std::string_view file) {
  if (raw_code == 0) return;
  const std::string failed_file = file.empty() ? g_sigstore.error_file : std::string(file);
  g_sigstore.error_file.clear();
  if (raw_code >= 1 && raw_code <= 207) {
    ReportRunTimeError(raw_code, at, failed_file);
  } else {
    Log(1, ErrorMessageText(raw_code));
    if (!failed_file.empty()) Log(1, FileLine(failed_file));
  }
}

// Releases the current message and closes the signature store when the
// configuration opened it. Returns the raw code of a failure of the close
// (which writes the store's last pages back), 0 when all went well.
int ReleaseRunResources() {
  ResetMessage(g_formats.message);  // the text buffer is static: nothing to free
  if (!g_mail.store_open) return 0;
  g_mail.store_open = false;
  if (g_outbound.work_packets.GatheredWriteFailed()) {
    // Left as a kill leaves it: the next opening undoes the messages whose
    // copies were lost.
    StoreAbandon(g_mail.store);
    return 0;
  }
  try {
    StoreClose(g_mail.store);
  } catch (const RunEnd& end) {
    ReportEnd(end.raw_code, end.at, end.file);
    return end.raw_code;
  }
  return 0;
}

// Writes g_node.crash as the recovery file at path; 0 or the DOS code of
// the failing create or write.
int WriteRecoveryFile(const std::string& path) {
  platform::File file;
  int error = platform::CreateFile(path, file);
  if (error != 0) return error;
  std::array<uint8_t, kCrashRecordSize> bytes = EncodeCrashRecord(g_node.crash);
  error = platform::WriteFile(file, bytes.data(), bytes.size());
  int close_error = platform::CloseFile(file);
  return error != 0 ? error : close_error;
}

// The exit handler's own walk of the area table: tags of areas still marked
// go to the list file, which is lost silently when it cannot be created.
void FlushAreaListFile() {
  platform::File file;
  bool opened = false;
  bool failed = false;
  for (const AreaRecord& area : g_node.areas.Areas) {
    if (!area.ReceivedMail || area.AreaNumber <= 0) continue;
    if (g_node.settings.ListFile.empty()) {
      ConsoleWrite(area.Tag + "\n");
      continue;
    }
    if (!opened && !failed) {
      if (OpenOrCreateForAppend(g_node.settings.ListFile, file) == 0) {
        opened = true;
      } else {
        failed = true;
      }
    }
    if (opened) {
      std::string line = area.Tag + "\r\n";
      (void)platform::WriteFile(file, line.data(), line.size());  // lost, as documented
    }
  }
  platform::CloseQuietly(file);
  g_node.areas = AreaTable{};
}

}  // namespace

std::string ErrorMessageText(int raw_code) {
  for (const CodeText& entry : kErrorTexts) {
    if (entry.code == raw_code) return entry.text;
  }
  return "Error undefined in Tovak Error Handler";
}

namespace {

// The exit code of a run that ended with raw_code, from how it ended and
// what it did: a normal end gives 6, 4 or 5 when netmail and echomail,
// netmail or echomail were tossed. An inbound archive set aside changes
// nothing here: the batch file still learns what was tossed, and the log
// names the archive at level 1.
int RunExitCode(int raw_code) {
  int exit_code = ExitCodeOf(raw_code);
  if (exit_code == 0) {
    if (g_mail.mail_tossed && g_mail.echo_tossed) {
      exit_code = 6;
    } else if (g_mail.mail_tossed) {
      exit_code = 4;
    } else if (g_mail.echo_tossed) {
      exit_code = 5;
    }
  }
  return exit_code;
}

// Leaves the outbound and the message areas in order after the run: the
// message in flight taken back, the work packets closed, the busy flags
// released, the pending high-water marks written. A step that ends the run
// is reported and gives exit_code when it is still 0.
void SettleMailAtEnd(int& exit_code) {
  // Work packets kept open between appends: what is gathered is written
  // now, without the copies of a message that was not stored. A write that
  // fails here (a full disk) ends nothing more: the redo log is then left
  // for the next run to undo what did not get written.
  try {
    TakeBackUnsentMessage();
  } catch (const RunEnd& end) {
    ReportEnd(end.raw_code, end.at, end.file);
    if (exit_code == 0) exit_code = ExitCodeOf(end.raw_code);
  }
  try {
    g_outbound.work_packets.CloseAll();
  } catch (const RunEnd& end) {
    ReportEnd(end.raw_code, end.at, end.file);
    if (exit_code == 0) exit_code = ExitCodeOf(end.raw_code);
  }

  // A run that ended inside a send must not leave the mailer locked out of
  // a node until the flag goes stale.
  ReleaseAllBusyFlags();

  // Marks still to be written after a run that ended while tossing. One
  // that cannot be written is left behind: the tossed mail above it is
  // stored sent, so the echomail scan passes over it.
  try {
    WritePendingHighWaterMarks();
  } catch (const RunEnd&) {
  }
}

// The recovery file of a run that ended in the middle of a packet, written
// before the store is closed: until it is written the store's redo log
// still holds the packet's resume point, so a kill in between loses
// neither. After a gathered write failed, the redo log is the word on
// where to resume: the messages whose copies were lost are undone and
// tossed again from there by the next run. A recovery file that cannot be
// written is reported as a run-time error and gives exit code 1.
void SaveRecoveryPoint(int& exit_code) {
  if (!g_node.crash.InProgress || g_outbound.work_packets.GatheredWriteFailed()) return;
  const std::string path = g_node.settings.IvrelPath + std::string(kRecoveryFileName);
  int error = WriteRecoveryFile(path);
  if (error != 0) {
    // The packet would be tossed again from its start by the next run;
    // say so loudly and end as a run-time error.
    ReportRunTimeError(error, TK_AT, path);
    exit_code = 1;
  } else {
    ClearResumePoint();
  }
}

}  // namespace

int ExitHandler(int raw_code, uint32_t at, std::string_view file) {
  g_node.log_failures_end_run = false;  // from here on a line that cannot be written is lost
  ReportEnd(raw_code, at, file);
  int exit_code = RunExitCode(raw_code);
  SettleMailAtEnd(exit_code);
  SaveRecoveryPoint(exit_code);

  // A store that cannot be closed has lost its last pages: that end
  // replaces a normal one.
  int close_error = ReleaseRunResources();
  if (close_error != 0 && raw_code == 0) exit_code = ExitCodeOf(close_error);

  if (!g_node.settings.BbsPath.empty()) {
    std::string scratch = g_node.settings.BbsPath + "X.$$$";
    if (platform::FileSizeOf(scratch) >= 0) platform::DeleteQuietly(scratch);  // a scratch file
  }

  FlushAreaListFile();

  Log(6, " ");
  Log(0, "Tovak" + std::string(VersionText) + " --- Run complete");
  (void)ConsoleFlush();  // like the lines above, output that cannot be written is lost
  g_node.log_failures_end_run = true;
  return exit_code;
}

}  // namespace tovak
