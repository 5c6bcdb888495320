// The disk-space guard (see node/diskguard.h). Its kept free-space figures
// are g_node.free_space_cache (node/state.h).
#include "node/diskguard.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "common/files.h"
#include "common/run_end.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "platform/test_hooks.h"

namespace tovak {

void (*g_make_room_hook)() = nullptr;
bool (*g_send_packet_hook)(std::string_view file_name) = nullptr;
void (*g_send_packets_hook)(const std::vector<std::string>& file_names) = nullptr;

namespace {

// A free-space figure in the guard's range: -1 (unknown) to INT32_MAX.
int32_t GuardFigure(int64_t free) {
  if (free > INT32_MAX) free = INT32_MAX;
  if (free < -1) free = -1;
  return static_cast<int32_t>(free);
}

int32_t ReadFreeSpace(std::string_view path) {
  return GuardFigure(platform::FreeSpace(path.empty() ? std::string_view(".") : path));
}

// Opens or creates the file, never through a symbolic link: a link planted
// at the name is logged and left alone (false).
bool OpenOrCreate(std::string_view file_name, platform::File& file) {
  const int rc = platform::OpenOrCreateFile(file_name, file, platform::Links::kRefuse);
  if (rc == platform::kDosOk) return true;
  if (platform::IsLink(file_name)) {
    LogLinkLeftAlone(file_name);
    return false;
  }
  CheckDos(rc, TK_AT);
  return true;
}

// Makes the packet a send has just moved away afresh, by its name as given
// in the directory the moved one lay in (where the guard's look-up would
// make it): false, with nothing opened, when that does not work out (the
// name is there again, the directory is gone) and the guard must look.
bool CreateSentPacketAfresh(std::string_view file_name, platform::File& file) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(file.host_path, directory, name);
  if (directory.empty()) return false;
  std::string_view given_directory;
  std::string_view given_name;
  platform::SplitLast(file_name, given_directory, given_name);
  const std::string host_dir(directory);
  return platform::CreateNewFileIn(host_dir, given_name, file) == platform::kDosOk;
}

// Closes the file; a file the guard left empty is deleted, so that a check
// never leaves an empty file behind.
void CloseDroppingEmpty(std::string_view file_name, platform::File& file, int64_t size) {
  CheckDos(platform::CloseFile(file), TK_AT);
  if (size == 0) CheckDos(platform::DeleteFile(file_name), TK_AT);
}

// The free-space half of the space rule.
bool FreeSpaceRuleHolds(int64_t free_space, int64_t size) {
  // Kept in 64 bits: a large file must never wrap round into "room".
  const int64_t free = free_space - g_node.unwritten_bytes - g_node.pending_msg_size - 2 * size;
  return free > kDiskSafetyMargin;
}

bool RuleHolds(int64_t free_space, int64_t size) {
  return FreeSpaceRuleHolds(free_space, size) && size <= static_cast<int64_t>(g_node.settings.MaxPkt) * 1024;
}

// A fresh figure for the file system of an open file (one fstatvfs).
int32_t ReadFreeSpaceOf(const platform::File& file) { return GuardFigure(platform::FreeSpaceOf(file)); }

// The file system of an open file, known from its directory after the first
// file opened there: false when it cannot be told.
bool KnownFileSystemOf(const platform::File& file, uint64_t& id) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(file.host_path, directory, name);
  if (directory.empty()) return platform::FileSystemOf(file, id);
  auto& known = g_node.free_space_cache.FileSystems;
  auto found = known.find(directory);
  if (found != known.end()) {
    id = found->second;
    return true;
  }
  if (!platform::FileSystemOf(file, id)) return false;
  known.emplace(std::string(directory), id);
  return true;
}

// The space rule for a file just opened by the guard, on a figure kept for
// its file system when there is one that may still be used and lets the
// check pass; otherwise on a figure read now, which is then kept.
bool RuleHoldsForOpenFile(const platform::File& file, int64_t size) {
  // The size limit does not depend on the free space.
  if (size > static_cast<int64_t>(g_node.settings.MaxPkt) * 1024) return false;
  const bool keep =
      platform::g_test_hooks.faults.free_space < -1 || platform::g_test_hooks.free_space.cache_injected;
  uint64_t file_system = 0;
  if (!keep || !KnownFileSystemOf(file, file_system)) {
    ++platform::g_test_hooks.free_space.reads;
    return RuleHolds(ReadFreeSpaceOf(file), size);
  }
  FreeSpaceCache& cache = g_node.free_space_cache;
  const int64_t now = platform::NowSeconds();
  const int64_t charge = static_cast<int64_t>(g_node.pending_msg_size) + kFreeSpaceSlack;
  auto found = cache.Figures.find(file_system);
  if (found != cache.Figures.end()) {
    KeptFigure& kept = found->second;
    if (kept.Second == now && kept.Uses < kFreeSpaceReuses) {
      const int64_t estimate = static_cast<int64_t>(kept.Free) - (cache.Charged - kept.ChargedAt);
      if (RuleHolds(estimate, size)) {
        ++kept.Uses;
        cache.Charged += charge;
        return true;
      }
    }
  }
  KeptFigure fresh;
  fresh.Free = ReadFreeSpaceOf(file);
  ++platform::g_test_hooks.free_space.reads;
  fresh.Second = now;
  fresh.ChargedAt = cache.Charged;
  cache.Figures[file_system] = fresh;
  if (!RuleHolds(fresh.Free, size)) return false;
  cache.Charged += charge;
  return true;
}

int64_t FreeUpDiskSpace(std::string_view file_name, platform::File& file);

// The guard's steps after the first opening of the file, whose size is
// `size`.
int64_t GuardOpenFile(std::string_view file_name, platform::File& file, int64_t size) {
  if (RuleHoldsForOpenFile(file, size)) return size;
  const bool can_send = g_node.settings.MailPkt || g_node.settings.EchoPkt || g_node.settings.PktFwd;
  const int64_t limit = static_cast<int64_t>(g_node.settings.MaxPkt) * 1024;
  if (can_send && g_send_packet_hook && size > 0 && size > limit) {
    ++platform::g_test_hooks.free_space.reads;
    if (FreeSpaceRuleHolds(ReadFreeSpaceOf(file), size)) {
      // Only the size limit fails: this packet goes out on its own, the
      // others grow on to the limit themselves.
      CheckDos(platform::CloseFile(file), TK_AT);
      g_node.sent_packet_gone = false;
      if (!g_send_packet_hook(file_name)) return FreeUpDiskSpace(file_name, file);
      ForgetFreeSpace();
      if (std::exchange(g_node.sent_packet_gone, false) && CreateSentPacketAfresh(file_name, file)) {
        size = 0;
      } else {
        if (!OpenOrCreate(file_name, file)) return -1;
        size = OpenedSize(file);
      }
      ++platform::g_test_hooks.free_space.reads;
      if (RuleHolds(ReadFreeSpaceOf(file), size)) return size;
      ++platform::g_test_hooks.free_space.reads;
      if (size > limit && FreeSpaceRuleHolds(ReadFreeSpaceOf(file), size)) {
        Log(4, "Packet " + std::string(file_name) +
                   " past the packet size limit could not be sent - it grows on");
        return size;
      }
      CloseDroppingEmpty(file_name, file, size);
      return FreeUpDiskSpace(file_name, file);
    }
  }
  CloseDroppingEmpty(file_name, file, size);
  return FreeUpDiskSpace(file_name, file);
}

// The guard's attempt to make room by sending every work packet, with the
// file closed; then the second test.
int64_t FreeUpDiskSpace(std::string_view file_name, platform::File& file) {
  Log(6, " ");
  Log(4, "Attempting to free up disk space");
  const bool sent =
      (g_node.settings.MailPkt || g_node.settings.EchoPkt || g_node.settings.PktFwd) && g_make_room_hook;
  if (sent) g_make_room_hook();
  // Sending moved, archived and deleted packets: nothing kept holds now.
  ForgetFreeSpace();

  if (!OpenOrCreate(file_name, file)) return -1;
  const int64_t size = OpenedSize(file);
  ++platform::g_test_hooks.free_space.reads;
  if (RuleHolds(ReadFreeSpaceOf(file), size)) {
    Log(5, "Minimum free disk space achieved - resuming");
    return size;
  }
  // A packet past MaxPkt that sending could not move (its node is busy)
  // grows on and is sent by a later run: only a lack of disk space ends
  // the run.
  const int64_t limit = static_cast<int64_t>(g_node.settings.MaxPkt) * 1024;
  if (sent && size > limit && FreeSpaceRuleHolds(ReadFreeSpaceOf(file), size)) {
    ++platform::g_test_hooks.free_space.reads;
    Log(4,
        "Packet " + std::string(file_name) + " past the packet size limit could not be sent - it grows on");
    return size;
  }
  CloseDroppingEmpty(file_name, file, size);
  Fatal(3, "Insufficient Disk Space to add to " + std::string(file_name));
}

}  // namespace

int32_t FreeDiskSpace(std::string_view path) {
  // The callers are about to write without the guard (a forwarded packet,
  // a moved packet, an archive): what the guard kept no longer holds.
  ForgetFreeSpace();
  return ReadFreeSpace(path);
}

int32_t FreeDiskSpaceOf(const platform::File& file) {
  ForgetFreeSpace();
  return ReadFreeSpaceOf(file);
}

bool MarginKept(std::string_view path) {
  ++platform::g_test_hooks.free_space.reads;
  return int64_t{FreeDiskSpace(path)} - g_node.unwritten_bytes > kDiskSafetyMargin;
}

void LogLinkLeftAlone(std::string_view path) {
  Log(2, "Symbolic link " + std::string(path) + " is not written through - left alone");
}

void LogLinkNotRead(std::string_view path) {
  if (!g_node.links_not_read.emplace(path).second) return;
  Log(2, "Symbolic link " + std::string(path) + " is not read through - left alone");
}

void ForgetFreeSpace() { g_node.free_space_cache.Figures.clear(); }

bool SpaceRuleHoldsForOpenFile(const platform::File& file, int64_t size) {
  return RuleHoldsForOpenFile(file, size);
}

bool SpaceRuleHolds(std::string_view file_name, int64_t size) {
  ++platform::g_test_hooks.free_space.reads;
  return RuleHolds(ReadFreeSpace(file_name), size);
}

int64_t DiskSpaceGuard(std::string_view file_name, platform::File& file) {
  if (!OpenOrCreate(file_name, file)) return -1;
  return GuardOpenFile(file_name, file, OpenedSize(file));
}

int64_t DiskSpaceGuardOpen(std::string_view file_name, platform::File& file, int64_t size) {
  return GuardOpenFile(file_name, file, size);
}

int64_t DiskSpaceGuardOpened(std::string_view file_name, platform::File& file) {
  // Just created with CreateNewFile: empty.
  return GuardOpenFile(file_name, file, 0);
}

}  // namespace tovak
