// Fatal ends, the exit handler and the recovery file. Every end of a run —
// normal, Fatal, a run-time error (a failed file operation the caller does
// not test itself), a signature store error, the user's Ctrl-Break — arrives
// at ExitHandler exactly once as a raw code (0 normal, 1..207 run-time error,
// 207+c Fatal with code c, 249..254 store errors, 255 user abort). The
// handler reports the error, closes the signature store, saves the
// CrashRecord as the recovery file when a packet was being tossed (so the
// next run resumes it at the interrupted message), writes the list file of
// areas that received mail, logs the end line and gives the process exit
// code. The crash record and Fatal live in node/crash.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "node/crash.h"

namespace tovak {

// The text of a raw code ("File access denied", "Configuration Error",
// "--->> User Abort <<---", ...); "Error undefined in Tovak Error Handler"
// for an unlisted code.
std::string ErrorMessageText(int raw_code);

// Finishes the run that ended with raw_code (at: number of the failing
// operation of a run-time error, 0 when unknown; file: the file it was
// about, empty when unknown) and returns the process
// exit code: 1 for raw 1..207, raw-207 for 208..254, 255 for 255, and for a
// normal end 0, 4 (netmail tossed), 5 (echomail tossed), 6 (both) or 7
// (an inbound mail archive was set aside, whatever was tossed). Logs
// the error texts at level 1 (with "File  - " + file when the file is known),
// appends the error report TK_ERROR.LOG (which names the file too) for
// run-time errors, releases the current message, closes the signature
// store, deletes BbsPath + "X.$$$", writes the recovery file when
// InProgress, appends the tags of areas still marked ReceivedMail to the
// list file, empties the area table and logs the run-complete line. Deletes
// the busy flags the run still holds (a run that ended inside a send). Runs to
// its end whatever fails inside it: a log line or list file that cannot be
// written is lost; a recovery file that cannot be written is reported as a
// run-time error and makes the exit code 1. Never throws RunEnd.
int ExitHandler(int raw_code, uint32_t at, std::string_view file = {});

}  // namespace tovak
