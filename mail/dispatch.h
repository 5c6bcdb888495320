// Dispatch of a message once its control lines have been read: netmail goes to the netmail routing
// (mail/routing.h); echomail is held against the area table and the echo security rules, tested against the
// duplicate-signature store, sent on to every downlink of its area that has not seen it (a copy per downlink
// in that downlink's work packet, or in the netmail directory for marked downlinks and flagged mail) and
// stored in its area. Echomail addressed to another node is passed on unchanged when forwarding is allowed.
// Also walks a whole message directory (the netmail directory, the bad-message directory when it is
// re-processed). Sets g_mail.echo_tossed and mail_tossed, the ReceivedMail marks of the areas (through the
// message store) and the HighMsgNo of the directories written to. Owns no globals.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/address.h"
#include "formats/message.h"
#include "mail/routing.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/settings.h"

namespace tovak {

// Dispatches m, read from a packet or a message file (source); link: the
// link whose packet brought it (mapped), nullptr for a message file or a
// packet whose sender is unknown. Returns
// handled: true when the message file it came from may be erased
// (meaningless for packets). Unknown areas, echo
// security violations and forwarding-security violations go to the
// bad-message directory (" Unknown Area - " + tag, " Message failed echo
// security import check", " Message violates echo message forwarding
// security", level 4); netmail is routed by RouteNetMail, whose result is
// the handled flag. Echomail from a packet loses its local bit first, so
// that wherever it is parked it is never taken for mail written here. Can
// end the run (disk space, store and file errors).
bool DispatchMessage(Message& m, MessageSource source, const NetAddress* link);

// Tosses m in its area (link: the link whose packet brought it, or nullptr): splits off its origin, SEEN-BY
// and PATH lines, and tests its signature. A new message sets g_mail.echo_tossed, goes through
// ForwardAndStore and only then has its signature recorded; a duplicate renews its signature's day and is
// stored in DupDir
// (" -- Duplicate", level 6) or dropped. export_mode: a locally written
// message handed over by the echomail export (its SEEN-BY and PATH are not
// read from the text, and it is not stored again). mark_sent (export mode
// only) marks the message's own file sent: it is called once the copies are
// packed and before the signature is recorded, or for a duplicate before it
// is parked, so that a run killed before it leaves the message unsent in
// its file and the next run sends it again instead of losing it.
void TossEcho(Message& m, AreaRecord& area, const NetAddress* link, bool export_mode,
              const std::function<void()>& mark_sent = nullptr);

// Sends a copy of m to every downlink of its area that its
// SEEN-BY does not name (all downlinks enter SEEN-BY), except the link
// whose packet brought it (link, and the sender address the
// message gives unless the packet came from a point of that node), and,
// unless export_mode, stores it: in the area's directory with EchoImport, in the
// netmail directory without (local bit cleared: it is mail from elsewhere),
// nowhere for a passthrough area. The packed
// copies are held until then (WorkPacketWriter::Hold) and appended to the
// work packets once the message is stored.
void ForwardAndStore(Message& m, AreaRecord& area, const NetAddress* link, bool export_mode);

// After a run ended while an echomail was tossed (the exit handler calls it
// before the work packets are closed), takes back the message, which the
// next run tosses again: when it could not be stored, the copies held for
// its downlinks are dropped and those it made in the netmail directory for
// marked downlinks removed; when it was stored and its copies were being
// appended, its message file is removed too (its number given back, so that
// no high-water mark is written past it), and the copies already appended
// stay (the downlinks may get this one message twice). Message files are
// known while g_node.note_message_files is set (a packet's toss with a redo
// log). One level-3 line says which. Nothing when no message was in
// flight. File errors end the run.
void TakeBackUnsentMessage();

// Builds and writes the copy of m for one downlink: destination the
// downlink, origin the own address presented to it, SEEN-BY with the own
// addresses of that zone and net, PATH extended by that origin, kill-sent
// set and sent cleared. It goes into the downlink's work packet (its
// flavour) when packets are made for this kind of mail, the destination is
// not an own address, the message carries no crash, hold, file-attached or
// bit-15 flag and the downlink is not marked; otherwise into the netmail
// directory. export_mode: the origin line gets the sending address.
void SendCopy(const Message& m, const NetAddress& downlink, bool export_mode);

// SendCopy for one of several downlinks of the same message in turn:
// rendered (empty before the first) holds the last packed copy, which is
// used again, its address words written over, when only the destination's
// node differs.
void SendCopy(const Message& m, const NetAddress& downlink, bool export_mode, PackedCopy& rendered);

// Stores a tossed echo message in area's directory,
// keeping the high-water mark in step when everything before was exported.
// Changes message (attributes, AreaTag, SeenBy/Path when NOSEENBY/NOPATH)
// and area (Dir.HighMsgNo, ReceivedMail, MarkPending). The mark of an area
// found empty is written at its first toss; a mark that follows the tossed
// mail is written once, by WritePendingHighWaterMarks (tossed mail is
// stored sent and never exported, so a mark that lags behind it after a
// hard stop only makes the echomail scan pass over it).
void StoreTossedEcho(Message& message, AreaRecord& area);
// Writes the high-water mark of the area when MarkPending (its HighMsgNo).
void WritePendingHighWaterMark(AreaRecord& area);
// The same for every area of g_node.areas: run after the tossing phases,
// before the echomail scan, and by the exit handler.
void WritePendingHighWaterMarks();
// Stores netmail for this system in NetMailDir; "sysop" is readdressed to
// SysopName.
void StoreNetmailHere(Message& message);

}  // namespace tovak
