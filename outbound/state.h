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
#include <vector>

#include "platform/file.h"

namespace tovak {

// A work packet kept open between appends (outbound/pktwrite.h): its name
// (upper case), path, handle at its end, size and when it was last used.
struct KeptWorkPacket {
  std::string name;
  std::string path;
  platform::File file;
  int64_t size = 0;
  uint64_t used = 0;
};

struct OutboundState {
  int send_all_depth = 0;                   // g_send_all_depth
  std::map<std::string, int> busy_flags;    // g_busy_flags
  std::set<std::string> claimed_files;      // g_claimed_outbound_files
  std::set<std::string> issued_time_names;  // g_issued_time_names
  // Work packet path -> the size this run left it at (outbound/pktwrite.h).
  std::map<std::string, int64_t> work_packet_sizes;
  // Outbound packet path -> the size MovePacket left it at this run.
  std::map<std::string, int64_t> outbound_packet_sizes;
  // While a send moves one work packet only (SendWorkPacket): its name,
  // upper case; empty while a send moves them all.
  std::string send_only;
  // Work packets kept open between appends, at most kKeptWorkPackets.
  std::vector<KeptWorkPacket> kept_packets;
  uint64_t kept_clock = 0;
};

extern OutboundState g_outbound;

}  // namespace tovak
