// Who may touch an outbound file right now. Two kinds of hold live here:
// the mailer's busy flag of a node, and the claims of this run on the files
// a send-all is moving.
//
// binkd runs beside this program and edits a node's flow file and outbound
// packets while it talks to that node; it marks such a node with the busy
// flag NNNNNNNN.bsy (hex net and node, lower case) beside the flow file.
// Before a flow file or an outbound packet is touched this program takes the
// same flag with O_CREAT|O_EXCL and removes it when done; a node whose flag
// is held by someone else keeps its mail as a work packet for a later send.
// A flag this program makes holds "tovak <process id> <host name>" and a
// line end; such a flag whose process is gone on this host was left by a
// killed run and is taken over at once. A flag of any other form (binkd's)
// older than kBusyStaleSeconds is left over from a dead session and is
// taken over too, each with a log line.
//
// A send-all can be entered again from inside itself (storing a file-attach
// message goes through the disk-space guard, which may send all). The outer
// send-all claims each file it is moving (work packet, time-named packet,
// archive) by name, and every send-all leaves claimed files alone.
//
// The flags this run holds (with their hold counts) and the claimed files
// are part of the outbound run state (outbound/state.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tovak {

// A flag older than this (seconds) belongs to a session that died.
constexpr int64_t kBusyStaleSeconds = 4 * 3600;
// The first word of the flags this program makes.
constexpr std::string_view kBusyFlagMark = "tovak";

// Flags held by this run: full flag path -> hold count.
// Upper-cased file names (last path component) claimed by a send-all.

// Path of the busy flag of net/node in an outbound directory (path form):
// directory + HexNetNodeName lower-cased + ".bsy".
std::string BusyFlagPath(std::string_view directory, int16_t net, int16_t node);

// Whether a busy flag of the destination of the work packet at path is
// there and not held by this run (nothing is logged or taken).
bool AnotherHoldsTheFlagOf(std::string_view work_packet);

// Takes the busy flag of net/node in `directory`. True when this run holds
// it now; holds nest, so a caller that already holds it gets true again and
// must release once more. False when another program holds a fresh flag
// (logs "Mailer busy with " + zone:net/node + " - mail waits" at level 4) or
// when the flag cannot be created (missing directory: nothing logged, the
// caller reports it). A stale flag is deleted and taken, logged "Taking over
// stale busy flag " + path at level 3; a flag of this program whose process
// is gone likewise, logged "Taking over busy flag of a run that is gone " +
// path. Never ends the run.
// A point's flag (point not 0) is "0000pppp.bsy" in its point directory,
// which `directory` then names.
bool TakeBusyFlag(std::string_view directory, int16_t zone, int16_t net, int16_t node, int16_t point = 0);
// Drops one hold; the flag file is deleted when the last hold goes. A
// flag this run does not hold is left alone.
void ReleaseBusyFlag(std::string_view directory, int16_t net, int16_t node, int16_t point = 0);
// Deletes every flag this run still holds (the end of a run that ended
// inside a send). Never ends the run.
void ReleaseAllBusyFlags();

// At the start of a run, once the packets a killed run left are settled
// (ReturnLeftoverPackets): every busy flag of every outbound directory that a
// killed run of this program left (its process is gone on this host) is
// deleted with a level-3 line "Removed busy flag of a run that is gone " +
// path; left there, it would keep the mailer away from a node this run has
// nothing for until it goes stale. The scratch files flags are written
// under (NNNNNNNN.tkb) go too when their run is gone or they are empty
// (only ever for the moment between their creation and their writing).
// Never ends the run.
void RemoveBusyFlagsOfDeadRuns();

// Claims a file by its name (the last component of path, case ignored).
// False when it is claimed already (a send-all further out is moving it).
bool ClaimOutboundFile(std::string_view path);
void ReleaseOutboundFile(std::string_view path);
bool IsClaimedOutboundFile(std::string_view path);

// A work packet of ArchivePath taken for sending: its path and name as on
// disk and the destination its name encodes.
struct ClaimedWorkPacket {
  std::string path;
  std::string name;
  int16_t zone = 0, net = 0, node = 0, point = 0;
  uint8_t flavour = 0;
};
// Calls `send` for each work packet in ArchivePath, in name order, that is
// still there (a nested send-all may have moved it since the listing) and not
// claimed by a send-all further out; the packet is claimed before the call
// and `send` must release the claim. Files matching "?_*.*" that are not
// named like work packets are logged and left alone. In a send that is a
// step of the run (SendAllAsStep) a break asked for ends the run before the
// next packet (CheckBreak). With `from_listing`
// the names come from the reading the send under way works from
// (g_outbound.work_listing, when there is one) instead of a search.
void ForEachWorkPacket(const std::function<void(const ClaimedWorkPacket&)>& send, bool from_listing = false);

// False for a work packet that the send under way leaves alone: one other
// than the packet a SendWorkPacket moves. True for every packet while a
// send moves them all.
bool IsSentNow(std::string_view work_packet);
// The same by destination net, node and point: false when the send under
// way moves one work packet, for a destination other than its.
bool IsSentNowTo(int16_t net, int16_t node, int16_t point = 0);

}  // namespace tovak
