// The toss's redo records; see redo.h.
#include "mail/redo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "node/crash.h"
#include "node/log.h"
#include "outbound/pktwrite.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace tovak {

namespace {

constexpr char kCommitMagic[4] = {'T', 'K', 'C', '1'};
constexpr uint8_t kResumeAsGiven = 0;   // the resume point's bytes as they are
constexpr uint8_t kResumeOfPacket = 1;  // a PacketResume, its fields one by one

void PutText(std::string& out, std::string_view text) {
  uint8_t length[2];
  PutU16LE(length, static_cast<uint16_t>(text.size()));
  out.append(reinterpret_cast<const char*>(length), 2);
  out.append(text);
}

void PutWord32(std::string& out, uint32_t value) {
  uint8_t bytes[4];
  PutU32LE(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

void PutSize(std::string& out, int64_t size) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
  out.append(reinterpret_cast<const char*>(bytes), 8);
}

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

bool EncodeCommitRecordTo(std::string& out, const PacketResume* packet, std::string_view resume,
                          const std::vector<WorkPacketCopy>& copies,
                          const std::vector<MessageFileMade>& files) {
  if (copies.size() > kCommitRecordMaxItems || files.size() > kCommitRecordMaxItems) return false;
  out.assign(kCommitMagic, sizeof kCommitMagic);
  if (packet != nullptr) {
    out.push_back(static_cast<char>(kResumeOfPacket));
    PutText(out, packet->Record.PktName);
    PutWord32(out, static_cast<uint32_t>(packet->Record.PktOffset));
    out.push_back(
        static_cast<char>((packet->Record.InProgress ? 1 : 0) | (packet->Record.CheckOrigin ? 2 : 0)));
    PutSize(out, packet->PacketSize);
    PutWord32(out, packet->PacketCrc);
  } else {
    out.push_back(static_cast<char>(kResumeAsGiven));
    PutText(out, resume);
  }
  out.push_back(static_cast<char>(copies.size()));
  for (const WorkPacketCopy& copy : copies) {
    PutText(out, copy.path);
    PutSize(out, copy.before);
    PutSize(out, copy.after);
  }
  out.push_back(static_cast<char>(files.size()));
  for (const MessageFileMade& file : files) {
    PutText(out, file.path);
    PutSize(out, file.size);
  }
  return out.size() <= kCommitRecordMaxSize;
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
    if (SizeOnDisk(sizes, path) > size) CutBackWorkPacket(path, size);
  }
  for (size_t i = kept; i < records.size(); ++i) {
    for (const MessageFileMade& file : records[i].MessageFiles) {
      if (!platform::EntryExists(file.path)) continue;
      if (platform::IsLink(file.path) || platform::FileSizeOf(file.path) != file.size) {
        Log(2, "Message file " + file.path + " is not the one the stopped run wrote - left alone");
        continue;
      }
      CheckDos(platform::DeleteFile(file.path), TK_AT);
    }
  }
  if (kept < records.size()) {
    Log(3, "The last run was stopped before " + LongToText(static_cast<int32_t>(records.size() - kept)) +
               " tossed messages were all written - undone, to be tossed again");
  }
  return kept;
}

}  // namespace tovak
