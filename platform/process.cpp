// Child programs started with posix_spawnp, never through a shell: the
// command text is cut into words at blanks, the first word is found in PATH
// and each further word is exactly one argument. Owns no globals.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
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
  if (g_test_hooks.faults.spawn_error != 0) return g_test_hooks.faults.spawn_error;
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

namespace {

// Starts the program of `words` as RunProgramArgs does (in a process group
// of its own when own_group is set): kDosOk and its pid, or the DOS error
// that prevented the start. `stop` tells that a test's stop point is this
// start: the caller raises it once the program has ended.
int StartChild(const std::vector<std::string>& words_in, const ChildOptions& options, bool own_group,
               pid_t& pid, bool& stop) {
  if (g_test_hooks.faults.spawn_error != 0) return g_test_hooks.faults.spawn_error;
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
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return kDosNoMemory;
  }
  int err = 0;
  if (options.stdin_null) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (err == 0 && !options.working_directory.empty()) {
    err = posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  if (err == 0 && own_group) {
    err = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (err == 0) err = posix_spawnattr_setpgroup(&attributes, 0);
  }
  // What this process has written so far comes before the child's output.
  std::fflush(stdout);
  stop = err == 0 && CountOperation(Operation::kStartProgram, words[0]);
  if (err == 0) err = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? kDosOk : DosErrorFromErrno(err);
}

// How a child that was waited for ended.
void NoteEnd(int status, ChildEnd& end) {
  if (WIFEXITED(status)) {
    end.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
    end.exit_code = 128 + end.signal;  // never 0: the program did not finish
  } else {
    end.exit_code = 255;
  }
}

// Waits for the child (no_hang: only looks): true when it has ended.
bool Reaped(pid_t pid, bool no_hang, int& status, int& error) {
  for (;;) {
    const pid_t got = waitpid(pid, &status, no_hang ? WNOHANG : 0);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno != EINTR) {
      error = DosErrorFromErrno(errno);
      return false;
    }
  }
}

}  // namespace

int RunProgramArgs(const std::vector<std::string>& words, int& exit_code, const ChildOptions& options) {
  exit_code = 0;
  pid_t pid = 0;
  bool stop = false;
  if (int err = StartChild(words, options, false, pid, stop); err != kDosOk) return err;
  int status = 0;
  int error = kDosOk;
  if (!Reaped(pid, false, status, error)) return error;
  if (stop) RaiseStop();
  ChildEnd end;
  NoteEnd(status, end);
  exit_code = end.exit_code;
  return kDosOk;
}

int RunWatchedProgram(const std::vector<std::string>& words, const ChildOptions& options,
                      const std::function<bool()>& keep_going, ChildEnd& end) {
  end = ChildEnd{};
  pid_t pid = 0;
  bool stop = false;
  if (int err = StartChild(words, options, true, pid, stop); err != kDosOk) return err;
  int status = 0;
  int error = kDosOk;
  while (!Reaped(pid, true, status, error)) {
    if (error != kDosOk) return error;
    if (!keep_going()) {
      // The group: a script's children go with it.
      kill(-pid, SIGKILL);
      end.stopped = true;
      if (!Reaped(pid, false, status, error)) return error;
      break;
    }
    struct timespec pause = {0, kChildWatchMilliseconds * 1000000L};
    nanosleep(&pause, nullptr);  // a signal cuts it short: looked at sooner
  }
  if (stop) RaiseStop();
  NoteEnd(status, end);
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
