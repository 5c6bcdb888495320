// The test hooks (g_test_hooks, owned here); the count of operations with
// its stop point and trace.
#include "platform/test_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/crashsim.h"
#include "platform/durable.h"

namespace tovak::platform {

// Reads TOVAK_TEST_STOP as "<operation>[:<signal>]". "12:15" gives stop_at 12 and signal 15, and
// "12" gives stop_at 12 with SIGKILL. Any leftover character, an operation of 0 or less, or a
// signal outside 1..NSIG-1 leaves no stop at all. So "12x", ":9" and "abc" are all ignored.
OperationCount OperationCountFromEnvironment() {
  OperationCount count;
  if (const char* stop = std::getenv("TOVAK_TEST_STOP"); stop != nullptr && *stop != '\0') {
    char* end = nullptr;
    const long long at = std::strtoll(stop, &end, 10);
    int signal = SIGKILL;
    if (*end == ':') signal = static_cast<int>(std::strtol(end + 1, &end, 10));
    if (*end == '\0' && at > 0 && signal > 0 && signal < NSIG) {
      count.stop_at = at;
      count.stop_signal = signal;
    }
  }
  // An empty TOVAK_TEST_TRACE value leaves trace empty, which CountOperation reads as no trace.
  if (const char* trace = std::getenv("TOVAK_TEST_TRACE"); trace != nullptr) count.trace = trace;
  return count;
}

namespace {

// Runs once, while g_test_hooks is statically initialised. skip_flush is set only by the exact
// value "1".
TestHooks FromEnvironment() {
  TestHooks hooks;
  hooks.operations = OperationCountFromEnvironment();
  const char* skip = std::getenv("TOVAK_TEST_SKIP_FLUSH");
  hooks.skip_flush = skip != nullptr && std::string(skip) == "1";
  return hooks;
}

// The trace file is opened at the first traced operation. If that open fails, trace_fd stays -1
// and the open is tried again at the next operation. kKinds is indexed by the Operation value, so
// its order must follow the enum. An example line is "3 rename 0 /some/path".
void Trace(OperationCount& count, Operation kind, std::string_view path, int64_t bytes) {
  static constexpr const char* kKinds[] = {"write", "create", "truncate", "rename", "delete",
                                           "mkdir", "remove", "start",    "sync"};
  if (count.trace_fd < 0) {
    count.trace_fd = open(count.trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (count.trace_fd < 0) return;
  }
  std::string line = std::to_string(count.counted) + " " + kKinds[static_cast<int>(kind)] + " " +
                     std::to_string(bytes) + " ";
  line.append(path);
  line += '\n';
  // One write per line: a line is whole even when a stop follows at once.
  (void)!write(count.trace_fd, line.data(), line.size());
}

}  // namespace

TestHooks g_test_hooks = FromEnvironment();

// The operation is counted, noted for sync and traced before the stop is checked, so the stopped
// operation is the trace's last line. Because counted is at least 1 here, stop_at 0 never matches.
bool CountOperation(Operation kind, std::string_view path, int64_t bytes) {
  OperationCount& count = g_test_hooks.operations;
  ++count.counted;
  NoteChangeForSync(kind);
  if (!count.trace.empty()) Trace(count, kind, path, bytes);
  crashsim::AtOperation(count.counted);
  if (count.counted != count.stop_at) return false;
  if (kind == Operation::kStartProgram) return true;
  RaiseStop();
  return false;
}

void RaiseStop() { raise(g_test_hooks.operations.stop_signal); }

}  // namespace tovak::platform
