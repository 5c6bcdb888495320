// Moving packets between work names and outbound names, crash-safely. A work
// packet (ArchivePath + WorkPacketName) collects the mail for one
// destination and flavour without the end word of a packet; MovePacket moves
// it out to an outbound name and terminates it, ReturnToWorkPacket puts a
// terminated packet back. An append to a packet that is there already is
// covered by the move record (kMoveIntentName): a run killed in the middle
// of one leaves the record, and the next start undoes the half append
// (FinishInterruptedMove), so that every message stays in exactly one place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "outbound/names.h"
#include "platform/file.h"

namespace tovak {

// Room that must stay free beyond the size of a packet copied by MovePacket.
constexpr int64_t kMovePacketMargin = 1082;

enum class MoveResult {
  kMoved,   // the target holds the packet's messages and one end word
  kNoRoom,  // too little space to copy; the source stays where it is
  kEmpty,   // the source held no message (header only or less) and was
            // deleted; no target was made or changed
  kLink,    // the source or the target is a symbolic link (logged at level
            // 2, never followed); nothing was changed, the source waits
};

// Moves a work packet (unterminated) to target. Logs "Copying " + source
// and " to     " + target at level 5. A source of at most 58 bytes holds no
// message: it is deleted (logged at level 5) and nothing is created, since a
// mailer deletes a packet of a header and an end word unsent. Otherwise the
// source is renamed to the target (a rename never replaces a file) and two
// zero bytes are added; when the rename fails (the target exists, another
// file system) the messages are copied behind the target's header over its
// end word, or into a new target behind the source's header, and the source
// is deleted — unless the free space of the target's file system is not
// larger than the source's size plus 1082 bytes: then "Insufficient disk
// space to create PKT file" is logged at level 3 and kNoRoom given. The
// target's directory must exist. Other file errors end the run as run-time
// errors.
// A caller that has opened the target already (for reading and writing,
// never through a symbolic link) hands it over as opened_target: it is
// taken as the target, at the size it was opened at, and closed.
MoveResult MovePacket(std::string_view source, std::string_view target,
                      platform::File* opened_target = nullptr);

// A batch of sends: while one is open, a move that appends a work packet
// to an outbound packet that is there already, made inside a
// DeferAppendsToBatch (the OMMM send, outbound/flow.h), is made ready
// (both files open at their places, "Copying" logged) and left to
// FinishMoveBatch, with the busy flag and the claim its send took
// (AfterMoveBatch): one move record holding every append, one sync before
// the appends and one after them, then the work packets are deleted and the
// flags and claims let go. The destinations of one batch are different.
void OpenMoveBatch();
bool MoveBatchOpen();
// Makes the appends left to the open batch and closes it. File errors end
// the run; the move record then undoes every append at the next start
// (FinishInterruptedMove), the work packets still in place.
void FinishMoveBatch();
// Runs release at once, or when the open batch is finished.
void AfterMoveBatch(const std::function<void()>& release);
struct DeferAppendsToBatch {
  DeferAppendsToBatch();
  ~DeferAppendsToBatch();
  DeferAppendsToBatch(const DeferAppendsToBatch&) = delete;
  DeferAppendsToBatch& operator=(const DeferAppendsToBatch&) = delete;
  bool outer;
};

// The record MovePacket keeps while it appends a packet to an existing
// outbound packet (or copies it into a new one), in ArchivePath: "move", the
// source, the target, the target's length before the append (-1: the target
// is new) and whether an end word stood there, one per line (a batch's
// record holds one such group of five lines per append). Its name does
// not look like a work packet's.
constexpr std::string_view kMoveIntentName = "TKMOVE.INT";
std::string MoveIntentPath();
// Deletes the record (nothing when there is none); a record that cannot be
// deleted is logged at level 2.
void DropMoveIntent();
void WriteMoveIntent(std::string_view source, std::string_view target, int64_t at, bool end_word);

// At the start of a run: when a killed run left the move record and the
// source is still there, the append did not finish; the target is cut back
// to its length before it (a new target is deleted), with a level-2 line.
// The record is removed. Never ends the run.
void FinishInterruptedMove();

// Puts a terminated packet back under the work-packet name of its header's
// destination (DestZone, DestNet, DestNode) and the flavour, without its end
// word. Logs "Copying  " + packet and " back to " + work name at level 5.
// When a work packet of that name exists, the packet's messages are appended
// to it, so both are kept; the move record covers the append, so a run
// stopped before the packet is deleted leaves the messages in one place
// after the next start (FinishInterruptedMove). A packet that cannot be
// opened or is shorter than a header is left alone and logged at level 2
// ("Unable to open " + packet + " to put it back - DOS error " + code + " -
// left where it is", or "No packet header in " + packet + " - left where it
// is"). File errors end the run as run-time errors. One whose work name is a
// symbolic link is left alone too (logged at level 2).
void ReturnToWorkPacket(std::string_view packet, uint8_t flavour);

// Reads the header (the first kPacketHeaderBytes bytes) of the packet file at
// path. False when the file cannot be opened (with Links::kRefuse neither
// when its name is a symbolic link) or is shorter than a header.
bool ReadPacketFileHeader(std::string_view path, std::array<uint8_t, kPacketHeaderBytes>& header,
                          platform::Links links = platform::Links::kFollow);

}  // namespace tovak
