// The one mapping from host errno values to the DOS error codes that the
// rest of the system reports (ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4,
// EACCES/EPERM 5, EBADF 6, ENOMEM 8, EXDEV 17, short read 100, ENOSPC or a
// short write 101, EROFS 150, EIO 162). Every platform function returns
// these codes; 0 means success. Beyond that list: EEXIST, ENOTEMPTY, EISDIR,
// ETXTBSY and EBUSY give 5 (DOS refuses an existing name or a busy entry with
// "access denied"), ENAMETOOLONG and ELOOP give 3, E2BIG gives 8, EDQUOT and
// EFBIG give 101, ENOEXEC (a child program that is no executable) gives 11.
#pragma once

namespace tovak::platform {

constexpr int kDosOk = 0;
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosNoMemory = 8;
constexpr int kDosBadFormat = 11;
constexpr int kDosNotSameDevice = 17;
constexpr int kDosReadPastEof = 100;
constexpr int kDosDiskFull = 101;
constexpr int kDosWriteProtected = 150;
constexpr int kDosHardwareFailure = 162;

// DOS code for a host errno value; an errno without a DOS counterpart maps
// to 162 (hardware failure) so it still ends the run with a clear text.
[[nodiscard]] int DosErrorFromErrno(int err);

}  // namespace tovak::platform
