// Console and log-file output. Every message of the program passes through
// Log, which shows it on the console when its level is at most ConsoleLevel
// (with BellText 5-level times before lines of level 1..4) and appends it,
// stamped, to the log file when its level is at most LogFileLevel. The log
// file is opened and closed for every line, so it is complete on disk after
// each line even if the run later dies. Also the list file of areas that
// received mail (WriteAreaListFile). Owns g_config_check and
// g_console_capture; the log path and g_node.log_failures_end_run are part of
// the node's run state (node/state.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/dir.h"

namespace tovak {

using LogLevel = uint8_t;

// A configuration check (tovak --check) under way: every line of level 1 or
// 2 is a problem of the configuration and is kept here, preceded by `where`
// (the file and line being read), instead of going to the console or the
// log file; lines of other levels go nowhere. The same problem is kept once.
struct ConfigCheck {
  std::string where;
  std::vector<std::string> problems;
  // What a run with other switches would stop on, or what works but may
  // not be meant: shown, not counted as a problem.
  std::vector<std::string> warnings;
  void Add(std::string_view text);
  void Warn(std::string_view text);
};
extern ConfigCheck* g_config_check;

// Appends a text file's name and what failed to standard error, once a run
// for each of the two logs (the log file, the error report), so that a log
// that cannot be written is not lost without a word; the run goes on.
void TellLogFailure(bool& told, std::string_view what, std::string_view path, int dos_error);

// When set, console output is appended here instead of going to standard
// output (tests read what a run printed).
extern std::string* g_console_capture;

// A directory search (platform::FindFiles) whose failure is logged: a
// directory that cannot be searched (missing, unreadable) would otherwise
// pass its files over unseen on every run. Logs "Unable to search " +
// pattern + " - DOS error " + code at level 3 and gives no entries.
void SearchFiles(std::string_view pattern, uint8_t attributes, std::vector<platform::DirEntry>& entries);
// The same through platform::FindFileNames: names and kinds, no sizes or
// times.
void SearchFileNames(std::string_view pattern, uint8_t attributes, std::vector<platform::DirEntry>& entries);

// Writes text to the console as it stands (no line end added); on a
// terminal the output is complete when the call returns, elsewhere it is
// buffered until ConsoleFlush or the buffer fills. Used by Log and by console-only reports.
// A console that cannot be written is noted: the run ends with it as a
// run-time error at its next break check (see g_node.log_failures_end_run).
void ConsoleWrite(std::string_view text);

// Ends the run as a run-time error with the first console or log-file write
// that failed since the last call, if any (see g_node.log_failures_end_run):
// called by CheckBreak and at the end of the run, so that a line never ends
// the run in the middle of what its caller does.
void EndRunOnLogFailure();

// Writes out what the console still holds in its buffer (the console is
// buffered when it is not a terminal). Gives 0 or the DOS code of the
// failed write.
[[nodiscard]] int ConsoleFlush();

// The 23-character stamp of a log-file line: level character, blank, day
// (2 digits), blank, month name, blank, HH:MM:SS, " TK-", "F", blank.
// Level characters 0..6: "-", "!", "*", "#", ":", " ", "+"; "+" above 6.
std::string LogStamp(LogLevel level, const platform::LocalTime& now);

// Appends one stamped line (cut to 255 characters, then CR LF) to the log
// file; creates the file when it cannot be opened for appending, and loses
// the line when it cannot be created either (standard error is told so at
// the first such line of the run). A failing write is noted like a failing
// console (ConsoleWrite).
void LogFileWrite(LogLevel level, std::string_view text);

// True when a line of this level goes to the console or the log file:
// callers test it before building a line out of pieces.
bool LogWanted(LogLevel level);

// Shows and/or logs one line. Console: when level <= ConsoleLevel, BellText
// 5-level times for levels 1..4, then the text, then a line end if newline.
// Without newline the console cursor stays behind the text (progress
// counters). Log file: when level <= LogFileLevel, always a whole line.
void Log(LogLevel level, std::string_view text, bool newline = true);

// Appends the Tag of every area with ReceivedMail set and AreaNumber > 0 to
// ListFile (to the console when ListFile is empty), one line each, then
// clears every area's mark. Creates the list file when it cannot be opened
// for appending; when that fails too the run ends as a run-time error with
// its DOS code. With no marked area the list file is not touched.
void WriteAreaListFile();

}  // namespace tovak
