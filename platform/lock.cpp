// Kernel-held file locks (flock) and sleeping between tries; see lock.h.
// Owns no globals.
#include "platform/lock.h"

#include <sys/file.h>
#include <time.h>

#include <cerrno>

#include "platform/errors.h"

namespace tovak::platform {

int OpenLockFile(std::string_view path, File& file) {
  int err = OpenFile(path, Access::kWrite, file);
  // Any other failure from OpenFile, such as a denied access, is returned as it is, without trying
  // to create.
  if (err == kDosFileNotFound) err = CreateFile(path, file);
  return err;
}

int TryLockFile(File& file, bool& taken) {
  taken = false;
  if (file.fd < 0) return kDosInvalidHandle;
  while (flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
    // A signal interrupted flock before the lock was decided, so ask again.
    if (errno == EINTR) continue;
    // With LOCK_NB this means another holder has the lock: success with taken left false.
    if (errno == EWOULDBLOCK) return kDosOk;
    return DosErrorFromErrno(errno);
  }
  taken = true;
  return kDosOk;
}

int LockFile(File& file) {
  if (file.fd < 0) return kDosInvalidHandle;
  while (flock(file.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
  return kDosOk;
}

void SleepMilliseconds(int milliseconds) {
  struct timespec left;
  left.tv_sec = milliseconds / 1000;
  // 2500 milliseconds gives tv_sec 2 and tv_nsec 500000000.
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the time still left into `left`, so a retry after a signal sleeps only the
  // rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace tovak::platform
