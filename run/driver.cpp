// The program entry and the run driver: start line, banner, configuration,
// areas file, mapping report, message area report, the ten processing
// phases in their fixed order with their gates, and the end of the run
// through the exit handler. Owns no globals.
#include "run/driver.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <new>

#include "common/files.h"
#include "common/run_end.h"
#include "export/echo.h"
#include "export/netmail.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "import/inbound.h"
#include "import/rescan.h"
#include "import/unpack.h"
#include "mail/dispatch.h"
#include "mail/inboundfiles.h"
#include "mail/maintenance.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/mapping.h"
#include "node/runlock.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/archive.h"
#include "outbound/busy.h"
#include "outbound/clean.h"
#include "outbound/flow.h"
#include "outbound/move.h"
#include "outbound/names.h"
#include "outbound/send.h"
#include "outbound/state.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/signals.h"
#include "platform/state.h"
#include "run/config.h"
#include "run/exit_handler.h"
#include "sigstore/store.h"

namespace tovak {

namespace {

// One line of the message area report: label (13 characters), count in 6,
// lowest in 10, highest in 10.
std::string AreaReportLine(const char* label, int count, int low, int high) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%s%6d%10d%10d\n", label, count, low, high);
  return buffer;
}

void ReportDirectory(const char* label, const char* undefined_line, MessageDir& dir) {
  if (dir.DirPath.empty()) {
    ConsoleWrite(std::string(undefined_line) + "\n");
    return;
  }
  int16_t high = 0, low = 0, count = 0;
  ScanMessageNumbers(dir.DirPath, high, low, count);
  dir.HighMsgNo = high;
  ConsoleWrite(AreaReportLine(label, count, low, high));
}

// Work packets left in the archive directory ("?_*.*": C_, H_, Z_ names).
bool WorkPacketsExist() { return FileExists(g_node.settings.ArchivePath + "?_*.*"); }

// Phase 4a without a recovery file: a run stopped without its exit handler
// (killed, a power cut) left the packet it was tossing in the signature
// store's redo log, with the offset after the last message it committed.
// The packet is resumed there when it is still the same file.
void ResumeStoppedPacket() {
  const std::string bytes = std::move(g_mail.resume_at_open);
  g_mail.resume_at_open.clear();
  if (bytes.empty()) return;
  // The point is taken: a packet resumed below commits its own, and one
  // that is gone leaves none, so the store's log goes with this run.
  ClearResumePoint();
  PacketResume resume;
  if (!DecodePacketResume(bytes, resume) || !resume.Record.InProgress || resume.Record.PktName.empty())
    return;
  if (!IsSamePacket(resume)) {
    // Read to its end and erased, or moved aside, before the stop.
    return;
  }
  Log(3, "The last run was stopped while tossing " + resume.Record.PktName +
             " - resuming after its last stored message");
  ProcessPacket(resume.Record);
}

// After a stop without the exit handler: an empty message file at the top
// of a message directory is one the stop cut off before it was written.
void RemoveEmptyMessagesOfStoppedRun() {
  if (!g_mail.redo_found) return;
  RemoveEmptyTopMessages(g_node.settings.NetMailDir.DirPath);
  if (!g_node.settings.DupDir.DirPath.empty()) RemoveEmptyTopMessages(g_node.settings.DupDir.DirPath);
  if (!g_node.settings.BadDir.DirPath.empty()) RemoveEmptyTopMessages(g_node.settings.BadDir.DirPath);
  for (const AreaRecord& area : g_node.areas.Areas) {
    if (area.AreaNumber > 0 && !area.Dir.DirPath.empty()) RemoveEmptyTopMessages(area.Dir.DirPath);
  }
}

// Phase 4a: a run that was interrupted while tossing a packet left the
// recovery file; the packet is resumed at the message it had reached. The
// file is deleted as soon as it has been read, whether it could be read or
// not.
void ResumeInterruptedPacket() {
  std::string path = g_node.settings.IvrelPath + std::string(kRecoveryFileName);
  if (!FileExists(path)) {
    ResumeStoppedPacket();
    return;
  }
  // The recovery file is the newer word: written at an orderly end, after
  // the last message committed.
  g_mail.resume_at_open.clear();
  CrashRecord record;
  bool ok = ReadRecoveryFile(path, record);
  CheckDos(platform::DeleteFile(path), TK_AT);
  if (!ok) {
    Log(2, "Unable to read recovery file " + path + " - deleted, nothing resumed");
    return;
  }
  ProcessPacket(record);
}

// Phase 4: the recovery file first, then every packet of the unpack
// directory (when it is not the net-file directory), the net-file directory
// and the express-mail directory.
void ImportPackets() {
  ResumeInterruptedPacket();
  CheckBreak();
  if (g_node.settings.UnArcPath != g_node.settings.NetFilePath) {
    Log(6, "Examining UnArc Path for remaining packets");
    ProcessPacketDirectory(g_node.settings.UnArcPath, true);
  }
  CheckBreak();
  Log(6, "Examining Net File Path for remaining packets");
  ProcessPacketDirectory(g_node.settings.NetFilePath, true);
  CheckBreak();
  if (g_node.settings.ExpressMail) {
    Log(6, "Examining Express Mail Path for remaining packets");
    ProcessPacketDirectory(g_node.settings.ExpressMailPath, false);
  }
}

void RunPhases() {
  Settings& s = g_node.settings;
  // 1. Work packets an earlier run left behind, with the packets a killed
  // run left under their time names.
  // Busy flags a killed run left go only once its packets are settled: the
  // flag keeps the mailer off an archive that may still be missing a packet
  // or its announcement. Then the packets of their own that an earlier run
  // could not announce (OMMM).
  if (s.MailPkt || s.EchoPkt) {
    ReturnLeftoverPackets();
    RemoveBusyFlagsOfDeadRuns();
    AnnounceWaitingPackets();
  }
  if ((s.MailPkt || s.EchoPkt) && WorkPacketsExist()) {
    Log(6, "Sending previously created packets");
    SendAllAsStep();
  }
  CheckBreak();
  // The files lying in the net-file directory before anything is tossed:
  // from the next run on, no attach from outside sends them on.
  if (s.PktImport) NoteInboundFiles();
  // 2. Re-dispatch the bad-message directory.
  if (s.BadDir.HighMsgNo > 0 && s.ScanBad) {
    g_node.crash.PktName.clear();
    g_node.crash.CheckOrigin = false;
    ProcessMessageDirectory(s.BadDir, "Bad Messages", MessageSource::kBadDirectory);
  }
  CheckBreak();
  // 3. Re-dispatch the netmail directory.
  if (s.NetMailDir.HighMsgNo > 0 && !s.MailSecurity &&
      (s.MailImport || s.MailFwd || s.EchoImport || s.EchoFwd)) {
    g_node.crash.PktName.clear();
    g_node.crash.CheckOrigin = false;
    ProcessMessageDirectory(s.NetMailDir, "Net Mail", MessageSource::kNetmailDirectory);
  }
  CheckBreak();
  // 4. Toss packets.
  if (s.PktImport) ImportPackets();
  CheckBreak();
  // 5. Unpack mail archives and toss their packets.
  if (s.PktUnArchive) UnpackInboundArchives();
  // The high-water marks that follow this run's tossed mail, before the
  // echomail scan reads them.
  WritePendingHighWaterMarks();
  CheckBreak();
  // 6. Export netmail.
  if (s.MailExport) ExportNetMail();
  CheckBreak();
  // 7. Export echomail.
  if (s.EchoExport) ExportEchoMail();
  CheckBreak();
  // 8. Work packets made by this run.
  if ((s.EchoPkt || s.MailPkt) && WorkPacketsExist()) SendAllAsStep();
  CheckBreak();
  // 9. Signature maintenance.
  if (s.CleanSigs) CleanSignatures();
  CheckBreak();
  // 10. Traffic report.
  if (s.TrafficRpt) TrafficReport();
  RecordInboundFiles();
}

}  // namespace

void MessageAreaReport() {
  ConsoleWrite("\nMessage Area Report\n");
  char header[64];
  std::snprintf(header, sizeof(header), "%13s%6s%10s%10s\n", "", "Active", "Low", "High");
  ConsoleWrite(header);
  ReportDirectory("  Net        ", "", g_node.settings.NetMailDir);
  ReportDirectory("  Dups       ", "  Dups             ---- Undefined ----", g_node.settings.DupDir);
  ReportDirectory("  Bad        ", "  Bad              ---- Undefined ----", g_node.settings.BadDir);
}

namespace {

// The log file: Tovak.log in the start directory, or the file LOGFILE
// names (a relative name from the start directory), with the error report
// beside it.
void SetLogFilePath(const std::vector<std::string>& args) {
  const std::string start = platform::CurrentDirectory();
  g_node.log_file_path = start + "/Tovak.log";
  std::string configured = ConfiguredLogFile(args);
  if (configured.empty()) return;
  if (configured.front() != '/') configured = start + "/" + configured;
  g_node.log_file_path = configured;
  g_node.error_report_path = LogFileDirectory(configured) + std::string(kErrorReportName);
}

}  // namespace

void RunDriver(const std::vector<std::string>& args) {
  SetLogFilePath(args);
  Log(0, "Tovak" + std::string(VersionText) + " --- begin Run");
  ConsoleWrite("\n\nIvrel Integrated Mail Processor, Version " + std::string(VersionText) +
               " For FTS0001\n"
               "Tosses, scans, routes and packs FidoNet-style mail in one batch run.\n"
               "\n"
               "Initializing ...\n");
  // The console is buffered when it is not a terminal: one that cannot be
  // written is found here, before any mail is touched.
  if (int error = ConsoleFlush(); error != 0) EndRun(error, TK_AT);
  LoadConfiguration(args);
  LockNode();
  FinishInterruptedMove();
  RecoverArchiverScratch();
  OpenSignatureStore();
  CheckBreak();
  ReadAreasFile();
  RemoveEmptyMessagesOfStoppedRun();
  FinishMapTable();
  MessageAreaReport();
  CheckBreak();
  RunPhases();
  Log(6, " ");
  EndRunOnLogFailure();
}

void ResetRunState() {
  if (g_mail.store_open) {
    g_mail.store_open = false;
    try {
      StoreClose(g_mail.store);
    } catch (const RunEnd&) {
      // Only tests reset a run that left the store open; its state is dropped.
    }
  }
  g_sigstore = SigstoreState{};
  platform::ClearBreak();
  platform::ClearPathCache();
  platform::ForgetFailedPath();
  platform::g_platform = platform::PlatformState{};
  platform::ResetDurability();
  g_node = NodeState{};
  g_formats = FormatsState{};
  g_outbound = OutboundState{};
  g_mail = MailState{};
  g_reported_non_packets.clear();
  UnlockNode();
}

int RunTovak(const std::vector<std::string>& args) {
  ResetRunState();
  try {
    StoreInit();
  } catch (const RunEnd& end) {
    return end.raw_code;  // no memory for the store's pages: ends before the exit handler
  }
  platform::InstallBreakHandler();
  g_make_room_hook = SendAll;
  g_send_packet_hook = SendWorkPacket;
  g_send_packets_hook = SendWorkPacketsTogether;
  return RunToExitHandler([&args] { RunDriver(args); });
}

int RunToExitHandler(const std::function<void()>& run) {
  int raw_code = 0;
  uint32_t at = 0;
  std::string file;
  try {
    run();
  } catch (const RunEnd& end) {
    raw_code = end.raw_code;
    at = end.at;
    file = end.file;
  } catch (const std::bad_alloc&) {
    raw_code = 203;  // heap overflow
    at = TK_AT;
  } catch (const std::exception& error) {
    // A fault of the program itself (an index out of range, a string grown
    // past its limit): the run ends as a run-time error like any other, so
    // that the packet being tossed is saved for the next run.
    g_node.log_failures_end_run = false;  // as in the exit handler: this line must not end it again
    Log(1, "Internal error: " + std::string(error.what()));
    raw_code = kInternalErrorCode;
    at = TK_AT;
  }
  return ExitHandler(raw_code, at, file);
}

}  // namespace tovak
