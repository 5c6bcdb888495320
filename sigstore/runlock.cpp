// The run lock of a node; see runlock.h. Owns no globals.
#include "sigstore/runlock.h"

#include "platform/errors.h"
#include "platform/lock.h"

namespace tovak {

namespace {

constexpr int kRetryMilliseconds = 250;

}  // namespace

RunLockResult TakeRunLock(const std::string& directory, int64_t wait_seconds,
                          const std::function<void()>& on_wait, platform::File& lock, int& dos_error) {
  dos_error = platform::OpenLockFile(directory + std::string(kRunLockName), lock);
  if (dos_error != platform::kDosOk) return RunLockResult::kFailed;
  const int64_t tries = wait_seconds * 1000 / kRetryMilliseconds;
  for (int64_t attempt = 0;; ++attempt) {
    bool taken = false;
    dos_error = platform::TryLockFile(lock, taken);
    if (dos_error != platform::kDosOk) {
      platform::CloseQuietly(lock);  // the lock file is never written
      return RunLockResult::kFailed;
    }
    if (taken) return RunLockResult::kTaken;
    if (attempt >= tries) break;
    if (attempt == 0 && on_wait) on_wait();
    platform::SleepMilliseconds(kRetryMilliseconds);
  }
  platform::CloseQuietly(lock);  // the lock file is never written
  return RunLockResult::kTimedOut;
}

}  // namespace tovak
