// The harness of the kill and break tests: a run of the program stopped at
// an exact point, its N-th counted operation (every change it makes to the
// disk and every child program it starts: platform/test_hooks.h), so that
// the same points are reached on any build, any machine and any load; the
// whole run traced first to know its operations and spread the points over
// them; and the count of what a stopped run and the run after it lost or
// doubled.
//
// TOVAK_KILL_POINTS widens (or narrows) every sweep: a number of points per
// test, or "all" for every operation of the range a test sweeps;
// TOVAK_KILL_AT=<n> tries that one point alone (to look at one failure).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace tovak::test {

// One counted operation of a traced run, numbered from 1.
struct CountedOperation {
  int64_t number = 0;
  std::string kind;   // write, create, truncate, rename, delete, mkdir, remove, start
  int64_t bytes = 0;  // what a write wrote, where a cut cut
  std::string path;   // the host path, or the program started
};

// A whole run with every operation traced.
struct TracedRun {
  int exit_code = -1;
  std::vector<CountedOperation> operations;
  // The numbers of the operations `wanted` picks, in order.
  std::vector<int64_t> Where(const std::function<bool(const CountedOperation&)>& wanted) const;
  int64_t total() const { return static_cast<int64_t>(operations.size()); }
};

// The environment entries that stop a run at operation `point` with
// `signal`, and that trace its operations into `file`.
std::string StopVariable(int64_t point, int signal = SIGKILL);
std::string TraceVariable(const std::string& file);

// The program under test in dir with `args`, run to its end and traced
// (the trace file is made beside dir and removed).
TracedRun TraceTovak(const std::string& dir, const std::vector<std::string>& args, StartOptions options = {});
// The same for any program of this tree (argv[0] its path, compress say).
TracedRun TraceProgram(const std::string& dir, const std::vector<std::string>& argv,
                       StartOptions options = {});
// That program started in dir and stopped by `signal` at operation `point`,
// waited for: its exit code (128 + SIGKILL when the kill came).
int RunProgramStoppedAt(const std::string& dir, const std::vector<std::string>& argv, int64_t point,
                        int signal = SIGKILL, StartOptions options = {});
// The program under test started in dir with `args`, to be stopped by
// `signal` at operation `point`.
pid_t StartTovakStoppedAt(const std::string& dir, const std::vector<std::string>& args, int64_t point,
                          int signal = SIGKILL, StartOptions options = {});
// The same, waited for: its exit code (128 + SIGKILL when the kill came).
int RunTovakStoppedAt(const std::string& dir, const std::vector<std::string>& args, int64_t point,
                      int signal = SIGKILL, StartOptions options = {});

// The points of a sweep over the operations first..last: `count` of them
// spread evenly, the first and the last included (TOVAK_KILL_POINTS and
// TOVAK_KILL_AT as said above).
std::vector<int64_t> SpreadPoints(int64_t first, int64_t last, int count);
// `count` points spread evenly over the given operations (TOVAK_KILL_POINTS
// and TOVAK_KILL_AT likewise); all of them when they are fewer.
std::vector<int64_t> SpreadOver(const std::vector<int64_t>& operations, int count);

// One trial: the run in dir killed at `point`, `between` (the mailer taking
// what was announced, say) and the run again to its end.
struct KillTrial {
  int64_t point = 0;
  int killed = -1;  // the stopped run's exit code: 128 + SIGKILL
  int again = -1;   // the next run's
};
KillTrial KillAndRerun(const std::string& dir, const std::vector<std::string>& args, int64_t point,
                       const std::function<void()>& between = {}, const StartOptions& options = {});

// A power cut or a kernel crash (the simulator of platform/crashsim.h):
// the run in dir crashed at operation `point` (0: right after it ended) in
// `mode` (1: everything not synced is lost; 2: a part of it, chosen by
// `seed`, survives), `between`, and the run again to its end. stash: an
// empty directory on the node's file system, for the simulator's own use.
// `killed` is the crashed run's exit code (137).
KillTrial CrashAndRerun(const std::string& dir, const std::vector<std::string>& args, int64_t point, int mode,
                        uint64_t seed, const std::string& stash, const std::function<void()>& between = {},
                        const StartOptions& options = {});

// What a count of copies (subject -> copies, read from message files or
// packets) lost and doubled of the subjects expected.
struct Tally {
  int lost = 0;
  int doubled = 0;  // copies beyond the first
  std::vector<std::string> lost_subjects, doubled_subjects;
  // The first few lost (doubled) subjects, for a failure message.
  std::string Lost() const;
  std::string Doubled() const;
};
Tally Count(const std::map<std::string, int>& counts, const std::vector<std::string>& expected);
// Says how many kill points a test covered of how many operations of its
// run (one line on standard output, the same on every build).
void ReportKillPoints(const std::string& test, size_t points, int64_t operations);

// prefix + i for i in 0..n-1.
std::vector<std::string> Subjects(int n, const std::string& prefix = "msg ");

}  // namespace tovak::test
