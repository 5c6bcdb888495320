// The work-packet writer: the one object through which packed messages
// reach the work packets in the archive directory (ArchivePath +
// WorkPacketName, one per destination and flavour, without an end word).
// It lives in the outbound run state (g_outbound.work_packets) and is reset
// with it.
//
// Its life in a run:
//   open     SetSettleMark: the hook that marks the redo log settled (the
//            signature store installs it; none without a store).
//   append   Append, AppendMessage: one packed message for a destination.
//            A packet is opened and kept open on its first append.
//   hold     Hold ... Release (or DropHeld): a tossed echomail's copies wait
//            in memory until its message is stored.
//   gather   Gather(true): appends collect in memory for one larger write.
//   flush    Flush: everything gathered is written.
//   settle   Settle, SettleNextRecord: what is appended is final for the
//            redo log; TakeSettleNext and TakeCopies give the toss's record
//            what it must say.
//   send     CloseForMove before a packet is moved, archived, forwarded into
//            (OpenForForward) or returned; NotedSize, CheckEnd, Forget for
//            the moves.
//   close    CloseAll: the send-alls and the exit handler.
//
// Invariants:
//  - At most kKeptWorkPackets packets are kept open; each kept packet's
//    handle stands at its end on disk (disk), and size = disk + the bytes
//    gathered for it. Nothing but this object writes into a kept packet.
//  - Bytes gathered or held are counted in g_node.unwritten_bytes, so the
//    disk-space guard sees them as used; writing or dropping them takes
//    them out again.
//  - Whatever may move a packet or start it afresh settles first: no redo
//    record is ever measured against a packet that was sent meanwhile.
//    Every settle counts in settles, so a release cut short knows whether
//    its copies may still be taken back.
//  - While holding, no append touches a file; while releasing, released
//    counts the held copies appended so far.
//  - A size noted for a packet (NotedSize) is the size this run left it at
//    and it ends on a whole message there; a packet that grew behind the
//    writer's back is forgotten (Forget, ForgetAll) and read again.
//  - After a gathered write failed (GatheredWriteFailed), nothing marks the
//    redo log settled again in this run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "platform/file.h"

namespace tovak {

struct Message;  // formats/message.h

// Work packets stay open between appends, at most kKeptWorkPackets at a
// time (the one used longest ago is closed to make room): an append to a
// kept-open packet is one write at its end, its size kept in memory and
// checked against the disk-space guard's rule (SpaceRuleHoldsForOpenFile)
// without asking the file system.
constexpr size_t kKeptWorkPackets = 8;

// While appends are gathered (a toss whose messages are committed to the
// signature store's redo log), the packed copies for a kept-open packet are
// kept in memory and written in one piece once kGatheredWriteSize bytes
// are gathered, and before the packet is closed; every copy is noted
// (TakeCopies) for the message's redo record. Each record then says where
// its copies end, so that after a kill the next opening of the store undoes
// the messages whose copies did not all reach the disk.
constexpr size_t kGatheredWriteSize = 64 * 1024;

// One packed copy appended while appends are gathered: the work packet's
// path and its size before and after the copy.
struct WorkPacketCopy {
  std::string path;
  int64_t before = 0;
  int64_t after = 0;
};

// What DropHeld did with a message's copies: those it keeps from going out
// (still held, or appended by a release cut short and taken back out of
// their work packets), and those it leaves appended.
struct DroppedCopies {
  size_t not_sent = 0;
  size_t left = 0;
};

class WorkPacketWriter {
 public:
  // Open: the hook Settle calls to mark the redo log (nullptr: none).
  void SetSettleMark(void (*mark_settled)()) { mark_settled_ = mark_settled; }

  // Appends packed bytes made by AppendPackedBytes (outbound/pktwrite.h),
  // for a message whose destination in its written form
  // (AddressesForWriting) is dest, to the work packet of dest in ArchivePath
  // (flavour kFlavourCrash or kFlavourHold, any other value means
  // PktFlavour), writing a packet header first when the work packet is new
  // or empty (header and message in one write). A work packet opened with
  // mail in it is first checked to end on a message boundary (CheckEnd); a
  // failed write is cut back (CutBackAfterFailedWrite). A symbolic link at
  // the work packet's name is never written through (logged at level 2):
  // the message then leaves in a packet of its own under a new time name in
  // the outbound directory, announced like a sent work packet (when that
  // cannot be done now, in OMMM mode by a later run: AnnounceWaitingPackets
  // of outbound/flow.h). Can end the run (disk space, file errors).
  void Append(const NetAddress& dest, uint8_t flavour, std::string_view bytes);
  // The message packed (AppendPackedBytes) and appended as Append does.
  // Attribute bits received, sent, in transit, orphan, kill-sent, local and
  // hold are cleared; addresses go in their written form.
  void AppendMessage(const Message& message, uint8_t flavour);
  // The same into the work packet of the node via instead of the
  // destination's (a routed message: its header and control lines keep its
  // destination).
  void AppendMessage(const Message& message, uint8_t flavour, const NetAddress& via);

  // A tossed echomail's copies go out with its stored file or not at all:
  // from Hold until Release every append is held in memory, touching no
  // work packet, its bytes counted for the disk-space guard as bytes still
  // to be written (g_node.unwritten_bytes); the release appends them in
  // their order. A run that ends before the release (the message could not
  // be stored) sends none of them: DropHeld forgets them. The copies of one
  // message that differ only in their address words are held as one byte
  // string.
  void Hold();
  void Release();
  // Whether appends are held: a message's copies wait for its store.
  bool Holding() const { return hold_; }
  // Whether a release was cut short: the run is ending (the exit handler
  // asks) after the message was stored and before all its copies were
  // appended.
  bool ReleaseCutShort() const { return releasing_; }
  // Forgets the held appends, stops holding and ends a release cut short.
  // The copies such a release appended are taken back out of their work
  // packets (each cut back to where its copy began, the last first; a
  // packet the release made is removed) when their places are known
  // (appends gathered: TakeCopies has not taken them) and nothing was
  // settled since the release began (no work packet was sent or started
  // afresh, no packet of its own announced); otherwise they are left. File
  // errors end the run.
  DroppedCopies DropHeld();
  // The byte strings held for the copies of the message held now.
  size_t HeldByteStrings() const { return held_bytes_used_; }

  // Turns gathering on or off (off writes nothing: the next close, settle
  // or ungathered append to a packet writes what it holds).
  void Gather(bool on) { gather_ = on; }
  // Writes everything gathered, one write per packet. A failed write cuts
  // that packet back to its size on disk, gives up what is gathered for the
  // others (GatheredWriteFailed) and ends the run.
  void Flush();
  // Flush, then everything the run wrote made durable (SyncWrites): before
  // a step that relies on the packed copies (a message marked sent or
  // deleted, a record nobody checks).
  void FlushDurably();
  // Flush, then the settle mark (SetSettleMark: the redo log's mark); the
  // next record is written settled (TakeSettleNext).
  void Settle();
  // The same between two messages (nothing of a message is appended in
  // part): the next record is written as usual.
  void SettleBetweenMessages();
  // The next record must be settled: something of the message went out
  // that no recovery undoes (a packet of its own, an announced file).
  void SettleNextRecord();
  // Whether the next record must be settled; clears the request.
  bool TakeSettleNext();
  // The copies appended while gathering since the last call, into `into`
  // (emptied first; its room is used for the copies that follow).
  void TakeCopies(std::vector<WorkPacketCopy>& into);
  // A gathered write failed this run: what was gathered is lost, and the
  // redo log must be left for the next opening to undo (no checkpoint, no
  // recovery file).
  bool GatheredWriteFailed() const { return gathered_write_failed_; }

  // Settles every kept-open work packet, then closes the one at path (any
  // directory part; the name decides, case ignored), when it is kept open:
  // it is about to be moved, archived, forwarded into or returned.
  void CloseForMove(std::string_view path);
  // The same before the packet at path alone is sent, with the redo log's
  // mark owed: the caller first writes what must be durable with the
  // copies (a move record), then pays the mark (PayOwedMark) before the
  // packet is moved, deleted or started afresh, so that one sync serves
  // both. A settle pays it too. The next record is written settled only
  // when the message in hand has a copy in that packet.
  void CloseForMoveMarkOwed(std::string_view path);
  void PayOwedMark();
  // Opens the work packet of the destination (a point's when point is not
  // 0) and flavour for reading and
  // writing (CloseForMove first), creating an empty file when it does not
  // exist. Gives false, with nothing opened, when the name is a symbolic
  // link (never written through; logged at level 2). The size noted for it
  // is forgotten: the caller appends behind it. Ends the run as a run-time
  // error when it can be neither opened nor created.
  bool OpenForForward(platform::File& file, int16_t zone, int16_t net, int16_t node, uint8_t flavour,
                      int16_t point = 0);
  // The size of the kept-open work packet at path (with what is gathered
  // for it), -1 when it is not kept open.
  int64_t KeptSize(std::string_view path) const;

  // Remembers the size this run left a work packet at (after an append).
  void Note(std::string_view path, int64_t size);
  // The size noted for the work packet at path (as Note was given it), -1
  // when none is.
  int64_t NotedSize(std::string_view path) const;
  // Forgets the sizes noted this run (a recovery's cut back, a packet that
  // grew behind them).
  void ForgetAll() { sizes_.clear(); }
  // Forgets the size noted for the work packet at path (its name decides,
  // case ignored): it is moved away, and the sizes of the others still
  // hold.
  void Forget(std::string_view path);
  // Makes sure the open work packet at path (size bytes) ends on a message
  // boundary before more is appended: a trailing fragment (a message cut
  // short by a killed or failed run, an end word) is cut off and logged at
  // level 2 with the number of bytes. A packet shorter than a header is cut
  // to nothing. Packets this run wrote itself and that still have the size
  // it left them at are trusted without reading. Gives the size after the
  // check. File errors end the run.
  int64_t CheckEnd(std::string_view path, platform::File& file, int64_t size);
  // Recovery after a kill: cuts the work packet at path back to size bytes
  // when it is longer (a packet cut to nothing is removed). A symbolic link
  // is never written through. File errors end the run.
  void CutBack(std::string_view path, int64_t size);

  // Closes every kept-open work packet after settling them all (Settle),
  // noting the size each was left at. Ends the run only when a gathered
  // write fails.
  void CloseAll();

 private:
  // A work packet kept open between appends: its name (upper case), path,
  // handle at its end, size (with the bytes gathered), when it was last
  // used, the appended bytes gathered for one later write and the size on
  // disk (before them).
  struct Kept {
    std::string name;
    std::string path;
    platform::File file;
    int64_t size = 0;
    uint64_t used = 0;
    std::string gathered;
    int64_t disk = 0;
  };
  // A packed copy held until its message is stored: its destination and
  // flavour as the append was given them, which of the held byte strings it
  // is, and its own address words (the copies of one message often differ
  // in nothing else).
  struct HeldCopy {
    NetAddress dest;
    uint8_t flavour = 0;
    size_t bytes = 0;
    std::array<uint8_t, 8> words{};
  };

  Kept* FindKept(std::string_view name);
  Kept& Keep(std::string name, std::string path, platform::File file, int64_t size);
  platform::File Unkeep(Kept& kept);
  void CloseKept(Kept& kept);
  // Settle with the mark owed, before the packet at `moving` alone is sent
  // (CloseForMoveMarkOwed).
  void SettleMarkOwed(std::string_view moving);
  // Sends the full packets the held copies go to together (Release).
  void SendFullPacketsTogether();
  // Closes the kept-open packet at path (its name decides), if any.
  void CloseKeptAt(std::string_view path);
  void WriteGathered(Kept& kept);
  void GatherCopy(Kept& kept, std::string_view bytes);
  void HoldCopy(const NetAddress& d, uint8_t flavour, std::string_view bytes);
  void EndHolding();
  void TakeBack(const WorkPacketCopy& copy);
  void SendInPacketOfItsOwn(std::string_view bytes, const NetAddress& d, uint8_t flavour);

  // Work packet path -> the size this run left it at.
  std::map<std::string, int64_t> sizes_;
  std::vector<Kept> kept_;
  uint64_t clock_ = 0;
  // Gathering: on or off, the copies made since the last TakeCopies, and
  // the path texts of copies taken before, kept with their room.
  bool gather_ = false;
  std::vector<WorkPacketCopy> copies_;
  std::vector<std::string> spare_copy_paths_;
  // Settling: the next record must be settled, the mark, the count of
  // settles, and whether a gathered write failed (the copies given up).
  bool settle_next_ = false;
  bool mark_owed_ = false;
  void (*mark_settled_)() = nullptr;
  uint64_t settles_ = 0;
  bool gathered_write_failed_ = false;
  // Holding: the copies in order and the byte strings they are (the first
  // held_bytes_used_ of held_bytes_; their room is kept for the next
  // message); releasing, with how many are appended and the count of
  // settles when the release began.
  bool hold_ = false;
  bool releasing_ = false;
  size_t released_ = 0;
  uint64_t release_settles_ = 0;
  std::vector<HeldCopy> held_;
  std::vector<std::string> held_bytes_;
  size_t held_bytes_used_ = 0;
};

}  // namespace tovak
