// The configuration check, tovak --check: the control file, the command
// line, the areas file and the password file are read as a run reads them,
// and every problem is named instead of only the first. Nothing else is
// touched: no run lock, no log file, no signature store, no mail; no file is
// created. Owns no globals.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tovak {

// The option that asks for the check instead of a run.
inline constexpr char kCheckOption[] = "--check";

// Exit code of a check that found a problem (the configuration-error code).
inline constexpr int kCheckProblemCode = 2;

// Reads the configuration of a run with the parameters args (FC, FA and any
// other keyword or switch; the word --check is passed over) and prints on
// `out` every problem, one line each: unknown keywords and refused lines of
// the control file or the command line (with the file and line number),
// missing directories, refused lines of the areas file and areas whose
// directory is missing, lines of the password file that name no address,
// and a file that cannot be read; then one line naming the files checked
// and the count. Returns 0 when there is none, kCheckProblemCode otherwise.
int CheckConfiguration(const std::vector<std::string>& args, std::FILE* out);

}  // namespace tovak
