// Failures a real disk or system cannot produce on demand, injected by
// tests: a free-space figure, a disk that fills after some bytes, a child
// program that cannot start. The run itself never sets these.
// They live in g_test_hooks (platform/test_hooks.h).
#pragma once

#include <cstdint>

namespace tovak::platform {

struct Faults {
  int64_t free_space = -2;    // >= -1: FreeSpace returns this figure
  int64_t write_budget = -1;  // >= 0: bytes WriteFile may still write, then 101
  int spawn_error = 0;        // non-zero: RunProgram fails to start with it
};

// Part of g_test_hooks (platform/test_hooks.h).
extern Faults& g_faults;

}  // namespace tovak::platform
