// The test hooks (g_test_hooks, owned here) and the names their parts had
// before they were gathered, kept as references into it.
#include "platform/test_hooks.h"

namespace tovak::platform {

TestHooks g_test_hooks;
Faults& g_faults = g_test_hooks.faults;
NameIndexTuning& g_name_index = g_test_hooks.name_index;

}  // namespace tovak::platform
