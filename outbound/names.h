// Outbound files: the directories and names of work packets, outbound
// packets, flow files, request files and time-named packets, and the file
// operations that move packets between those names. A work packet
// (ArchivePath + WorkPacketName) collects the mail for one destination and
// flavour without the end word of a packet; MovePacket moves it out to an
// outbound name and terminates it, ReturnToWorkPacket puts a terminated
// packet back. Names that the mailer opens (.out/.cut/.hut, .flo/.clo/.hlo,
// .req, the zone suffix of outbound directories) are lower case, as the
// mailers on this host look for them; work packets and time-named packets
// keep their upper-case names. The time names handed out are
// part of the outbound run state (outbound/state.h).
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "formats/packet.h"
#include "platform/file.h"

namespace tovak {

// A packet header, and the smallest packet that carries a message is larger
// than a header and an end word.
constexpr int64_t kPacketHeaderBytes = kPacketHeaderSize;
// Room that must stay free beyond the size of a packet copied by MovePacket.
constexpr int64_t kMovePacketMargin = 1082;

// Time-named file names handed out during this run (upper case, with
// ".PKT"), so that two packets moved within one second never share a file.
extern std::set<std::string>& g_issued_time_names;  // part of g_outbound

// The outbound directory of a zone (path form): OutboundPath for the zone of
// the main own address (the first of OwnAddresses; also when there is none),
// else OutboundPath without its final separator, ".", the lower-cased
// HexZoneSuffix of the zone and "/" ("/fido/out/" gives "/fido/out.002/").
// The directory is never created here.
std::string OutboundDirectoryFor(int16_t zone);

// The outbound directory of a zone (OutboundDirectoryFor) for a file about
// to be written into it. A zone outbound directory that is not there yet is
// made beside the outbound directory, under the outbound directory's name as
// it stands on disk with "." and the lower-cased zone suffix (the name the
// mailer looks for), with the outbound directory's permissions, owner and
// group where allowed; logged at level 3 ("Created outbound directory " +
// path). False when the directory is not there and cannot be made (the
// outbound directory itself is never made): a zone directory that could not
// be made is logged at level 2 ("Unable to create outbound directory " +
// path + " - DOS error " + code); the caller keeps what it was to write.
bool ReadyOutboundDirectoryFor(int16_t zone, std::string& directory);

// "hhhhhhhh.cut" (flavour 1), ".hut" (9) or ".out" (any other), lower case.
std::string OutboundPacketName(int16_t net, int16_t node, uint8_t flavour);
// "hhhhhhhh.clo" (flavour 1), ".hlo" (9) or ".flo" (any other), lower case.
std::string FlowFileName(int16_t net, int16_t node, uint8_t flavour);
// "hhhhhhhh.req", lower case.
std::string RequestFileName(int16_t net, int16_t node);

// Base name of a destination's mail archives, lower case: the 16-bit
// differences own net - net and own node - node (of the main address) in
// hex (net 104 sending to 105 gives ffff).
std::string ArchiveBase(int16_t net, int16_t node);
// The destination an archive name stands for (any case): own net and node
// minus the two differences, in the same 16-bit arithmetic.
void ArchiveDestination(std::string_view file_name, int16_t& net, int16_t& node);
// True when a file name (any case) has the form of a work packet: a
// flavour letter C, H or Z, "_", six base-32 digits, ".", three base-32
// digits. Other files in the archive directory are never sent.
bool IsWorkPacketName(std::string_view name);

// The last component of a path in upper case: what names an outbound file
// or work packet, letter case ignored.
std::string UpperName(std::string_view path);

// The host form of a path for another program (a flow-file line, an
// archiver argument, a file-attach subject): resolved with every component
// in its on-disk case; for a file not made yet its directory resolved and the
// name as given; the path with "/" separators when not even its directory
// exists.
std::string HostPathFor(std::string_view path);
// ArchivePath + WorkPacketName of the destination and flavour.
std::string WorkPacketPath(int16_t zone, int16_t net, int16_t node, uint8_t flavour);

// A time-named file name for `directory` (path form): TimeStampName + ".PKT"
// ("ZR140309.PKT"), unique in this run and not present in the directory.
// When the name of this second is taken, its last two characters are
// stepped as a base-36 number (0-9, A-Z), so the name keeps its form.
// Records the name in g_issued_time_names.
std::string UniqueTimeStampName(std::string_view directory);

// Opens the work packet of the destination and flavour for reading and
// writing, creating an empty file when it does not exist. Gives false, with
// nothing opened, when the name is a symbolic link (never written through;
// logged at level 2). The size noted for it is forgotten: the caller appends
// behind it. Ends the run as a run-time error when it can be neither opened
// nor created.
bool OpenWorkPacket(platform::File& file, int16_t zone, int16_t net, int16_t node, uint8_t flavour);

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

// The record MovePacket keeps while it appends a packet to an existing
// outbound packet (or copies it into a new one), in ArchivePath: "move", the
// source, the target, the target's length before the append (-1: the target
// is new) and whether an end word stood there, one per line. Its name does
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
// after the next start (FinishInterruptedMove). A packet that cannot be opened or is shorter than
// a header is left alone and logged at level 2 ("Unable to open " + packet +
// " to put it back - DOS error " + code + " - left where it is", or "No
// packet header in " + packet + " - left where it is"). File errors end the
// run as run-time errors. One whose work name is a symbolic link is left
// alone too (logged at level 2).
void ReturnToWorkPacket(std::string_view packet, uint8_t flavour);

// Reads the header (the first kPacketHeaderBytes bytes) of the packet file at
// path. False when the file cannot be opened (with Links::kRefuse neither
// when its name is a symbolic link) or is shorter than a header.
bool ReadPacketFileHeader(std::string_view path, std::array<uint8_t, kPacketHeaderBytes>& header,
                          platform::Links links = platform::Links::kFollow);

}  // namespace tovak
