// Moves of packets between work names and outbound names, and the move
// record that makes an append safe against a kill (see outbound/move.h).
#include "outbound/move.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "common/codec.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/packet.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

// After a failed write into a packet that already held mail: cut it back to
// where the writing began and put back the end word that stood there, so that
// no half message stays in front of later ones, and end the run with the
// failure's code.
[[noreturn]] void UndoAppend(platform::File& file, int64_t start, bool end_word, int rc, uint32_t at) {
  bool cut = platform::TruncateFileTo(file, start) == platform::kDosOk;
  // Setting the size two bytes further gives two zero bytes without a
  // write, which a full disk might refuse.
  if (cut && end_word) cut = platform::TruncateFileTo(file, start + 2) == platform::kDosOk;
  Log(2, "Write to " + file.host_path +
             (cut ? " failed - cut back to " : " failed and could not be cut back to ") +
             LongToText(static_cast<int32_t>(end_word ? start + 2 : start)) + " bytes");
  platform::CloseQuietly(file);
  EndRun(rc, at, file.host_path);
}

// True when the file is at least a header plus an end word long and its
// last two bytes are zero. Leaves the position undefined.
bool EndsInEndWord(platform::File& file, int64_t size) {
  if (size < kPacketHeaderBytes + 2) return false;
  std::array<uint8_t, 2> tail{};
  CheckDos(platform::ReadExactAt(file, tail.data(), tail.size(), size - 2), TK_AT);
  return tail[0] == 0 && tail[1] == 0;
}

int WriteEndWordRc(platform::File& file) {
  const std::array<uint8_t, 2> end_word{0, 0};
  return platform::WriteFile(file, end_word.data(), end_word.size());
}

// The size this run left an outbound packet at (after MovePacket), -1 when
// it has not made or appended to it.
int64_t KnownOutboundPacketSize(std::string_view path) {
  auto known = g_outbound.outbound_packet_sizes.find(std::string(path));
  return known == g_outbound.outbound_packet_sizes.end() ? -1 : known->second;
}

void NoteOutboundPacketSize(std::string_view path, int64_t size) {
  g_outbound.outbound_packet_sizes[std::string(path)] = size;
}

// Tells the send under way that the work packet at path has gone.
void NoteMovedAway(std::string_view path) {
  if (g_outbound.work_listing != nullptr) g_outbound.work_listing->moved.insert(UpperName(path));
}

// WriteMoveIntent, into the archive directory as the host directory
// `host_dir` names it (resolved here when empty). The record is this
// program's own and none is left between moves (the start of a run settles
// one a killed run left, in any letter case): it is made new by its name,
// and looked for only when one is there after all.
std::string MoveIntentRecord(std::string_view source, std::string_view target, int64_t at, bool end_word) {
  return "move\n" + std::string(source) + "\n" + std::string(target) + "\n" + std::to_string(at) + "\n" +
         (end_word ? "1" : "0") + "\n";
}

// The records (MoveIntentRecord, one or more) written as the move record,
// in one write, and made durable.
void WriteMoveIntentText(std::string host_dir, const std::string& text) {
  platform::File file;
  if ((host_dir.empty() && !platform::ResolveDirectory(g_node.settings.ArchivePath, host_dir)) ||
      platform::CreateNewFileIn(host_dir, kMoveIntentName, file) != platform::kDosOk) {
    CheckDos(platform::CreateFile(MoveIntentPath(), file, platform::Links::kRefuse), TK_AT);
  }
  int rc = platform::WriteFile(file, text.data(), text.size());
  const int closed = platform::CloseFile(file);
  if (rc == platform::kDosOk) rc = closed;
  if (rc != platform::kDosOk) {
    platform::DeleteQuietly(MoveIntentPath());  // a record cut short is never acted on
    EndRun(rc, TK_AT, MoveIntentPath());
  }
  // On the disk before the first byte is appended: after a power cut the
  // append is undone by it, never met without it.
  SyncWrites();
}

void WriteMoveIntentIn(std::string host_dir, std::string_view source, std::string_view target, int64_t at,
                       bool end_word) {
  WriteMoveIntentText(std::move(host_dir), MoveIntentRecord(source, target, at, end_word));
}

// The size of a work packet about to be moved. One this run left itself is
// trusted at the size it was left at (it ends on a message), without a look
// at the file; one left torn by a killed run is cut back to its last whole
// message before it goes out. -1 when it is not there.
int64_t SourceSizeForMove(std::string_view source) {
  const int64_t noted = g_outbound.work_packets.NotedSize(source);
  int64_t source_size = noted >= 0 ? noted : platform::FileSizeOf(source);
  if (noted < 0 && source_size > 0) {
    platform::File check;
    if (platform::OpenFile(source, platform::Access::kReadWrite, check, platform::Links::kRefuse) ==
        platform::kDosOk) {
      source_size = g_outbound.work_packets.CheckEnd(source, check, source_size);
      CheckDos(platform::CloseFile(check), TK_AT);
    }
  }
  g_outbound.work_packets.Forget(source);
  return source_size;
}

// The move by a rename, which never replaces a file: the work packet takes
// the target's name and gets its end word. False, with nothing changed, when
// the rename fails (the target exists, another file system).
bool MoveByRename(std::string_view source, std::string_view target) {
  if (platform::RenameFile(source, target) != platform::kDosOk) return false;
  platform::File moved;
  CheckDos(platform::OpenFile(target, platform::Access::kReadWrite, moved, platform::Links::kRefuse), TK_AT);
  int64_t moved_size = OpenedSize(moved);
  CheckDos(platform::SeekFile(moved, moved_size), TK_AT);
  int rc = WriteEndWordRc(moved);
  if (rc != platform::kDosOk) {
    // The disk is full: the packet goes back to its work name unchanged.
    // Best effort after the failure, which ends the run below.
    if (platform::SeekFile(moved, moved_size) == platform::kDosOk) (void)platform::TruncateFile(moved);
    platform::CloseQuietly(moved);
    if (platform::RenameFile(target, source) != platform::kDosOk) {
      Log(1, "Unable to rename " + std::string(target) + " back to " + std::string(source));
    }
    EndRun(rc, TK_AT, std::string(target));
  }
  CheckDos(platform::CloseFile(moved), TK_AT);
  NoteMovedAway(source);
  NoteOutboundPacketSize(target, moved_size + 2);
  return true;
}

// Where the messages of a packet appended to an existing target go: behind
// the target's last whole message, over its end word when there is one (a
// fragment there, a copy cut short, would hide everything behind it from the
// reader; it is dropped with a level-2 line).
struct AppendPoint {
  int64_t at = 0;
  bool had_end_word = false;
};

AppendPoint FindAppendPoint(platform::File& out, std::string_view target, int64_t target_size) {
  AppendPoint point;
  // A packet this run terminated itself and that still has that size is
  // taken as it was left: its messages end before its end word.
  if (KnownOutboundPacketSize(target) == target_size && EndsInEndWord(out, target_size)) {
    point.at = target_size - 2;
    point.had_end_word = true;
  } else {
    point.at = PackedMessagesEndOf(out, target_size);
    std::array<uint8_t, 2> word{1, 1};
    if (point.at + 2 <= target_size) {
      CheckDos(platform::SeekFile(out, point.at), TK_AT);
      CheckDos(platform::ReadExact(out, word.data(), word.size()), TK_AT);
    }
    point.had_end_word = word[0] == 0 && word[1] == 0;
  }
  if (point.at + (point.had_end_word ? 2 : 0) < target_size) {
    Log(2, "Packet " + std::string(target) + " did not end on a message - " +
               LongToText(static_cast<int32_t>(target_size - point.at)) +
               " bytes after its last message dropped");
  }
  return point;
}

// Where the record of a copy about to begin goes, as a host directory
// (empty: resolved when it is written). A work packet lies in the archive
// directory, where the record goes: its opening (in) resolved it.
std::string MoveIntentDirectory(std::string_view source, const platform::File& in) {
  std::string_view source_directory;
  std::string_view source_name;
  platform::SplitLast(source, source_directory, source_name);
  std::string_view host_directory;
  std::string_view host_name;
  if (source_directory == g_node.settings.ArchivePath)
    platform::SplitLast(in.host_path, host_directory, host_name);
  return std::string(host_directory);
}

// The copy of a move once its record is written: the messages (everything
// behind the source's header, a count known from its size) and an end
// word behind what out holds (its header when the target is new: at -1),
// whatever stood behind the end word cut off; both files
// closed. Gives the target's new size. A failed copy leaves the target as
// it was (a new one is removed) and the work packet in place, and ends the
// run.
int64_t CopyMessagesBehind(platform::File& in, platform::File& out, int64_t source_size, int64_t target_size,
                           int64_t at, bool end_word, std::string_view target) {
  int rc = CopyFileBytes(in, out, source_size - kPacketHeaderBytes);
  if (rc == platform::kDosOk) rc = WriteEndWordRc(out);
  int64_t target_end = 0;
  if (rc == platform::kDosOk) rc = platform::TellFile(out, target_end);
  if (rc == platform::kDosOk && target_end < target_size) rc = platform::TruncateFileTo(out, target_end);
  if (rc != platform::kDosOk) {
    if (at < 0) {
      // The partial target goes; the failure ends the run below.
      platform::CloseQuietly(out);
      platform::DeleteQuietly(target);
      EndRun(rc, TK_AT, std::string(target));
    }
    UndoAppend(out, at, end_word, rc, TK_AT);
  }
  CheckDos(platform::CloseFile(out), TK_AT);
  CheckDos(platform::CloseFile(in), TK_AT);
  return target_end;
}

// The moves made ready (their files open at their places): their record
// (one group of lines each) made durable, which serves the redo mark owed
// for the packets' records, the messages copied and made durable, the
// work packets deleted and the record dropped.
void CompleteMoves(std::vector<DeferredMove>& moves) {
  std::string records;
  for (const DeferredMove& m : moves) records += MoveIntentRecord(m.source, m.target, m.at, m.end_word);
  WriteMoveIntentText(moves.front().intent_dir, records);
  g_outbound.work_packets.PayOwedMark();
  std::vector<int64_t> ends;
  for (DeferredMove& m : moves)
    ends.push_back(CopyMessagesBehind(m.in, m.out, m.source_size, m.target_size, m.at, m.end_word, m.target));
  SyncWrites();
  for (size_t i = 0; i < moves.size(); ++i) {
    CheckDos(platform::DeleteFile(moves[i].source), TK_AT);
    NoteMovedAway(moves[i].source);
    NoteOutboundPacketSize(moves[i].target, ends[i]);
  }
  DropMoveIntent();
}

// The move by a copy, when the rename failed: the messages go behind the
// header of the target (out, when the caller opened it) or of a new target,
// under the move record, and the source is deleted.
MoveResult MoveByCopy(std::string_view source, std::string_view target, platform::File& out) {
  platform::File in;
  CheckDos(platform::OpenFile(source, platform::Access::kRead, in), TK_AT);
  const int64_t source_size = OpenedSize(in);
  bool fresh = !out.IsOpen() && platform::OpenFile(target, platform::Access::kReadWrite, out,
                                                   platform::Links::kRefuse) != platform::kDosOk;
  // The room on the target's file system: asked of the target itself when
  // it is there.
  const int64_t free_space =
      (fresh ? FreeDiskSpace(target) : FreeDiskSpaceOf(out)) - g_outbound.move_batch.bytes;
  if (!(free_space > source_size + kMovePacketMargin)) {
    platform::CloseQuietly(out);  // not written to
    platform::CloseQuietly(in);   // only read
    Log(3, "Insufficient disk space to create PKT file");
    return MoveResult::kNoRoom;
  }

  int64_t target_size = fresh ? 0 : OpenedSize(out);
  if (!fresh && target_size < kPacketHeaderBytes) {
    // A target without a whole header holds no mail: start it afresh.
    CheckDos(platform::CloseFile(out), TK_AT);
    fresh = true;
    target_size = 0;
  }
  std::vector<DeferredMove> moves(1);
  DeferredMove& move = moves.front();
  move.at = -1;  // a new target
  if (fresh) {
    CheckDos(platform::CreateFile(target, out, platform::Links::kRefuse), TK_AT);
    if (int rc = CopyFileBytes(in, out, kPacketHeaderBytes); rc != platform::kDosOk) {
      // The partial target goes.
      platform::CloseQuietly(out);
      platform::DeleteQuietly(target);
      EndRun(rc, TK_AT, std::string(target));
    }
  } else {
    const AppendPoint point = FindAppendPoint(out, target, target_size);
    CheckDos(platform::SeekFile(out, point.at), TK_AT);
    CheckDos(platform::SeekFile(in, kPacketHeaderBytes), TK_AT);
    move.at = point.at;
    move.end_word = point.had_end_word;
  }
  move.source = source;
  move.target = target;
  move.intent_dir = MoveIntentDirectory(source, in);
  move.in = std::move(in);
  move.out = std::move(out);
  move.source_size = source_size;
  move.target_size = target_size;
  if (!fresh && g_outbound.move_batch.open && g_outbound.move_batch.deferring) {
    g_outbound.move_batch.bytes += source_size;
    g_outbound.move_batch.moves.push_back(std::move(move));
    return MoveResult::kMoved;
  }
  CompleteMoves(moves);
  return MoveResult::kMoved;
}

// The move record's text as read back, "" when there is none to read (a
// record that cannot be read is logged at level 2: nothing is undone, an
// append it describes stays).
std::string ReadMoveIntent(const std::string& path) {
  std::string text;
  platform::File file;
  int error = platform::OpenFile(path, platform::Access::kRead, file);
  if (error == platform::kDosOk) {
    int64_t size = 0;
    error = platform::FileSize(file, size);
    std::vector<char> buffer(static_cast<size_t>(std::clamp<int64_t>(size, 0, 1 << 20)));
    size_t got = 0;
    if (error == platform::kDosOk && !buffer.empty())
      error = platform::ReadFile(file, buffer.data(), buffer.size(), got);
    text.assign(buffer.data(), error == platform::kDosOk ? got : 0);
    platform::CloseQuietly(file);  // only read
  }
  if (error != platform::kDosOk)
    Log(2, "Unable to read move record " + path + " - DOS error " + std::to_string(error));
  return text;
}

// Undoes the copy of source to target that a killed run began: a new
// target (at -1) is deleted, an existing one cut back to at (plus its end
// word), each with a level-2 line.
void UndoInterruptedMove(const std::string& source, const std::string& target, int64_t at, bool end_word) {
  if (at < 0) {
    const int error = platform::DeleteFile(target);
    if (error == platform::kDosOk) {
      Log(2,
          "Copy of " + source + " to the new packet " + target + " did not finish - " + target + " removed");
    } else {
      Log(2, "Copy of " + source + " to the new packet " + target + " did not finish - " + target +
                 " could not be removed - DOS error " + std::to_string(error));
    }
    return;
  }
  platform::File out;
  if (platform::OpenFile(target, platform::Access::kReadWrite, out, platform::Links::kRefuse) !=
      platform::kDosOk)
    return;
  const int64_t size = SizeOf(out);
  const int64_t was = at + (end_word ? 2 : 0);
  if (size != was) {
    int error = platform::TruncateFileTo(out, at);
    if (error == platform::kDosOk && end_word) error = platform::TruncateFileTo(out, at + 2);
    if (error == platform::kDosOk) {
      Log(2, "Append of " + source + " to " + target + " did not finish - " + target + " cut back to " +
                 LongToText(static_cast<int32_t>(was)) + " bytes");
    } else {
      Log(2, "Append of " + source + " to " + target + " did not finish - " + target +
                 " could not be cut back to " + LongToText(static_cast<int32_t>(was)) +
                 " bytes - DOS error " + std::to_string(error));
    }
  }
  platform::CloseQuietly(out);  // the cut is made by the truncate calls
}

// The header of a packet to be put back; false, with a level-2 line, when it
// cannot be read (the packet is left where it is).
bool ReadReturnedHeader(std::string_view packet, std::array<uint8_t, kPacketHeaderBytes>& header) {
  platform::File in;
  if (int error = platform::OpenFile(packet, platform::Access::kRead, in); error != platform::kDosOk) {
    Log(2, "Unable to open " + std::string(packet) + " to put it back - DOS error " +
               IntToText(static_cast<int16_t>(error)) + " - left where it is");
    return false;
  }
  size_t got = 0;
  if (platform::ReadFile(in, header.data(), header.size(), got) != platform::kDosOk || got < header.size()) {
    Log(2, "No packet header in " + std::string(packet) + " - left where it is");
    return false;
  }
  platform::CloseQuietly(in);  // only read
  return true;
}

// A work packet of the returned packet's work name was started meanwhile:
// the returned messages are appended behind its messages, under the move
// record, and the packet is deleted. False when the work packet holds no
// whole header: it is deleted and the returned packet takes its place.
bool AppendReturnedPacket(std::string_view packet, const std::string& work) {
  platform::File out;
  CheckDos(platform::OpenFile(work, platform::Access::kReadWrite, out, platform::Links::kRefuse), TK_AT);
  int64_t work_size = SizeOf(out);
  if (work_size < kPacketHeaderBytes) {
    // An empty or broken work packet holds no message.
    CheckDos(platform::CloseFile(out), TK_AT);
    CheckDos(platform::DeleteFile(work), TK_AT);
    return false;
  }
  platform::File in;
  CheckDos(platform::OpenFile(packet, platform::Access::kRead, in), TK_AT);
  int64_t packet_size = SizeOf(in);
  int64_t body = packet_size - kPacketHeaderBytes - (EndsInEndWord(in, packet_size) ? 2 : 0);
  CheckDos(platform::SeekFile(in, kPacketHeaderBytes), TK_AT);
  CheckDos(platform::SeekFile(out, work_size), TK_AT);
  // What the work packet was: a run stopped before the packet is gone
  // leaves its messages in both, and the next start cuts the work packet
  // back (FinishInterruptedMove), so that they leave once.
  WriteMoveIntent(packet, work, work_size, false);
  if (body > 0) {
    int rc = CopyFileBytes(in, out, body);
    if (rc != platform::kDosOk) UndoAppend(out, work_size, false, rc, TK_AT);
  }
  CheckDos(platform::CloseFile(in), TK_AT);
  CheckDos(platform::CloseFile(out), TK_AT);
  SyncWrites();
  CheckDos(platform::DeleteFile(packet), TK_AT);
  DropMoveIntent();
  // The work packet grew behind the size noted for it when it was closed: a
  // move must look at the file again.
  g_outbound.work_packets.ForgetAll();
  return true;
}

// The returned packet takes the work name (renamed, or copied when the
// rename fails) and loses its end word.
void RenameReturnedPacket(std::string_view packet, const std::string& work) {
  if (platform::RenameFile(packet, work) != platform::kDosOk) {
    platform::File in;
    platform::File out;
    CheckDos(platform::OpenFile(packet, platform::Access::kRead, in), TK_AT);
    CheckDos(platform::CreateFile(work, out, platform::Links::kRefuse), TK_AT);
    CopyFileData(in, out);
    CheckDos(platform::CloseFile(out), TK_AT);
    CheckDos(platform::CloseFile(in), TK_AT);
    SyncWrites();
    CheckDos(platform::DeleteFile(packet), TK_AT);
  }
  platform::File cut;
  CheckDos(platform::OpenFile(work, platform::Access::kReadWrite, cut, platform::Links::kRefuse), TK_AT);
  int64_t size = SizeOf(cut);
  if (EndsInEndWord(cut, size)) {
    CheckDos(platform::SeekFile(cut, size - 2), TK_AT);
    CheckDos(platform::TruncateFile(cut), TK_AT);
  }
  CheckDos(platform::CloseFile(cut), TK_AT);
}

// MovePacket's steps once the work packet is closed, its mark owed.
MoveResult MoveClosedPacket(std::string_view source, std::string_view target, platform::File* opened_target);

}  // namespace

MoveResult MovePacket(std::string_view source, std::string_view target, platform::File* opened_target) {
  // The redo log's mark for the packet's records is paid before anything
  // moves or deletes it: after the move record's sync when there is one.
  g_outbound.work_packets.CloseForMoveMarkOwed(source);
  const MoveResult result = MoveClosedPacket(source, target, opened_target);
  // A batch pays it after its move record (FinishMoveBatch).
  if (!g_outbound.move_batch.open) g_outbound.work_packets.PayOwedMark();
  return result;
}

void OpenMoveBatch() { g_outbound.move_batch.open = true; }

bool MoveBatchOpen() { return g_outbound.move_batch.open; }

void FinishMoveBatch() {
  MoveBatchState& batch = g_outbound.move_batch;
  std::vector<DeferredMove> moves;
  moves.swap(batch.moves);
  batch.bytes = 0;
  if (!moves.empty()) CompleteMoves(moves);
  batch.open = false;
  g_outbound.work_packets.PayOwedMark();
  std::vector<std::function<void()>> after;
  after.swap(batch.after);
  for (const std::function<void()>& release : after) release();
}

void AfterMoveBatch(const std::function<void()>& release) {
  if (g_outbound.move_batch.open) {
    g_outbound.move_batch.after.push_back(release);
  } else {
    release();
  }
}

DeferAppendsToBatch::DeferAppendsToBatch() : outer(g_outbound.move_batch.deferring) {
  g_outbound.move_batch.deferring = true;
}

DeferAppendsToBatch::~DeferAppendsToBatch() { g_outbound.move_batch.deferring = outer; }

namespace {

MoveResult MoveClosedPacket(std::string_view source, std::string_view target, platform::File* opened_target) {
  platform::File out;
  if (opened_target != nullptr) out = std::move(*opened_target);
  Log(5, "Copying " + std::string(source));
  Log(5, " to     " + std::string(target));

  // A symbolic link at either name is never read, renamed or written
  // through: the work packet waits where it is.
  bool source_exists = false;
  if (platform::IsLink(source, source_exists)) {
    LogLinkLeftAlone(source);
    return MoveResult::kLink;
  }
  // A target opened without following a link is there and is none.
  bool target_exists = out.IsOpen();
  if (!target_exists && platform::IsLink(target, target_exists)) {
    LogLinkLeftAlone(target);
    return MoveResult::kLink;
  }

  const int64_t source_size = SourceSizeForMove(source);
  if (source_size >= 0 && source_size <= kPacketHeaderBytes) {
    Log(5, "Removing empty work packet " + std::string(source));
    g_outbound.work_packets.PayOwedMark();
    CheckDos(platform::DeleteFile(source), TK_AT);
    NoteMovedAway(source);
    return MoveResult::kEmpty;
  }
  // A target that is there already (the look for a link found it) takes the
  // messages by the append of the copy.
  if (!target_exists) {
    g_outbound.work_packets.PayOwedMark();
    if (MoveByRename(source, target)) return MoveResult::kMoved;
  }
  return MoveByCopy(source, target, out);
}

}  // namespace

std::string MoveIntentPath() { return g_node.settings.ArchivePath + std::string(kMoveIntentName); }

// A record that stays would be acted on again at the next start, when a
// packet of the same name may be there again.
void DropMoveIntent() {
  const std::string path = MoveIntentPath();
  const int error = platform::DeleteFile(path);
  if (error != platform::kDosOk && error != platform::kDosFileNotFound)
    Log(2, "Unable to delete move record " + path + " - DOS error " + std::to_string(error));
}

void FinishInterruptedMove() {
  const std::string path = MoveIntentPath();
  if (platform::FileSizeOf(path) < 0) return;
  const std::string text = ReadMoveIntent(path);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // Written whole before the append began: a record cut short means the
  // append never started. A batch's record holds one group of five lines
  // per append; each append whose work packet is still there is undone,
  // the last first.
  bool whole = !lines.empty() && lines.size() % 5 == 0;
  for (size_t at = 0; whole && at < lines.size(); at += 5) {
    whole = lines[at] == "move" && (lines[at + 3] == "-1" || IsNumber(lines[at + 3])) &&
            (lines[at + 4] == "0" || lines[at + 4] == "1");
  }
  for (size_t at = whole ? lines.size() : 0; at >= 5; at -= 5) {
    const std::string& source = lines[at - 4];
    const std::string& target = lines[at - 3];
    if (platform::FileSizeOf(source) >= 0 && platform::FileSizeOf(target) >= 0)
      UndoInterruptedMove(source, target, std::stoll(lines[at - 2]), lines[at - 1] == "1");
  }
  DropMoveIntent();
}

void WriteMoveIntent(std::string_view source, std::string_view target, int64_t at, bool end_word) {
  WriteMoveIntentIn("", source, target, at, end_word);
}

bool ReadPacketFileHeader(std::string_view path, std::array<uint8_t, kPacketHeaderBytes>& header,
                          platform::Links links) {
  platform::File in;
  if (platform::OpenFile(path, platform::Access::kRead, in, links) != platform::kDosOk) return false;
  size_t got = 0;
  const int rc = platform::ReadFile(in, header.data(), header.size(), got);
  platform::CloseQuietly(in);  // only read
  return rc == platform::kDosOk && got == header.size();
}

void ReturnToWorkPacket(std::string_view packet, uint8_t flavour) {
  std::array<uint8_t, kPacketHeaderBytes> header{};
  if (!ReadReturnedHeader(packet, header)) return;
  std::string work =
      WorkPacketPath(GetI16LE(&header[pkthdr::kDestZone]), GetI16LE(&header[pkthdr::kDestNet]),
                     GetI16LE(&header[pkthdr::kDestNode]), flavour, OutboundPointOfHeader(header.data()));
  Log(5, "Copying  " + std::string(packet));
  Log(5, " back to " + work);
  // The work name is taken again: a send under way must look at it.
  if (g_outbound.work_listing != nullptr) g_outbound.work_listing->moved.erase(UpperName(work));
  g_outbound.work_packets.CloseForMove(work);
  // A symbolic link at the work name is never written through: the packet
  // stays where it is.
  if (platform::IsLink(work)) {
    LogLinkLeftAlone(work);
    return;
  }
  if (platform::FileSizeOf(work) >= 0 && AppendReturnedPacket(packet, work)) return;
  RenameReturnedPacket(packet, work);
}

}  // namespace tovak
