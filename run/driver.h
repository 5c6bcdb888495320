// The program entry and the run driver. One invocation is one run: the
// start line and banner, the configuration, the areas file, the mapping
// report, the message area report, the processing phases in their fixed
// order (each gated by its switches), and the end through the exit handler,
// which gives the exit code. Every end of the run is a RunEnd thrown from
// wherever it happens (common/run_end.h); RunTovak catches it and always
// passes it to ExitHandler. Owns no globals of its own (ResetRunState
// resets everyone's run state for tests that run many runs in one process).
#pragma once

#include <functional>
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
// break handler and the disk guard's make-room hook, and runs the driver
// through RunToExitHandler. Returns the process exit code.
int RunTovak(const std::vector<std::string>& args);

// The raw code of a run ended by an exception of the program's own making
// (anything derived from std::exception but RunEnd and bad_alloc): a
// run-time error, "Range check error".
constexpr int kInternalErrorCode = 201;

// Calls run and passes however it ends to ExitHandler, returning the exit
// code: normally (raw 0), by RunEnd (its code), by memory exhaustion (203),
// or by any other std::exception (logged "Internal error: " + its text at
// level 1, then kInternalErrorCode as a run-time error: error report,
// recovery file when a packet was being tossed, exit code 1).
int RunToExitHandler(const std::function<void()>& run);

// The message area report: scans NetMailDir, DupDir and BadDir with
// ScanMessageNumbers, stores each highest number in HighMsgNo and prints
// the counts on the console.
void MessageAreaReport();

// Resets the run state of every layer to its initial value, one assignment
// each: the store's flags (g_sigstore), the platform's break flag, path
// caches and g_platform, g_node (settings, area table, crash record, log,
// disk-space guard), g_formats (the current message and its buffers),
// g_outbound and g_mail (a store left open is closed first). Leaves
// g_console_capture, the installed hooks and the test hooks
// (platform/test_hooks.h) alone.
void ResetRunState();

}  // namespace tovak
