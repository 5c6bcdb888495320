// Reading text files line by line: control files, areas files, password
// files and the like, with CR LF or LF line ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tovak {

// Reads a text file line by line (lines end in LF or CR LF; the last line
// may lack its line end) and calls on_line for each with at most
// kMaxKeptLine characters of it and whether the line was longer. Returns 0,
// or the DOS code when the file cannot be opened. A read error ends the run
// as a run-time error.
constexpr size_t kMaxKeptLine = 4096;
[[nodiscard]] int ReadTextLines(std::string_view path,
                                const std::function<void(std::string& line, bool overlong)>& on_line);

}  // namespace tovak
