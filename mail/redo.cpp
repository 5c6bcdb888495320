// The toss's redo records; see redo.h.
#include "mail/redo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/msgdir.h"
#include "node/crash.h"
#include "node/log.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace tovak {

namespace {

constexpr char kCommitMagic[4] = {'T', 'K', 'C', '1'};
constexpr uint8_t kResumeAsGiven = 0;   // the resume point's bytes as they are
constexpr uint8_t kResumeOfPacket = 1;  // a PacketResume, its fields one by one

// Reads the record text front to back; any read past its end fails it.
struct Reader {
  std::string_view text;
  size_t at = 0;
  bool ok = true;

  const uint8_t* Take(size_t n) {
    if (!ok || text.size() - at < n) {
      ok = false;
      return nullptr;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text.data() + at);
    at += n;
    return p;
  }
  uint8_t Byte() {
    const uint8_t* p = Take(1);
    return p == nullptr ? 0 : p[0];
  }
  std::string Text() {
    const uint8_t* p = Take(2);
    if (p == nullptr) return {};
    const uint8_t* bytes = Take(GetU16LE(p));
    return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), GetU16LE(p));
  }
  uint32_t Word32() {
    const uint8_t* p = Take(4);
    return p == nullptr ? 0 : GetU32LE(p);
  }
  int64_t Size() {
    const uint8_t* p = Take(8);
    if (p == nullptr) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
  }
};

int64_t SizeOnDisk(std::map<std::string, int64_t>& sizes, const std::string& path) {
  auto found = sizes.find(path);
  if (found != sizes.end()) return found->second;
  const int64_t size = std::max<int64_t>(platform::FileSizeOf(path), 0);
  sizes.emplace(path, size);
  return size;
}

// The packets the kept records show were tossed whole: each one they name
// but the last record's own (resumed from its resume point), while it is
// still the same file. A run that erases packets in groups (mail/
// signature.h DeferPacketErase) stopped before it erased them: what the
// records stand for is made durable, then they go.
void ErasePacketsTossedWhole(const std::vector<CommitRecord>& records, size_t kept) {
  PacketResume last;
  const bool last_of_packet = kept > 0 && DecodePacketResume(records[kept - 1].Resume, last);
  std::vector<PacketResume> whole;
  for (size_t i = 0; i < kept; ++i) {
    PacketResume packet;
    if (!DecodePacketResume(records[i].Resume, packet) || packet.Record.PktName.empty()) continue;
    const auto same = [&](const PacketResume& other) {
      return other.Record.PktName == packet.Record.PktName && other.PacketSize == packet.PacketSize &&
             other.PacketCrc == packet.PacketCrc;
    };
    if ((last_of_packet && same(last)) || std::any_of(whole.begin(), whole.end(), same)) continue;
    whole.push_back(std::move(packet));
  }
  bool synced = false;
  for (const PacketResume& packet : whole) {
    if (!IsSamePacket(packet)) continue;
    if (!synced) {
      for (size_t i = 0; i < kept; ++i) {
        for (const WorkPacketCopy& copy : records[i].Copies) platform::NoteStoppedRunWrote(copy.path);
        for (const MessageFileMade& file : records[i].MessageFiles) platform::NoteStoppedRunWrote(file.path);
      }
      SyncWrites();
      synced = true;
    }
    Log(3, "The last run was stopped before it erased " + packet.Record.PktName +
               ", which it had tossed whole - erased");
    CheckDos(platform::DeleteFile(packet.Record.PktName), TK_AT);
  }
}

}  // namespace

std::string EncodeCommitRecord(const CommitRecord& record) {
  // A packet's resume point is mostly the room its name may take: only the
  // name is written.
  PacketResume resume;
  const bool of_packet = DecodePacketResume(record.Resume, resume);
  std::string out;
  if (!EncodeCommitRecordTo(out, of_packet ? &resume : nullptr, record.Resume, record.Copies,
                            record.MessageFiles))
    return {};
  return out;
}

namespace {

// Writes the record's parts at p, which has room for them; gives the end.
struct RecordWriter {
  uint8_t* p;
  void Byte(uint8_t b) { *p++ = b; }
  void Text(std::string_view text) {
    PutU16LE(p, static_cast<uint16_t>(text.size()));
    if (!text.empty()) std::memcpy(p + 2, text.data(), text.size());
    p += 2 + text.size();
  }
  void Word32(uint32_t value) {
    PutU32LE(p, value);
    p += 4;
  }
  void Size(int64_t size) {
    PutU32LE(p, static_cast<uint32_t>(static_cast<uint64_t>(size)));
    PutU32LE(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32));
    p += 8;
  }
};

}  // namespace

bool EncodeCommitRecordTo(std::string& out, const PacketResume* packet, std::string_view resume,
                          const std::vector<WorkPacketCopy>& copies,
                          const std::vector<MessageFileMade>& files) {
  if (copies.size() > kCommitRecordMaxItems || files.size() > kCommitRecordMaxItems) return false;
  // The size first, then every part written in place.
  size_t size = sizeof kCommitMagic + 1;
  size += packet != nullptr ? 2 + packet->Record.PktName.size() + 4 + 1 + 8 + 4 : 2 + resume.size();
  size += 1;
  for (const WorkPacketCopy& copy : copies) size += 2 + copy.path.size() + 16;
  size += 1;
  for (const MessageFileMade& file : files) size += 2 + file.path.size() + 8;
  if (size > kCommitRecordMaxSize) return false;
  out.resize(size);
  RecordWriter w{reinterpret_cast<uint8_t*>(out.data())};
  std::memcpy(w.p, kCommitMagic, sizeof kCommitMagic);
  w.p += sizeof kCommitMagic;
  if (packet != nullptr) {
    w.Byte(kResumeOfPacket);
    w.Text(packet->Record.PktName);
    w.Word32(static_cast<uint32_t>(packet->Record.PktOffset));
    w.Byte(static_cast<uint8_t>((packet->Record.InProgress ? 1 : 0) | (packet->Record.CheckOrigin ? 2 : 0)));
    w.Size(packet->PacketSize);
    w.Word32(packet->PacketCrc);
  } else {
    w.Byte(kResumeAsGiven);
    w.Text(resume);
  }
  w.Byte(static_cast<uint8_t>(copies.size()));
  for (const WorkPacketCopy& copy : copies) {
    w.Text(copy.path);
    w.Size(copy.before);
    w.Size(copy.after);
  }
  w.Byte(static_cast<uint8_t>(files.size()));
  for (const MessageFileMade& file : files) {
    w.Text(file.path);
    w.Size(file.size);
  }
  return true;
}

bool DecodeCommitRecord(std::string_view text, CommitRecord& record) {
  record = CommitRecord{};
  if (text.size() < sizeof kCommitMagic || std::memcmp(text.data(), kCommitMagic, sizeof kCommitMagic) != 0) {
    record.Resume.assign(text);
    return true;
  }
  Reader r{text, sizeof kCommitMagic};
  const uint8_t kind = r.Byte();
  if (kind == kResumeOfPacket) {
    PacketResume resume;
    resume.Record.PktName = r.Text();
    resume.Record.PktOffset = static_cast<int32_t>(r.Word32());
    const uint8_t flags = r.Byte();
    resume.Record.InProgress = (flags & 1) != 0;
    resume.Record.CheckOrigin = (flags & 2) != 0;
    resume.PacketSize = r.Size();
    resume.PacketCrc = r.Word32();
    record.Resume = EncodePacketResume(resume);
  } else if (kind == kResumeAsGiven) {
    record.Resume = r.Text();
  } else {
    r.ok = false;
  }
  const size_t copies = r.Byte();
  for (size_t i = 0; i < copies && r.ok; ++i) {
    WorkPacketCopy copy;
    copy.path = r.Text();
    copy.before = r.Size();
    copy.after = r.Size();
    record.Copies.push_back(std::move(copy));
  }
  const size_t files = r.Byte();
  for (size_t i = 0; i < files && r.ok; ++i) {
    MessageFileMade file;
    file.path = r.Text();
    file.size = r.Size();
    record.MessageFiles.push_back(std::move(file));
  }
  if (!r.ok || r.at != text.size()) {
    record = CommitRecord{};
    return false;
  }
  return true;
}

size_t SettleStoppedToss(const std::vector<std::string_view>& texts) {
  std::vector<CommitRecord> records(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // A text this run cannot read lists no copies: nothing of it to check.
    (void)DecodeCommitRecord(texts[i], records[i]);
  }
  std::map<std::string, int64_t> sizes;
  size_t kept = records.size();
  for (size_t i = 0; i < records.size() && kept == records.size(); ++i) {
    for (const WorkPacketCopy& copy : records[i].Copies) {
      if (SizeOnDisk(sizes, copy.path) < copy.after) {
        kept = i;
        break;
      }
    }
    // A message file that is not there whole: a power cut kept the record
    // and lost (some of) the file's data or its name.
    for (const MessageFileMade& file : records[i].MessageFiles) {
      if (platform::FileSizeOf(file.path) < file.size) {
        kept = i;
        break;
      }
    }
  }
  // Where each work packet ends: after the last copy kept, or where the
  // first copy dropped began.
  std::map<std::string, int64_t> cut;
  for (size_t i = 0; i < kept; ++i) {
    for (const WorkPacketCopy& copy : records[i].Copies) cut[copy.path] = copy.after;
  }
  std::set<std::string> dropped_seen;
  for (size_t i = kept; i < records.size(); ++i) {
    for (const WorkPacketCopy& copy : records[i].Copies) {
      if (dropped_seen.insert(copy.path).second) cut[copy.path] = copy.before;
    }
  }
  for (const auto& [path, size] : cut) {
    if (SizeOnDisk(sizes, path) > size) g_outbound.work_packets.CutBack(path, size);
  }
  for (size_t i = kept; i < records.size(); ++i) RemoveMessageFilesMade(records[i].MessageFiles);
  ErasePacketsTossedWhole(records, kept);
  if (kept < records.size()) {
    Log(3, "The last run was stopped before " + LongToText(static_cast<int32_t>(records.size() - kept)) +
               " tossed messages were all written - undone, to be tossed again");
  }
  return kept;
}

void RemoveMessageFilesMade(const std::vector<MessageFileMade>& files) {
  for (const MessageFileMade& file : files) {
    if (!platform::EntryExists(file.path)) continue;
    const int64_t size = platform::FileSizeOf(file.path);
    if (!platform::IsLink(file.path) && size >= 0 && size < file.size) {
      // Shorter than the stopped run wrote it: what a power cut left of it
      // (a kill leaves every byte written). Its message is tossed again;
      // the file holds nothing (it goes) or is set aside, in case another
      // program wrote it meanwhile.
      SetAsideCutMessage(file.path, size);
      continue;
    }
    if (platform::IsLink(file.path) || size != file.size) {
      Log(2, "Message file " + file.path + " is not the one the stopped run wrote - left alone");
      continue;
    }
    CheckDos(platform::DeleteFile(file.path), TK_AT);
  }
}

}  // namespace tovak
