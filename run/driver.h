// The program entry and the run driver. One invocation is one run: the
// start line and banner, the configuration, the areas file, the mapping
// report, the message area report, the processing phases in their fixed
// order (each gated by its switches), and the end through the exit handler,
// which gives the exit code. Every end of the run is a RunEnd thrown from
// wherever it happens (common/run_end.h); RunTovak catches it and always
// passes it to ExitHandler. Owns no globals of its own (ResetRunState
// resets everyone's run state for tests that run many runs in one process).
#pragma once

#include <string>
#include <vector>

#include "common/version.h"

namespace tovak {

// Sets the log path, logs the start line, prints the banner, loads the
// configuration from the command-line parameters args, reads the areas
// file, finishes the mapping table, prints the message area report, runs
// the phases and logs a blank separator line. Returns only at a normal end;
// every other end throws RunEnd.
void RunDriver(const std::vector<std::string>& args);

// One whole run: resets the run state, initialises the signature store
// (254 at once, without the exit handler, when that fails), installs the
// break handler, runs the driver and passes its end (normal, RunEnd, memory
// exhaustion as raw code 203) to ExitHandler. Returns the process exit code.
int RunTovak(const std::vector<std::string>& args);

// The message area report: scans NetMailDir, DupDir and BadDir with
// ScanMessageNumbers, stores each highest number in HighMsgNo and prints
// the counts on the console.
void MessageAreaReport();

// Resets every global of the run to its initial value: settings, area
// table, crash record, log path, store flag, current message and the break
// flag. Leaves g_console_capture and a fixed clock alone.
void ResetRunState();

}  // namespace tovak
