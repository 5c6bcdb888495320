// Syncs (see durable.h): one descriptor kept open per file system written
// on, for syncfs.
#include "platform/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/crashsim.h"
#include "platform/errors.h"
#include "platform/path.h"
#include "platform/test_hooks.h"

namespace tovak::platform {
namespace {

struct Durability {
  bool syncs = true;
  // Since the last Sync: anything changed on a disk; a file's content
  // written or a file made.
  bool changed = true;
  bool content_written = true;
  // (device, a descriptor on it) for every file system written on.
  std::vector<std::pair<dev_t, int>> file_systems;
};
Durability g_durability;

// Keeps the directory of the file at path open for the syncs of its file
// system (not the file itself: nothing holds a file the run is done with).
void NoteDevice(dev_t device, const std::string& path) {
  for (const auto& fs : g_durability.file_systems) {
    if (fs.first == device) return;
  }
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int keep = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (keep >= 0) g_durability.file_systems.emplace_back(device, keep);
}

// Notes the file system of the file at path (resolved into host); false
// when it is not there.
bool NoteDeviceOfPath(std::string_view path, std::string& host) {
  if (!ResolveExisting(path, host)) return false;
  struct stat st;
  if (stat(host.c_str(), &st) == 0) NoteDevice(st.st_dev, host);
  return true;
}

}  // namespace

void SetSyncs(bool on) { g_durability.syncs = on; }
bool SyncsOn() { return g_durability.syncs; }

void NoteWrittenFile(const File& file) {
  if (file.fd < 0) return;
  struct stat st;
  if (fstat(file.fd, &st) == 0) NoteDevice(st.st_dev, file.host_path);
}

void NoteWrittenPath(std::string_view path) {
  std::string host;
  if (!NoteDeviceOfPath(path, host)) return;
  NoteChangeForSync(Operation::kWrite);
  crashsim::AfterChildWrote(host);
}

void NoteStoppedRunWrote(std::string_view path) {
  std::string host;
  if (NoteDeviceOfPath(path, host)) NoteChangeForSync(Operation::kWrite);
}

void NoteChildWillWrite(std::string_view path) {
  if (!crashsim::Active()) return;
  std::string host;
  bool found = false;
  if (ResolveForCreate(path, host, found)) crashsim::BeforeChildWrites(host);
}

bool ContentWrittenSinceSync() { return g_durability.syncs && g_durability.content_written; }

void NoteChangeForSync(Operation kind) {
  switch (kind) {
    case Operation::kSync:
      return;
    case Operation::kRename:
    case Operation::kDelete:
    case Operation::kRemove:
      g_durability.changed = true;
      return;
    default:
      g_durability.changed = true;
      g_durability.content_written = true;
  }
}

int Sync() {
  if (!g_durability.syncs || !g_durability.changed) return kDosOk;
  CountOperation(Operation::kSync, "");
  for (const auto& fs : g_durability.file_systems) {
    if (!g_test_hooks.skip_flush && syncfs(fs.second) != 0) return DosErrorFromErrno(errno);
  }
  crashsim::AfterSync();
  g_durability.changed = false;
  g_durability.content_written = false;
  return kDosOk;
}

int SyncFileIfSyncing(File& file) {
  if (file.fd < 0) return kDosInvalidHandle;
  if (!g_durability.syncs) return kDosOk;
  return SyncFile(file);
}

void ResetDurability() {
  for (const auto& fs : g_durability.file_systems) close(fs.second);
  g_durability = Durability{};
}

}  // namespace tovak::platform
