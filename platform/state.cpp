// The platform's run state (g_platform, owned here).
#include "platform/state.h"

namespace tovak::platform {

PlatformState g_platform;

}  // namespace tovak::platform
