// The command-line answers that come before any run: the usage text for
// --help and -h, the version line for --version, and the refusal of any
// other word beginning with "--" but --check (run/check.h). Nothing is
// logged and no file is touched.
// Owns no globals.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tovak {

// Exit code of a refused option (the configuration-error code).
inline constexpr int kRefusedOptionCode = 2;

// The usage text printed by --help: synopsis, the switches grouped as the
// option report groups them, the control-file keywords one per line, the
// exit codes and where the manual is. Ends with a line end.
std::string TovakUsage();

// The line printed by --version.
std::string TovakVersionLine();

// Answers the first --help/-h/--version/--word of args: the usage text or
// the version line on `out` (exit code 0), or a one-line hint on `err`
// (exit code 2). Returns the exit code, or -1 when args ask for a run or
// for the check (--check).
int AnswerInfoOption(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tovak
