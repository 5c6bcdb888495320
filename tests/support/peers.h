// Other programs driven as black boxes by the end-to-end tests: starting a
// program in a process group of its own with its output in a file, waiting
// for it with a time limit, and a binkd server on 127.0.0.1 that is known to
// listen on its own port before a client calls it. Tests only.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_util.h"

namespace tovak::test {

inline bool Installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

// Starts a program in dir in a process group of its own, its output going
// to log_file (appended).
inline pid_t Spawn(const std::string& dir, const std::vector<std::string>& argv,
                   const std::string& log_file) {
  StartOptions options;
  options.output = log_file;
  options.append = true;
  options.own_group = true;
  return StartProgram(dir, argv, options);
}

// Asks the child's group to end, then kills it after 5 seconds.
inline void Stop(pid_t pid) {
  kill(-pid, SIGTERM);
  WaitBounded(pid, 5);
}

inline int RunBounded(const std::string& dir, const std::vector<std::string>& argv,
                      const std::string& log_file, int seconds) {
  return WaitBounded(Spawn(dir, argv, log_file), seconds);
}

// True once `condition` holds, checked every 20 ms for up to `seconds`.
inline bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Names in dir that end in suffix.
inline std::vector<std::string> FilesWithSuffix(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& name : ListDir(dir)) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(name);
    }
  }
  return out;
}

// How often text occurs in the file (0 when there is no file).
inline int CountInFile(const std::string& path, const std::string& text) {
  const std::string all = Exists(path) ? ReadText(path) : std::string();
  int count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
  return count;
}

// ---- binkd ----------------------------------------------------------------

inline const std::string kBinkdProgram = "/usr/sbin/binkd";

// A binkd configuration: the outbound of the default domain (zone 2), the
// address, inbound, temporary inbound, log file and further lines.
inline std::string BinkdConfig(const std::string& outbound, const std::string& address,
                               const std::string& inbound, const std::string& temp, const std::string& log,
                               const std::string& rest) {
  return "domain fidonet " + outbound + " 2\naddress " + address +
         "@fidonet\nsysname \"Test\"\nsysop \"Sysop\"\nlocation \"Test\"\nnodeinfo 115200,TCP,BINKP\n"
         "inbound " +
         inbound + "\ntemp-inbound " + temp + "\nlog " + log + "\nloglevel 6\nconlog 0\n" + rest;
}

// A port on 127.0.0.1 that nothing listened on a moment ago. Another
// program may take it before binkd does: BinkdServer checks that the
// listener it finds is its own and starts again on another port if not.
inline int UnusedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// True when process pid holds a socket listening on TCP port `port`: the
// listener's inode from /proc/net/tcp is one of the process's descriptors.
inline bool ProcessListensOn(pid_t pid, int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  std::vector<std::string> inodes;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char target[128];
    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<size_t>(n));
    for (const std::string& inode : inodes) found = found || link == inode;
  }
  closedir(dir);
  return found;
}

// A binkd server run in `dir` with the configuration that `config(port)`
// gives, written to dir/binkd.cfg; stopped with the object. Start() waits
// until the server itself listens on its port; when the port was taken in
// between (or the server ended), it starts again on another port.
class BinkdServer {
 public:
  BinkdServer(std::string dir, std::function<std::string(int port)> config)
      : dir_(std::move(dir)), config_(std::move(config)) {}
  ~BinkdServer() { Stop(); }
  BinkdServer(const BinkdServer&) = delete;
  BinkdServer& operator=(const BinkdServer&) = delete;

  // False (with the server's output in why()) when no attempt listened.
  bool Start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = UnusedPort();
      if (port_ == 0) continue;
      WriteText(dir_ + "/binkd.cfg", config_(port_));
      pid_ = Spawn(dir_, {kBinkdProgram, "-s", dir_ + "/binkd.cfg"}, dir_ + "/binkd.out");
      bool ended = false;
      const bool listening = WaitFor(
          [&] {
            int status = 0;
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            return ended || ProcessListensOn(pid_, port_);
          },
          15);
      if (listening && !ended) return true;
      if (!ended) Stop();
      pid_ = -1;
    }
    return false;
  }
  // Ends the server's group (SIGTERM, then SIGKILL after 5 seconds).
  void Stop() {
    if (pid_ > 0) test::Stop(pid_);
    pid_ = -1;
  }
  int port() const { return port_; }
  std::string why() const { return ReadText(dir_ + "/binkd.out"); }

 private:
  std::string dir_;
  std::function<std::string(int)> config_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tovak::test
