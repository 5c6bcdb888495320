// The disk-space guard (see run/diskguard.h). Owns no globals.
#include "run/diskguard.h"

#include <string>

#include "common/run_end.h"
#include "formats/message.h"
#include "outbound/clean.h"
#include "platform/errors.h"
#include "run/fatal.h"
#include "run/log.h"
#include "run/settings.h"

namespace tovak {

namespace {

void OpenOrCreate(std::string_view file_name, platform::File& file) {
  if (platform::OpenFile(file_name, platform::Access::kReadWrite, file) == platform::kDosOk) return;
  CheckDos(platform::CreateFile(file_name, file), TK_AT);
}

int64_t SizeOf(platform::File& file) {
  int64_t size = 0;
  CheckDos(platform::FileSize(file, size), TK_AT);
  return size;
}

// Closes the file; a file the guard left empty is deleted, so that a check
// never leaves an empty file behind.
void CloseDroppingEmpty(std::string_view file_name, platform::File& file, int64_t size) {
  CheckDos(platform::CloseFile(file), TK_AT);
  if (size == 0) CheckDos(platform::DeleteFile(file_name), TK_AT);
}

}  // namespace

int32_t FreeDiskSpace(std::string_view path) {
  int64_t free = platform::FreeSpace(path.empty() ? std::string_view(".") : path);
  if (free > INT32_MAX) free = INT32_MAX;
  if (free < -1) free = -1;
  return static_cast<int32_t>(free);
}

bool SpaceRuleHolds(std::string_view file_name, int64_t size) {
  // Kept in 64 bits: a large file must never wrap round into "room".
  int64_t free = static_cast<int64_t>(FreeDiskSpace(file_name)) - g_pending_msg_size - 2 * size;
  return free > kDiskSafetyMargin && size <= static_cast<int64_t>(g_settings.MaxPkt) * 1024;
}

void DiskSpaceGuard(std::string_view file_name, platform::File& file) {
  OpenOrCreate(file_name, file);
  int64_t size = SizeOf(file);
  if (SpaceRuleHolds(file_name, size)) return;
  CloseDroppingEmpty(file_name, file, size);

  Log(6, " ");
  Log(4, "Attempting to free up disk space");
  if (g_settings.MailPkt || g_settings.EchoPkt || g_settings.PktFwd) SendAll();

  OpenOrCreate(file_name, file);
  size = SizeOf(file);
  if (SpaceRuleHolds(file_name, size)) {
    Log(5, "Minimum free disk space achieved - resuming");
    return;
  }
  CloseDroppingEmpty(file_name, file, size);
  Fatal(3, "Insufficient Disk Space to add to " + std::string(file_name));
}

}  // namespace tovak
