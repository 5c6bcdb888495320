// What only tests set or read, in one place: injected faults, a fixed
// clock, the tuning of the name index behind case-blind lookups and of the
// disk-space guard's kept free-space figures, with the counters tests read
// to tell a kept answer from a fresh one. The run itself never sets these;
// their initial values mean "as the run has them". Reset with
// g_test_hooks = TestHooks{} (the run's own state is reset apart from
// these, so that a test can set them before it starts a run).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/path.h"

namespace tovak::platform {

// How the disk-space guard keeps free-space figures. An injected figure is
// read every time unless cache_injected is set, so that tests which change
// it see the change at once; tests of the keeping itself set it. reads
// counts the figures the guard has read.
struct FreeSpaceTuning {
  bool cache_injected = false;
  int64_t reads = 0;
};

struct TestHooks {
  Faults faults;
  std::optional<LocalTime> fixed_clock;  // SetClockForTest
  NameIndexTuning name_index;
  FreeSpaceTuning free_space;
};

extern TestHooks g_test_hooks;

}  // namespace tovak::platform
