// The work-packet writer (see outbound/workpackets.h).
#include "outbound/workpackets.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/flow.h"
#include "outbound/names.h"
#include "outbound/pktwrite.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

// Where the address words of packed bytes lie (origin node to destination
// net, kPackedOrigNode to kPackedDestNet).
constexpr size_t kWordsAt = kPackedOrigNode;
constexpr size_t kWordsSize = kPackedDestNet + 2 - kPackedOrigNode;
static_assert(kWordsSize == 8);

}  // namespace

// ---- Kept-open packets ------------------------------------------------------

WorkPacketWriter::Kept* WorkPacketWriter::FindKept(std::string_view name) {
  for (Kept& kept : kept_) {
    if (kept.name == name) return &kept;
  }
  return nullptr;
}

// Writes the bytes gathered for a kept packet in one write. A failed write
// cuts the packet back to its size on disk and ends the run; the bytes
// gathered for every other packet are given up with it (the messages they
// belong to are unsettled in the redo log, whose next opening undoes them).
void WorkPacketWriter::WriteGathered(Kept& kept) {
  if (kept.gathered.empty()) return;
  const int rc = platform::WriteFile(kept.file, kept.gathered.data(), kept.gathered.size());
  if (rc == platform::kDosOk) {
    kept.disk += static_cast<int64_t>(kept.gathered.size());
    g_node.unwritten_bytes -= static_cast<int64_t>(kept.gathered.size());
    kept.gathered.clear();
    return;
  }
  gathered_write_failed_ = true;
  g_node.unwritten_bytes = 0;
  copies_.clear();
  platform::File file = std::move(kept.file);
  const std::string path = kept.path;
  const int64_t start = kept.disk;
  for (Kept& other : kept_) {
    if (&other == &kept) continue;
    Note(other.path, other.disk);
    platform::CloseQuietly(other.file);  // only appended to; what is gathered is given up
  }
  kept_.clear();
  Note(path, start);
  CutBackAfterFailedWrite(path, file, start, rc, TK_AT);
}

// Takes a kept packet out of the set and gives its file, still open; the
// size it is at is noted, so that reopening it later trusts it without
// reading.
platform::File WorkPacketWriter::Unkeep(Kept& kept) {
  Note(kept.path, kept.size);
  platform::File file = std::move(kept.file);
  kept_.erase(kept_.begin() + (&kept - kept_.data()));
  return file;
}

// Closes a kept-open packet and forgets it, its gathered bytes written
// first.
void WorkPacketWriter::CloseKept(Kept& kept) {
  WriteGathered(kept);
  platform::File file = Unkeep(kept);
  // Only appended to: every byte is with the kernel already, and a close
  // that fails can lose nothing.
  platform::CloseQuietly(file);
}

// Keeps an opened work packet (positioned at its end), closing the one
// used longest ago when the set is full.
WorkPacketWriter::Kept& WorkPacketWriter::Keep(std::string name, std::string path, platform::File file,
                                               int64_t size) {
  if (kept_.size() >= kKeptWorkPackets) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->used < oldest->used) oldest = it;
    }
    CloseKept(*oldest);
  }
  kept_.push_back(Kept{std::move(name), std::move(path), std::move(file), size, 0, {}, size});
  return kept_.back();
}

int64_t WorkPacketWriter::KeptSize(std::string_view path) const {
  const std::string name = UpperName(path);
  for (const Kept& kept : kept_) {
    if (kept.name == name) return kept.size;
  }
  return -1;
}

// ---- Appending --------------------------------------------------------------

// Sends one packed message in a packet of its own: used when the work
// packet's name is a symbolic link, which is never written through. The
// packet (header, message, end word) is made new under a time name in the
// zone's outbound directory and announced as a sent work packet is (in OMMM
// mode with a leading "#", so the mailer cuts it once it is sent). A node
// that is busy keeps the packet there unannounced, with a level-2 line; in
// OMMM mode a later run announces it (AnnounceWaitingPackets).
void WorkPacketWriter::SendInPacketOfItsOwn(std::string_view bytes, const NetAddress& d, uint8_t flavour) {
  // Sent at once and not undone by a redo log's recovery: the message's
  // record is written settled.
  SettleNextRecord();
  std::string directory;
  const int16_t point = OutboundPoint(d);
  if (!ReadyOutboundDirectoryFor(d.Zone, d.Net, d.Node, point, directory))
    EndRun(platform::kDosPathNotFound, TK_AT, directory);
  const std::string target = directory + UniqueTimeStampName(directory);
  std::string out = NewPacketHeaderBytes(d.Zone, d.Net, d.Node, d.Point);
  out.append(bytes);
  out.push_back('\0');
  out.push_back('\0');
  platform::File file;
  CheckDos(platform::CreateNewFile(target, file), TK_AT);
  const int rc = platform::WriteFile(file, out.data(), out.size());
  if (rc != platform::kDosOk) CutBackAfterFailedWrite(target, file, 0, rc, TK_AT);
  CheckDos(platform::CloseFile(file), TK_AT);
  Log(2, "Message for " + IntToText(d.Zone) + ":" + IntToText(d.Net) + "/" + IntToText(d.Node) +
             (d.Point != 0 ? "." + IntToText(d.Point) : std::string()) +
             " sent in a packet of its own: " + target);
  if (!Announce(g_node.settings.Ommm ? "#" + target : target, d.Zone, d.Net, d.Node, flavour, point)) {
    Log(2, "Packet " + target + " waits unannounced");
  }
}

// Gathers bytes for a larger write; the copy's place is noted for the
// message's redo record, which lets a recovery tell whether it reached the
// disk.
void WorkPacketWriter::GatherCopy(Kept& kept, std::string_view bytes) {
  const int64_t before = kept.size;
  // Room for a whole gathering at once, not grown step by step.
  if (kept.gathered.capacity() < kGatheredWriteSize) kept.gathered.reserve(kGatheredWriteSize + bytes.size());
  kept.gathered.append(bytes);
  g_node.unwritten_bytes += static_cast<int64_t>(bytes.size());
  kept.size += static_cast<int64_t>(bytes.size());
  // The path goes into the room of one taken before when there is one.
  WorkPacketCopy& copy = copies_.emplace_back();
  if (!spare_copy_paths_.empty()) {
    copy.path = std::move(spare_copy_paths_.back());
    spare_copy_paths_.pop_back();
  }
  copy.path.assign(kept.path);
  copy.before = before;
  copy.after = kept.size;
  if (kept.gathered.size() >= kGatheredWriteSize) WriteGathered(kept);
}

void WorkPacketWriter::Append(const NetAddress& d, uint8_t flavour, std::string_view bytes) {
  if (hold_) {
    HoldCopy(d, flavour, bytes);
    return;
  }
  if (flavour != kFlavourCrash && flavour != kFlavourHold) flavour = g_node.settings.PktFlavour;
  std::string name = WorkPacketName(d.Zone, d.Net, d.Node, flavour, OutboundPoint(d));
  Kept* kept = FindKept(name);
  platform::File held;
  int64_t held_size = -1;
  if (kept != nullptr && !SpaceRuleHoldsForOpenFile(kept->file, kept->size)) {
    // Past the size limit or short of room: the guard decides below, on
    // the file as it is on disk, handed over open. It is no longer kept,
    // as if it had been closed (everything settled first; the mark is paid
    // by the send, after its move record is durable).
    SettleMarkOwed(kept->path);
    held_size = kept->size;
    held = Unkeep(*kept);
    kept = nullptr;
  }
  if (kept == nullptr) {
    std::string path = g_node.settings.ArchivePath + name;
    platform::File file;
    int64_t size = 0;
    if (held_size >= 0) {
      file = std::move(held);
      size = DiskSpaceGuardOpen(path, file, held_size);
    } else {
      size = OpenForWriting(path, file);
    }
    if (size < 0) {
      SendInPacketOfItsOwn(bytes, d, flavour);
      return;
    }
    // The guard gives the file open at its start: an empty one is at its end.
    if (size > 0) {
      size = CheckEnd(path, file, size);
      CheckDos(platform::SeekFile(file, size), TK_AT);
    }
    kept = &Keep(std::move(name), std::move(path), std::move(file), size);
  }
  kept->used = ++clock_;
  // A new packet gets its header with its first message.
  std::string with_header;
  if (kept->size == 0) {
    with_header = NewPacketHeaderBytes(d.Zone, d.Net, d.Node, d.Point);
    with_header.append(bytes);
    bytes = with_header;
  }
  if (gather_) {
    GatherCopy(*kept, bytes);
    return;
  }
  WriteGathered(*kept);
  // One write: a killed run leaves the message whole or not at all (short
  // of a torn write, which the next opening cuts back). The handle stays at
  // the packet's end.
  const int rc = platform::WriteFile(kept->file, bytes.data(), bytes.size());
  if (rc != platform::kDosOk) {
    // The packet is cut back to the size kept for it and no longer kept.
    const std::string path = kept->path;
    const int64_t start = kept->size;
    platform::File file = Unkeep(*kept);
    CutBackAfterFailedWrite(path, file, start, rc, TK_AT);
  }
  kept->size += static_cast<int64_t>(bytes.size());
  kept->disk = kept->size;
}

void WorkPacketWriter::AppendMessage(const Message& message, uint8_t flavour) {
  // The addresses are needed here converted for the wire; AppendPackedBytes
  // converts them itself (the conversion must happen once), so it gets the
  // message as it stands.
  NetAddress orig = message.Orig;
  NetAddress dest = message.Dest;
  AddressesForWriting(orig, dest);
  AppendMessage(message, flavour, dest);
}

void WorkPacketWriter::AppendMessage(const Message& message, uint8_t flavour, const NetAddress& via) {
  std::string out;
  out.reserve(message.TextLength + 1024);
  AppendPackedBytes(message, out);
  Append(via, flavour, out);
}

// ---- Holding ----------------------------------------------------------------

// Holds one append. Bytes equal to the last string held but for their
// address words are not held again: the copy keeps its own words.
void WorkPacketWriter::HoldCopy(const NetAddress& d, uint8_t flavour, std::string_view bytes) {
  HeldCopy& copy = held_.emplace_back();
  copy.dest = d;
  copy.flavour = flavour;
  g_node.unwritten_bytes += static_cast<int64_t>(bytes.size());
  const bool has_words = bytes.size() >= kWordsAt + kWordsSize;
  if (has_words) std::memcpy(copy.words.data(), bytes.data() + kWordsAt, kWordsSize);
  if (has_words && held_bytes_used_ > 0) {
    const std::string& last = held_bytes_[held_bytes_used_ - 1];
    constexpr size_t kAfter = kWordsAt + kWordsSize;
    if (last.size() == bytes.size() && std::memcmp(last.data(), bytes.data(), kWordsAt) == 0 &&
        std::memcmp(last.data() + kAfter, bytes.data() + kAfter, bytes.size() - kAfter) == 0) {
      copy.bytes = held_bytes_used_ - 1;
      return;
    }
  }
  if (held_bytes_.size() == held_bytes_used_) held_bytes_.emplace_back();
  held_bytes_[held_bytes_used_].assign(bytes);
  copy.bytes = held_bytes_used_++;
}

// Stops holding: the held copies are no longer bytes to be written here.
void WorkPacketWriter::EndHolding() {
  hold_ = false;
  for (const HeldCopy& copy : held_)
    g_node.unwritten_bytes -= static_cast<int64_t>(held_bytes_[copy.bytes].size());
}

void WorkPacketWriter::Hold() {
  hold_ = true;
  held_.clear();
  held_bytes_used_ = 0;
}

void WorkPacketWriter::Release() {
  if (!hold_) return;
  SendFullPacketsTogether();
  EndHolding();
  // Left set when an append ends the run.
  releasing_ = true;
  released_ = 0;
  release_settles_ = settles_;
  for (const HeldCopy& copy : held_) {
    std::string& bytes = held_bytes_[copy.bytes];
    if (bytes.size() >= kWordsAt + kWordsSize)
      std::memcpy(bytes.data() + kWordsAt, copy.words.data(), kWordsSize);
    Append(copy.dest, copy.flavour, bytes);
    ++released_;
  }
  releasing_ = false;
  held_.clear();
  held_bytes_used_ = 0;
}

// The kept packets past MaxPkt that copies held now go to: each would be
// sent on its own at its copy's append (the disk-space guard), one after
// the other with nothing between them; two or more are sent together
// first, in the same order, so that their appends share their syncs.
void WorkPacketWriter::SendFullPacketsTogether() {
  if (g_send_packets_hook == nullptr || held_.size() < 2 ||
      !(g_node.settings.MailPkt || g_node.settings.EchoPkt || g_node.settings.PktFwd))
    return;
  const int64_t limit = static_cast<int64_t>(g_node.settings.MaxPkt) * 1024;
  // Mostly none is full: nothing to look up.
  if (std::none_of(kept_.begin(), kept_.end(), [limit](const Kept& kept) { return kept.size > limit; }))
    return;
  std::vector<std::string> full;
  for (const HeldCopy& copy : held_) {
    uint8_t flavour = copy.flavour;
    if (flavour != kFlavourCrash && flavour != kFlavourHold) flavour = g_node.settings.PktFlavour;
    const Kept* kept = FindKept(
        WorkPacketName(copy.dest.Zone, copy.dest.Net, copy.dest.Node, flavour, OutboundPoint(copy.dest)));
    if (kept != nullptr && kept->size > limit &&
        std::find(full.begin(), full.end(), kept->path) == full.end())
      full.push_back(kept->path);
  }
  if (full.size() >= 2) g_send_packets_hook(full);
}

// Takes one appended copy back out of its work packet, which then ends
// where the copy began; a packet made for the copy goes.
void WorkPacketWriter::TakeBack(const WorkPacketCopy& copy) {
  Kept* kept = nullptr;
  for (Kept& k : kept_) {
    if (k.path == copy.path) kept = &k;
  }
  if (kept == nullptr) {
    // Closed since to make room for another: still where it was.
    CutBack(copy.path, copy.before);
    return;
  }
  g_node.unwritten_bytes -= static_cast<int64_t>(kept->gathered.size());
  if (kept->disk <= copy.before) {
    kept->gathered.resize(static_cast<size_t>(copy.before - kept->disk));
    g_node.unwritten_bytes += static_cast<int64_t>(kept->gathered.size());
  } else {
    kept->gathered.clear();
    CheckDos(platform::TruncateFileTo(kept->file, copy.before), TK_AT);
    CheckDos(platform::SeekFile(kept->file, copy.before), TK_AT);
    kept->disk = copy.before;
  }
  kept->size = copy.before;
  if (copy.before == 0) {
    const std::string path = kept->path;
    platform::File file = Unkeep(*kept);
    platform::CloseQuietly(file);  // nothing in it
    Forget(path);
    CheckDos(platform::DeleteFile(path), TK_AT);
  }
}

DroppedCopies WorkPacketWriter::DropHeld() {
  DroppedCopies dropped;
  if (hold_) {
    EndHolding();
    dropped.not_sent = held_.size();
  } else if (releasing_) {
    dropped.not_sent = held_.size() - released_;
    if (settles_ == release_settles_ && copies_.size() == released_) {
      for (auto copy = copies_.rbegin(); copy != copies_.rend(); ++copy) TakeBack(*copy);
      copies_.clear();
      dropped.not_sent += released_;
    } else {
      dropped.left = released_;
    }
  }
  hold_ = false;
  releasing_ = false;
  held_.clear();
  held_bytes_used_ = 0;
  return dropped;
}

// ---- Gathering and settling -------------------------------------------------

void WorkPacketWriter::FlushDurably() {
  Flush();
  SyncWrites();
}

void WorkPacketWriter::Flush() {
  for (Kept& kept : kept_) WriteGathered(kept);
}

void WorkPacketWriter::Settle() {
  SettleBetweenMessages();
  // A message half appended now has copies on disk that no recovery
  // undoes: its record is written settled.
  settle_next_ = true;
}

void WorkPacketWriter::SettleBetweenMessages() {
  ++settles_;
  Flush();
  mark_owed_ = true;
  PayOwedMark();
}

void WorkPacketWriter::SettleMarkOwed(std::string_view moving) {
  ++settles_;
  Flush();
  // Only the packet at `moving` goes: the message in hand is settled when
  // one of its copies went into it (its record could not be measured
  // against the packet that takes the name next).
  const std::string name = UpperName(moving);
  for (const WorkPacketCopy& copy : copies_) {
    if (UpperName(copy.path) == name) settle_next_ = true;
  }
  mark_owed_ = true;
}

void WorkPacketWriter::PayOwedMark() {
  if (!std::exchange(mark_owed_, false)) return;
  // After a failed write what was gathered is lost: no mark may say
  // otherwise.
  if (mark_settled_ != nullptr && !gathered_write_failed_) mark_settled_();
}

void WorkPacketWriter::SettleNextRecord() {
  ++settles_;
  settle_next_ = true;
}

bool WorkPacketWriter::TakeSettleNext() { return std::exchange(settle_next_, false); }

void WorkPacketWriter::TakeCopies(std::vector<WorkPacketCopy>& into) {
  for (WorkPacketCopy& copy : into) spare_copy_paths_.push_back(std::move(copy.path));
  into.clear();
  into.swap(copies_);
}

// ---- Sending: the sizes noted and the packets handed over -------------------

void WorkPacketWriter::Note(std::string_view path, int64_t size) { sizes_[std::string(path)] = size; }

int64_t WorkPacketWriter::NotedSize(std::string_view path) const {
  auto known = sizes_.find(std::string(path));
  return known == sizes_.end() ? -1 : known->second;
}

void WorkPacketWriter::Forget(std::string_view path) {
  const std::string name = UpperName(path);
  std::erase_if(sizes_, [&](const auto& noted) { return UpperName(noted.first) == name; });
}

int64_t WorkPacketWriter::CheckEnd(std::string_view path, platform::File& file, int64_t size) {
  auto known = sizes_.find(std::string(path));
  if (known != sizes_.end() && known->second == size) return size;
  const int64_t end = PackedMessagesEndOf(file, size);
  if (end < size) {
    Log(2, "Work packet " + std::string(path) + " did not end on a message - cut back by " +
               LongToText(static_cast<int32_t>(size - end)) + " bytes");
    CheckDos(platform::TruncateFileTo(file, end), TK_AT);
  }
  Note(path, end);
  return end;
}

void WorkPacketWriter::CutBack(std::string_view path, int64_t size) {
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kReadWrite, file, platform::Links::kRefuse) !=
      platform::kDosOk)
    return;
  int64_t on_disk = 0;
  CheckDos(platform::FileSize(file, on_disk), TK_AT);
  if (on_disk <= size) {
    platform::CloseQuietly(file);  // only looked at
    return;
  }
  CheckDos(platform::TruncateFileTo(file, size), TK_AT);
  CheckDos(platform::CloseFile(file), TK_AT);
  if (size == 0) CheckDos(platform::DeleteFile(path), TK_AT);
  ForgetAll();
}

void WorkPacketWriter::CloseForMove(std::string_view path) {
  // Whatever comes next may move the packet away or start it afresh: the
  // records so far must not be measured against it.
  Settle();
  CloseKeptAt(path);
}

void WorkPacketWriter::CloseForMoveMarkOwed(std::string_view path) {
  SettleMarkOwed(path);
  CloseKeptAt(path);
}

void WorkPacketWriter::CloseKeptAt(std::string_view path) {
  if (kept_.empty()) return;
  const std::string name = UpperName(path);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->name == name) {
      CloseKept(*it);
      return;
    }
  }
}

bool WorkPacketWriter::OpenForForward(platform::File& file, int16_t zone, int16_t net, int16_t node,
                                      uint8_t flavour, int16_t point) {
  std::string name = WorkPacketPath(zone, net, node, flavour, point);
  CloseForMove(name);
  if (platform::OpenFile(name, platform::Access::kReadWrite, file, platform::Links::kRefuse) ==
      platform::kDosOk) {
    int64_t size = SizeOf(file);
    if (size > 0) CheckEnd(name, file, size);
    // The caller appends behind the size noted now: a move must look at
    // the file again.
    Forget(name);
    return true;
  }
  if (platform::IsLink(name)) {
    LogLinkLeftAlone(name);
    return false;
  }
  CheckDos(platform::CreateFile(name, file, platform::Links::kRefuse), TK_AT);
  return true;
}

// ---- Closing ----------------------------------------------------------------

void WorkPacketWriter::CloseAll() {
  Settle();
  while (!kept_.empty()) CloseKept(kept_.back());
}

}  // namespace tovak
