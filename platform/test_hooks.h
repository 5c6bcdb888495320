// What only tests set or read, in one place: injected faults, a fixed
// clock, the tuning of the name index behind case-blind lookups and of the
// disk-space guard's kept free-space figures, with the counters tests read
// to tell a kept answer from a fresh one, and the count of the operations a
// run makes, with a stop at one of them. The run itself never sets these;
// their initial values mean "as the run has them". Reset with
// g_test_hooks = TestHooks{} (the run's own state is reset apart from
// these, so that a test can set them before it starts a run).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The operations a run makes, counted so that a test can stop it at an
// exact point, the same on every machine and under any load: every change
// to the disk (a write, a file created or cut, renamed or deleted, a
// directory made or removed), every child program started and every sync
// (platform/durable.h) is one operation, numbered from 1 in the order they are made. At operation
// stop_at the signal stop_signal is raised before the operation is made
// (a child program: once it has ended, before the run sees how it ended),
// as a kill, a break or a stop at that point would leave things. With a
// trace file every operation is appended to it as one line
// "<number> <kind> <bytes written> <host path or program>".
//
// A run takes these from its environment when the program starts:
// TOVAK_TEST_STOP="<operation>[:<signal number>]" (SIGKILL when no signal
// is named) and TOVAK_TEST_TRACE="<file>". Without them nothing is counted
// differently and nothing is stopped.
struct OperationCount {
  int64_t counted = 0;
  int64_t stop_at = 0;  // 0: no stop
  int stop_signal = 0;
  std::string trace;  // empty: no trace
  int trace_fd = -1;  // opened at the first operation traced
};

// What a counted operation is, as the trace names it.
enum class Operation {
  kWrite,
  kCreate,
  kTruncate,
  kRename,
  kDelete,
  kMakeDirectory,
  kRemove,
  kStartProgram,
  kSync
};

struct TestHooks {
  Faults faults;
  // TOVAK_TEST_SKIP_FLUSH=1: a sync is counted and seen by the crash
  // simulator like any other, but the disk is not asked to flush (the test
  // suite's thousands of runs on a shared disk; the tests of the syncs
  // themselves and the benchmarks flush for real).
  bool skip_flush = false;
  std::optional<LocalTime> fixed_clock;  // SetClockForTest
  NameIndexTuning name_index;
  FreeSpaceTuning free_space;
  OperationCount operations;
};

extern TestHooks g_test_hooks;

// Counts one operation on `path` (for a write, of `bytes` bytes), tracing
// it when asked. At the stop point the stop signal is raised before the
// operation, except for kStartProgram: then the answer is true and the
// caller raises it with RaiseStop once the program has ended.
bool CountOperation(Operation kind, std::string_view path, int64_t bytes = 0);
void RaiseStop();

// The count and stop point of a program's environment (OperationCount).
OperationCount OperationCountFromEnvironment();

}  // namespace tovak::platform
