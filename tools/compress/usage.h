// The command-line answers of compress that come before any work: the
// usage text for --help and -h, the version line for --version, and the
// refusal of any other word beginning with "--". No file is touched. Owns
// no globals.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tovak {

// The usage text printed by compress --help. Ends with a line end.
std::string CompressUsage();

// The line printed by compress --version.
std::string CompressVersionLine();

// Answers the first --help/-h/--version/--word of args: the usage text or
// the version line on `out` (exit code 0), or a one-line hint on `err`
// (exit code 2). Returns the exit code, or -1 when args ask for the work.
int AnswerCompressInfoOption(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tovak
