// Netmail routing: what happens to every netmail message the system meets.
// Mail for this system is stored in the netmail directory; mail in transit
// is forwarded with a "Via" line (or parked in the bad-message directory by
// the forwarding security); mail written here is packed for its destination
// with its attached files and file requests announced to the mailer. Also
// the two operations that turn a message's subject into announcements: the
// attached files (flow-file lines or file-attach messages) and the request
// file (.req). Owns no globals; sets g_mail.mail_tossed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "formats/message.h"

namespace tovak {

// Where a message being dispatched was read from: a packet, the netmail
// directory, or the bad-message directory being re-processed.
enum class MessageSource { kPacket, kNetmailDirectory, kBadDirectory };

// True when m was written on this system (by a reader, tovak-post or this
// program itself): read from a message directory with its local bit set.
// Mail from a packet never is, whatever its attribute word says, and mail
// from another system parked in a directory carries no local bit
// (MarkFromOutside), so it never becomes mail written here however often it
// is re-dispatched. Only mail written here attaches files by path, has its
// file requests written and is exported as local by the netmail export.
bool WrittenHere(const Message& m, MessageSource source);

// Marks m, which came from another system, before anything of it is stored:
// the local bit is cleared, and a message on its way to another system (its
// destination is no own address) is marked in transit. Packed copies are
// unchanged (neither bit travels in a packet); a reader shows the stored
// message as mail from elsewhere.
void MarkFromOutside(Message& m);

// Routes m, a netmail message read from a packet or a message file
// (source). Gives remove-source: true when the
// message file it came from may be erased (for a packet: the message has
// been taken care of). The message may be changed (attributes, trailer
// lines, subject, addressee); a message from a directory that is not
// removed is written back by its caller as it now stands. In order:
// - from a packet: marked as from outside first (MarkFromOutside), so that
//   wherever it is stored below it is never taken for mail written here;
// - for this system: from a packet stored in the netmail directory (marked
//   received here with NI), from a directory left in place unless NI and it
//   is the bad-message directory; sets g_mail.mail_tossed;
// - already sent: left alone;
// - in transit without NF: " Violates net mail forwarding security" (level
//   6), parked in the bad-message directory (or dropped);
// - files or requests to be announced in OMMM mode to a destination whose
//   outbound directory is not there and cannot be made
//   (ReadyOutboundDirectoryFor), or whose node the mailer holds busy: the
//   message waits, unchanged (from a packet: kept in the netmail directory),
//   with a level-2 line (busy: level 4); a message that is only packed needs
//   no outbound directory (its work packet lies in the archive directory);
// - in transit with ROUTE lines, its Via lines naming the own addresses
//   twice: a routing loop, set aside in the bad-message directory (the
//   netmail directory when there is none; one lying there already stays)
//   with a level-2 line;
// - in transit: attached files announced on hold (bare names in the
//   net-file directory only) with a "File(s) are on hold at" line, in-transit
//   and kill-when-sent set, crash, hold and bit 15 cleared, a "Via" line when
//   it came from a packet;
// - from here (its origin an own address, and from a packet or written
//   here: mail from outside parked in a directory is in transit whatever
//   its origin says), OMMM mode: attached files announced (by path only when
//   written here, else as mail in transit names them) and, when written
//   here, file requests (bit 11 or 15) written;
// - with NP and bit 15 clear: packed (PackNetMail, routed unless files or
//   requests go with it; crash bit: crash, else hold bit: hold,
//   else the default packet flavour), " Packeted" (level 6), marked sent;
//   removed when it came from a packet or is kill-when-sent;
// - otherwise from a packet stored in the netmail directory, from a directory
//   left where it is.
// Can end the run (disk space, file errors).
bool RouteNetMail(Message& m, MessageSource source);

// Appends m to the work packets with the flavour: for the system the route
// table names (NetmailVia of node/route.h, with the level-4 line "Routing
// net mail for <dest> via <via>") when routable, otherwise, and when no
// route applies, for its destination. Can end the run as the work-packet
// writer's appends do.
void PackNetMail(const Message& m, uint8_t flavour, bool routable);

// The flavour a message written here travels with: crash when its crash bit
// is set, else hold when its hold bit is set, else the default packet
// flavour (PktFlavour).
uint8_t FlavourOfMessage(uint16_t attribute);

// One name of a subject as AnnounceAttachedFiles treats it: the path
// announced (empty when the name is not announced) and the name that the
// rewritten subject carries (its last path component).
struct AttachedFile {
  std::string announced;
  std::string subject_name;
};

// The names of an attach subject: the text up to its first zero byte (all
// 72 bytes without one), blanks trimmed, split at blanks, empty names
// skipped. written_here: a name with a directory part ("/", "\" or a drive
// "X:") is announced as it stands, a bare name in the net-file directory.
// Otherwise (mail from another system) only bare names are announced
// (no "/", "\", ":" or ".."), joined to the net-file directory; any other
// name is not announced.
std::vector<AttachedFile> AttachedFiles(const std::array<uint8_t, 72>& subject, bool written_here);

// Announces the files named by subject for dest with the flavour (1 crash,
// 9 hold, else normal), as AttachedFiles chooses them and, for mail from
// another system, only files MayForwardFromInbound lets through
// (mail/inboundfiles.h: a file that arrived for it, never one of this
// system's own), each then noted as announced; names not announced are
// logged at level 2 ("Attached file not announced (" + why + "): " + name). Rewrites subject in place: the
// last component of every name followed by one blank, then a zero byte (cut to fit the field); the bytes
// behind stay. Gives false when an announcement failed (missing outbound directory, node busy, a path too
// long for a file-attach message). Can end the run (disk space, file errors).
bool AnnounceAttachedFiles(const NetAddress& dest, std::array<uint8_t, 72>& subject, uint8_t flavour,
                           bool written_here);

// Appends the names of subject (up to its first zero, blanks trimmed, split
// at blanks, empty names skipped) as CR LF lines to the request file
// "hhhhhhhh.req" of dest in the zone's outbound directory, created when
// missing, while holding the node's busy flag. An empty list writes nothing
// and creates no file. A zone outbound directory not there yet is made
// (ReadyOutboundDirectoryFor). Gives false, writing nothing, when the node is
// busy or the directory is not there and cannot be made. File errors end the
// run.
bool WriteFileRequest(const NetAddress& dest, const std::array<uint8_t, 72>& subject);

}  // namespace tovak
