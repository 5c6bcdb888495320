// The run state of the platform layer that is not a test hook, in one
// object, g_platform: the clock's kept local time. One assignment,
// g_platform = PlatformState{}, forgets it. (The break flag and the path
// caches have their own resets: ClearBreak, ClearPathCache,
// ForgetFailedPath.)
#pragma once

#include "platform/clock.h"

namespace tovak::platform {

struct PlatformState {
  LocalTimeCache local_time;
};

extern PlatformState g_platform;

}  // namespace tovak::platform
