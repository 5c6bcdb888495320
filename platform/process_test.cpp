// Tests of child programs: exit codes, arguments passed as single words
// without a shell, a program killed by a signal, programs that cannot start,
// a watched program stopped by its watch.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/faults.h"
#include "tests/support/clock_testing.h"
#include "tests/support/test_util.h"

namespace tovak::platform {
namespace {

class PlatformProcess : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_ / name;
    test::WriteText(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  test::InjectedFaults faults_;
  test::TempDir dir_;
};

TEST_F(PlatformProcess, ReportsTheExitCode) {
  std::string exit3 = Script("exit3.sh", "exit 3");
  std::string killed = Script("killed.sh", "kill -TERM $$");
  struct Case {
    std::string command;
    int exit_code;
  };
  const Case kCases[] = {
      {"true", 0}, {"false", 1},       {"  false  ", 1},
      {exit3, 3},  {killed, 128 + 15},  // ended by a signal: never 0
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    int code = -1;
    EXPECT_EQ(RunProgram(c.command, code), 0);
    EXPECT_EQ(code, c.exit_code);
  }
}

TEST_F(PlatformProcess, WordsAreSingleArgumentsNeverShellText) {
  std::string out = dir_ / "args.txt";
  std::string echo = Script("echo.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'");
  std::string pwned = dir_ / "pwned";
  int code = -1;
  ASSERT_EQ(RunProgram(echo + " -j  a;touch\t" + pwned + " $(id) `x` 'q'", code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadText(out), "-j\na;touch\n" + pwned + "\n$(id)\n`x`\n'q'\n");
  EXPECT_FALSE(test::Exists(pwned));
}

TEST_F(PlatformProcess, SplitWordsKeepTheirBlanks) {
  std::string out = dir_ / "args.txt";
  std::string echo = Script("echo.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'");
  int code = -1;
  ASSERT_EQ(RunProgramArgs({echo, "a", "my mail.pkt", "", "x;y"}, code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadText(out), "a\nmy mail.pkt\n\nx;y\n");
  EXPECT_EQ(RunProgramArgs({}, code), 2);
}

TEST_F(PlatformProcess, ProgramThatCannotStartGivesTheDosError) {
  std::string not_executable = dir_ / "plain.sh";
  test::WriteText(not_executable, "#!/bin/sh\nexit 0\n");
  chmod(not_executable.c_str(), 0644);
  struct Case {
    std::string command;
    int dos;
  };
  const Case kCases[] = {
      {"tovak-no-such-program-x1 a b", 2}, {dir_ / "missing.sh", 2}, {"", 2}, {"   ", 2}, {not_executable, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    int code = -1;
    EXPECT_EQ(RunProgram(c.command, code), c.dos);
  }
}

TEST_F(PlatformProcess, InjectedStartFailure) {
  std::string marker = dir_ / "ran";
  std::string touch = Script("touch.sh", "touch '" + marker + "'");
  faults_->spawn_error = 8;
  int code = -1;
  EXPECT_EQ(RunProgram(touch, code), 8);
  EXPECT_FALSE(test::Exists(marker));
  faults_->spawn_error = 0;
  EXPECT_EQ(RunProgram(touch, code), 0);
  EXPECT_TRUE(test::Exists(marker));
}

TEST_F(PlatformProcess, WorkingDirectoryAndStandardInputFromDevNull) {
  const std::string work = dir_ / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  // The child reports where it runs and whether it could read a line.
  std::string probe = Script("probe.sh", "pwd > where.txt\nif read line; then exit 7; fi\nexit 0");
  // Our own standard input holds a line while the child runs.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "yes\n", 4), 4);
  close(fds[1]);
  const int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  int with = -1, without = -1;
  ChildOptions options;
  options.working_directory = work;
  options.stdin_null = true;
  const int rc_with = RunProgramArgs({probe}, with, options);
  options.stdin_null = false;
  const int rc_without = RunProgramArgs({probe}, without, options);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(rc_with, 0);
  EXPECT_EQ(with, 0);  // read end of file from /dev/null
  EXPECT_EQ(rc_without, 0);
  EXPECT_EQ(without, 7);  // read the line
  EXPECT_EQ(test::ReadText(work + "/where.txt"), work + "\n");
  EXPECT_FALSE(test::Exists(dir_ / "where.txt"));
  // A working directory that is not there: the program cannot start.
  options.working_directory = dir_ / "missing";
  EXPECT_EQ(RunProgramArgs({probe}, with, options), 2);
}

// A watched child: its end as an unwatched one gives it while the watch
// lets it go on; once the watch says no, it and what it started (a script's
// own child, which never ends by itself) are killed at once. The watch
// answers no only when the script's child is there, and the child holds a
// FIFO open whose end of file says it is gone: no outcome depends on the
// clock (a watch that failed to stop it would leave the test waiting).
TEST_F(PlatformProcess, AWatchedChildIsStoppedWithWhatItStarted) {
  const std::string pid_file = dir_ / "child.pid";
  const std::string fifo = dir_ / "held";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open beside the child's writes (which then need not wait for a reader).
  const int held = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  struct Case {
    std::string body;
    bool stop;  // the watch says no once pid_file is there
    int exit_code, signal;
  };
  const Case kCases[] = {
      {"exit 3", false, 3, 0},
      {"kill -TERM $$", false, 128 + SIGTERM, SIGTERM},
      // The script's child holds the FIFO open before it marks that it is there.
      {"sh -c ': >" + pid_file + "; exec tail -f /dev/null' 3>" + fifo + " &\nwait", true, 128 + SIGKILL,
       SIGKILL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    std::remove(pid_file.c_str());
    int asked = 0;
    const auto keep_going = [&] {
      ++asked;
      return !(c.stop && test::Exists(pid_file));
    };
    ChildEnd end;
    ASSERT_EQ(RunWatchedProgram({Script("child.sh", c.body)}, ChildOptions{}, keep_going, end), 0);
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_EQ(end.stopped, c.stop);
    if (!c.stop) continue;
    EXPECT_GE(asked, 1);
    // Killed with its group: the FIFO's last writer is gone, so a read of
    // it ends (it would wait for as long as the child lived).
    ASSERT_EQ(fcntl(held, F_SETFL, 0), 0);
    char byte;
    EXPECT_EQ(read(held, &byte, 1), 0);
  }
  close(held);
  ChildEnd end;
  EXPECT_EQ(RunWatchedProgram(
                {dir_ / "missing.sh"}, ChildOptions{}, [] { return true; }, end),
            2);
}

}  // namespace
}  // namespace tovak::platform
