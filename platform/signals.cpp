// Ctrl-Break: SIGINT, SIGTERM and SIGHUP set one flag (g_break, file-local,
// owned here) and do nothing else, since only async-signal-safe work may
// happen in a handler. The run polls the flag at its safe points.
#include "platform/signals.h"

#include <signal.h>

namespace tovak::platform {
namespace {

volatile sig_atomic_t g_break = 0;

void OnBreak(int) { g_break = 1; }

}  // namespace

void InstallBreakHandler() {
  struct sigaction action {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls: the flag is looked at between
  // messages and files, not in the middle of a read or a wait for a child.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool BreakRequested() { return g_break != 0; }

void ClearBreak() { g_break = 0; }

void RequestBreak() { g_break = 1; }

}  // namespace tovak::platform
