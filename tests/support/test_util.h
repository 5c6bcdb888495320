// Helpers shared by the tests: a fresh temporary directory per test, whole
// file reads and writes, and running the real binaries. Test code may use
// std::filesystem and POSIX directly; the programs themselves go through
// platform/.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovak::test {

// A fresh directory under /tmp, removed with everything in it at the end of
// its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes into a directory for the life of the object and back afterwards.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();

 private:
  std::string old_;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);
// True when text holds part.
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// Sorted names of the entries of a directory.
std::vector<std::string> ListDir(const std::string& dir);
// The lines of a text (CR LF or LF), without their ends.
std::vector<std::string> LinesOf(const std::string& text);

// True when the program is found in a directory of PATH.
bool OnPath(const std::string& program);
// The programs of the list that are not on PATH, joined with " and ";
// empty when all are there. A test that needs an optional program is
// skipped naming it: GTEST_SKIP() << "needs " << missing.
std::string MissingPrograms(const std::vector<std::string>& programs);
// Skips the test (gtest) when a program it needs is not on PATH, naming
// the missing ones.
#define TOVAK_SKIP_WITHOUT(...)                                                        \
  if (const std::string tovak_missing = ::tovak::test::MissingPrograms({__VA_ARGS__}); \
      !tovak_missing.empty())                                                          \
  GTEST_SKIP() << "needs " << tovak_missing

// Gives the next test a fresh process: every layer's run state
// (ResetRunState), the test hooks (faults, clock, tuning), no console
// capture and no make-room hook.
void ResetAllState();

// How StartProgram starts a child: where its output goes, whether it leads
// a process group of its own (so that what it starts is stopped with it),
// a limit on the size of the files it writes, and variables added to its
// environment.
struct StartOptions {
  std::string output;                    // file for stdout and stderr; /dev/null when empty
  bool append = false;                   // added to the output file instead of replacing it
  bool own_group = false;                // in a process group of its own
  int64_t file_size_limit = -1;          // bytes (RLIMIT_FSIZE), with SIGXFSZ ignored
  std::vector<std::string> environment;  // "NAME=value" each
};
// Starts argv[0] (looked up in PATH when it holds no slash) in dir, without
// a shell; the child's process id.
pid_t StartProgram(const std::string& dir, const std::vector<std::string>& argv,
                   const StartOptions& options = {});
// The program under test, started in dir with the given arguments.
pid_t StartTovak(const std::string& dir, const std::vector<std::string>& args,
                 const StartOptions& options = {});
// A run of the program that takes longer than this is taken to hang.
constexpr int kRunSeconds = 120;
// Waits up to `seconds` for a child: its exit code (128 + signal when
// killed), or -1 after a time-out, when the child is killed (with its whole
// group when it leads one).
int WaitBounded(pid_t pid, int seconds);

struct RunResult {
  int exit_code = -1;  // 128+signal when killed
  std::string output;  // stdout and stderr together
};
// Runs a program with arguments in a working directory, without a shell.
RunResult RunIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args);

}  // namespace tovak::test
