// Console and log-file output. Every message of the program passes through
// Log, which shows it on the console when its level is at most ConsoleLevel
// (with BellText 5-level times before lines of level 1..4) and appends it,
// stamped, to the log file when its level is at most LogFileLevel. The log
// file is opened and closed for every line. Owns g_log_file_path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

using LogLevel = uint8_t;

// Full name of the log file: the start directory + "/Tovak.log".
extern std::string g_log_file_path;

// Shows and/or logs one line. Without newline the console cursor stays
// behind the text (progress counters); the log file always gets a whole line.
void Log(LogLevel level, std::string_view text, bool newline = true);

}  // namespace tovak
