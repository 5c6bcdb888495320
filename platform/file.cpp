// Files through POSIX descriptors: every name is resolved case-insensitively
// (platform/path.h) before it reaches the kernel, and every failure comes
// back as a DOS code (platform/errors.h). Renames never replace an existing
// file, except ReplaceFile's, which exists to. Writes honour the injected
// disk-full budget and free space the injected figure of platform/faults.h. Every failure notes the file it
// was about (FailedPath); that note is the one global owned here.
#include "platform/file.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/crashsim.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "platform/test_hooks.h"

namespace tovak::platform {
namespace {

constexpr int64_t kMaxFreeSpace = 2147483647;

int LastError() { return DosErrorFromErrno(errno); }

// The last failure and the file it was about.
struct Failure {
  int code = kDosOk;
  std::string path;
};
Failure g_last_failure;

// Notes a failure (code not 0) of an operation on `path`; gives the code.
int Noted(int code, std::string_view path) {
  if (code != kDosOk && code != kCopyRangeUnsupported) {
    g_last_failure.code = code;
    g_last_failure.path.assign(path);
  }
  return code;
}
int Noted(int code, const File& file) { return Noted(code, std::string_view(file.host_path)); }

// True when a host path lies directly in the host directory `dir` (given
// without a final "/").
bool InDirectory(std::string_view host, const std::string& dir) {
  if (dir.empty() || host.size() <= dir.size() + 1 || host.compare(0, dir.size(), dir) != 0) return false;
  return host[dir.size()] == '/' && host.find('/', dir.size() + 1) == std::string_view::npos;
}

// True when the path's end is the injected `fails_on` (not empty).
bool InjectedFailure(std::string_view path, const std::string& fails_on) {
  return !fails_on.empty() && path.size() >= fails_on.size() &&
         path.substr(path.size() - fails_on.size()) == fails_on;
}

// The code for a name that did not resolve: 3 when its directory is missing
// too, else 2.
int MissingCode(std::string_view path) {
  std::string_view directory;
  std::string_view name;
  SplitLast(path, directory, name);
  return DirectoryExists(directory) ? kDosFileNotFound : kDosPathNotFound;
}

// Every open is made with O_NONBLOCK so that a FIFO in place of a file
// never holds the run; a FIFO is then refused (and so is a directory opened
// only for reading: DOS never opens one as a file; the kernel refuses one
// opened for writing itself) and the flag taken off again for everything
// else but a regular file, with the status flags the file was opened with
// (`flags`, without O_NONBLOCK unless the caller asked for it): on a regular
// file O_NONBLOCK changes nothing. One fstat, which also gives the size the
// file was opened at. False when the file is refused.
bool CheckOpened(int fd, int flags, int64_t& size) {
  size = -1;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    if (S_ISFIFO(st.st_mode)) return false;
    if ((flags & O_ACCMODE) == O_RDONLY && S_ISDIR(st.st_mode)) return false;
    if (S_ISREG(st.st_mode)) {
      size = static_cast<int64_t>(st.st_size);
      return true;
    }
  }
  if ((flags & O_NONBLOCK) != 0) return true;  // asked for by the caller
  fcntl(fd, F_SETFL, flags);
  return true;
}

int LinkFlag(Links links) { return links == Links::kRefuse ? O_NOFOLLOW : 0; }

// Whether an injected free-space figure, write budget or create error
// strikes the file at host_path: everywhere, or only g_test_hooks.faults.only_in and
// what lies below it.
bool FaultStrikes(std::string_view host_path) {
  const std::string_view only = g_test_hooks.faults.only_in;
  if (only.empty() || host_path == only) return true;
  if (host_path.size() <= only.size() || host_path.substr(0, only.size()) != only) return false;
  return only.back() == '/' || host_path[only.size()] == '/';
}

// The injected write budget for the file at host_path, -1 when none holds.
int64_t WriteBudgetFor(std::string_view host_path) {
  return g_test_hooks.faults.write_budget >= 0 && FaultStrikes(host_path) ? g_test_hooks.faults.write_budget
                                                                          : -1;
}

int OpenResolved(const std::string& host, int flags, File& file) {
  CloseQuietly(file);  // the handle's earlier file, if any, is dropped
  if ((flags & O_CREAT) != 0 && InDirectory(host, g_test_hooks.faults.create_fails_in))
    return g_test_hooks.faults.fail_error;
  if ((flags & O_CREAT) != 0 && g_test_hooks.faults.create_error != 0 && FaultStrikes(host))
    return g_test_hooks.faults.create_error;
  // A file made new by this open (O_CREAT|O_EXCL) is a regular file: it
  // can be neither a FIFO that blocks nor a directory, and needs no check.
  const bool made_new = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
  if ((flags & O_CREAT) != 0) CountOperation(Operation::kCreate, host);
  if ((flags & (O_CREAT | O_TRUNC)) != 0) crashsim::BeforeCreate(host, flags);
  int fd;
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC | (made_new ? 0 : O_NONBLOCK), 0666);
  } while (fd < 0 && errno == EINTR);
  if ((flags & O_CREAT) != 0) crashsim::Outcome(fd >= 0);
  if (fd < 0) return LastError();
  if (made_new) {
    file.fd = fd;
    file.host_path = host;
    file.size_at_open = 0;
    NoteWrittenFile(file);
    return kDosOk;
  }
  int64_t size = -1;
  if (!CheckOpened(fd, flags, size)) {
    close(fd);
    return kDosAccessDenied;
  }
  file.fd = fd;
  file.host_path = host;
  file.size_at_open = size;
  if ((flags & O_ACCMODE) != O_RDONLY) NoteWrittenFile(file);
  return kDosOk;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// rename() that fails with EEXIST instead of replacing the target.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (InDirectory(to, g_test_hooks.faults.create_fails_in)) return g_test_hooks.faults.fail_error;
  CountOperation(Operation::kRename, from);
  crashsim::BeforeRename(from, to);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kDosOk;
  crashsim::Outcome(false);
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return LastError();
  // The file system cannot rename without replacing: a hard link fails on an
  // existing target just as well.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) != 0) {
      int err = LastError();
      unlink(to.c_str());
      return err;
    }
    return kDosOk;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return LastError();
  // No hard links either (directories, some file systems): test, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return kDosAccessDenied;
  if (rename(from.c_str(), to.c_str()) != 0) return LastError();
  return kDosOk;
}

// A plain host path that names an entry, not a directory form: the kernel
// takes it exactly as ResolveExisting's exact-case answer.
bool IsExactHostPath(std::string_view path) { return IsPlainHostPath(path) && path.back() != '/'; }

// Opens an existing file by the path as given when that is its exact case:
// no stat before the open. False (nothing opened) when it is not there so,
// or the open fails in any way; the caller then resolves the path and opens
// what it finds, so the outcome is the one the resolution gives.
bool OpenExactCase(std::string_view path, int flags, File& file) {
  if (!IsPlainHostPath(path)) return false;
  std::string host(path);
  int fd;
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int64_t size = -1;
  if (!CheckOpened(fd, flags, size)) {
    close(fd);
    return false;
  }
  CloseQuietly(file);  // the handle's earlier file, if any, is dropped
  file.fd = fd;
  file.host_path = std::move(host);
  file.size_at_open = size;
  return true;
}

}  // namespace

File::File(File&& other) noexcept
    : fd(other.fd), host_path(std::move(other.host_path)), size_at_open(other.size_at_open) {
  other.fd = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) close(fd);
    fd = other.fd;
    host_path = std::move(other.host_path);
    size_at_open = other.size_at_open;
    other.fd = -1;
  }
  return *this;
}

File::~File() {
  if (fd >= 0) close(fd);
}

namespace {

int OpenFileUnnoted(std::string_view path, Access access, File& file, Links links) {
  int flags = access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
  flags |= LinkFlag(links);
  if (OpenExactCase(path, flags, file)) return kDosOk;
  std::string host;
  if (!ResolveExisting(path, host)) return MissingCode(path);
  return OpenResolved(host, flags, file);
}

}  // namespace

int OpenFile(std::string_view path, Access access, File& file, Links links) {
  return Noted(OpenFileUnnoted(path, access, file, links), path);
}

namespace {

int CreateFileUnnoted(std::string_view path, File& file, Links links) {
  std::string host;
  if (!ResolveForCreate(path, host)) return kDosPathNotFound;
  return OpenResolved(host, O_RDWR | O_CREAT | O_TRUNC | LinkFlag(links), file);
}

}  // namespace

int CreateFile(std::string_view path, File& file, Links links) {
  return Noted(CreateFileUnnoted(path, file, links), path);
}

namespace {

int OpenOrCreateFileUnnoted(std::string_view path, File& file, Links links) {
  const int flags = O_RDWR | LinkFlag(links);
  if (OpenExactCase(path, flags, file)) return kDosOk;
  // One look-up of the name in every letter case, then the open of what it
  // found or the create of the name as given.
  std::string host;
  bool found = false;
  if (!ResolveForCreate(path, host, found)) return kDosPathNotFound;
  if (found) return OpenResolved(host, flags, file);
  const int rc = OpenResolved(host, flags | O_CREAT | O_EXCL, file);
  // Made by another program since the look-up: opened as it is now.
  if (rc == kDosAccessDenied && EntryExists(host)) return OpenResolved(host, flags, file);
  return rc;
}

}  // namespace

int OpenOrCreateFile(std::string_view path, File& file, Links links) {
  return Noted(OpenOrCreateFileUnnoted(path, file, links), path);
}

namespace {

int CreateNewFileUnnoted(std::string_view path, File& file) {
  std::string host;
  if (!ResolveForCreate(path, host)) return kDosPathNotFound;
  // O_EXCL refuses the exact name; ResolveForCreate has already turned a
  // name that exists in another case into that name.
  return OpenResolved(host, O_RDWR | O_CREAT | O_EXCL, file);
}

}  // namespace

int CreateNewFile(std::string_view path, File& file) { return Noted(CreateNewFileUnnoted(path, file), path); }

namespace {

// Creates the one-component name in the resolved directory host_dir with
// the open flags given.
int CreateIn(const std::string& host_dir, std::string_view name, int flags, File& file) {
  const bool one_component = !name.empty() && name != "." && name != ".." &&
                             name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!one_component) return kDosPathNotFound;
  std::string host = host_dir;
  if (host.empty() || host.back() != '/') host += '/';
  host += name;
  const int err = OpenResolved(host, flags, file);
  // The name itself is being created: a missing entry is the directory.
  return err == kDosFileNotFound ? kDosPathNotFound : err;
}

int NotedIn(int code, const std::string& host_dir, std::string_view name) {
  if (code != kDosOk) Noted(code, host_dir + (host_dir.ends_with('/') ? "" : "/") + std::string(name));
  return code;
}

}  // namespace

int CreateNewFileIn(const std::string& host_dir, std::string_view name, File& file) {
  return NotedIn(CreateIn(host_dir, name, O_RDWR | O_CREAT | O_EXCL, file), host_dir, name);
}

int CreateFileIn(const std::string& host_dir, std::string_view name, File& file, Links links) {
  return NotedIn(CreateIn(host_dir, name, O_RDWR | O_CREAT | O_TRUNC | LinkFlag(links), file), host_dir,
                 name);
}

namespace {

int OpenAppendUnnoted(std::string_view path, File& file, Links links) {
  const int flags = O_WRONLY | O_APPEND | LinkFlag(links);
  if (OpenExactCase(path, flags, file)) return kDosOk;
  std::string host;
  if (!ResolveExisting(path, host)) return MissingCode(path);
  return OpenResolved(host, flags, file);
}

}  // namespace

int OpenAppend(std::string_view path, File& file, Links links) {
  return Noted(OpenAppendUnnoted(path, file, links), path);
}

namespace {

// The entry at path, not followed when it is a link: the name in its exact
// case first (one lstat), else the entry its one case-blind look-up finds.
// False when there is none.
bool LookAtEntry(std::string_view path, struct stat& st) {
  if (IsPlainHostPath(path) && lstat(std::string(path).c_str(), &st) == 0) return true;
  std::string host;
  bool found = false;
  if (!ResolveForCreate(path, host, found) || !found) return false;
  return lstat(host.c_str(), &st) == 0;
}

}  // namespace

bool IsLink(std::string_view path) {
  bool exists = false;
  return IsLink(path, exists);
}

bool IsLink(std::string_view path, bool& exists) {
  struct stat st;
  exists = LookAtEntry(path, st);
  return exists && S_ISLNK(st.st_mode);
}

bool EntryExists(std::string_view path) {
  struct stat st;
  return LookAtEntry(path, st);
}

bool RegularFileIdentity(std::string_view path, uint64_t& device, uint64_t& inode) {
  struct stat st;
  if (!LookAtEntry(path, st) || !S_ISREG(st.st_mode)) return false;
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

namespace {

int ReadFileUnnoted(File& file, void* buffer, size_t n, size_t& got) {
  got = 0;
  if (file.fd < 0) return kDosInvalidHandle;
  if (InjectedFailure(file.host_path, g_test_hooks.faults.read_fails_on))
    return g_test_hooks.faults.fail_error;
  auto* out = static_cast<char*>(buffer);
  while (got < n) {
    ssize_t r = read(file.fd, out + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return kDosOk;
}

}  // namespace

int ReadFile(File& file, void* buffer, size_t n, size_t& got) {
  return Noted(ReadFileUnnoted(file, buffer, n, got), file);
}

int ReadExact(File& file, void* buffer, size_t n) {
  size_t got = 0;
  int err = ReadFile(file, buffer, n, got);
  if (err != kDosOk) return err;
  return got == n ? kDosOk : Noted(kDosReadPastEof, file);
}

namespace {

// write() at the position (offset < 0) or pwrite() at offset, honouring the
// injected disk-full budget.
int WriteBytes(File& file, const void* data, size_t n, int64_t offset) {
  if (file.fd < 0) return kDosInvalidHandle;
  CountOperation(Operation::kWrite, file.host_path, static_cast<int64_t>(n));
  crashsim::BeforeWrite(file.fd, offset, static_cast<int64_t>(n));
  size_t allowed = n;
  bool disk_full = false;
  if (const int64_t budget = WriteBudgetFor(file.host_path); budget >= 0) {
    if (static_cast<uint64_t>(budget) < n) {
      allowed = static_cast<size_t>(budget);
      disk_full = true;
    }
    g_test_hooks.faults.write_budget -= static_cast<int64_t>(allowed);
  }
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < allowed) {
    ssize_t w = offset < 0 ? write(file.fd, in + done, allowed - done)
                           : pwrite(file.fd, in + done, allowed - done, static_cast<off_t>(offset) + done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (w == 0) return kDosDiskFull;
    done += static_cast<size_t>(w);
  }
  return disk_full ? kDosDiskFull : kDosOk;
}

}  // namespace

int WriteFile(File& file, const void* data, size_t n) { return Noted(WriteBytes(file, data, n, -1), file); }

int WriteFileAt(File& file, const void* data, size_t n, int64_t offset) {
  return Noted(offset < 0 ? kDosInvalidHandle : WriteBytes(file, data, n, offset), file);
}

namespace {

int CopyFileRangeUnnoted(File& source, File& destination, int64_t count, int64_t& copied) {
  copied = 0;
  if (source.fd < 0 || destination.fd < 0) return kDosInvalidHandle;
  CountOperation(Operation::kWrite, destination.host_path, count);
  crashsim::BeforeWrite(destination.fd, -1, count);
  // At most this much per call, well inside what one call may move.
  constexpr int64_t kPiece = int64_t{1} << 30;
  while (count < 0 || copied < count) {
    int64_t want = count < 0 ? kPiece : std::min(kPiece, count - copied);
    bool disk_full = false;
    const int64_t budget = WriteBudgetFor(destination.host_path);
    if (budget >= 0 && budget < want) {
      want = budget;
      disk_full = true;
    }
    ssize_t n = 0;
    if (want > 0) {
      n = copy_file_range(source.fd, nullptr, destination.fd, nullptr, static_cast<size_t>(want), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
          return kCopyRangeUnsupported;
        }
        return LastError();
      }
    }
    if (budget >= 0) g_test_hooks.faults.write_budget -= n;
    copied += n;
    if (disk_full && n == want) return kDosDiskFull;
    if (n == 0) break;  // the end of the source
  }
  return kDosOk;
}

}  // namespace

int CopyFileRange(File& source, File& destination, int64_t count, int64_t& copied) {
  // Copies fail on the writing side: a full disk, an injected budget.
  return Noted(CopyFileRangeUnnoted(source, destination, count, copied), destination);
}

namespace {

int ReadExactAtUnnoted(File& file, void* buffer, size_t n, int64_t offset) {
  if (file.fd < 0 || offset < 0) return kDosInvalidHandle;
  if (InjectedFailure(file.host_path, g_test_hooks.faults.read_fails_on))
    return g_test_hooks.faults.fail_error;
  auto* out = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(file.fd, out + got, n - got, static_cast<off_t>(offset) + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (r == 0) return kDosReadPastEof;
    got += static_cast<size_t>(r);
  }
  return kDosOk;
}

}  // namespace

int ReadExactAt(File& file, void* buffer, size_t n, int64_t offset) {
  return Noted(ReadExactAtUnnoted(file, buffer, n, offset), file);
}

int SeekFile(File& file, int64_t offset) {
  if (file.fd < 0) return Noted(kDosInvalidHandle, file);
  if (lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return Noted(LastError(), file);
  return kDosOk;
}

namespace {

int TellFileUnnoted(File& file, int64_t& offset) {
  if (file.fd < 0) return kDosInvalidHandle;
  off_t at = lseek(file.fd, 0, SEEK_CUR);
  if (at < 0) return LastError();
  offset = static_cast<int64_t>(at);
  return kDosOk;
}

}  // namespace

int TellFile(File& file, int64_t& offset) { return Noted(TellFileUnnoted(file, offset), file); }

namespace {

int FileSizeUnnoted(File& file, int64_t& size) {
  if (file.fd < 0) return kDosInvalidHandle;
  struct stat st;
  if (fstat(file.fd, &st) != 0) return LastError();
  size = static_cast<int64_t>(st.st_size);
  return kDosOk;
}

}  // namespace

int FileSize(File& file, int64_t& size) { return Noted(FileSizeUnnoted(file, size), file); }

namespace {

int TruncateFileUnnoted(File& file) {
  int64_t at = 0;
  int err = TellFile(file, at);
  if (err != kDosOk) return err;
  CountOperation(Operation::kTruncate, file.host_path, at);
  crashsim::BeforeTruncate(file.fd, at);
  if (ftruncate(file.fd, static_cast<off_t>(at)) != 0) return LastError();
  return kDosOk;
}

}  // namespace

int TruncateFile(File& file) { return Noted(TruncateFileUnnoted(file), file); }

int TruncateFileTo(File& file, int64_t size) {
  if (file.fd < 0) return Noted(kDosInvalidHandle, file);
  CountOperation(Operation::kTruncate, file.host_path, size);
  crashsim::BeforeTruncate(file.fd, size);
  if (ftruncate(file.fd, static_cast<off_t>(size)) != 0) return Noted(LastError(), file);
  return kDosOk;
}

int CommitFile(File& file) {
  // write() has already handed every byte to the kernel: a killed process
  // loses nothing that was written. No fsync.
  return file.fd < 0 ? Noted(kDosInvalidHandle, file) : kDosOk;
}

int SyncFile(File& file) {
  if (file.fd < 0) return Noted(kDosInvalidHandle, file);
  CountOperation(Operation::kSync, file.host_path);
  if (!g_test_hooks.skip_flush && fsync(file.fd) != 0) return Noted(LastError(), file);
  crashsim::AfterSyncFile(file.fd);
  return kDosOk;
}

int SyncDirectoryOf(std::string_view path) {
  std::string_view directory;
  std::string_view name;
  SplitLast(path, directory, name);
  std::string host;
  if (!ResolveDirectory(directory.empty() ? std::string_view(".") : directory, host))
    return Noted(kDosPathNotFound, path);
  const int fd = open(host.empty() ? "/" : host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Noted(LastError(), host);
  const int rc = g_test_hooks.skip_flush || fsync(fd) == 0 ? kDosOk : LastError();
  close(fd);
  return Noted(rc, host);
}

int TakeModeOf(File& file, std::string_view model) {
  if (file.fd < 0) return Noted(kDosInvalidHandle, file);
  std::string host;
  if (!ResolveExisting(model, host)) return Noted(MissingCode(model), model);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return Noted(LastError(), host);
  // Only root may give a file away; anyone else keeps it as made.
  if (fchown(file.fd, st.st_uid, st.st_gid) != 0) errno = 0;
  if (fchmod(file.fd, st.st_mode & 07777) != 0) return Noted(LastError(), file);
  return kDosOk;
}

int FinalPath(std::string_view path, std::string& host) {
  std::string resolved;
  if (!ResolveExisting(path, resolved)) return Noted(MissingCode(path), path);
  char* real = realpath(resolved.c_str(), nullptr);
  if (real == nullptr) return Noted(LastError(), path);
  host = real;
  std::free(real);
  return kDosOk;
}

namespace {

int CloseFileUnnoted(File& file) {
  if (file.fd < 0) return kDosInvalidHandle;
  int fd = file.fd;
  file.fd = -1;
  // Linux releases the descriptor even when close() reports an error, so
  // the call is never repeated.
  if (close(fd) != 0 && errno != EINTR) return LastError();
  return kDosOk;
}

}  // namespace

int CloseFile(File& file) { return Noted(CloseFileUnnoted(file), file); }

int RenameHostFile(const std::string& from_host, const std::string& to_host) {
  const int rc = InjectedFailure(from_host, g_test_hooks.faults.rename_fails_on)
                     ? g_test_hooks.faults.fail_error
                     : RenameNoReplace(from_host, to_host);
  if (rc != kDosOk) Noted(rc, from_host + " -> " + to_host);
  return rc;
}

namespace {

int RenameFileUnnoted(std::string_view from, std::string_view to) {
  if (InjectedFailure(from, g_test_hooks.faults.rename_fails_on)) return g_test_hooks.faults.fail_error;
  std::string from_host;
  if (!ResolveExisting(from, from_host)) return MissingCode(from);
  std::string to_host;
  bool to_found = false;
  if (!ResolveForCreate(to, to_host, to_found)) return kDosPathNotFound;
  if (to_found && SameFile(from_host, to_host)) {
    // The target names the source itself in another case: give it the new
    // case, as a rename to the same DOS name would succeed.
    std::string_view directory;
    std::string_view name;
    SplitLast(to, directory, name);
    std::string_view to_dir;
    std::string_view to_name;
    SplitLast(to_host, to_dir, to_name);
    std::string wanted = std::string(to_dir) + std::string(name);
    if (wanted == from_host) return kDosOk;
    return RenameNoReplace(from_host, wanted);
  }
  return RenameNoReplace(from_host, to_host);
}

}  // namespace

int RenameFile(std::string_view from, std::string_view to) {
  const int rc = RenameFileUnnoted(from, to);
  if (rc != kDosOk) Noted(rc, std::string(from) + " -> " + std::string(to));
  return rc;
}

namespace {

int ReplaceFileUnnoted(std::string_view from, std::string_view to) {
  if (InjectedFailure(from, g_test_hooks.faults.rename_fails_on)) return g_test_hooks.faults.fail_error;
  std::string from_host;
  if (!ResolveExisting(from, from_host)) return MissingCode(from);
  std::string to_host;
  bool to_found = false;
  if (!ResolveForCreate(to, to_host, to_found)) return kDosPathNotFound;
  if (InDirectory(to_host, g_test_hooks.faults.create_fails_in)) return g_test_hooks.faults.fail_error;
  CountOperation(Operation::kRename, from_host);
  crashsim::BeforeRename(from_host, to_host);
  const bool renamed = rename(from_host.c_str(), to_host.c_str()) == 0;
  crashsim::Outcome(renamed);
  if (!renamed) return LastError();
  return kDosOk;
}

int LinkFileUnnoted(std::string_view from, std::string_view to) {
  std::string from_host;
  if (!ResolveExisting(from, from_host)) return MissingCode(from);
  std::string to_host;
  bool to_found = false;
  if (!ResolveForCreate(to, to_host, to_found)) return kDosPathNotFound;
  if (to_found) return kDosAccessDenied;
  if (g_test_hooks.faults.links_fail || InDirectory(to_host, g_test_hooks.faults.create_fails_in))
    return g_test_hooks.faults.fail_error;
  CountOperation(Operation::kCreate, to_host);
  crashsim::BeforeCreate(to_host, O_CREAT);
  const bool linked = link(from_host.c_str(), to_host.c_str()) == 0;
  crashsim::Outcome(linked);
  if (!linked) return LastError();
  return kDosOk;
}

}  // namespace

int ReplaceFile(std::string_view from, std::string_view to) {
  const int rc = ReplaceFileUnnoted(from, to);
  if (rc != kDosOk) Noted(rc, std::string(from) + " -> " + std::string(to));
  return rc;
}

int LinkFile(std::string_view from, std::string_view to) {
  const int rc = LinkFileUnnoted(from, to);
  if (rc != kDosOk) Noted(rc, std::string(from) + " -> " + std::string(to));
  return rc;
}

namespace {

int DeleteFileUnnoted(std::string_view path) {
  if (InjectedFailure(path, g_test_hooks.faults.delete_fails_on)) return g_test_hooks.faults.fail_error;
  CountOperation(Operation::kDelete, path);
  // A name in its exact case goes at once; any failure is left to the
  // resolution below, which then decides as if this had not been tried.
  if (IsExactHostPath(path)) {
    const std::string exact(path);
    crashsim::BeforeDelete(exact);
    const bool gone = unlink(exact.c_str()) == 0;
    crashsim::Outcome(gone);
    if (gone) return kDosOk;
  }
  std::string host;
  if (!ResolveExisting(path, host)) return MissingCode(path);
  crashsim::BeforeDelete(host);
  const bool gone = unlink(host.c_str()) == 0;
  crashsim::Outcome(gone);
  if (!gone) return LastError();
  return kDosOk;
}

}  // namespace

int DeleteFile(std::string_view path) { return Noted(DeleteFileUnnoted(path), path); }

namespace {

// Makes the directory with the mode (the umask aside); host is its host
// path when it succeeded.
int MakeDirectoryMode(std::string_view path, mode_t mode, std::string& host) {
  if (!ResolveForCreate(path, host)) return kDosPathNotFound;
  if (InDirectory(host, g_test_hooks.faults.create_fails_in)) return g_test_hooks.faults.fail_error;
  CountOperation(Operation::kMakeDirectory, host);
  crashsim::BeforeMakeDirectory(host);
  const bool made = mkdir(host.c_str(), mode) == 0;
  crashsim::Outcome(made);
  if (!made) return LastError();
  return kDosOk;
}

int MakeDirectoryLikeUnnoted(std::string_view path, std::string_view model) {
  std::string model_host;
  struct stat st;
  if (!ResolveDirectory(model, model_host) || stat(model_host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return kDosPathNotFound;
  }
  const mode_t mode = st.st_mode & 07777;
  std::string host;
  const int rc = MakeDirectoryMode(path, mode, host);
  if (rc != kDosOk) return rc;
  // Owner and group first: a change of owner may clear set-id bits, which
  // the mode then puts back. Where the system refuses either (a user who
  // does not own the model), the directory keeps what mkdir gave it.
  if (chown(host.c_str(), st.st_uid, st.st_gid) != 0) errno = 0;
  chmod(host.c_str(), mode);
  return kDosOk;
}

}  // namespace

int MakeDirectory(std::string_view path) {
  std::string host;
  return Noted(MakeDirectoryMode(path, 0777, host), path);
}

int MakeDirectoryLike(std::string_view path, std::string_view model) {
  return Noted(MakeDirectoryLikeUnnoted(path, model), path);
}

namespace {

int RemoveDirectoryUnnoted(std::string_view path) {
  std::string host;
  if (!ResolveExisting(path, host)) return MissingCode(path);
  CountOperation(Operation::kRemove, host);
  crashsim::BeforeRemoveDirectory(host);
  const bool removed = rmdir(host.c_str()) == 0;
  crashsim::Outcome(removed);
  if (!removed) return LastError();
  ClearPathCache();
  return kDosOk;
}

}  // namespace

int RemoveDirectory(std::string_view path) { return Noted(RemoveDirectoryUnnoted(path), path); }

int64_t FileSizeOf(std::string_view path) {
  struct stat st;
  // In its exact case one stat tells, as the resolution's first one would.
  if (IsExactHostPath(path) && stat(std::string(path).c_str(), &st) == 0) {
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  }
  std::string host;
  if (!ResolveExisting(path, host)) return -1;
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int OwnedByThisUser(std::string_view path, bool& mine, std::string& owner) {
  mine = false;
  owner.clear();
  std::string host;
  if (!ResolveExisting(path, host)) return MissingCode(path);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return LastError();
  mine = st.st_uid == geteuid();
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    owner = found->pw_name;
  } else {
    owner = std::to_string(st.st_uid);
  }
  return kDosOk;
}

int64_t FileModifiedTime(std::string_view path) {
  struct stat st;
  if (IsExactHostPath(path) && stat(std::string(path).c_str(), &st) == 0) {
    return static_cast<int64_t>(st.st_mtime);
  }
  std::string host;
  if (!ResolveExisting(path, host)) return -1;
  if (stat(host.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtime);
}

namespace {

// The bytes a file system has free for the run, clamped to kMaxFreeSpace.
int64_t FreeBytes(const struct statvfs& vfs) {
  const uint64_t blocks = vfs.f_bavail;
  const uint64_t block_size = vfs.f_frsize;
  if (block_size != 0 && blocks > static_cast<uint64_t>(kMaxFreeSpace) / block_size) return kMaxFreeSpace;
  return static_cast<int64_t>(blocks * block_size);
}

}  // namespace

int64_t FreeSpace(std::string_view path) {
  if (g_test_hooks.faults.free_space >= -1 && FaultStrikes(path)) return g_test_hooks.faults.free_space;
  if (path.size() >= 2 && path[1] == ':') {
    std::string_view drive_dir;
    std::string_view rest;
    SplitLast(path.substr(0, 2), drive_dir, rest);
    if (!DirectoryExists(drive_dir)) return -1;  // no TOVAK_DRIVE_X for it
  }
  // Walk up to the nearest directory that exists.
  std::string_view probe = path;
  std::string host;
  while (true) {
    if (ResolveExisting(probe, host)) {
      struct stat st;
      if (stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        size_t slash = host.find_last_of('/');
        host = slash == 0 ? "/" : host.substr(0, slash);
      }
      break;
    }
    while (!probe.empty() && IsSeparator(probe.back())) probe.remove_suffix(1);
    std::string_view directory;
    std::string_view name;
    SplitLast(probe, directory, name);
    if (directory.size() == probe.size()) return -1;  // nothing left to strip
    probe = directory;
  }
  struct statvfs vfs;
  if (statvfs(host.c_str(), &vfs) != 0) return -1;
  return FreeBytes(vfs);
}

bool FileSystemOf(const File& file, uint64_t& id) {
  if (file.fd < 0) return false;
  struct stat st;
  if (fstat(file.fd, &st) != 0) return false;
  id = static_cast<uint64_t>(st.st_dev);
  return true;
}

int64_t FreeSpaceOf(const File& file) {
  if (g_test_hooks.faults.free_space >= -1 && FaultStrikes(file.host_path))
    return g_test_hooks.faults.free_space;
  if (file.fd < 0) return -1;
  struct statvfs vfs;
  if (fstatvfs(file.fd, &vfs) != 0) return -1;
  return FreeBytes(vfs);
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  while (true) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      if (buffer.size() > 1 && buffer.back() == '/') buffer.pop_back();
      return buffer;
    }
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

int ChangeDirectoryUnnoted(std::string_view path) {
  std::string host;
  if (!ResolveExisting(path, host)) return kDosPathNotFound;
  if (chdir(host.c_str()) != 0) {
    int err = LastError();
    return err == kDosFileNotFound ? kDosPathNotFound : err;
  }
  return kDosOk;
}

}  // namespace

int ChangeDirectory(std::string_view path) { return Noted(ChangeDirectoryUnnoted(path), path); }

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void DeleteQuietly(std::string_view path) { (void)DeleteFile(path); }

std::string FailedPath(int dos_error) {
  return dos_error != kDosOk && dos_error == g_last_failure.code ? g_last_failure.path : std::string();
}

void NoteFailedPath(int dos_error, std::string_view path) { Noted(dos_error, path); }

void ForgetFailedPath() { g_last_failure = Failure{}; }

}  // namespace tovak::platform
