// The run state of the outbound layer in one object, g_outbound: how deep
// send-alls are nested, the busy flags this run holds, the files a send-all
// has claimed, the time names handed out, the sizes of the outbound packets
// this run moved mail into and the work-packet writer. One assignment,
// g_outbound = OutboundState{}, forgets it (held flags' files are not
// touched).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/address.h"
#include "outbound/workpackets.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace tovak {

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

// An append of a work packet's messages to an outbound packet that is
// there already, made ready (both files open at their places) and left for
// the end of a batch of sends (outbound/move.h MoveBatch).
struct DeferredMove {
  std::string source, target, intent_dir;
  platform::File in, out;
  int64_t source_size = 0, target_size = 0, at = 0;
  bool end_word = false;
};

// A batch of sends whose appends share one move record and two syncs.
struct MoveBatchState {
  bool open = false;
  bool deferring = false;  // the send under way leaves its append to the batch
  std::vector<DeferredMove> moves;
  int64_t bytes = 0;  // the sizes of the sources deferred
  // Run once the appends are made: the busy flags and claims of the sends.
  std::vector<std::function<void()>> after;
};

struct OutboundState {
  int send_all_depth = 0;                   // outbound/send.h
  std::map<std::string, int> busy_flags;    // outbound/busy.h
  std::set<std::string> claimed_files;      // outbound/busy.h
  std::set<std::string> issued_time_names;  // outbound/names.h
  // Work packets whose destination has no archive name of the day left,
  // said once a run (outbound/archive.h).
  std::set<std::string> names_used_up;
  // A send that is a step of the run (SendAllAsStep, outbound/send.h) ends
  // the run at a break between two work packets.
  bool break_between_packets = false;
  // Outbound packet path -> the size MovePacket left it at this run.
  std::map<std::string, int64_t> outbound_packet_sizes;
  // While a send moves one work packet only (SendWorkPacket): its name,
  // upper case; empty while a send moves them all.
  std::string send_only;
  // The work packets: kept open, gathered, held and settled
  // (outbound/workpackets.h).
  WorkPacketWriter work_packets;
  // The reading the send under way works from, if any (outbound/send.cpp).
  WorkListing* work_listing = nullptr;
  // What the busy flags of this run hold (made at the first flag).
  std::string own_flag_text;
  MoveBatchState move_batch;  // outbound/move.h
};

extern OutboundState g_outbound;

}  // namespace tovak
