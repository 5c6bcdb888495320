#include "platform/errors.h"

namespace tovak::platform {
int DosErrorFromErrno(int) { return kDosHardwareFailure; }
}  // namespace tovak::platform
