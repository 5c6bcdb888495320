// The injected failures of tests (g_faults, owned here). The run never sets
// them; their initial values mean "no fault".
#include "platform/faults.h"

namespace tovak::platform {

Faults g_faults;

}  // namespace tovak::platform
