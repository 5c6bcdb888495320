// How a run ends from deep inside. Every end of a run — a fatal condition, a
// failed file operation that the caller does not test itself, a signature
// store error, the user's Ctrl-Break — throws one RunEnd carrying the raw
// code of the exit handler (0 normal, 1..207 run-time error, 207+c Fatal
// with code c, 249..254 store errors, 255 user abort). Only each program's
// main() and test helpers catch it, and they always pass it to the exit
// handler, which turns the raw code into the process exit code. RunEnd is
// deliberately not derived from std::exception so that nothing else catches
// it by accident. Destructors may close descriptors while it unwinds, but
// never delete or rename files: what stays on disk is the exit handler's
// decision.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/file.h"

namespace tovak {

struct RunEnd {
  int raw_code = 0;
  // Stable number of the failing operation for run-time errors, printed as
  // XXXX:XXXX in the "At" line; 0 when unknown.
  uint32_t at = 0;
  // The file the failing operation was about, printed in the "File" line;
  // empty when not known.
  std::string file = {};
};

// Identifies a failing operation: a 16-bit hash of the source file name in
// the high word and the line number in the low word.
constexpr uint32_t SiteId(const char* file, int line) {
  uint32_t h = 2166136261u;
  for (const char* p = file; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return ((h ^ (h >> 16)) & 0xFFFFu) << 16 | (static_cast<uint32_t>(line) & 0xFFFFu);
}
#define TK_AT (::tovak::SiteId(__FILE__, __LINE__))

// Ends the run with the given raw code (and the file it is about, when
// known). Never returns.
[[noreturn]] inline void EndRun(int raw_code, uint32_t at = 0, std::string file = {}) {
  throw RunEnd{raw_code, at, std::move(file)};
}

// Ends the run as a run-time error when dos_error is not 0 (a DOS error code
// as the platform layer reports it), naming the file the platform noted for
// that failure. Used for file operations whose failure the caller does not
// handle itself.
inline void CheckDos(int dos_error, uint32_t at) {
  if (dos_error != 0) EndRun(dos_error, at, platform::FailedPath(dos_error));
}

}  // namespace tovak
