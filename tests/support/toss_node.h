// The node of the tests: a node tree in a temporary directory with its
// control file, areas file and directories, what its runs packed for a
// downlink and stored in an area (read with the readers of mail_bytes.h).
// Header-only; used by the import, export and run tests and the end-to-end
// toss tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run/driver.h"
#include "tests/support/mail_bytes.h"
#include "tests/support/test_util.h"

namespace tovak::test {

// An echomail text: AREA line, body, origin line, SEEN-BY and PATH.
inline std::string EchoText(const std::string& area, const std::string& body, const std::string& seen_by,
                            const std::string& path, const std::string& origin = "2:250/20") {
  return "AREA:" + area + "\r\x01MSGID: " + origin + " 1234abcd\r" + body + "\r--- test\r * Origin: Test (" +
         origin + ")\rSEEN-BY: " + seen_by + "\r\x01PATH: " + path + "\r";
}

// Sorted names of the numbered message files of a directory (lower or
// upper case), by number.
inline std::vector<int> MsgNumbers(const std::string& dir) {
  std::vector<int> numbers;
  for (const std::string& name : ListDir(dir)) {
    size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = name.substr(dot + 1);
    if (ext != "msg" && ext != "MSG") continue;
    bool digits = true;
    for (size_t i = 0; i < dot; ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
    if (digits) numbers.push_back(std::stoi(name.substr(0, dot)));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

inline std::string MsgPath(const std::string& dir, int n) {
  std::string lower = dir + "/" + std::to_string(n) + ".msg";
  if (Exists(lower)) return lower;
  return dir + "/" + std::to_string(n) + ".MSG";
}

// ---- A node ---------------------------------------------------------------
// The node of every test that needs one: directories netmail, inbound,
// outbound, work (the archive path for work packets), bbs, bad and dups, and
// area directories under areas/, in a temporary directory. Everything is
// written by the test itself: the node 2:250/10 of the tossing tests
// (WriteControl, WriteAreas) or the smallest working node 1:250/10 of the
// run tests (BaseControl, BaseAreas). Run() runs the program in this process
// with the node as the current directory.
struct TestNode {
  TempDir dir;
  std::string control_extra;
  std::string console;  // what an in-process run printed (g_console_capture)

  TestNode() {
    for (const char* d : {"netmail", "inbound", "outbound", "work", "bbs", "bad", "dups", "areas"}) {
      std::filesystem::create_directories(dir / d);
    }
  }
  std::string Path(const std::string& name) const { return dir / name; }
  std::string operator/(const std::string& name) const { return dir / name; }
  const std::string& root() const { return dir.path(); }
  void Mkdir(const std::string& name) const { std::filesystem::create_directories(dir / name); }
  void Write(const std::string& name, const std::string& text) const { WriteText(dir / name, text); }

  // The lines of the smallest working control file, each ended by CR LF.
  std::string BaseControl() const {
    return "NODE 1:250/10\r\nMAILPATH " + (dir / "netmail") + "\r\nFILESPATH " + (dir / "inbound") +
           "\r\nOUTBOUNDPATH " + (dir / "outbound") + "\r\nBBSPATH " + (dir / "bbs") + "\r\n";
  }
  // An areas file with one stored area in echo/ (created).
  std::string BaseAreas() const {
    Mkdir("echo");
    return "Test Node ! Sysop\r\n" + (dir / "echo") + " FIDOTEST 1:250/20\r\n";
  }
  // A whole run in this process, in the node's directory; the exit code.
  int Run(const std::vector<std::string>& args = {}) {
    console.clear();
    ScopedChdir here(dir.path());
    return RunTovak(args);
  }
  std::vector<std::string> LogLines() const { return LinesOf(ReadText(dir / "Tovak.log")); }

  // Writes TOVAK.CTL with the node's directories and extra lines.
  void WriteControl(const std::string& extra = "", const std::string& node = "2:250/10") const {
    std::string r = dir.path() + "/";
    WriteText(dir / "TOVAK.CTL",
              "; test node\r\nNODE " + node + "\r\nMAILPATH " + r + "netmail\r\nFILESPATH " + r +
                  "inbound\r\nOUTBOUNDPATH " + r + "outbound\r\nARCHIVEPATH " + r + "work\r\nBBSPATH " + r +
                  "bbs\r\nBADMSGS " + r + "bad\r\nDUPPATH " + r + "dups\r\nOMMM\r\n" + control_extra + extra);
  }
  // Writes AREAS.BBS: each entry is "TAG downlinks..." stored under
  // areas/<tag>, or "P TAG downlinks..." for a passthrough area.
  void WriteAreas(const std::vector<std::string>& lines) const {
    std::string text = "Test BBS ! Sysop\r\n";
    for (const std::string& line : lines) {
      if (line.rfind("P ", 0) == 0) {
        text += line + "\r\n";
        continue;
      }
      std::string tag = line.substr(0, line.find(' '));
      std::filesystem::create_directories(dir / ("areas/" + tag));
      text += dir.path() + "/areas/" + tag + " " + line + "\r\n";
    }
    WriteText(dir / "AREAS.BBS", text);
  }
  std::string AreaDir(const std::string& tag) const { return dir / ("areas/" + tag); }

  // Messages packed for one downlink, from its work packet(s) and from its
  // outbound packet (in outbound/ or in the zone's outbound.zzz/) when the
  // run already sent the work packets. A point (point not 0) is looked for
  // under its own work-packet name and in its node's point directory.
  std::vector<ReadMessage> PackedFor(int16_t zone, int16_t net, int16_t node, bool* complete = nullptr,
                                     int16_t point = 0) const {
    std::vector<ReadMessage> all;
    bool whole = true;
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    auto b32 = [&](int v) {
      return std::string{digits[(v >> 10) & 31], digits[(v >> 5) & 31], digits[v & 31]};
    };
    char point_hex[8] = "";
    if (point != 0) std::snprintf(point_hex, sizeof point_hex, "%04X", static_cast<uint16_t>(point));
    std::string work = "_" + b32(net) + b32(node) + "." + b32(zone) + point_hex;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04x%04x", static_cast<uint16_t>(net), static_cast<uint16_t>(node));
    std::string name = hex;
    std::string point_dir;
    if (point != 0) {
      point_dir = name + ".pnt/";
      std::snprintf(hex, sizeof hex, "0000%04x", static_cast<uint16_t>(point));
      name = hex;
    }
    char zone_dir[16];
    std::snprintf(zone_dir, sizeof zone_dir, "outbound.%03x/", static_cast<unsigned>(zone) & 0xFFFu);
    std::vector<std::string> files;
    for (const char* flavour : {"Z", "C", "H"})
      files.push_back(dir / ("work/" + std::string(flavour) + work));
    for (const std::string& outbound : {std::string("outbound/"), std::string(zone_dir)}) {
      for (const char* ext : {".out", ".cut", ".hut"})
        files.push_back(dir / (outbound + point_dir + name + ext));
    }
    for (const std::string& f : files) {
      if (!Exists(f)) continue;
      bool c = true;
      std::vector<ReadMessage> got = ParsePacket(ReadBytes(f), &c);
      whole = whole && c;
      all.insert(all.end(), got.begin(), got.end());
    }
    if (complete) *complete = whole;
    return all;
  }
};

// Subject -> how many times it is stored in the directory (its high-water
// mark left out).
inline std::map<std::string, int> SubjectCounts(const std::string& dir) {
  std::map<std::string, int> counts;
  for (int n : MsgNumbers(dir)) {
    StoredMessage s = ReadStored(MsgPath(dir, n));
    if (s.subject != "High Water Mark") ++counts[s.subject];
  }
  return counts;
}

// Subject -> how many copies the tossing node's downlink 2:250/<downlink>
// has been packed.
inline std::map<std::string, int> CopyCounts(const TestNode& node, int16_t downlink, bool* complete) {
  std::map<std::string, int> counts;
  for (const ReadMessage& m : node.PackedFor(2, 250, downlink, complete)) ++counts[m.subject];
  return counts;
}

}  // namespace tovak::test
