// Which files of the net-file directory a file attach from another system
// may have sent on with it. The mailer leaves every file it receives in the
// net-file directory without saying which session or link brought it, so a
// transit attach is tied to a file only as far as this program can see:
// - the name is one the mailer received, never one of this program's own
//   (BadPkt.*, BadArc.*, the TK_* records, stores and scratch files,
//   Tovak.*, busy flags, redo logs) nor mail waiting to be tossed (packets,
//   mail archives);
// - the entry is a regular file, not a symbolic link;
// - it arrived since the last run that tossed the net-file directory: every
//   run that tosses it (PI) notes the files lying there as it begins, and
//   once that run has ended no attach from outside names them (the record
//   IvrelPath + "TK_Seen.lst": one line "S inode name" per file);
// - one that a transit attach claimed while its message had to wait (a busy
//   node, no outbound directory) stays claimable, for that destination
//   only, until it is announced or gone (a line "R inode address name").
// Files announced for an attach from outside count as seen from then on.
// Keeps its state in g_mail.inbound_files (mail/state.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/address.h"

namespace tovak {

// The name of the record in IvrelPath.
constexpr std::string_view kSeenFilesName = "TK_Seen.lst";

// A file by inode and upper-cased name.
using InboundFileKey = std::pair<uint64_t, std::string>;

struct InboundFileState {
  bool loaded = false;  // the record was read this run
  bool noted = false;   // NoteInboundFiles ran: this run tosses the directory
  bool changed = false;
  std::set<InboundFileKey> seen;                   // from the record
  std::map<InboundFileKey, std::string> reserved;  // -> the destination's full address text
  std::set<InboundFileKey> lying;                  // there when this run began tossing
  std::set<InboundFileKey> announced;              // announced for mail from outside this run
  std::string loaded_text;                         // the record read, in the form it is written
};

// True for a name this program makes itself or for mail waiting to be
// tossed (a packet or a mail archive), in any letter case: never
// attachable by mail from another system.
bool IsOwnOrMailFileName(std::string_view name);

// Reads the record and notes the files lying in the net-file directory
// now. Called by the driver before the first dispatch of a run that tosses
// packets. A record that cannot be read counts as empty. Never ends the
// run.
void NoteInboundFiles();

// Whether an attach from another system for dest may send on the file
// `name` (a bare name, already free of "/", "\", ":" and "..") of the
// net-file directory; when not, `why` says why, for the log line. Reads the
// record when this run has not yet. Never ends the run.
bool MayForwardFromInbound(const std::string& name, const NetAddress& dest, std::string& why);

// A file MayForwardFromInbound let through whose message waits for dest:
// it stays claimable by mail for dest.
void ReserveInboundFile(const std::string& name, const NetAddress& dest);

// A file announced for mail from another system: not claimable again.
void NoteInboundFileAnnounced(const std::string& name);

// Writes the record when this run read or noted it: the files lying there
// when it began (or, when it did not toss, the files seen before) and the
// files announced, less the reserved ones that are still there; names of
// this system's own and mail to toss are never listed, and a record that
// would not change is not written. Written beside and renamed into place; a failure is logged at level 2 (the
// old record stays). Never ends the run.
void RecordInboundFiles();

}  // namespace tovak
