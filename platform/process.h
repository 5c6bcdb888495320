// Child programs (the archiver and unarchiver). Started without a shell:
// the command text is split into words at blanks, the first word is looked up
// in PATH, every other word is one argument, so file names from other systems
// can never run as shell text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::platform {

// Runs the command and waits for it. Returns 0 and sets exit_code when the
// program ran (a program ended by a signal gives a non-zero exit code), or
// the DOS error that prevented its start (2 not found, 5 access denied,
// 8 no memory). Honours an injected start failure (platform/faults.h).
[[nodiscard]] int RunProgram(std::string_view command_line, int& exit_code);
// The same with the words already split: words[0] is the program (looked up
// in PATH), every further word exactly one argument, blanks and all (file
// names handed to the archiver).
[[nodiscard]] int RunProgramArgs(const std::vector<std::string>& words, int& exit_code);

// Where and how a child runs.
struct ChildOptions {
  // Host directory the child starts in (empty: the current directory, which
  // this process never changes for it).
  std::string working_directory;
  // Standard input from /dev/null, so that a child asking a question (an
  // unarchiver about to overwrite a file) reads end of file instead of
  // waiting for a user who is not there.
  bool stdin_null = false;
};
// RunProgramArgs with options. A working directory that cannot be entered
// counts as a program that cannot start (its DOS error).
[[nodiscard]] int RunProgramArgs(const std::vector<std::string>& words, int& exit_code,
                                 const ChildOptions& options);

// How a watched child program ended.
struct ChildEnd {
  int exit_code = 0;     // as RunProgramArgs gives it (128 + signal when killed)
  int signal = 0;        // the signal that ended it; 0 when it exited
  bool stopped = false;  // the watch stopped it
};
// How often a watched child is looked at while it runs.
constexpr int kChildWatchMilliseconds = 10;
// RunProgramArgs with options, the child watched: it runs in a process
// group of its own (with whatever it starts), and `keep_going` is asked at
// once after the start and then every kChildWatchMilliseconds for as long
// as the child runs (not at all when it has ended already). When
// the answer is false the whole group is killed (SIGKILL) and waited for,
// and `end.stopped` is set. Gives 0 when the program ran, or the DOS error
// that prevented its start, as RunProgramArgs does.
[[nodiscard]] int RunWatchedProgram(const std::vector<std::string>& words, const ChildOptions& options,
                                    const std::function<bool()>& keep_going, ChildEnd& end);

// The id of this process.
int CurrentProcessId();
// True when no process of that id exists on this host (a signal 0 finds
// none). A process of another user counts as existing.
bool ProcessIsGone(int pid);
// The name of this host, empty when it cannot be had.
std::string HostName();

// True when the process's standard output is a terminal.
bool StandardOutputIsTerminal();

}  // namespace tovak::platform
