// The packet writer; see pktwrite.h.
#include "outbound/pktwrite.h"

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/codec.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/control.h"
#include "formats/msgdir.h"
#include "formats/packet.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/password.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/flow.h"
#include "outbound/names.h"
#include "outbound/state.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

// A header field as a packed message's string: at most N-1 bytes and the
// zero, the longest a peer reads (a stored field filled to its last byte
// without a zero would otherwise give a string one byte too long, and the
// peer sets the whole packet aside).
template <size_t N>
void PutString(std::string& out, const std::array<uint8_t, N>& field) {
  size_t n = 0;
  while (n < N - 1 && field[n] != 0) ++n;
  out.append(reinterpret_cast<const char*>(field.data()), n);
  out.push_back('\0');
}

// Sends one packed message in a packet of its own: used when the work packet's name
// is a symbolic link, which is never written through. The packet (header,
// message, end word) is made new under a time name in the zone's outbound
// directory and announced as a sent work packet is (in OMMM mode with a
// leading "#", so the mailer cuts it once it is sent). A node that is busy
// keeps the packet there unannounced, with a level-2 line; in OMMM mode a
// later run announces it (AnnounceWaitingPackets).
void SendInPacketOfItsOwn(std::string_view bytes, const NetAddress& d, uint8_t flavour) {
  // Sent at once and not undone by a redo log's recovery: the message's
  // record is written settled.
  SettleNextRecord();
  std::string directory;
  if (!ReadyOutboundDirectoryFor(d.Zone, directory)) EndRun(platform::kDosPathNotFound, TK_AT, directory);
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
             " sent in a packet of its own: " + target);
  if (!Announce(g_settings.Ommm ? "#" + target : target, d.Zone, d.Net, d.Node, flavour)) {
    Log(2, "Packet " + target + " waits unannounced");
  }
}

}  // namespace

NetAddress ChooseOwnAddress(const NetAddress& d) {
  const AddressList& own = g_settings.OwnAddresses;
  NetAddress result;
  bool zone_found = false;
  bool net_found = false;
  for (const NetAddress& a : own) {
    if (a.Zone != d.Zone) continue;
    if (!zone_found) {
      result = a;
      zone_found = true;
    }
    if (a.Net != d.Net) continue;
    if (!net_found) {
      result.Zone = a.Zone;
      result.Net = a.Net;
      result.Node = a.Node;
      result.Point = a.Point;
      net_found = true;
    }
    if (a.Node == d.Node) {
      result.Zone = d.Zone;
      result.Net = d.Net;
      result.Node = d.Node;
      result.Point = a.Point;
      result.PointNet = a.PointNet;
      return result;
    }
  }
  if (!zone_found && !own.empty()) result = own.front();
  return result;
}

std::string NewPacketHeaderBytes(int16_t zone, int16_t net, int16_t node, int16_t point) {
  NetAddress dest;
  dest.Zone = zone;
  dest.Net = net;
  dest.Node = node;
  dest.Point = point;
  NetAddress own = ChooseOwnAddress(dest);
  platform::LocalTime now = platform::Now();
  PacketHeader h;
  h.OrigNode = own.Node;
  h.DestNode = node;
  h.Year = static_cast<uint16_t>(now.Year);
  h.Month = static_cast<uint16_t>(now.Month - 1);
  h.Day = static_cast<uint16_t>(now.Day);
  h.Hour = static_cast<uint16_t>(now.Hour);
  h.Minute = static_cast<uint16_t>(now.Minute);
  h.Second = static_cast<uint16_t>(now.Second);
  h.Baud = 0;
  h.PacketType = kPacketType2;
  h.OrigNet = own.Net;
  h.DestNet = net;
  h.ProductCode = kOwnProductCode;
  h.Revision = 1;
  h.Password = PasswordFor(zone, net, node, point);
  h.OrigZone = own.Zone;
  h.DestZone = zone;
  h.OrigPoint = own.Point;
  h.DestPoint = point;
  uint8_t raw[kPacketHeaderSize];
  EncodePacketHeader(h, raw);
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw);
}

void WritePacketHeader(platform::File& file, int16_t zone, int16_t net, int16_t node, int16_t point) {
  const std::string raw = NewPacketHeaderBytes(zone, net, node, point);
  CheckDos(platform::WriteFile(file, raw.data(), raw.size()), TK_AT);
}

namespace {

// Walks the packed messages of a packet piece by piece from offset 58: a
// message is the type word 2, six more words, then the date, the two names,
// the subject and the text, each ended by a zero byte. `end` is the offset
// after the last whole message seen; the walk stops for good at bytes that
// cannot begin a message (an end word, any other kind).
struct PackedWalk {
  static constexpr int kFixedBytes = static_cast<int>(kPackedFixedSize);
  static constexpr int kStrings = 5;
  int64_t end = kPacketHeaderSize;
  int64_t offset = kPacketHeaderSize;  // of the next byte fed
  int fixed = 0;                       // fixed bytes of the current message seen
  int strings = 0;                     // its strings ended so far
  bool stopped = false;

  void Feed(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && !stopped) {
      if (fixed < kFixedBytes) {
        if ((fixed == 0 && p[i] != 2) || (fixed == 1 && p[i] != 0)) {
          stopped = true;
          break;
        }
        ++i;
        ++fixed;
        continue;
      }
      const void* zero = std::memchr(p + i, 0, n - i);
      if (zero == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) + 1;
      if (++strings == kStrings) {
        end = offset + static_cast<int64_t>(i);
        fixed = 0;
        strings = 0;
      }
    }
    offset += static_cast<int64_t>(n);
  }
};

}  // namespace

int64_t PackedMessagesEnd(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kPacketHeaderSize) return 0;
  PackedWalk walk;
  walk.Feed(bytes.data() + kPacketHeaderSize, bytes.size() - kPacketHeaderSize);
  return walk.end;
}

int64_t PackedMessagesEndOf(platform::File& file, int64_t size) {
  if (size < static_cast<int64_t>(kPacketHeaderSize)) return 0;
  constexpr size_t kPiece = 65536;
  std::vector<uint8_t> piece(kPiece);
  CheckDos(platform::SeekFile(file, kPacketHeaderSize), TK_AT);
  PackedWalk walk;
  int64_t left = size - static_cast<int64_t>(kPacketHeaderSize);
  while (left > 0 && !walk.stopped) {
    const size_t want = left < static_cast<int64_t>(kPiece) ? static_cast<size_t>(left) : kPiece;
    CheckDos(platform::ReadExact(file, piece.data(), want), TK_AT);
    walk.Feed(piece.data(), want);
    left -= static_cast<int64_t>(want);
  }
  return walk.end;
}

void NoteWorkPacketSize(std::string_view path, int64_t size) {
  g_outbound.work_packet_sizes[std::string(path)] = size;
}

int64_t NotedWorkPacketSize(std::string_view path) {
  auto known = g_outbound.work_packet_sizes.find(std::string(path));
  return known == g_outbound.work_packet_sizes.end() ? -1 : known->second;
}

void ForgetWorkPacketSizes() { g_outbound.work_packet_sizes.clear(); }

void ForgetWorkPacketSize(std::string_view path) {
  const std::string name = UpperName(path);
  std::erase_if(g_outbound.work_packet_sizes,
                [&](const auto& noted) { return UpperName(noted.first) == name; });
}

int64_t CheckWorkPacketEnd(std::string_view path, platform::File& file, int64_t size) {
  auto known = g_outbound.work_packet_sizes.find(std::string(path));
  if (known != g_outbound.work_packet_sizes.end() && known->second == size) return size;
  const int64_t end = PackedMessagesEndOf(file, size);
  if (end < size) {
    Log(2, "Work packet " + std::string(path) + " did not end on a message - cut back by " +
               LongToText(static_cast<int32_t>(size - end)) + " bytes");
    CheckDos(platform::TruncateFileTo(file, end), TK_AT);
  }
  NoteWorkPacketSize(path, end);
  return end;
}

void CutBackAfterFailedWrite(std::string_view path, platform::File& file, int64_t start, int rc, uint32_t at,
                             bool delete_when_new) {
  const bool cut = platform::TruncateFileTo(file, start) == platform::kDosOk;
  platform::CloseQuietly(file);  // the failed write is reported below
  if (start == 0 && delete_when_new) {
    const int error = platform::DeleteFile(path);
    if (error == platform::kDosOk) {
      Log(2, "Write to " + std::string(path) + " failed - the new file is removed");
    } else {
      Log(2, "Write to " + std::string(path) + " failed and the new file could not be removed - DOS error " +
                 std::to_string(error));
    }
  } else if (cut) {
    Log(2, "Write to " + std::string(path) + " failed - cut back to " +
               LongToText(static_cast<int32_t>(start)) + " bytes");
  } else {
    Log(2, "Write to " + std::string(path) + " failed and it could not be cut back to " +
               LongToText(static_cast<int32_t>(start)) + " bytes");
  }
  EndRun(rc, at, std::string(path));
}

void AppendPackedBytes(const Message& message, std::string& out) {
  NetAddress orig = message.Orig;
  NetAddress dest = message.Dest;
  AddressesForWriting(orig, dest);
  const MessageHeader& h = message.Header;
  uint16_t attribute = h.Attribute;
  for (int bit :
       {kAttrReceived, kAttrSent, kAttrInTransit, kAttrOrphan, kAttrKillSent, kAttrLocal, kAttrHold}) {
    SetAttr(attribute, bit, false);
  }
  uint8_t words[kPackedFixedSize];  // the seven words before the date
  PutU16LE(words, kPacketType2);
  PutU16LE(words + kPackedOrigNode, static_cast<uint16_t>(orig.Node));
  PutU16LE(words + kPackedDestNode, static_cast<uint16_t>(dest.Node));
  PutU16LE(words + kPackedOrigNet, static_cast<uint16_t>(orig.Net));
  PutU16LE(words + kPackedDestNet, static_cast<uint16_t>(dest.Net));
  PutU16LE(words + 10, attribute);
  PutU16LE(words + 12, h.Cost);
  out.append(reinterpret_cast<const char*>(words), sizeof words);
  PutString(out, h.DateTime);
  PutString(out, h.ToUserName);
  PutString(out, h.FromUserName);
  PutString(out, h.Subject);
  AppendMessageText(message, orig, dest, false, out);
}

namespace {

std::vector<KeptWorkPacket>& Kept() { return g_outbound.kept_packets; }

KeptWorkPacket* FindKept(std::string_view name) {
  for (KeptWorkPacket& kept : Kept()) {
    if (kept.name == name) return &kept;
  }
  return nullptr;
}

// Writes the bytes gathered for a kept packet in one write. A failed write
// cuts the packet back to its size on disk and ends the run; the bytes
// gathered for every other packet are given up with it (the messages they
// belong to are unsettled in the redo log, whose next opening undoes them).
void WriteGathered(KeptWorkPacket& kept) {
  if (kept.gathered.empty()) return;
  const int rc = platform::WriteFile(kept.file, kept.gathered.data(), kept.gathered.size());
  if (rc == platform::kDosOk) {
    kept.disk += static_cast<int64_t>(kept.gathered.size());
    g_node.unwritten_bytes -= static_cast<int64_t>(kept.gathered.size());
    kept.gathered.clear();
    return;
  }
  g_outbound.gathered_write_failed = true;
  g_node.unwritten_bytes = 0;
  g_outbound.copies.clear();
  platform::File file = std::move(kept.file);
  const std::string path = kept.path;
  const int64_t start = kept.disk;
  for (KeptWorkPacket& other : Kept()) {
    if (&other == &kept) continue;
    NoteWorkPacketSize(other.path, other.disk);
    platform::CloseQuietly(other.file);  // only appended to; what is gathered is given up
  }
  Kept().clear();
  NoteWorkPacketSize(path, start);
  CutBackAfterFailedWrite(path, file, start, rc, TK_AT);
}

// Takes a kept packet out of the set and gives its file, still open; the
// size it is at is noted, so that reopening it later trusts it without
// reading.
platform::File Unkeep(KeptWorkPacket& kept) {
  NoteWorkPacketSize(kept.path, kept.size);
  platform::File file = std::move(kept.file);
  Kept().erase(Kept().begin() + (&kept - Kept().data()));
  return file;
}

// Closes a kept-open packet and forgets it, its gathered bytes written
// first.
void CloseKept(KeptWorkPacket& kept) {
  WriteGathered(kept);
  platform::File file = Unkeep(kept);
  // Only appended to: every byte is with the kernel already, and a close
  // that fails can lose nothing.
  platform::CloseQuietly(file);
}

// Keeps an opened work packet (positioned at its end), closing the one
// used longest ago when the set is full.
KeptWorkPacket& Keep(std::string name, std::string path, platform::File file, int64_t size) {
  std::vector<KeptWorkPacket>& kept = Kept();
  if (kept.size() >= kKeptWorkPackets) {
    auto oldest = kept.begin();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->used < oldest->used) oldest = it;
    }
    CloseKept(*oldest);
  }
  kept.push_back(KeptWorkPacket{std::move(name), std::move(path), std::move(file), size, 0, {}, size});
  return kept.back();
}

}  // namespace

void GatherWorkPacketAppends(bool on) { g_outbound.gather = on; }

namespace {

// Where the address words of packed bytes lie (origin node to destination
// net, kPackedOrigNode to kPackedDestNet).
constexpr size_t kWordsAt = kPackedOrigNode;
constexpr size_t kWordsSize = kPackedDestNet + 2 - kPackedOrigNode;
static_assert(kWordsSize == std::tuple_size_v<decltype(HeldCopy::words)>);

// Holds one append. Bytes equal to the last string held but for their
// address words are not held again: the copy keeps its own words.
void Hold(const NetAddress& d, uint8_t flavour, std::string_view bytes) {
  OutboundState& o = g_outbound;
  HeldCopy& copy = o.held.emplace_back();
  copy.dest = d;
  copy.flavour = flavour;
  g_node.unwritten_bytes += static_cast<int64_t>(bytes.size());
  const bool has_words = bytes.size() >= kWordsAt + kWordsSize;
  if (has_words) std::memcpy(copy.words.data(), bytes.data() + kWordsAt, kWordsSize);
  if (has_words && o.held_bytes_used > 0) {
    const std::string& last = o.held_bytes[o.held_bytes_used - 1];
    constexpr size_t kAfter = kWordsAt + kWordsSize;
    if (last.size() == bytes.size() && std::memcmp(last.data(), bytes.data(), kWordsAt) == 0 &&
        std::memcmp(last.data() + kAfter, bytes.data() + kAfter, bytes.size() - kAfter) == 0) {
      copy.bytes = o.held_bytes_used - 1;
      return;
    }
  }
  if (o.held_bytes.size() == o.held_bytes_used) o.held_bytes.emplace_back();
  o.held_bytes[o.held_bytes_used].assign(bytes);
  copy.bytes = o.held_bytes_used++;
}

// Stops holding: the held copies are no longer bytes to be written here.
void EndHolding() {
  OutboundState& o = g_outbound;
  o.hold = false;
  for (const HeldCopy& copy : o.held)
    g_node.unwritten_bytes -= static_cast<int64_t>(o.held_bytes[copy.bytes].size());
}

}  // namespace

void HoldWorkPacketAppends() {
  g_outbound.hold = true;
  g_outbound.held.clear();
  g_outbound.held_bytes_used = 0;
}

void ReleaseHeldAppends() {
  OutboundState& o = g_outbound;
  if (!o.hold) return;
  EndHolding();
  // Left set when an append ends the run.
  o.releasing = true;
  o.released = 0;
  o.release_settles = o.settles;
  for (const HeldCopy& copy : o.held) {
    std::string& bytes = o.held_bytes[copy.bytes];
    if (bytes.size() >= kWordsAt + kWordsSize)
      std::memcpy(bytes.data() + kWordsAt, copy.words.data(), kWordsSize);
    AppendPackedBytesTo(copy.dest, copy.flavour, bytes);
    ++o.released;
  }
  o.releasing = false;
  o.held.clear();
  o.held_bytes_used = 0;
}

bool HoldingAppends() { return g_outbound.hold; }

bool ReleaseCutShort() { return g_outbound.releasing; }

namespace {

// Takes one appended copy back out of its work packet, which then ends
// where the copy began; a packet made for the copy goes.
void TakeBack(const WorkPacketCopy& copy) {
  KeptWorkPacket* kept = nullptr;
  for (KeptWorkPacket& k : Kept()) {
    if (k.path == copy.path) kept = &k;
  }
  if (kept == nullptr) {
    // Closed since to make room for another: still where it was.
    CutBackWorkPacket(copy.path, copy.before);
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
    ForgetWorkPacketSize(path);
    CheckDos(platform::DeleteFile(path), TK_AT);
  }
}

}  // namespace

DroppedCopies DropHeldAppends() {
  OutboundState& o = g_outbound;
  DroppedCopies dropped;
  if (o.hold) {
    EndHolding();
    dropped.not_sent = o.held.size();
  } else if (o.releasing) {
    dropped.not_sent = o.held.size() - o.released;
    if (o.settles == o.release_settles && o.copies.size() == o.released) {
      for (auto copy = o.copies.rbegin(); copy != o.copies.rend(); ++copy) TakeBack(*copy);
      o.copies.clear();
      dropped.not_sent += o.released;
    } else {
      dropped.left = o.released;
    }
  }
  o.hold = false;
  o.releasing = false;
  o.held.clear();
  o.held_bytes_used = 0;
  return dropped;
}

void FlushWorkPackets() {
  for (KeptWorkPacket& kept : Kept()) WriteGathered(kept);
}

void SettleWorkPackets() {
  ++g_outbound.settles;
  FlushWorkPackets();
  // After a failed write what was gathered is lost: no mark may say
  // otherwise.
  if (g_outbound.mark_settled != nullptr && !g_outbound.gathered_write_failed) g_outbound.mark_settled();
  // A message half appended now has copies on disk that no recovery
  // undoes: its record is written settled.
  g_outbound.settle_next = true;
}

void SettleNextRecord() {
  ++g_outbound.settles;
  g_outbound.settle_next = true;
}

bool TakeSettleNext() { return std::exchange(g_outbound.settle_next, false); }

void TakeWorkPacketCopies(std::vector<WorkPacketCopy>& into) {
  for (WorkPacketCopy& copy : into) g_outbound.spare_copy_paths.push_back(std::move(copy.path));
  into.clear();
  into.swap(g_outbound.copies);
}

bool GatheredWriteFailed() { return g_outbound.gathered_write_failed; }

void CutBackWorkPacket(std::string_view path, int64_t size) {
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
  ForgetWorkPacketSizes();
}

void CloseWorkPackets() {
  SettleWorkPackets();
  while (!Kept().empty()) CloseKept(Kept().back());
}

void CloseWorkPacket(std::string_view path) {
  // Whatever comes next may move the packet away or start it afresh: the
  // records so far must not be measured against it.
  SettleWorkPackets();
  if (Kept().empty()) return;
  const std::string name = UpperName(path);
  for (auto it = Kept().begin(); it != Kept().end(); ++it) {
    if (it->name == name) {
      CloseKept(*it);
      return;
    }
  }
}

int64_t KeptWorkPacketSize(std::string_view path) {
  const KeptWorkPacket* kept = FindKept(UpperName(path));
  return kept == nullptr ? -1 : kept->size;
}

void AppendPackedBytesTo(const NetAddress& d, uint8_t flavour, std::string_view bytes) {
  if (g_outbound.hold) {
    Hold(d, flavour, bytes);
    return;
  }
  if (flavour != kFlavourCrash && flavour != kFlavourHold) flavour = g_settings.PktFlavour;
  std::string name = WorkPacketName(d.Zone, d.Net, d.Node, flavour);
  KeptWorkPacket* kept = FindKept(name);
  platform::File held;
  int64_t held_size = -1;
  if (kept != nullptr && !SpaceRuleHoldsForOpenFile(kept->file, kept->size)) {
    // Past the size limit or short of room: the guard decides below, on
    // the file as it is on disk, handed over open. It is no longer kept,
    // as if it had been closed (everything settled first).
    SettleWorkPackets();
    held_size = kept->size;
    held = Unkeep(*kept);
    kept = nullptr;
  }
  if (kept == nullptr) {
    std::string path = g_settings.ArchivePath + name;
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
      size = CheckWorkPacketEnd(path, file, size);
      CheckDos(platform::SeekFile(file, size), TK_AT);
    }
    kept = &Keep(std::move(name), std::move(path), std::move(file), size);
  }
  kept->used = ++g_outbound.kept_clock;
  // A new packet gets its header with its first message.
  std::string with_header;
  if (kept->size == 0) {
    with_header = NewPacketHeaderBytes(d.Zone, d.Net, d.Node, d.Point);
    with_header.append(bytes);
    bytes = with_header;
  }
  if (g_outbound.gather) {
    // Gathered for a larger write; the copy's place is noted for the
    // message's redo record, which lets a recovery tell whether it reached
    // the disk.
    const int64_t before = kept->size;
    // Room for a whole gathering at once, not grown step by step.
    if (kept->gathered.capacity() < kGatheredWriteSize)
      kept->gathered.reserve(kGatheredWriteSize + bytes.size());
    kept->gathered.append(bytes);
    g_node.unwritten_bytes += static_cast<int64_t>(bytes.size());
    kept->size += static_cast<int64_t>(bytes.size());
    // The path goes into the room of one taken before when there is one.
    std::vector<std::string>& spare = g_outbound.spare_copy_paths;
    WorkPacketCopy& copy = g_outbound.copies.emplace_back();
    if (!spare.empty()) {
      copy.path = std::move(spare.back());
      spare.pop_back();
    }
    copy.path.assign(kept->path);
    copy.before = before;
    copy.after = kept->size;
    if (kept->gathered.size() >= kGatheredWriteSize) WriteGathered(*kept);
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

void AppendPackedMessage(const Message& message, uint8_t flavour) {
  // The addresses are needed here converted for the wire; AppendPackedBytes
  // converts them itself (the conversion must happen once), so it gets the
  // message as it stands.
  NetAddress orig = message.Orig;
  NetAddress dest = message.Dest;
  AddressesForWriting(orig, dest);
  std::string out;
  out.reserve(message.TextLength + 1024);
  AppendPackedBytes(message, out);
  AppendPackedBytesTo(dest, flavour, out);
}

bool OpenWorkPacket(platform::File& file, int16_t zone, int16_t net, int16_t node, uint8_t flavour) {
  std::string name = WorkPacketPath(zone, net, node, flavour);
  CloseWorkPacket(name);
  if (platform::OpenFile(name, platform::Access::kReadWrite, file, platform::Links::kRefuse) ==
      platform::kDosOk) {
    int64_t size = SizeOf(file);
    if (size > 0) CheckWorkPacketEnd(name, file, size);
    // The caller appends behind the size noted now: a move must look at
    // the file again.
    ForgetWorkPacketSize(name);
    return true;
  }
  if (platform::IsLink(name)) {
    LogLinkLeftAlone(name);
    return false;
  }
  CheckDos(platform::CreateFile(name, file, platform::Links::kRefuse), TK_AT);
  return true;
}

}  // namespace tovak
