// The errno to DOS error table. Every platform function reports failures
// through it, so the codes the run ends with and the texts of the error
// report are the ones DOS tools and batch files know. Owns no globals.
#include "platform/errors.h"

#include <cerrno>

namespace tovak::platform {

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:     // DOS create-new, rename and mkdir refuse an existing name with 5
    case ENOTEMPTY:  // DOS rmdir of a directory that still holds entries
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
    case E2BIG:
      return kDosNoMemory;
    case ENOEXEC:
      return kDosBadFormat;
    case EXDEV:
      return kDosNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    case EROFS:
      return kDosWriteProtected;
    case EIO:
      return kDosHardwareFailure;
    default:
      return kDosHardwareFailure;
  }
}

}  // namespace tovak::platform
