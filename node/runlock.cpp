// The node's run lock (see node/runlock.h).
#include "node/runlock.h"

#include <cstdint>
#include <string>

#include "common/run_end.h"
#include "common/text.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/errors.h"
#include "sigstore/runlock.h"

namespace tovak {

platform::File g_run_lock;

void LockNode() {
  const int32_t minutes = g_node.settings.RunLockWait;
  const std::string path = g_node.settings.IvrelPath + std::string(kRunLockName);
  // Said at once, also to a file or a pipe: whoever watches the output
  // learns why nothing happens while the run waits.
  auto say_waiting = [&] {
    ConsoleWrite("Another run is working on this node - waiting up to " +
                 IntToText(static_cast<int16_t>(minutes)) + " minutes for it to end\n");
    if (int error = ConsoleFlush(); error != 0 && g_node.log_failures_end_run) EndRun(error, TK_AT);
  };
  int dos_error = 0;
  UnlockNode();
  switch (TakeRunLock(g_node.settings.IvrelPath, static_cast<int64_t>(minutes) * 60, say_waiting, g_run_lock,
                      dos_error)) {
    case RunLockResult::kTaken:
      return;
    case RunLockResult::kTimedOut:
      Log(1, "Another run still holds the run lock " + path + " after " +
                 IntToText(static_cast<int16_t>(minutes)) + " minutes - giving up");
      EndRun(platform::kDosAccessDenied, TK_AT);
    case RunLockResult::kFailed:
      Log(1, "Unable to take the run lock " + path);
      EndRun(dos_error, TK_AT, path);
  }
}

void UnlockNode() {
  platform::CloseQuietly(g_run_lock);  // closing lets the lock go; nothing is written
}

}  // namespace tovak
