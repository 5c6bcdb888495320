// Child programs started with posix_spawnp, never through a shell: the
// command text is cut into words at blanks, the first word is found in PATH
// and each further word is exactly one argument. Owns no globals.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/test_hooks.h"

extern char** environ;

namespace tovak::platform {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int RunProgram(std::string_view command_line, int& exit_code) {
  exit_code = 0;
  if (g_faults.spawn_error != 0) return g_faults.spawn_error;
  std::vector<std::string> words;
  size_t i = 0;
  while (i < command_line.size()) {
    if (command_line[i] == ' ' || command_line[i] == '\t') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < command_line.size() && command_line[j] != ' ' && command_line[j] != '\t') ++j;
    words.emplace_back(command_line.substr(i, j - i));
    i = j;
  }
  return RunProgramArgs(words, exit_code);
}

int RunProgramArgs(const std::vector<std::string>& words, int& exit_code) {
  return RunProgramArgs(words, exit_code, ChildOptions{});
}

int RunProgramArgs(const std::vector<std::string>& words_in, int& exit_code, const ChildOptions& options) {
  exit_code = 0;
  if (g_faults.spawn_error != 0) return g_faults.spawn_error;
  std::vector<std::string> words = words_in;
  if (words.empty()) return kDosFileNotFound;
  for (const std::string& w : words) {
    if (w.find('\0') != std::string::npos) return kDosFileNotFound;
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return kDosNoMemory;
  int err = 0;
  if (options.stdin_null) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (err == 0 && !options.working_directory.empty()) {
    err = posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  pid_t pid = 0;
  // What this process has written so far comes before the child's output.
  std::fflush(stdout);
  const bool stop = err == 0 && CountOperation(Operation::kStartProgram, words[0]);
  if (err == 0) err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return DosErrorFromErrno(err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
  if (stop) RaiseStop();
  if (WIFEXITED(status)) {
    exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_code = 128 + WTERMSIG(status);  // never 0: the program did not finish
  } else {
    exit_code = 255;
  }
  return kDosOk;
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool ProcessIsGone(int pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string HostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  return buffer;
}

}  // namespace tovak::platform
