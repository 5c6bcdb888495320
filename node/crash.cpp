// The crash record, the recovery file's reading, user breaks and Fatal.
#include "node/crash.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/codec.h"
#include "common/run_end.h"
#include "node/log.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "platform/signals.h"

namespace tovak {

// Fields go at their fixed offsets in a zeroed array, so bytes no field uses stay 0; the name is
// stored length-prefixed within kCrashPktNameCapacity, and each flag is stored as 1 or 0.
std::array<uint8_t, kCrashRecordSize> EncodeCrashRecord(const CrashRecord& record) {
  std::array<uint8_t, kCrashRecordSize> bytes{};
  PutLengthPrefixed(bytes.data() + kCrashPktName, kCrashPktNameCapacity, record.PktName);
  PutI32LE(bytes.data() + kCrashPktOffset, record.PktOffset);
  bytes[kCrashInProgress] = record.InProgress ? 1 : 0;
  bytes[kCrashCheckOrigin] = record.CheckOrigin ? 1 : 0;
  return bytes;
}

// Needs kCrashRecordSize readable bytes; any nonzero flag byte reads as true.
CrashRecord DecodeCrashRecord(const uint8_t* bytes) {
  CrashRecord record;
  record.PktName = GetLengthPrefixed(bytes + kCrashPktName, kCrashPktNameCapacity);
  record.PktOffset = GetI32LE(bytes + kCrashPktOffset);
  record.InProgress = bytes[kCrashInProgress] != 0;
  record.CheckOrigin = bytes[kCrashCheckOrigin] != 0;
  return record;
}

// False when the file cannot be opened or holds fewer than a record's bytes; record is left
// untouched then.
bool ReadRecoveryFile(std::string_view path, CrashRecord& record) {
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, file) != 0) return false;
  std::array<uint8_t, kCrashRecordSize> bytes{};
  bool ok = platform::ReadExact(file, bytes.data(), bytes.size()) == 0;
  platform::CloseQuietly(file);  // only read
  if (ok) record = DecodeCrashRecord(bytes.data());
  return ok;
}

// Layout: the crash record, then the packet size as two little-endian 32-bit halves, low half
// first, then the CRC. A size of 0x100000002 is stored as 2, then 1.
std::string EncodePacketResume(const PacketResume& resume) {
  std::string bytes(kPacketResumeSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  const std::array<uint8_t, kCrashRecordSize> record = EncodeCrashRecord(resume.Record);
  std::copy(record.begin(), record.end(), p);
  PutU32LE(p + kCrashRecordSize, static_cast<uint32_t>(resume.PacketSize & 0xFFFFFFFF));
  PutU32LE(p + kCrashRecordSize + 4, static_cast<uint32_t>(static_cast<uint64_t>(resume.PacketSize) >> 32));
  PutU32LE(p + kCrashRecordSize + 8, resume.PacketCrc);
  return bytes;
}

// Any length other than kPacketResumeSize is refused, and resume is not changed then.
bool DecodePacketResume(std::string_view bytes, PacketResume& resume) {
  if (bytes.size() != kPacketResumeSize) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  resume.Record = DecodeCrashRecord(p);
  resume.PacketSize = static_cast<int64_t>(static_cast<uint64_t>(GetU32LE(p + kCrashRecordSize)) |
                                           static_cast<uint64_t>(GetU32LE(p + kCrashRecordSize + 4)) << 32);
  resume.PacketCrc = GetU32LE(p + kCrashRecordSize + 8);
  return true;
}

// A packet is identified by its size and the CRC-32 of its first bytes, at most kResumeCheckBytes
// and fewer for a short file. The read position is put back afterwards, so the caller's reading
// goes on where it was.
bool PacketIdentity(platform::File& file, int64_t& size, uint32_t& crc) {
  int64_t position = 0;
  if (platform::TellFile(file, position) != 0 || platform::FileSize(file, size) != 0) return false;
  std::array<uint8_t, kResumeCheckBytes> start{};
  size_t got = 0;
  if (platform::SeekFile(file, 0) != 0 || platform::ReadFile(file, start.data(), start.size(), got) != 0)
    return false;
  crc = Crc32(start.data(), got);
  return platform::SeekFile(file, position) == 0;
}

// A packet that cannot be opened or read never counts as the same.
bool IsSamePacket(const PacketResume& resume) {
  int64_t size = 0;
  uint32_t crc = 0;
  return PacketIdentity(resume.Record.PktName, size, crc) && size == resume.PacketSize &&
         crc == resume.PacketCrc;
}

bool PacketIdentity(std::string_view path, int64_t& size, uint32_t& crc) {
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, file) != 0) return false;
  const bool ok = PacketIdentity(file, size, crc);
  platform::CloseQuietly(file);  // only read
  return ok;
}

// A break ends the run with 255 before a log failure is looked at.
void CheckBreak() {
  if (platform::BreakRequested()) EndRun(255);
  EndRunOnLogFailure();
}

void SyncWrites() { CheckDos(platform::Sync(), TK_AT); }

// The run's end code is 207 + code, so Fatal(2, …) ends with 209.
void Fatal(uint8_t code, std::string_view text) {
  Log(code, text);
  EndRun(207 + code);
}

// During a configuration check, a Fatal with code 2 (raw 209) inside step is caught, so checking
// goes on with the next step; any other run end is rethrown. The outer where is put back on every
// path, the rethrow included.
void ConfigStep(std::string_view where, const std::function<void()>& step) {
  if (g_config_check == nullptr) {
    step();
    return;
  }
  const std::string outer = std::move(g_config_check->where);
  g_config_check->where = where;
  try {
    step();
  } catch (const RunEnd& end) {
    g_config_check->where = outer;
    if (end.raw_code != 207 + 2) throw;
    return;
  }
  g_config_check->where = outer;
}

}  // namespace tovak
