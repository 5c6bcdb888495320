// Fatal ends of the run (declaration shared by every component; the exit
// handler that turns raw codes into exit codes lives in run/exit_handler.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace tovak {

// Logs text at level `code` and ends the run with raw code 207 + code
// (2: configuration or setup error, 3: insufficient disk space).
[[noreturn]] void Fatal(uint8_t code, std::string_view text);

}  // namespace tovak
