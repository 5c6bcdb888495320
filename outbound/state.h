// The run state of the outbound layer in one object, g_outbound: how deep
// send-alls are nested, the busy flags this run holds, the files a send-all
// has claimed and the time names handed out. One assignment,
// g_outbound = OutboundState{}, forgets it (held flags' files are not
// touched). The parts keep their names as references declared beside their
// components (g_busy_flags is g_outbound.busy_flags, and so on).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/address.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace tovak {

// A work packet kept open between appends (outbound/pktwrite.h): its name
// (upper case), path, handle at its end, size (with the bytes gathered),
// when it was last used, the appended bytes gathered for one later write and
// the size on disk (before them).
struct KeptWorkPacket {
  std::string name;
  std::string path;
  platform::File file;
  int64_t size = 0;
  uint64_t used = 0;
  std::string gathered;
  int64_t disk = 0;
};

// One packed copy appended while appends are gathered: the work packet's
// path and its size before and after the copy.
struct WorkPacketCopy {
  std::string path;
  int64_t before = 0;
  int64_t after = 0;
};

// A packed copy held until its message is stored (outbound/pktwrite.h:
// HoldWorkPacketAppends): its destination and flavour as the append was
// given them, which of the held byte strings it is, and its own address
// words (the copies of one message often differ in nothing else).
struct HeldCopy {
  NetAddress dest;
  uint8_t flavour = 0;
  size_t bytes = 0;
  std::array<uint8_t, 8> words{};
};

// One reading of the archive directory that a send works from (its regular
// files, by name), and the work packets (upper-case names) that the send
// has moved away since: known to be gone without a look, as long as the
// reading held only one file of that name.
struct WorkListing {
  std::vector<platform::DirEntry> entries;
  std::set<std::string> moved;
  // True when the send moved away the work packet of this upper-case name
  // and the reading held no other file of that name in any letter case.
  bool Gone(const std::string& upper) const;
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
  // Appends gathered in memory (GatherWorkPacketAppends), the copies made
  // since the last TakeWorkPacketCopies, whether the next record must be
  // settled, the hook that marks everything so far settled, and whether a
  // gathered write failed this run (the gathered copies were given up).
  bool gather = false;
  std::vector<WorkPacketCopy> copies;
  // The path texts of copies taken before, kept with their room for the
  // paths of the copies that follow.
  std::vector<std::string> spare_copy_paths;
  bool settle_next = false;
  void (*mark_settled)() = nullptr;
  bool gathered_write_failed = false;
  // While the copies of a message are held until it is stored: the copies
  // in order, and the byte strings they are (the first held_bytes_used of
  // held_bytes; their room is kept for the next message); releasing while
  // they are appended after the store, with how many are appended and the
  // count of settles (settles: SettleWorkPackets, SettleNextRecord) when
  // the release began.
  bool hold = false;
  bool releasing = false;
  size_t released = 0;
  uint64_t settles = 0;
  uint64_t release_settles = 0;
  std::vector<HeldCopy> held;
  std::vector<std::string> held_bytes;
  size_t held_bytes_used = 0;
  // The reading the send under way works from, if any (outbound/send.cpp).
  WorkListing* work_listing = nullptr;
  // What the busy flags of this run hold (made at the first flag).
  std::string own_flag_text;
};

extern OutboundState g_outbound;

}  // namespace tovak
