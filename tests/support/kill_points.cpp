/*
 * Drives the program under test through environment entries that either trace every counted
 * operation into a file or stop the run at one numbered operation. Traced starts a run, waits for
 * it and parses the trace file into a TracedRun. SpreadPoints and SpreadOver then pick the kill
 * points from those operation numbers, and TOVAK_KILL_AT or TOVAK_KILL_POINTS can override that
 * choice. KillAndRerun and CrashAndRerun stop or crash a run at one point, call the optional
 * `between` and run again to the end. Count then tallies which expected subjects were lost or
 * doubled.
 */
#include "tests/support/kill_points.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

namespace tovak::test {

std::vector<int64_t> TracedRun::Where(const std::function<bool(const CountedOperation&)>& wanted) const {
  std::vector<int64_t> numbers;
  for (const CountedOperation& op : operations) {
    if (wanted(op)) numbers.push_back(op.number);
  }
  return numbers;
}

// The entry reads "point:signal"; StopVariable(12, 9) gives "TOVAK_TEST_STOP=12:9".
std::string StopVariable(int64_t point, int signal) {
  return "TOVAK_TEST_STOP=" + std::to_string(point) + ":" + std::to_string(signal);
}

std::string TraceVariable(const std::string& file) { return "TOVAK_TEST_TRACE=" + file; }

namespace {

TracedRun Traced(const std::string& dir, const std::function<pid_t(const StartOptions&)>& start,
                 StartOptions options) {
  const std::string file = dir + ".trace";
  // A trace left by an earlier run of the same dir is removed first, so its lines cannot be read
  // as this run's.
  std::remove(file.c_str());
  options.environment.push_back(TraceVariable(file));
  TracedRun run;
  // The trace is read only after the run has been waited for. If no trace file was made, the
  // stream fails and the run has no operations.
  run.exit_code = WaitBounded(start(options), kRunSeconds);
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    CountedOperation op;
    // Each line is "number kind bytes path". The path is the rest of the line after leading
    // whitespace, so paths with spaces stay whole.
    words >> op.number >> op.kind >> op.bytes;
    std::getline(words >> std::ws, op.path);
    run.operations.push_back(op);
  }
  std::remove(file.c_str());
  return run;
}

}  // namespace

TracedRun TraceTovak(const std::string& dir, const std::vector<std::string>& args, StartOptions options) {
  return Traced(
      dir, [&](const StartOptions& o) { return StartTovak(dir, args, o); }, std::move(options));
}

TracedRun TraceProgram(const std::string& dir, const std::vector<std::string>& argv, StartOptions options) {
  return Traced(
      dir, [&](const StartOptions& o) { return StartProgram(dir, argv, o); }, std::move(options));
}

int RunProgramStoppedAt(const std::string& dir, const std::vector<std::string>& argv, int64_t point,
                        int signal, StartOptions options) {
  options.environment.push_back(StopVariable(point, signal));
  return WaitBounded(StartProgram(dir, argv, options), kRunSeconds);
}

pid_t StartTovakStoppedAt(const std::string& dir, const std::vector<std::string>& args, int64_t point,
                          int signal, StartOptions options) {
  options.environment.push_back(StopVariable(point, signal));
  return StartTovak(dir, args, options);
}

int RunTovakStoppedAt(const std::string& dir, const std::vector<std::string>& args, int64_t point, int signal,
                      StartOptions options) {
  return WaitBounded(StartTovakStoppedAt(dir, args, point, signal, std::move(options)), kRunSeconds);
}

namespace {

// TOVAK_KILL_POINTS: -1 for "all", 0 when unset, else the number.
int PointsWanted(int fallback) {
  const char* value = std::getenv("TOVAK_KILL_POINTS");
  if (value == nullptr || *value == '\0') return fallback;
  if (std::string(value) == "all") return -1;
  // A value that atoi cannot read as a positive number, such as "abc" or "-3", is raised to 1
  // point.
  return std::max(1, std::atoi(value));
}

}  // namespace

std::vector<int64_t> SpreadPoints(int64_t first, int64_t last, int count) {
  std::vector<int64_t> all;
  // When last is below first the list stays empty, and so do the points.
  for (int64_t n = first; n <= last; ++n) all.push_back(n);
  return SpreadOver(all, count);
}

std::vector<int64_t> SpreadOver(const std::vector<int64_t>& operations, int count) {
  // TOVAK_KILL_AT wins over everything else and is returned alone, even if that number is not
  // among the operations.
  if (const char* at = std::getenv("TOVAK_KILL_AT"); at != nullptr && *at != '\0') return {std::atoll(at)};
  const int wanted = PointsWanted(count);
  const size_t n = operations.size();
  // Asking for "all", or for at least as many points as there are operations, returns every
  // operation unchanged.
  if (wanted < 0 || n <= static_cast<size_t>(wanted)) return operations;
  std::vector<int64_t> points;
  for (int i = 0; i < wanted; ++i) {
    // For n = 10 and wanted = 4 the indices are i*9/3, which gives 0, 3, 6 and 9, so both ends are
    // included. With wanted = 1 the middle n/2 is taken instead, which avoids dividing by zero.
    const size_t at =
        wanted == 1 ? n / 2 : static_cast<size_t>(i) * (n - 1) / static_cast<size_t>(wanted - 1);
    points.push_back(operations[at]);
  }
  return points;
}

KillTrial KillAndRerun(const std::string& dir, const std::vector<std::string>& args, int64_t point,
                       const std::function<void()>& between, const StartOptions& options) {
  KillTrial trial;
  trial.point = point;
  trial.killed = RunTovakStoppedAt(dir, args, point, SIGKILL, options);
  // `between` runs only when one was given, after the killed run has been waited for and before
  // the rerun.
  if (between) between();
  trial.again = WaitBounded(StartTovak(dir, args, options), kRunSeconds);
  return trial;
}

KillTrial CrashAndRerun(const std::string& dir, const std::vector<std::string>& args, int64_t point, int mode,
                        uint64_t seed, const std::string& stash, const std::function<void()>& between,
                        const StartOptions& options) {
  KillTrial trial;
  trial.point = point;
  StartOptions crashing = options;
  // The entry reads "point:mode:seed", and point 0 is written as "end"; point 7, mode 2, seed 5
  // gives "TOVAK_TEST_CRASH=7:2:5".
  crashing.environment.push_back(
      "TOVAK_TEST_CRASH=" + (point > 0 ? std::to_string(point) : std::string("end")) + ":" +
      std::to_string(mode) + ":" + std::to_string(seed));
  crashing.environment.push_back("TOVAK_TEST_CRASH_STASH=" + stash);
  trial.killed = WaitBounded(StartTovak(dir, args, crashing), kRunSeconds);
  if (between) between();
  // The run after a power cut runs after a new start of the system: what
  // the crashed run made is older.
  StartOptions rebooted = options;
  rebooted.environment.push_back("TOVAK_TEST_BOOT_TIME=" + std::to_string(time(nullptr) + 1));
  trial.again = WaitBounded(StartTovak(dir, args, rebooted), kRunSeconds);
  return trial;
}

namespace {

std::string FirstFew(const std::vector<std::string>& subjects) {
  std::string out;
  // Up to five subjects, each preceded by a space, with " ..." when there are more.
  for (size_t i = 0; i < subjects.size() && i < 5; ++i) out += " " + subjects[i];
  if (subjects.size() > 5) out += " ...";
  return out;
}

}  // namespace

std::string Tally::Lost() const { return FirstFew(lost_subjects); }
std::string Tally::Doubled() const { return FirstFew(doubled_subjects); }

Tally Count(const std::map<std::string, int>& counts, const std::vector<std::string>& expected) {
  Tally t;
  for (const std::string& s : expected) {
    auto it = counts.find(s);
    // A subject absent from counts counts as 0 copies. For counts {"msg 0": 3} and expected {"msg
    // 0", "msg 1"}, lost is 1 ("msg 1") and doubled is 2.
    const int n = it == counts.end() ? 0 : it->second;
    if (n == 0) {
      ++t.lost;
      t.lost_subjects.push_back(s);
    }
    if (n > 1) {
      t.doubled += n - 1;
      t.doubled_subjects.push_back(s);
    }
  }
  return t;
}

void ReportKillPoints(const std::string& test, size_t points, int64_t operations) {
  std::printf("kill points: %s: %zu of %lld operations\n", test.c_str(), points,
              static_cast<long long>(operations));
  // The flush writes the line out at once instead of leaving it in the buffer.
  std::fflush(stdout);
}

std::vector<std::string> Subjects(int n, const std::string& prefix) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

}  // namespace tovak::test
