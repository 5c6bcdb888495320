// Ctrl-Break: SIGINT, SIGTERM and SIGHUP only set a flag. The program checks
// it at safe points (between messages, between files) and then ends the run
// with raw code 255 through the exit handler.
#pragma once

namespace tovak::platform {

void InstallBreakHandler();
bool BreakRequested();
void ClearBreak();
// Sets the flag as the signal handler would (tests).
void RequestBreak();

}  // namespace tovak::platform
