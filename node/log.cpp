// Console and log-file output, and the list file of areas that received
// mail. Log decides per line, by its level, whether it goes to the console
// (with bell texts before important lines) and whether it is appended,
// stamped, to the log file; the file is opened and closed for every line.
// Owns g_console_capture and g_config_check; the log paths and
// g_node.log_failures_end_run are part of g_node (node/state.h).
#include "node/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/bounded.h"
#include "common/run_end.h"
#include "node/areas.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/process.h"

namespace tovak {

std::string* g_console_capture = nullptr;
ConfigCheck* g_config_check = nullptr;

void ConfigCheck::Add(std::string_view text) {
  std::string problem = where + std::string(text);
  if (std::find(problems.begin(), problems.end(), problem) == problems.end()) problems.push_back(problem);
}

void ConfigCheck::Warn(std::string_view text) {
  std::string warning = where + "Warning: " + std::string(text);
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
}

void TellLogFailure(bool& told, std::string_view what, std::string_view path, int dos_error) {
  if (told) return;
  told = true;
  const std::string text = "tovak: Unable to write " + std::string(what) + " " + std::string(path) +
                           " - DOS error " + std::to_string(dos_error) + " - the run goes on without it\n";
  std::fputs(text.c_str(), stderr);
}

namespace {

constexpr char kLevelChars[] = {'-', '!', '*', '#', ':', ' ', '+'};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Opens a text file for appending, creating it when it cannot be opened.
// Returns 0 or the DOS code of the failed create.
int OpenOrCreateForAppend(std::string_view path, platform::File& file) {
  if (platform::OpenAppend(path, file) == 0) return 0;
  return platform::CreateFile(path, file);
}

}  // namespace

namespace {

// 0 after a successful stdio call, else the DOS code of its failure.
int ConsoleError(bool written) {
  if (written) return 0;
  int error = platform::DosErrorFromErrno(errno);
  std::clearerr(stdout);
  return error != 0 ? error : platform::kDosDiskFull;
}

// Writes to the console; 0 or the DOS code of a failed write. A terminal
// sees every piece at once (progress counters); a file or pipe gets the
// output in the buffer's blocks, and ConsoleFlush at the end of the run.
int WriteConsole(std::string_view text) {
  if (g_console_capture != nullptr) {
    g_console_capture->append(text);
    return 0;
  }
  static const bool terminal = platform::StandardOutputIsTerminal();
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (terminal && std::fflush(stdout) != 0) written = false;
  return ConsoleError(written);
}

// Notes the first failed write of the run's output, which ends the run at
// the next break check (EndRunOnLogFailure).
void NoteLogFailure(int error, std::string_view file) {
  if (error == 0 || !g_node.log_failures_end_run || g_node.log_error != 0) return;
  g_node.log_error = error;
  g_node.log_error_file = file;
}

}  // namespace

void EndRunOnLogFailure() {
  if (g_node.log_error == 0 || !g_node.log_failures_end_run) return;
  const int error = g_node.log_error;
  const std::string file = std::move(g_node.log_error_file);
  g_node.log_error = 0;
  g_node.log_error_file.clear();
  EndRun(error, TK_AT, file);
}

int ConsoleFlush() {
  if (g_console_capture != nullptr) return 0;
  return ConsoleError(std::fflush(stdout) == 0);
}

void ConsoleWrite(std::string_view text) { NoteLogFailure(WriteConsole(text), {}); }

std::string LogStamp(LogLevel level, const platform::LocalTime& now) {
  char level_char = level < sizeof(kLevelChars) ? kLevelChars[level] : '+';
  int month = now.Month >= 1 && now.Month <= 12 ? now.Month : 1;
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%c %02d %s %02d:%02d:%02d TK-F ", level_char, now.Day % 100,
                kMonthNames[month - 1], now.Hour % 100, now.Minute % 100, now.Second % 100);
  return buffer;
}

void LogFileWrite(LogLevel level, std::string_view text) {
  if (g_node.log_file_path.empty()) return;
  platform::File file;
  if (int error = OpenOrCreateForAppend(g_node.log_file_path, file); error != 0) {
    // The line is lost, the run goes on.
    TellLogFailure(g_node.log_failure_told, "the log file", g_node.log_file_path, error);
    return;
  }
  std::string line = Bounded(LogStamp(level, platform::Now()) + std::string(text));
  line += "\r\n";
  int error = platform::WriteFile(file, line.data(), line.size());
  int close_error = platform::CloseFile(file);
  if (error == 0) error = close_error;
  NoteLogFailure(error, g_node.log_file_path);
}

bool LogWanted(LogLevel level) {
  return level <= g_node.settings.ConsoleLevel || level <= g_node.settings.LogFileLevel;
}

void Log(LogLevel level, std::string_view text, bool newline) {
  if (g_config_check != nullptr) {
    if (level >= 1 && level <= 2) g_config_check->Add(text);
    return;
  }
  int console_error = 0;
  if (level <= g_node.settings.ConsoleLevel) {
    std::string out;
    if (level >= 1 && level <= 4) {
      for (int i = 0; i < 5 - level; ++i) out += g_node.settings.BellText;
    }
    out.append(text);
    if (newline) out += '\n';
    console_error = WriteConsole(out);
  }
  // The log file gets the line even when the console failed.
  if (level <= g_node.settings.LogFileLevel) LogFileWrite(level, text);
  NoteLogFailure(console_error, {});
}

void WriteAreaListFile() {
  platform::File file;
  bool opened = false;
  for (AreaRecord& area : g_node.areas.Areas) {
    if (area.ReceivedMail && area.AreaNumber > 0) {
      if (g_node.settings.ListFile.empty()) {
        ConsoleWrite(area.Tag + "\n");
      } else {
        if (!opened) {
          CheckDos(OpenOrCreateForAppend(g_node.settings.ListFile, file), TK_AT);
          opened = true;
        }
        std::string line = area.Tag + "\r\n";
        CheckDos(platform::WriteFile(file, line.data(), line.size()), TK_AT);
      }
    }
    area.ReceivedMail = false;
  }
  if (opened) CheckDos(platform::CloseFile(file), TK_AT);
}

namespace {

void LoggedSearch(int (*find)(std::string_view, uint8_t, std::vector<platform::DirEntry>&),
                  std::string_view pattern, uint8_t attributes, std::vector<platform::DirEntry>& entries) {
  const int error = find(pattern, attributes, entries);
  if (error != platform::kDosOk) {
    entries.clear();
    Log(3, "Unable to search " + std::string(pattern) + " - DOS error " + std::to_string(error));
  }
}

}  // namespace

void SearchFiles(std::string_view pattern, uint8_t attributes, std::vector<platform::DirEntry>& entries) {
  LoggedSearch(platform::FindFiles, pattern, attributes, entries);
}

void SearchFileNames(std::string_view pattern, uint8_t attributes, std::vector<platform::DirEntry>& entries) {
  LoggedSearch(platform::FindFileNames, pattern, attributes, entries);
}

}  // namespace tovak
