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

// The name of a node's point directory in its zone's outbound directory,
// lower case: net and node in hex and ".pnt" (250/100 gives
// "00fa0064.pnt"). The mailer looks there for the files of the node's
// points when a point calls.
std::string PointDirectoryName(int16_t net, int16_t node);

// The outbound directory of a destination (path form): that of its zone
// (OutboundDirectoryFor) for a node (point 0); for a point, the point
// directory of its node in it ("/fido/out/" and 2:250/100.5 give
// "/fido/out/00fa0064.pnt/"). Like every path, it is found on disk without
// regard to case, so a point directory a mailer made in upper case is the
// one used. Never created here.
std::string OutboundDirectoryFor(int16_t zone, int16_t net, int16_t node, int16_t point);
// The outbound directory of a destination (the one above) for a file about
// to be written into it: the zone's is readied as ReadyOutboundDirectoryFor
// does, then a point directory that is not there yet is made in it, lower
// case, with the zone directory's permissions, owner and group where
// allowed (logged at level 3, "Created outbound directory " + path; a
// failure at level 2 as for a zone directory). False when it is not there
// and cannot be made.
bool ReadyOutboundDirectoryFor(int16_t zone, int16_t net, int16_t node, int16_t point,
                               std::string& directory);

// The point whose point directory holds the files of a destination (mapped,
// MapAddress): its point when it is one of this system's own points with no
// point net (IsOwnPoint), which fetch their mail from it; else 0: a point of
// a point net is served through its node in the point net, and mail for a
// point of another system goes to that system.
int16_t OutboundPoint(const NetAddress& dest);
// The same for the destination a packet header of this system names (the
// point from a type 2+ header only: PacketDestPoint).
int16_t OutboundPointOfHeader(const uint8_t* header);

// The net and node words a destination's file names carry in its outbound
// directory: a node's own; for a point 0 and the point, so that its files
// are "0000pppp.out", "0000pppp.flo", "0000pppp.bsy" and so on.
constexpr int16_t NameNet(int16_t net, int16_t point) { return point == 0 ? net : 0; }
constexpr int16_t NameNode(int16_t node, int16_t point) { return point == 0 ? node : point; }

// Whose files an outbound directory (path form, as OutboundDirectories of
// outbound/clean.h lists them) holds: a zone directory holds those of the
// nodes of its zone (its hex suffix, else the main zone); a point
// directory ("NNNNnnnn.pnt", any case, in a zone directory) those of the
// points of the node its name gives.
struct OutboundDirectoryPlace {
  int16_t zone = 0;
  bool points = false;
  int16_t net = 0, node = 0;  // of a point directory
};
OutboundDirectoryPlace PlaceOfDirectory(std::string_view directory);
// The destination of a file whose name carries name_net and name_node
// (NameNet, NameNode) in the directory `place` describes.
NetAddress DestinationInDirectory(const OutboundDirectoryPlace& place, int16_t name_net, int16_t name_node);

// "hhhhhhhh.cut" (flavour 1), ".hut" (9) or ".out" (any other), lower case.
std::string OutboundPacketName(int16_t net, int16_t node, uint8_t flavour);
// "hhhhhhhh.clo" (flavour 1), ".hlo" (9) or ".flo" (any other), lower case.
std::string FlowFileName(int16_t net, int16_t node, uint8_t flavour);
// "hhhhhhhh.req", lower case.
std::string RequestFileName(int16_t net, int16_t node);

// Base name of a destination's mail archives, lower case: the 16-bit
// differences own net - net and own node - node (of the main address) in
// hex (net 104 sending to 105 gives ffff). A point's archives, alone in its
// point directory, are named like its other files: "0000" and the point in
// hex.
std::string ArchiveBase(int16_t net, int16_t node, int16_t point = 0);
// The destination an archive name stands for (any case): own net and node
// minus the two differences, in the same 16-bit arithmetic.
void ArchiveDestination(std::string_view file_name, int16_t& net, int16_t& node);
// The destination of an archive found in the outbound directory `place`
// describes: in a point directory the point its name gives ("0000pppp"),
// else the node ArchiveDestination reads from it, in the directory's zone.
NetAddress ArchiveDestinationIn(const OutboundDirectoryPlace& place, std::string_view file_name);
// True when a file name (any case) has the form of a work packet: a
// flavour letter C, H or Z, "_", six base-32 digits, ".", three base-32
// digits, and for a point four hex digits more. Other files in the archive
// directory are never sent.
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
std::string WorkPacketPath(int16_t zone, int16_t net, int16_t node, uint8_t flavour, int16_t point = 0);

// A time-named file name for `directory` (path form): TimeStampName + ".PKT"
// ("ZR140309.PKT"), unique in this run and not present in the directory.
// When the name of this second is taken, its last two characters are
// stepped as a base-36 number (0-9, A-Z), so the name keeps its form.
// Records the name in g_outbound.issued_time_names.
std::string UniqueTimeStampName(std::string_view directory);

}  // namespace tovak
