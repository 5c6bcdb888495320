// The crash simulator (see crashsim.h). Test-only: a run without
// TOVAK_TEST_CRASH never records anything.
#include "platform/crashsim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tovak::platform::crashsim {
namespace {

// What one write or cut of a file replaced: the bytes that were at offset
// and the file's size before.
struct DataUndo {
  int64_t offset = 0;
  std::string old_bytes;
  // The size before the change; UndoData cuts the file back to it after writing old_bytes, which
  // also undoes a write that made the file longer.
  int64_t old_size = 0;
};

// Keyed by device and inode, so a file written under several names has one record; undo holds its
// changes in the order they were made.
struct FileRecord {
  std::string stash;  // a hard link to the file in the stash directory
  std::vector<DataUndo> undo;
};

enum class EntryKind { kCreate, kRename, kDelete, kMakeDirectory, kRemoveDirectory, kChildFile };

// One change to a directory entry. a: the path (a rename's source); b: a
// rename's target; stash: what the change would lose (a file renamed over
// or deleted, linked; a file another program rewrote, copied), or empty.
struct EntryChange {
  EntryKind kind;
  std::string a;
  std::string b;
  std::string stash;
};

using FileKey = std::pair<dev_t, ino_t>;

struct Simulator {
  bool active = false;
  bool at_end = false;
  // The counted operation to crash at, above zero; unused when at_end is set.
  int64_t at = 0;
  int mode = 1;
  uint64_t seed = 0;
  std::string stash_dir;
  uint64_t next_stash = 0;
  std::vector<std::string> stashed;  // every stash file made since the last sync
  std::map<FileKey, FileRecord> files;
  // Files in the order first touched; Crash undoes them in this order, so a given seed gives the
  // same random choices to the same files.
  std::vector<FileKey> file_order;
  std::vector<EntryChange> entries;
  std::map<std::string, std::string> child_before;  // path -> copy before a child wrote it
  // Set by Crash, so that Recording is false while the crash puts the disk back.
  bool crashing = false;
  bool pending = false;  // the last entry is a change Outcome has yet to confirm
};

[[noreturn]] void Crash();

void CrashAtExit() { Crash(); }

// "15" crashes at operation 15 in mode 1 with seed 0; "end:2:7" crashes at the end in mode 2 with
// seed 7. A count of 0 or below, trailing text, or a mode other than 1 or 2 leaves the simulator
// inactive.
Simulator FromEnvironment() {
  Simulator sim;
  const char* crash = std::getenv("TOVAK_TEST_CRASH");
  const char* stash = std::getenv("TOVAK_TEST_CRASH_STASH");
  if (crash == nullptr || *crash == '\0' || stash == nullptr || *stash == '\0') return sim;
  std::string spec = crash;
  char* end = nullptr;
  if (spec.rfind("end", 0) == 0) {
    sim.at_end = true;
    end = spec.data() + 3;
  } else {
    sim.at = std::strtoll(spec.c_str(), &end, 10);
    if (sim.at <= 0) return sim;
  }
  if (*end == ':') sim.mode = static_cast<int>(std::strtol(end + 1, &end, 10));
  if (*end == ':') sim.seed = std::strtoull(end + 1, &end, 10);
  if (*end != '\0' || (sim.mode != 1 && sim.mode != 2)) return sim;
  sim.stash_dir = stash;
  sim.active = true;
  // Only an active simulator registers the exit handler that crashes at the end.
  if (sim.at_end) std::atexit(CrashAtExit);
  return sim;
}

// Never destroyed: the crash at the end of the run comes from an exit
// handler, after the destructors of static objects.
Simulator& g_sim = *new Simulator(FromEnvironment());

std::string NewStashName() { return g_sim.stash_dir + "/" + std::to_string(g_sim.next_stash++); }

// A hard link to the file at path (or, path empty, to the open file fd) in
// the stash; empty when it cannot be made.
std::string LinkToStash(const std::string& path, int fd) {
  std::string name = NewStashName();
  // With AT_SYMLINK_FOLLOW, linking the /proc/self/fd entry links the open file itself, which
  // needs the stash on the same file system.
  const std::string source = path.empty() ? "/proc/self/fd/" + std::to_string(fd) : path;
  if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), path.empty() ? AT_SYMLINK_FOLLOW : 0) != 0)
    return {};
  g_sim.stashed.push_back(name);
  return name;
}

bool ReadAt(int fd, int64_t offset, int64_t length, std::string& out) {
  out.assign(static_cast<size_t>(length), '\0');
  int64_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, out.data() + done, static_cast<size_t>(length - done), offset + done);
    // A read that reaches the end of the file (got 0) fails, so callers must not ask past the
    // size.
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes, int64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w =
        pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<int64_t>(done));
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

FileRecord* Touch(int fd, struct stat& st) {
  // Only regular files are tracked; the first touch links the file into the stash before anything
  // in it changes.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const FileKey key{st.st_dev, st.st_ino};
  auto found = g_sim.files.find(key);
  if (found != g_sim.files.end()) return &found->second;
  FileRecord record;
  record.stash = LinkToStash({}, fd);
  if (record.stash.empty()) return nullptr;
  g_sim.file_order.push_back(key);
  return &g_sim.files.emplace(key, std::move(record)).first->second;
}

// Records what replacing [offset, offset + bytes) of the file (bytes < 0:
// up to its end) and cutting it to new_size (< 0: no cut) loses.
void RecordData(int fd, int64_t offset, int64_t bytes, int64_t new_size) {
  struct stat st;
  FileRecord* record = Touch(fd, st);
  if (record == nullptr) return;
  DataUndo undo;
  undo.old_size = st.st_size;
  undo.offset = offset;
  // Example: a 100-byte file with 50 bytes written at 80 gives until = 100, so 20 old bytes at 80
  // and the size 100 are kept. A write at 120 keeps only the size. A cut to 40 keeps bytes 40 to
  // 100.
  int64_t until = bytes < 0 ? st.st_size : std::min<int64_t>(offset + bytes, st.st_size);
  if (new_size >= 0) {
    undo.offset = new_size;
    until = st.st_size;
  }
  if (until > undo.offset && !ReadAt(fd, undo.offset, until - undo.offset, undo.old_bytes)) return;
  record->undo.push_back(std::move(undo));
}

// Restores the file through its stash link, whatever its name is by now, undoing every record from
// index keep on; keep 0 gives the data of the last sync.
void UndoData(const FileRecord& record, size_t keep) {
  if (record.undo.size() <= keep) return;
  const int fd = open(record.stash.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Newest first, so where writes overlap, the oldest bytes are written last and win.
  for (size_t i = record.undo.size(); i-- > keep;) {
    const DataUndo& undo = record.undo[i];
    (void)WriteAll(fd, undo.old_bytes, undo.offset);
    (void)!ftruncate(fd, undo.old_size);
  }
  close(fd);
}

// Reverses one change: a rename moves the file back from b to a, then relinks at b the file it had
// replaced.
void UndoEntry(const EntryChange& change) {
  switch (change.kind) {
    case EntryKind::kCreate:
      unlink(change.a.c_str());
      break;
    case EntryKind::kRename:
      rename(change.b.c_str(), change.a.c_str());
      if (!change.stash.empty()) (void)!link(change.stash.c_str(), change.b.c_str());
      break;
    case EntryKind::kDelete:
      if (!change.stash.empty()) (void)!link(change.stash.c_str(), change.a.c_str());
      break;
    case EntryKind::kMakeDirectory:
      rmdir(change.a.c_str());
      break;
    case EntryKind::kRemoveDirectory:
      mkdir(change.a.c_str(), 0777);
      break;
    case EntryKind::kChildFile:
      unlink(change.a.c_str());
      if (!change.stash.empty()) (void)!link(change.stash.c_str(), change.a.c_str());
      break;
  }
}

// Removes only the stash links; the files they name stay under their own names.
void ForgetStash() {
  for (const std::string& name : g_sim.stashed) unlink(name.c_str());
  g_sim.stashed.clear();
}

[[noreturn]] void Crash() {
  g_sim.crashing = true;
  std::mt19937_64 random(g_sim.seed);
  // Mode 1 keeps nothing. Mode 2 draws from 0 to count inclusive, so all or none may survive: with
  // 3 writes, a draw of 2 keeps the first two.
  auto pick = [&](size_t count) -> size_t {
    if (g_sim.mode == 1) return 0;
    return std::uniform_int_distribution<size_t>(0, count)(random);
  };
  // Data first, through the stash links, which name the same inodes that the undone deletions and
  // renames link back afterwards.
  for (const FileKey& key : g_sim.file_order) {
    const FileRecord& record = g_sim.files[key];
    UndoData(record, pick(record.undo.size()));
  }
  const size_t keep = pick(g_sim.entries.size());
  for (size_t i = g_sim.entries.size(); i-- > keep;) UndoEntry(g_sim.entries[i]);
  ForgetStash();
  // _exit runs no exit handlers, so the end-of-run handler that called Crash does not run again.
  _exit(137);
}

bool Recording() { return g_sim.active && !g_sim.crashing; }

bool Exists(const std::string& path, struct stat& st) { return lstat(path.c_str(), &st) == 0; }

}  // namespace

bool Active() { return g_sim.active; }

void AtOperation(int64_t counted) {
  if (Recording() && !g_sim.at_end && counted == g_sim.at) Crash();
}

void BeforeCreate(const std::string& host, int open_flags) {
  if (!Recording()) return;
  struct stat st;
  // Each directory-change hook clears pending first, so an Outcome after a change that was not
  // recorded cannot drop an earlier entry.
  g_sim.pending = false;
  if (!Exists(host, st)) {
    g_sim.entries.push_back({EntryKind::kCreate, host, {}, {}});
    g_sim.pending = true;
    return;
  }
  // Opening an existing file makes no entry change; with O_TRUNC it is recorded as cutting its
  // data to 0, which keeps all of it.
  if ((open_flags & O_TRUNC) == 0 || !S_ISREG(st.st_mode)) return;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  RecordData(fd, 0, -1, 0);
  close(fd);
}

void BeforeWrite(int fd, int64_t offset, int64_t bytes) {
  if (!Recording()) return;
  // An offset below 0 means the current position; where lseek fails, as on a pipe, nothing is
  // recorded.
  if (offset < 0) offset = lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return;
  RecordData(fd, offset, bytes, -1);
}

void BeforeTruncate(int fd, int64_t size) {
  if (!Recording()) return;
  // bytes is ignored once new_size is given: RecordData keeps the bytes from new_size to the end.
  RecordData(fd, 0, 0, size);
}

void BeforeRename(const std::string& from, const std::string& to) {
  if (!Recording()) return;
  struct stat st;
  g_sim.pending = false;
  if (!Exists(from, st)) return;
  std::string stash;
  // A directory renamed over is not stashed, as it cannot be hard linked.
  if (Exists(to, st) && !S_ISDIR(st.st_mode)) stash = LinkToStash(to, -1);
  g_sim.entries.push_back({EntryKind::kRename, from, to, stash});
  g_sim.pending = true;
}

void BeforeDelete(const std::string& host) {
  if (!Recording()) return;
  struct stat st;
  g_sim.pending = false;
  if (!Exists(host, st)) return;
  g_sim.entries.push_back({EntryKind::kDelete, host, {}, LinkToStash(host, -1)});
  g_sim.pending = true;
}

void BeforeMakeDirectory(const std::string& host) {
  if (!Recording()) return;
  struct stat st;
  // Only a directory that does not exist yet is recorded; pending follows, so Outcome acts only on
  // a recorded entry.
  g_sim.pending = !Exists(host, st);
  if (g_sim.pending) g_sim.entries.push_back({EntryKind::kMakeDirectory, host, {}, {}});
}

void BeforeRemoveDirectory(const std::string& host) {
  if (!Recording()) return;
  struct stat st;
  g_sim.pending = Exists(host, st);
  if (g_sim.pending) g_sim.entries.push_back({EntryKind::kRemoveDirectory, host, {}, {}});
}

// The other program's writes pass no hooks, so the whole file is copied; with no regular file
// there, the copy name stays empty and undo only unlinks.
void BeforeChildWrites(const std::string& host) {
  if (!Recording()) return;
  struct stat st;
  std::string copy;
  if (Exists(host, st) && S_ISREG(st.st_mode)) {
    const int in = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    if (in >= 0 && ReadAt(in, 0, st.st_size, bytes)) {
      copy = NewStashName();
      const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0 && WriteAll(out, bytes, 0)) g_sim.stashed.push_back(copy);
      if (out >= 0) close(out);
    }
    if (in >= 0) close(in);
  }
  g_sim.child_before[host] = copy;
}

void AfterChildWrote(const std::string& host) {
  if (!Recording()) return;
  std::string before;
  if (auto found = g_sim.child_before.find(host); found != g_sim.child_before.end()) {
    before = found->second;
    g_sim.child_before.erase(found);
  }
  // pending is not set: a child's change is kept whatever Outcome reports.
  g_sim.entries.push_back({EntryKind::kChildFile, host, {}, before});
}

void Outcome(bool done) {
  if (!Recording() || !g_sim.pending) return;
  g_sim.pending = false;
  // The failed call changed nothing, so its entry is dropped; any stash link it made stays until
  // the next sync.
  if (!done) g_sim.entries.pop_back();
}

void AfterSync() {
  if (!Recording()) return;
  // Everything since the sync is durable now; next_stash keeps counting, so stash names are not
  // reused.
  g_sim.files.clear();
  g_sim.file_order.clear();
  g_sim.entries.clear();
  g_sim.child_before.clear();
  ForgetStash();
}

void AfterSyncFile(int fd) {
  if (!Recording()) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  auto found = g_sim.files.find({st.st_dev, st.st_ino});
  // Only this file's data becomes durable: its stash link and the directory changes stay recorded
  // until a full sync.
  if (found != g_sim.files.end()) found->second.undo.clear();
}

}  // namespace tovak::platform::crashsim
