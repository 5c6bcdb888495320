// The crash record, the recovery file's reading, user breaks and Fatal.
#include "node/crash.h"

#include "common/codec.h"
#include "common/run_end.h"
#include "node/log.h"
#include "platform/file.h"
#include "platform/signals.h"

namespace tovak {

std::array<uint8_t, kCrashRecordSize> EncodeCrashRecord(const CrashRecord& record) {
  std::array<uint8_t, kCrashRecordSize> bytes{};
  PutLengthPrefixed(bytes.data() + kCrashPktName, kCrashPktNameCapacity, record.PktName);
  PutI32LE(bytes.data() + kCrashPktOffset, record.PktOffset);
  bytes[kCrashInProgress] = record.InProgress ? 1 : 0;
  bytes[kCrashCheckOrigin] = record.CheckOrigin ? 1 : 0;
  return bytes;
}

CrashRecord DecodeCrashRecord(const uint8_t* bytes) {
  CrashRecord record;
  record.PktName = GetLengthPrefixed(bytes + kCrashPktName, kCrashPktNameCapacity);
  record.PktOffset = GetI32LE(bytes + kCrashPktOffset);
  record.InProgress = bytes[kCrashInProgress] != 0;
  record.CheckOrigin = bytes[kCrashCheckOrigin] != 0;
  return record;
}

bool ReadRecoveryFile(std::string_view path, CrashRecord& record) {
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, file) != 0) return false;
  std::array<uint8_t, kCrashRecordSize> bytes{};
  bool ok = platform::ReadExact(file, bytes.data(), bytes.size()) == 0;
  platform::CloseQuietly(file);  // only read
  if (ok) record = DecodeCrashRecord(bytes.data());
  return ok;
}

void CheckBreak() {
  if (platform::BreakRequested()) EndRun(255);
}

void Fatal(uint8_t code, std::string_view text) {
  Log(code, text);
  EndRun(207 + code);
}

}  // namespace tovak
