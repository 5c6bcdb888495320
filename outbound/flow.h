// Announcing outbound files to the mailer. In OMMM mode outbound packets
// carry their destination in their name and every other file (mail
// archives, attached files) is a line of the destination's flow file
// (.flo/.clo/.hlo); a line beginning with "#" names a mail archive that the
// mailer cuts to length 0 once sent. Otherwise every file is announced by a
// file-attach netmail message from "ARCmail" in the netmail directory. Here
// also the send of work packets without archiving and the two archive-mode
// operations that add mail to, or announce again, an archive still waiting
// to be sent. Lines written for the mailer carry the resolved host path of
// the file. A node's busy flag (outbound/busy.h) is held while its flow file
// or outbound packet is touched. Owns no globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"

namespace tovak {

// Room for a path in the subject of a file-attach message (its zero
// included).
constexpr size_t kMessageSubjectSize = 72;

// True when the host form of path fits a file-attach subject (71
// characters); otherwise logs "Path too long for a file-attach message: " +
// path at level 2 and gives false.
bool FitsFileAttach(std::string_view path);

// Announces a file for zone:net/node (for a point with point not 0: its
// flow file is in its point directory, OutboundDirectoryFor) with a flavour
// (1 crash, 9 hold, any
// other normal). Logs at level 5 "Holding " + path + " for " (flavour 9),
// "Crashing " + path + " to " (1) or "Sending " + path + " to ", then
// zone:net/node. OMMM mode: appends the path (resolved to its host form; a
// leading "#" is kept) as one CR LF line to the destination's flow file,
// creating it when missing, while holding the node's busy flag. Otherwise:
// stores a file-attach message (from "ARCmail" to "Tovak-" + VersionText,
// subject the path, attributes private, file attached, kill when sent,
// local, plus crash or hold by flavour) into NetMailDir. Gives false, with
// nothing written, when the node is busy or (OMMM) its outbound directory
// is not there and cannot be made (ReadyOutboundDirectoryFor; then
// "OutBound Directory Missing or Bad Zone Number", level 4) or its flow
// file's name is a symbolic link (never written through; logged
// at level 2):
// the caller keeps the file for a later announcement; the same without
// OMMM when the path does not fit a subject (FitsFileAttach). Can end the run
// (disk space, file errors).
bool Announce(std::string_view path, int16_t zone, int16_t net, int16_t node, uint8_t flavour,
              int16_t point = 0);

// OMMM mode: a packet of its own (outbound/workpackets.h) that could not be
// announced when it was made waits in an outbound directory under its time
// name (Z + day + time + ".PKT") with no flow file listing it (a
// file-attach message of this system that lists it, left from a run
// without OMMM, becomes a flow-file line: ListedEitherWay). Every such
// packet this system made (its own product code, from an own address) that
// holds mail is announced with a leading "#" for the destination in its
// header, while the node's busy flag is held, with the default packet
// flavour (PktFlavour: the flavour it was made with is not kept). One that
// cannot be announced now waits on, logged again "Packet " + path + " waits
// unannounced" (level 2); a symbolic link at such a name is left alone
// (logged at level 2). Can end the run (disk space, file errors).
void AnnounceWaitingPackets();

// The send without archiving: CleanOutbound, then every work packet of the
// archive directory is moved out. OMMM mode: to the destination's outbound
// packet (.out/.cut/.hut, appended to when present), holding the node's
// busy flag; a busy node keeps its work packet. Otherwise: to a unique
// time-named .PKT in the zone's outbound directory, announced when the move
// succeeded; a work packet whose target path would not fit a file-attach
// subject stays. A zone outbound directory that is not there yet is made
// (ReadyOutboundDirectoryFor); a work packet whose outbound directory is not
// there and cannot be made is logged "OutBound Directory Missing or Bad Zone
// Number" (level 4) and stays for a later send. Work packets claimed by a send-all further out are left
// alone; a file that only looks like one by ?_*.* (not C/H/Z, "_", six
// base-32 digits, ".", three) is left alone with a log line at level 3.
// Can end the run (disk space, file errors).
void SendWorkPackets();

// Adds the destination's work packet of that flavour, if there is one, to an
// archive that still waits to be sent: the packet is moved to a unique
// time-named .PKT in the archive directory and archived with AddToArchive;
// on success logs at level 5 "File already crashed to " (flavour 1), "File
// already held for " (9) or "File already going to ", then zone:net/node.
// In OMMM mode the node's busy flag is held meanwhile; a busy node keeps its
// work packet. An archive that would not take the packet (ArchiveTakes with
// its size and end word) leaves the work packet where it is, unmoved. Can
// end the run (archiver setup, disk space, file errors).
void AddToListedArchive(std::string_view archive, int16_t zone, int16_t net, int16_t node, uint8_t flavour,
                        int16_t point = 0);

// OMMM mode, for an archive that no flow file lists any more but that still
// has content: the archive of `destination` (read from its name and
// directory: ArchiveDestinationIn) is announced again as "#" + archive_path
// with the flavour and pending mail is added to it (AddToListedArchive).
// Does nothing while the node (or point) is busy.
void Relist(const NetAddress& destination, std::string_view archive_path, uint8_t flavour);

}  // namespace tovak
