// Writing packets: the header of a new packet and the packed messages
// appended to a destination's work packet, with the own address presented
// to that destination. Owns no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "formats/message.h"
#include "outbound/state.h"
#include "platform/file.h"

namespace tovak {

// Writes a fresh 58-byte header for the destination at the file's position:
// origin from ChooseOwnAddress, the clock (month 0-based), PacketType 2,
// ProductCode 0x35, Revision 1, the password from the password file. Write
// errors end the run.
void WritePacketHeader(platform::File& file, int16_t zone, int16_t net, int16_t node, int16_t point);

// Work packets stay open between appends, at most kKeptWorkPackets at a
// time (the one used longest ago is closed to make room): an append to a
// kept-open packet is one write at its end, its size kept in memory and
// checked against the disk-space guard's rule (SpaceRuleHoldsForOpenFile)
// without asking the file system. Whatever moves, archives, checks,
// forwards into or returns a work packet closes it first (CloseWorkPacket,
// CloseWorkPackets); so do the send-alls and the exit handler.
constexpr size_t kKeptWorkPackets = 8;

// While appends are gathered (a toss whose messages are committed to the
// signature store's redo log), the packed copies for a kept-open packet are
// kept in memory and written in one piece once kGatheredWriteSize bytes
// are gathered, and before the packet is closed (CloseKept); every copy is
// noted (TakeWorkPacketCopies) for the message's redo record. Each record
// then says where its copies end, so that after a kill the next opening of
// the store undoes the messages whose copies did not all reach the disk.
// Whatever may move a work packet or start it afresh settles them first
// (SettleWorkPackets through CloseWorkPacket, CloseWorkPackets): all that
// is gathered is written and the redo log marked, so that no record is ever
// measured against a packet that was sent meanwhile.
constexpr size_t kGatheredWriteSize = 64 * 1024;

// Turns gathering on or off (off writes nothing: the next close, settle or
// ungathered append to a packet writes what it holds).
void GatherWorkPacketAppends(bool on);
// Writes everything gathered, one write per packet. A failed write cuts that
// packet back to its size on disk, gives up what is gathered for the others
// (GatheredWriteFailed) and ends the run.
void FlushWorkPackets();
// FlushWorkPackets, then the settle hook (g_outbound.mark_settled: the redo
// log's mark); the next record is written settled (TakeSettleNext).
void SettleWorkPackets();
// The next record must be settled: something of the message went out that
// no recovery undoes (a packet of its own, an announced file).
void SettleNextRecord();
// Whether the next record must be settled; clears the request.
bool TakeSettleNext();
// The copies appended while gathering since the last call, into `into`
// (emptied first; its room is used for the copies that follow).
void TakeWorkPacketCopies(std::vector<WorkPacketCopy>& into);
// A gathered write failed this run: what was gathered is lost, and the redo
// log must be left for the next opening to undo (no checkpoint, no recovery
// file).
bool GatheredWriteFailed();
// Recovery after a kill: cuts the work packet at path back to size bytes
// when it is longer (a packet cut to nothing is removed). A symbolic link
// is never written through. File errors end the run.
void CutBackWorkPacket(std::string_view path, int64_t size);

// A tossed echomail's copies go out with its stored file or not at all:
// from HoldWorkPacketAppends until ReleaseHeldAppends every append
// (AppendPackedBytesTo) is held in memory, touching no work packet, its
// bytes counted for the disk-space guard as bytes still to be written
// (g_node.unwritten_bytes); the release appends them in their order. A run
// that ends before the release (the message could not be stored) sends none
// of them: DropHeldAppends forgets them. The copies of one message that
// differ only in their address words are held as one byte string.
void HoldWorkPacketAppends();
void ReleaseHeldAppends();
// Whether appends are held: a message's copies wait for its store.
bool HoldingAppends();
// Whether a release was cut short: the run is ending (the exit handler
// asks) after the message was stored and before all its copies were
// appended.
bool ReleaseCutShort();
// What DropHeldAppends did with a message's copies: those it keeps from
// going out (still held, or appended by a release cut short and taken back
// out of their work packets), and those it leaves appended.
struct DroppedCopies {
  size_t not_sent = 0;
  size_t left = 0;
};
// Forgets the held appends, stops holding and ends a release cut short. The
// copies such a release appended are taken back out of their work packets
// (each cut back to where its copy began, the last first; a packet the
// release made is removed) when their places are known (appends gathered:
// TakeWorkPacketCopies has not taken them) and nothing was settled since
// the release began (no work packet was sent or started afresh, no packet
// of its own announced); otherwise they are left. File errors end the run.
DroppedCopies DropHeldAppends();

// Closes every kept-open work packet after settling them all
// (SettleWorkPackets), noting the size each was left at. Ends the run only
// when a gathered write fails.
void CloseWorkPackets();
// Settles every kept-open work packet, then closes the one at path (any
// directory part; the name decides, case ignored), when it is kept open.
void CloseWorkPacket(std::string_view path);
// The size of the kept-open work packet at path (with what is gathered for
// it), -1 when it is not kept open.
int64_t KeptWorkPacketSize(std::string_view path);

// Appends message as a packed message to the work packet of its destination
// in ArchivePath (flavour kFlavourCrash or kFlavourHold, any other value
// means PktFlavour), writing a packet header first when the work packet is
// new or empty (header and message in one write). A work packet opened with
// mail in it is first checked to end on a message boundary
// (CheckWorkPacketEnd); a failed write is cut back (CutBackAfterFailedWrite).
// A symbolic link at the work packet's name is never written through
// (logged at level 2): the message then leaves in a packet of its own under
// a new time name in the outbound directory, announced like a sent work
// packet (when that cannot be done now, in OMMM mode by a later run:
// AnnounceWaitingPackets of outbound/flow.h). Attribute bits received, sent, in transit, orphan,
// kill-sent, local and hold are cleared; addresses go in their written form.
// Can end the run (disk space, file errors).
void AppendPackedMessage(const Message& message, uint8_t flavour);

// Appends the packed message (without packet header or end word) to out.
void AppendPackedBytes(const Message& message, std::string& out);

// The 58 bytes WritePacketHeader writes.
std::string NewPacketHeaderBytes(int16_t zone, int16_t net, int16_t node, int16_t point);

// The offset where the whole packed messages of a packet's bytes end,
// reading from offset 58: the first offset at which no whole type-2 message
// begins (an end word, a message cut short, bytes of any other kind, or the
// end). 0 when the bytes hold less than a header.
int64_t PackedMessagesEnd(const std::vector<uint8_t>& bytes);
// The same for the first `size` bytes of an open file, read in pieces of
// 64 KiB (a packet of any size is walked in bounded memory). Leaves the
// position undefined. Read errors end the run.
int64_t PackedMessagesEndOf(platform::File& file, int64_t size);

// Makes sure the open work packet at path (size bytes) ends on a message
// boundary before more is appended: a trailing fragment (a message cut
// short by a killed or failed run, an end word) is cut off and logged at
// level 2 with the number of bytes. A packet shorter than a header is cut to
// nothing. Packets this run wrote itself and that still have the size it
// left them at are trusted without reading. Gives the size after the check.
// File errors end the run.
int64_t CheckWorkPacketEnd(std::string_view path, platform::File& file, int64_t size);

// Opens the work packet of the destination and flavour for reading and
// writing, creating an empty file when it does not exist. Gives false, with
// nothing opened, when the name is a symbolic link (never written through;
// logged at level 2). The size noted for it is forgotten: the caller appends
// behind it. Ends the run as a run-time error when it can be neither opened
// nor created.
bool OpenWorkPacket(platform::File& file, int16_t zone, int16_t net, int16_t node, uint8_t flavour);

// Remembers the size this run left a work packet at (after an append).
void NoteWorkPacketSize(std::string_view path, int64_t size);
// The size noted for the work packet at path (as NoteWorkPacketSize was
// given it), -1 when none is.
int64_t NotedWorkPacketSize(std::string_view path);
// Forgets the sizes noted this run (a new run, a recovery's cut back).
void ForgetWorkPacketSizes();
// Forgets the size noted for the work packet at path (its name decides,
// case ignored): it is moved away, and the sizes of the others still hold.
void ForgetWorkPacketSize(std::string_view path);

// After a failed write that began at `start`: cuts the file back to start
// (deleting it when it was new, start 0 and delete_when_new), logs the cut
// at level 2 with the file's name and ends the run with rc.
[[noreturn]] void CutBackAfterFailedWrite(std::string_view path, platform::File& file, int64_t start, int rc,
                                          uint32_t at, bool delete_when_new = true);

// Offsets of the address words in packed bytes.
constexpr size_t kPackedOrigNode = 2;
constexpr size_t kPackedDestNode = 4;
constexpr size_t kPackedOrigNet = 6;
constexpr size_t kPackedDestNet = 8;

// Appends packed bytes made by AppendPackedBytes, for a message whose
// destination in its written form (AddressesForWriting) is dest, to the
// work packet of dest, as AppendPackedMessage does.
void AppendPackedBytesTo(const NetAddress& dest, uint8_t flavour, std::string_view bytes);

// The own address presented to destination: the first own address of its
// zone, then the first of its zone and net (keeping the first one's
// PointNet), and one of its very node wins with its point; the primary own
// address when no own address is in that zone.
NetAddress ChooseOwnAddress(const NetAddress& destination);

}  // namespace tovak
