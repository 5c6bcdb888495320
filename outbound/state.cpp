// The outbound run state (g_outbound, owned here).
#include "outbound/state.h"

#include <algorithm>

#include "common/text.h"
#include "outbound/busy.h"
#include "outbound/names.h"
#include "outbound/send.h"

namespace tovak {

// Reset as a whole by assigning a fresh OutboundState, which drops held flags and claims without
// touching their files.
OutboundState g_outbound;

bool WorkListing::Gone(const std::string& upper) const {
  // A count of exactly one means the moved packet was the only case-insensitive match; entries
  // "A.PKT" and "a.pkt" give two, so Gone is false.
  return moved.count(upper) != 0 &&
         std::count_if(entries.begin(), entries.end(),
                       [&](const platform::DirEntry& entry) { return UpperCase(entry.name) == upper; }) == 1;
}

}  // namespace tovak
