// The run lock of a node: one run at a time may work on a node's mail and
// its signature store. The lock is a kernel lock (platform/lock.h) on the
// file kRunLockName beside the store, so a run that dies in any way frees
// it at once. tovak takes it before it touches any mail, compress before it
// opens the store. Owns no globals.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace tovak {

// The lock file, in the directory of the signature store.
constexpr std::string_view kRunLockName = "TK_Dups.Lck";
// How long a run waits for another run of the same node by default.
constexpr int32_t kDefaultRunLockWaitMinutes = 10;

enum class RunLockResult { kTaken, kTimedOut, kFailed };

// Takes the run lock in `directory` (path form; empty for the current
// directory) into `lock`, which holds it until it is closed. When another
// run holds it, calls on_wait once and tries again every quarter second for
// up to wait_seconds (0: not at all). kFailed leaves the DOS code in
// dos_error (the lock file cannot be opened or locked).
RunLockResult TakeRunLock(const std::string& directory, int64_t wait_seconds,
                          const std::function<void()>& on_wait, platform::File& lock, int& dos_error);

}  // namespace tovak
