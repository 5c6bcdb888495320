// The run state of the outbound layer in one object, g_outbound: how deep
// send-alls are nested, the busy flags this run holds, the files a send-all
// has claimed and the time names handed out. One assignment,
// g_outbound = OutboundState{}, forgets it (held flags' files are not
// touched). The parts keep their names as references declared beside their
// components (g_busy_flags is g_outbound.busy_flags, and so on).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tovak {

struct OutboundState {
  int send_all_depth = 0;                   // g_send_all_depth
  std::map<std::string, int> busy_flags;    // g_busy_flags
  std::set<std::string> claimed_files;      // g_claimed_outbound_files
  std::set<std::string> issued_time_names;  // g_issued_time_names
  // Work packet path -> the size this run left it at (outbound/pktwrite.h).
  std::map<std::string, int64_t> work_packet_sizes;
};

extern OutboundState g_outbound;

}  // namespace tovak
