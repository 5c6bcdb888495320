// Locks held by the kernel: an exclusive flock on an open file. The kernel
// drops the lock when the file is closed or the process ends in any way
// (also SIGKILL), so a lock never outlives its holder and the lock file's
// mere existence means nothing. Owns no globals.
#pragma once

#include <string_view>

#include "platform/file.h"

namespace tovak::platform {

// Opens the lock file at path for writing, creating it when missing (it is
// never deleted: another process may be waiting on it). DOS code, 0 when
// open.
[[nodiscard]] int OpenLockFile(std::string_view path, File& file);

// Tries to take the exclusive lock of the open file without waiting: 0 and
// taken true when this process holds it now, 0 and taken false when another
// holder has it, a DOS code when the lock cannot be asked for at all.
[[nodiscard]] int TryLockFile(File& file, bool& taken);

// Takes the exclusive lock of the open file, waiting while another holder
// has it: 0 when this process holds it now, a DOS code when the lock
// cannot be asked for. For locks held for a moment only (a few reads and
// writes), never for a whole run.
[[nodiscard]] int LockFile(File& file);

// Waits for the given number of milliseconds.
void SleepMilliseconds(int milliseconds);

}  // namespace tovak::platform
