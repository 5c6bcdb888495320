// Outbound names: the directories and names of work packets, outbound
// packets, flow files, request files, mail archives and time-named packets.
// Names that the mailer opens (.out/.cut/.hut, .flo/.clo/.hlo, .req, the
// zone suffix of outbound directories) are lower case, as the mailers on
// this host look for them; work packets and time-named packets keep their
// upper-case names. Nothing here reads or writes a mail file: the only looks
// at the disk are resolving a name's letter case (HostPathFor), a time
// name's test for a file of that name, and making a zone's outbound
// directory (ReadyOutboundDirectoryFor). The moves between these names are
// in outbound/move.h; the time names handed out are part of the outbound
// run state (outbound/state.h).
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

// Time-named file names handed out during this run (upper case, with
// ".PKT"), so that two packets moved within one second never share a file.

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
// Records the name in g_outbound.issued_time_names.
std::string UniqueTimeStampName(std::string_view directory);

}  // namespace tovak
