// Tests of the errno to DOS code table.
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tovak::platform {
namespace {

// The rows cover the errnos the table lists. EINVAL and ECONNRESET have no case of their own and
// fall to the default, 162.
TEST(PlatformErrors, MapsEveryListedErrno) {
  struct Case {
    int err;
    int dos;
  };
  const Case kCases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EEXIST, 5},
      {ENOTEMPTY, 5},
      {EISDIR, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {ENOEXEC, 11},
      {EXDEV, 17},
      {ENOSPC, 101},
      {EDQUOT, 101},
      {EROFS, 150},
      {EIO, 162},
      {ENAMETOOLONG, 3},
      {EINVAL, 162},
      {ECONNRESET, 162},
  };
  for (const Case& c : kCases) {
    // The trace carries the errno number, so a failure names its row.
    SCOPED_TRACE(c.err);
    EXPECT_EQ(DosErrorFromErrno(c.err), c.dos);
  }
}

}  // namespace
}  // namespace tovak::platform
