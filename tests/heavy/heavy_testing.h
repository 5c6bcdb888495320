// Helpers of the heavy end-to-end tests (full disk, kills in every phase, a
// live mailer during a toss): a small tmpfs mounted over a node, a
// mailer stand-in that takes what the outbound announces and keeps it
// outside the node, and counts of what every downlink received, read from
// packets and zip archives with the tests' own packet reader.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peers.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test::heavy {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A tmpfs of `bytes` mounted over an existing directory for the life of the
// object. ok() is false (and reason() says why) where mounting is refused.
class SmallFs {
 public:
  SmallFs(const std::string& dir, int64_t bytes) : dir_(dir) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      reason_ = "mounting a tmpfs is refused here (" + std::string(std::strerror(errno)) +
                "); the test needs root or CAP_SYS_ADMIN";
      return;
    }
    mounted_ = true;
  }
  ~SmallFs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;
  bool ok() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  int64_t Free() const {
    struct statvfs s {};
    if (statvfs(dir_.c_str(), &s) != 0) return -1;
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
  }

 private:
  std::string dir_;
  std::string reason_;
  bool mounted_ = false;
};

// A tovak run in dir, bounded; output appended to dir/run.out.
inline int Tovak(const std::string& dir, const std::vector<std::string>& switches, int seconds = 120) {
  std::vector<std::string> argv = {TOVAK_BINARY};
  argv.insert(argv.end(), switches.begin(), switches.end());
  return WaitBounded(Spawn(dir, argv, dir + "/run.out"), seconds);
}

// ---- Mail --------------------------------------------------------------

// n echo messages for area TEST from 2:250/20, subjects "m<i>" from
// `first`, bodies of about body_bytes of words (so archives pack them).
// About `bytes` of words in lines, different for every seed.
inline std::string Words(size_t bytes, std::mt19937& rng) {
  static const char* kWords[] = {"mail",   "node",  "echo",  "point", "zone",   "net",
                                 "packet", "toss",  "area",  "reply", "origin", "modem",
                                 "sysop",  "board", "route", "hub",   "link",   "file"};
  std::string body;
  while (body.size() < bytes) {
    body += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    body += (body.size() % 70 < 6) ? "\r" : " ";
  }
  return body;
}

inline std::vector<PktMessage> EchoBatch(int first, int n, size_t body_bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<PktMessage> out;
  for (int i = first; i < first + n; ++i) {
    PktMessage m;
    m.subject = "m" + std::to_string(i);
    m.date = "12 Dec 26  10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + (i / 50) % 50);
    const std::string body = Words(body_bytes, rng);
    m.text = "AREA:TEST\r\x01MSGID: 2:250/20 " + std::to_string(100000 + i) + "\r" + body +
             "\r--- test\r * Origin: Test (2:250/20)\rSEEN-BY: 250/20\r\x01PATH: 250/20\r";
    out.push_back(m);
  }
  return out;
}

// Subject -> how often it is stored in the numbered message files of dir
// (the high-water mark is no message).
inline std::map<std::string, int> StoredCounts(const std::string& dir) {
  std::map<std::string, int> counts;
  if (!fs::exists(dir)) return counts;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 5 || (name.substr(name.size() - 4) != ".msg" && name.substr(name.size() - 4) != ".MSG"))
      continue;
    StoredMessage s = ReadStored(entry.path().string());
    if (s.ok && s.subject != "High Water Mark" && !(s.reply_to != 0 && s.text == "mark\r"))
      ++counts[s.subject];
  }
  return counts;
}

// What the downlinks received: (net/node of the packet's destination) ->
// subject -> copies; broken counts packets that end inside a message.
struct Received {
  std::map<int, std::map<std::string, int>> copies;
  int packets = 0;
  int broken = 0;
  std::vector<std::string> broken_names;

  void AddPacket(const std::vector<uint8_t>& bytes, const std::string& name) {
    ++packets;
    bool whole = false;
    std::vector<ReadMessage> got = ParsePacket(bytes, &whole);
    if (!whole) {
      ++broken;
      broken_names.push_back(name);
    }
    if (bytes.size() < 58) return;
    const int dest = (bytes[22] | bytes[23] << 8) * 100000 + (bytes[2] | bytes[3] << 8);
    for (const ReadMessage& m : got) ++copies[dest][m.subject];
  }
  // A packet file, or a zip archive of packets (unpacked with unzip).
  void AddFile(const std::string& path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    if (bytes.empty()) return;  // an archive the mailer already cut to nothing
    if (bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4) {
      TempDir x;
      RunResult r = RunIn(x.path(), "/usr/bin/unzip", {"-o", "-q", path});
      if (r.exit_code != 0) {
        ++broken;
        broken_names.push_back(path + " (unzip: " + r.output + ")");
        return;
      }
      for (const std::string& name : ListDir(x.path())) AddPacket(ReadBytes(x / name), path + ":" + name);
      return;
    }
    AddPacket(bytes, path);
  }
  const std::map<std::string, int>& For(int net, int node) { return copies[net * 100000 + node]; }
};

// The mailer: takes every outbound packet (.out/.cut/.hut) and every file
// a flow file names, moves them to `sent` under fresh names and removes the
// flow files, as if it had sent them all. As a mailer does, it keeps away
// from a node while the node's busy flag (NNNNNNNN.bsy) is there: another
// program is at work on its mail. Leaves busy flags alone and removes
// nothing else. Gives the number of files taken.
inline int MailerSends(const std::string& outbound, const std::string& sent, int& serial) {
  fs::create_directories(sent);
  int taken = 0;
  auto busy = [&](const std::string& name) {
    return name.size() > 4 && fs::exists(outbound + "/" + name.substr(0, name.size() - 4) + ".bsy");
  };
  auto take = [&](const std::string& path) {
    if (!fs::exists(path)) return;
    const std::string target =
        sent + "/" + std::to_string(++serial) + "_" + fs::path(path).filename().string();
    fs::copy_file(path, target);
    fs::remove(path);
    ++taken;
  };
  for (const std::string& name : ListDir(outbound)) {
    const std::string path = outbound + "/" + name;
    const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if (busy(name)) continue;
    if (ext == ".out" || ext == ".cut" || ext == ".hut") {
      take(path);
    } else if (ext == ".flo" || ext == ".clo" || ext == ".hlo") {
      for (std::string line : [&] {
             std::vector<std::string> lines;
             std::string text = ReadText(path), l;
             for (char c : text) {
               if (c == '\n' || c == '\r') {
                 if (!l.empty()) lines.push_back(l);
                 l.clear();
               } else {
                 l += c;
               }
             }
             if (!l.empty()) lines.push_back(l);
             return lines;
           }()) {
        if (line[0] == '#' || line[0] == '^' || line[0] == '~') line.erase(0, 1);
        take(line);
      }
      fs::remove(path);
    }
  }
  return taken;
}

inline Received ReadSent(const std::string& sent) {
  Received r;
  for (const std::string& name : ListDir(sent)) r.AddFile(sent + "/" + name);
  return r;
}

// The lines of a log file that contain `part`.
inline int CountLines(const std::string& log, const std::string& part) {
  int n = 0;
  std::string text = ReadText(log);
  size_t at = 0;
  while ((at = text.find(part, at)) != std::string::npos) {
    ++n;
    at += part.size();
  }
  return n;
}

}  // namespace tovak::test::heavy
