// The run state of the node layer in one object, g_node: the settings, the
// area table, the crash record, the log file's path and whether a failing
// log line ends the run, the size of the message about to be written and
// the disk-space guard's kept free-space figures. One assignment,
// g_node = NodeState{}, gives a fresh run (the run driver's ResetRunState
// resets every layer's state so). Each part has this one name
// (g_node.settings, g_node.areas, ...).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "node/areas.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/settings.h"

namespace tovak {

// A message file a run wrote: its path and size.
struct MessageFileMade {
  std::string path;
  int64_t size = 0;
  bool operator==(const MessageFileMade&) const = default;
};

struct NodeState {
  Settings settings;
  AreaTable areas;
  CrashRecord crash;
  // Full name of the log file: the start directory + "/Tovak.log", or the
  // file LOGFILE names. Empty before the run driver sets it: lines are then
  // only shown on the console (node/log.h).
  std::string log_file_path;
  // Name of the error report: empty for TK_ERROR.LOG in the current
  // directory; TK_ERROR.LOG beside the log file when LOGFILE names one.
  std::string error_report_path;
  // True during the run: a write to the console or to the log file that
  // fails after the file was opened is noted in log_error (the first one,
  // its DOS code, and log_error_file: the log file, empty for the console),
  // and the run ends with it as a run-time error at its next break check or
  // at its end (EndRunOnLogFailure); a line never ends the run itself. The
  // exit handler clears it: a line it cannot write is lost.
  bool log_failures_end_run = true;
  int log_error = 0;
  std::string log_error_file;
  // The console was told that the log file or the error report cannot be
  // written (it is told once a run).
  bool log_failure_told = false;
  bool error_report_failure_told = false;
  // The size of the message about to be written: set by the readers of
  // stored and packed messages, read by the disk-space guard.
  int16_t pending_msg_size = 0;
  FreeSpaceCache free_space_cache;  // kept by the disk-space guard
  // Set by g_send_packet_hook (node/diskguard.h) when the packet it sent
  // left no file under its name in any letter case (it was moved away, and
  // nothing has made it since): the guard then makes the new packet by that
  // name at once, without looking for it first. The guard clears it before
  // each call.
  bool sent_packet_gone = false;
  // Message directory path text -> the host directory it was resolved to
  // when a message was last stored there (formats/msgdir).
  std::unordered_map<std::string, std::string> message_dir_hosts;
  // While note_message_files is set, the path and size of every message
  // file written (formats/msgdir StoreMessage) since the last message was
  // committed, for the toss's redo record.
  bool note_message_files = false;
  std::vector<MessageFileMade> message_files;
  // Bytes the run holds in memory that the mail's file systems will have to
  // take (work-packet appends gathered for one larger write): the
  // disk-space guard counts them as used.
  int64_t unwritten_bytes = 0;
  // Symbolic links in the mail directories that a reader of stored messages
  // passed over this run (each is logged once).
  std::unordered_set<std::string> links_not_read;
};

extern NodeState g_node;

}  // namespace tovak
