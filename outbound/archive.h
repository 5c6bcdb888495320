// Mail archives. With PktArchive set, outbound mail leaves in archives made
// by the configured archiving program (ARCCOMMAND: program, blank, arguments
// with "%A" for the archive and "%F" for the packet, either case). An
// archive lies in the outbound directory of the destination's zone and is
// named by the differences own net - net and own node - node in hex, ".",
// the two-letter day it was started and a sequence character 0-9, A-Z (then
// 0 again), lower case on disk ("fffffffe.mo0"). The archiving program is
// started without a shell, every file name one argument. Owns no globals.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tovak {

// The archive's full name: OutboundDirectoryFor(zone) + lower-cased
// HexNetNodeName(own net - net, own node - node) (16-bit differences from
// the main own address) + "." + two-letter name of day_of_week (0 = Sunday)
// + sequence character, lower case. A point's (point not 0) is in its point
// directory, "0000pppp" + the same extension (ArchiveBase).
std::string ArchiveName(int16_t zone, int16_t net, int16_t node, int day_of_week, char sequence,
                        int16_t point = 0);

// Whether the archive takes a packet of packet_size bytes: the rule of
// AddToArchive below, asked before a packet is moved out for it.
bool ArchiveTakes(std::string_view archive, int64_t packet_size);

// Adds a (terminated) packet to an archive. The packet fits when the free
// space of the archive's file system and MaxArc kilobytes (0 means 1024) are
// both larger than the archive's size plus 0.6 times the packet's size; an
// archive without content always takes the packet (it cannot be split), so
// a big packet never sticks. When it does not fit, or the program exits
// with a code other than 0 ("Archiving utility reports errorlevel " + code,
// level 4), the packet goes back to its work name (ReturnToWorkPacket) and
// the result is false. On success the packet is deleted if the program left
// it and the result is true. Logs "Adding " + packet and " to    " +
// archive at level 5. Ends the run with Fatal code 2 (after returning the
// packet) when the program cannot be started; a command without "%A" or
// "%F" never gets here, as the configuration refuses it (ArcProgram). The
// archive and packet are passed to the program as host paths; the program
// works on the archive in the scratch directory
// kArchiverScratchName beside it, and the archive is back in place before
// the outcome is looked at.
// `announce`, when given, runs once the archive holds the packet and before
// the packet is deleted, so that a run killed in between leaves the packet
// to be sent again rather than an archive nobody announced.
// For a time-named packet a killed run left in the archive directory (OMMM
// only): when a non-empty archive of its destination already holds it (by
// name), the archive is announced if no flow file names it yet, the packet
// is deleted with a level-3 line, and the result is true. False (nothing
// done) otherwise.
bool SettleLeftoverArchivedPacket(std::string_view packet);

// The archived name of a time-named packet (".PKA" for ".PKT"): the name
// it takes once an archive (still in the scratch directory) holds it and
// keeps until it is deleted after the archive is back and announced.
std::string ArchivedPacketName(std::string_view packet);

// For a packet a killed run left under its archived name: the archive of
// its destination that holds it (as ".PKT") is announced if no flow file
// (OMMM) or file-attach message names it yet, and the file is deleted with
// a level-3 line. When no archive holds it any more, its archive went out
// already (sent and removed, or cut to nothing): the file is deleted with
// the level-3 line "Packet left by an interrupted run went out in its
// archive already: " + path. It is never sent again.
void SettleArchivedPacket(std::string_view path);

// The time-named path in the archive directory for a packet going into an
// archive of zone:net/node: a name UniqueTimeStampName gives that no member
// of the destination's archives in the outbound has. The archiving program
// would replace a member of the same name (its mail lost), and a packet a
// killed run left under that name would be taken for one the archive holds.
// (Time names come again: two runs in one second, or the same day and time
// of another month.)
std::string ArchivePacketPath(int16_t zone, int16_t net, int16_t node, int16_t point = 0);

bool AddToArchive(std::string_view archive, std::string_view packet, uint8_t flavour,
                  const std::function<void()>& announce = {});

// The directory in an outbound directory where the archiving program works
// on an archive (moved there from the outbound for the time the program
// runs, and back when it has ended), so that its temporary files never lie
// in the outbound.
inline constexpr std::string_view kArchiverScratchName = "tkarc.tmp";

// At the start of a run: the archiver's scratch directory of every
// outbound directory, left by a run killed while the archiving program ran,
// is removed with one level-3 line. An archive in it whose outbound name is
// free goes back there first (said in the same line).
void RecoverArchiverScratch();

// The send with archiving: AgeArchives for today, then every work packet of
// the archive directory goes into a new archive for its destination (the
// next sequence character of today; zero-length archives of the same base
// are deleted on the way) and the archive is announced ("#" + archive in
// OMMM mode). Once the day's characters have come round again (after Z
// comes 0), a character whose archive is still there, waiting to be sent,
// is passed over; when all 36 are taken so, the work packet stays where it
// is, one level-3 line a run says so ("All 36 archive names of today for "
// + address + ...), and the send goes on with the other destinations. A zone outbound directory that is not
// there yet is made (ReadyOutboundDirectoryFor); a work packet whose outbound directory is not there and
// cannot be made is logged "OutBound Directory Missing or Bad Zone Number" (level 4) and waits for a later
// send. In OMMM mode a busy node keeps its work packet; without OMMM so does one whose archive path would not
// fit a file-attach subject. Files that are not named like work packets and work packets an outer send-all is
// moving are left alone. In a send that is a step of the run a break ends the run before the next work packet
// (ForEachWorkPacket) or archive of the aging (AgeArchives). Can end the run (archiver setup, disk space,
// file errors).
void ArchiveWorkPackets();

}  // namespace tovak
