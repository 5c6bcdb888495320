// Helpers shared by the tests: a fresh temporary directory per test, whole
// file reads and writes, and running the real binaries. Test code may use
// std::filesystem and POSIX directly; the programs themselves go through
// platform/.
#pragma once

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
// Sorted names of the entries of a directory.
std::vector<std::string> ListDir(const std::string& dir);
// The lines of a text (CR LF or LF), without their ends.
std::vector<std::string> LinesOf(const std::string& text);

// Gives the next test a fresh process: every layer's run state
// (ResetRunState), the test hooks (faults, clock, tuning), no console
// capture and no make-room hook.
void ResetAllState();

struct RunResult {
  int exit_code = -1;  // 128+signal when killed
  std::string output;  // stdout and stderr together
};
// Runs a program with arguments in a working directory, without a shell.
RunResult RunIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args);

}  // namespace tovak::test
