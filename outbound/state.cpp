// The outbound run state (g_outbound, owned here) and the names of its parts.
#include "outbound/state.h"

#include <algorithm>

#include "common/text.h"
#include "outbound/busy.h"
#include "outbound/names.h"
#include "outbound/send.h"

namespace tovak {

OutboundState g_outbound;
int& g_send_all_depth = g_outbound.send_all_depth;
std::map<std::string, int>& g_busy_flags = g_outbound.busy_flags;
std::set<std::string>& g_claimed_outbound_files = g_outbound.claimed_files;
std::set<std::string>& g_issued_time_names = g_outbound.issued_time_names;

bool WorkListing::Gone(const std::string& upper) const {
  return moved.count(upper) != 0 &&
         std::count_if(entries.begin(), entries.end(),
                       [&](const platform::DirEntry& entry) { return UpperCase(entry.name) == upper; }) == 1;
}

}  // namespace tovak
