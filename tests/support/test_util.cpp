/*
 * Implements the helpers declared in test_util.h: temporary directories and working-directory
 * guards that undo themselves in their destructors, whole-file reads and writes, PATH lookup, and
 * child processes. StartProgram forks and prepares the child's process group, output file,
 * file-size limit, environment and directory before exec. WaitBounded polls such a child against a
 * deadline and kills it, with its group, on time-out. RunIn instead pipes the child's output back
 * and waits with no limit. ResetAllState clears the globals that in-process runs and hooks leave
 * set.
 */
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "node/diskguard.h"
#include "node/log.h"
#include "platform/test_hooks.h"
#include "run/driver.h"

namespace tovak::test {

// Run state first, then the hooks and capture pointers, so nothing one test set reaches the next.
void ResetAllState() {
  ResetRunState();
  platform::g_test_hooks = platform::TestHooks{};
  g_console_capture = nullptr;
  g_make_room_hook = nullptr;
  g_send_packet_hook = nullptr;
}

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string templ = "/tmp/tovak-test.XXXXXX";
  // mkdtemp rewrites the X's in place, hence the writable copy; on failure the constructor throws
  // and no directory exists.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

// The old directory is taken before the change; if the change throws, the object is never made and
// nothing is restored.
ScopedChdir::ScopedChdir(const std::string& dir) : old_(fs::current_path().string()) {
  fs::current_path(dir);
}
ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // A path that cannot be opened writes nothing and reports no error.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as empty.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    // Dropping the CR makes CR LF and LF text split alike: "a\r\nb" gives {"a", "b"}, and an empty
    // text gives no lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory sets ec and gives an empty list; sorting makes the order independent of
  // the file system.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string rest = path ? path : "";
  size_t start = 0;
  // With <= an empty part is still tried: PATH "/bin:" tries "/bin/x" and then "/x".
  while (start <= rest.size()) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    if (access((rest.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string MissingPrograms(const std::vector<std::string>& programs) {
  std::string missing;
  for (const std::string& program : programs) {
    if (OnPath(program)) continue;
    // {"a", "b", "c"}, none on PATH, gives "a and b and c".
    if (!missing.empty()) missing += " and ";
    missing += program;
  }
  return missing;
}

pid_t StartProgram(const std::string& dir, const std::vector<std::string>& argv,
                   const StartOptions& options) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Child and parent both call setpgid, so the group exists before either goes on and the parent
    // may signal -pid at once.
    if (options.own_group) setpgid(0, 0);
    const std::string out = options.output.empty() ? "/dev/null" : options.output;
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC), 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    if (options.file_size_limit >= 0) {
      // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
      // child.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
      limit.rlim_max = RLIM_INFINITY;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const std::string& variable : options.environment) putenv(const_cast<char*>(variable.c_str()));
    // 126 and 127 reach WaitBounded and RunIn as ordinary exit codes.
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (options.own_group) setpgid(pid, pid);
  return pid;
}

pid_t StartTovak(const std::string& dir, const std::vector<std::string>& args, const StartOptions& options) {
  std::vector<std::string> argv = {TOVAK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartProgram(dir, argv, options);
}

int WaitBounded(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      // The blocking waitpid after the kill reaps the child, so no zombie is left.
      if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);  // the group when it leads one
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

RunResult RunIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
  RunResult result;
  int pipefd[2];
  // Without a pipe no child is started and exit_code stays -1.
  if (pipe(pipefd) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does no PATH lookup, so program must be a path.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  return result;
}

}  // namespace tovak::test
