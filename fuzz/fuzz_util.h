// Helpers shared by the libFuzzer targets: a scratch directory of the
// process's own, writing an input into a file there, a node whose run state
// is set up afresh for every input, quiet console output, and the text
// operations that tossing and export apply to every message that was read.
// A run that ends (RunEnd) is an expected end of an input; anything else
// that escapes (a crash, a sanitizer report, another exception, a failed
// FUZZ_CHECK) is a finding. Fuzz builds only.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/run_end.h"
#include "formats/control.h"
#include "formats/message.h"
#include "formats/msgtext.h"
#include "formats/seenby.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"
#include "run/driver.h"

// A property of the code under test that must hold for every input.
#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: FUZZ_CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace tovak::fuzz {

// The process's own directory under the temporary directory (no final
// "/"), made at the first call and removed when the process exits normally.
inline const std::string& Scratch() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* const dir = [] {
    // Every input is written to a file: memory-backed /dev/shm makes that
    // some thirty times faster than a disk, unless TMPDIR says otherwise.
    std::filesystem::path base = std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::filesystem::path p = base / ("tovak-fuzz-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Scratch(), ec);
    });
    return new std::string(p.string());
  }();
  return *dir;
}

// Scratch() + "/" + name
inline std::string At(std::string_view name) { return Scratch() + "/" + std::string(name); }

inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(out.good());
}

// An empty directory under the scratch directory (path form, ending in "/").
inline std::string FreshDir(std::string_view name) {
  std::string dir = At(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir + "/";
}

inline NetAddress Addr(int16_t zone, int16_t net, int16_t node, int16_t point = 0, int16_t point_net = 0) {
  NetAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  a.Point = point;
  a.PointNet = point_net;
  return a;
}

// Console output of the run goes here and is dropped after every input.
inline std::string g_console;

// Resets every global of the run and sets up a node: three own addresses
// (one a point under point net 800), a mapping entry, a netmail directory
// in the scratch directory and two echo areas with downlinks in two zones.
// Console output is captured and the clock fixed.
inline void ResetNode() {
  ResetRunState();
  g_console.clear();
  g_console_capture = &g_console;
  static const bool clock_fixed = [] {
    platform::LocalTime t;
    t.Year = 2026;
    t.Month = 3;
    t.Day = 7;
    t.Hour = 9;
    t.Minute = 5;
    t.Second = 4;
    t.DayOfWeek = 6;
    platform::SetClockForTest(t);
    return true;
  }();
  (void)clock_fixed;
  Settings& s = g_node.settings;
  s.OwnAddresses = {Addr(2, 250, 100), Addr(2, 250, 100, 7, 800), Addr(1, 104, 10)};
  s.MapTable = {Addr(2, 250, 100, 0, 800)};
  s.NetMailDir.DirPath = At("net") + "/";
  s.DefaultOriginLine = " * Origin: Fuzz Node";
  g_node.areas.Areas.resize(2);
  g_node.areas.Areas[0].AreaNumber = kAreaPassthrough;
  g_node.areas.Areas[0].Dir.DirPath = "P";
  g_node.areas.Areas[0].Tag = "FIDOTEST";
  g_node.areas.Areas[0].Downlinks = {Addr(2, 250, 5), Addr(2, 250, 100, 3, 800), Addr(1, 1, 1)};
  g_node.areas.Areas[1].AreaNumber = kAreaPassthrough;
  g_node.areas.Areas[1].Dir.DirPath = "P";
  g_node.areas.Areas[1].Tag = "X";
  g_node.areas.Areas[1].Downlinks = {Addr(1, 104, 20)};
  s.NumAreas = 2;
}

// What tossing and export do with a message's text once its addresses are
// decoded: the origin line and the SEEN-BY and PATH lines taken out, the
// downlinks added, the path extended, and the text laid out again for a
// packet and a stored message. `flags` picks the variant (bit 0 export
// mode, bit 1 netmail directory). `area`: the message's area, or nullptr.
inline void ExerciseText(Message& m, const AreaRecord* area, uint8_t flags) {
  FUZZ_CHECK(m.TextLength <= kMessageTextBufferSize);
  const uint16_t before = m.TextLength;
  FindOriginLine(m);
  SplitControlLines(m, (flags & 1) != 0);
  FUZZ_CHECK(m.TextLength <= before);
  FUZZ_CHECK(m.OriginLine.size() <= kMaxMessageOriginLine + 1);
  FindLineStart(m, kSeenByRead, 1);
  AddressList collected;
  if (area != nullptr) AddDownlinksToSeenBy(m, area->Downlinks, collected);
  AppendToPath(m);
  Message copy = m;
  AddressesForWriting(copy);
  std::string out;
  AppendMessageText(copy, (flags & 2) != 0, out);
  FUZZ_CHECK(!out.empty() && out.back() == '\0');
  std::string lines;
  WriteAddressLines(lines, kSeenByWrite, m.SeenBy, m.Orig.Zone, m.Dest.Zone, m.Dest.Net);
  WriteAddressLines(lines, kPathWrite, m.Path, m.Orig.Zone, m.Dest.Zone, m.Dest.Net);
  size_t start = 0;
  for (size_t cr = lines.find('\r'); cr != std::string::npos; cr = lines.find('\r', start)) {
    FUZZ_CHECK(cr - start <= kMaxAddressLine);
    start = cr + 1;
  }
  FUZZ_CHECK(start == lines.size());
}

// Runs f; an end of the run is an expected outcome of an input.
template <class F>
void UntilRunEnd(F&& f) {
  try {
    f();
  } catch (const RunEnd&) {
  }
}

}  // namespace tovak::fuzz
