// Files: open, create, read, write, seek, truncate, close, no-replace rename,
// replacing rename, hard link, delete, free space and the current directory. Every function resolves the
// path case-insensitively (platform/path.h) and returns a DOS error code
// (platform/errors.h), 0 on success. Nothing here ends the run: callers that
// do not handle a failure themselves pass the code to CheckDos
// (common/run_end.h). New files get the name exactly as the caller gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovak::platform {

// An open file. Closing happens in Close or in the destructor (which never
// deletes or renames anything). Movable, not copyable.
struct File {
  int fd = -1;
  std::string host_path;
  // The size the file had when it was opened (0 for one just created), -1
  // when not known: the opening looked at it anyway, and a caller that needs
  // the size before anything is written takes it from here.
  int64_t size_at_open = -1;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();
  bool IsOpen() const { return fd >= 0; }
};

enum class Access { kRead, kWrite, kReadWrite };

// Whether the last component of a path may be a symbolic link. Files the
// run creates or appends to in the node's mail directories are opened with
// kRefuse (O_NOFOLLOW): a link planted there fails the open (3) instead of
// aiming the write at its target; IsLink tells the caller why.
enum class Links { kFollow, kRefuse };

// Opens an existing file; 2 when it does not exist, 3 when its directory
// does not, 5 when the name is a directory or a FIFO (which is never opened:
// reading one would wait for a writer).
[[nodiscard]] int OpenFile(std::string_view path, Access access, File& file, Links links = Links::kFollow);
// Creates a file (truncating an existing one) for reading and writing.
[[nodiscard]] int CreateFile(std::string_view path, File& file, Links links = Links::kFollow);
// Opens an existing file for reading and writing, or creates it empty by the
// name as given when no name matches in any letter case (one look-up, not
// one per step). With kRefuse a symbolic link at the name fails the open.
[[nodiscard]] int OpenOrCreateFile(std::string_view path, File& file, Links links = Links::kFollow);
// Creates a file that must not exist yet (O_CREAT|O_EXCL): 5 when it does.
// Used for busy flags and for names that must stay unique.
[[nodiscard]] int CreateNewFile(std::string_view path, File& file);
// Creates the new file `name` (one component: no separator, not "." or "..")
// in the host directory `host_dir`, an already resolved host path such as
// ResolveDirectory gives, with O_CREAT|O_EXCL and the name exactly as given:
// 5 when that exact name exists (as any kind of entry), 3 when the directory
// is gone or `name` is not one component. Unlike CreateNewFile it does not
// look for the name in other letter cases: only for names that no other
// program is to have made in another case (new numbers of a message
// directory scanned this run).
[[nodiscard]] int CreateNewFileIn(const std::string& host_dir, std::string_view name, File& file);
// Creates (or truncates) the file `name` (one component, as CreateNewFileIn
// takes it) in the resolved host directory `host_dir`, with the name exactly
// as given and no look-up of other letter cases: only for names of this
// program's own (scratch files, records) that no other program makes.
[[nodiscard]] int CreateFileIn(const std::string& host_dir, std::string_view name, File& file,
                               Links links = Links::kFollow);
// Opens an existing file for writing at its end (text files appended to).
// Every write goes to the end (O_APPEND), also after a seek.
[[nodiscard]] int OpenAppend(std::string_view path, File& file, Links links = Links::kFollow);

// True when the name (resolved in any letter case) is a symbolic link,
// dangling or not.
bool IsLink(std::string_view path);
// The same; `exists` tells whether the name has an entry at all.
bool IsLink(std::string_view path, bool& exists);
// True when any entry has the name: a file, a directory, a link (also a
// dangling one), a FIFO.
bool EntryExists(std::string_view path);
// The device and inode numbers of the regular file at path (resolved in
// any letter case; a symbolic link is not followed). False for a link, a
// directory, any other kind of entry or none.
bool RegularFileIdentity(std::string_view path, uint64_t& device, uint64_t& inode);

// Reads up to n bytes; `got` tells how many (fewer only at end of file).
[[nodiscard]] int ReadFile(File& file, void* buffer, size_t n, size_t& got);
// Reads exactly n bytes: 100 (read past end of file) when fewer are there.
[[nodiscard]] int ReadExact(File& file, void* buffer, size_t n);
// Writes n bytes: 101 on ENOSPC or a short write. Honours the injected
// faults of platform/faults.h.
[[nodiscard]] int WriteFile(File& file, const void* data, size_t n);
// Writes n bytes at offset as WriteFile does (faults included), leaving the
// position where it was.
[[nodiscard]] int WriteFileAt(File& file, const void* data, size_t n, int64_t offset);
// Copies up to `count` bytes (all up to the end when count < 0) from the
// source's position to the destination's position inside the kernel
// (copy_file_range), both positions moving past what was copied; `copied`
// tells how much. 0 when the end or the count is reached, 101 on ENOSPC or
// when the injected write budget runs out (what fits is copied first), or
// the DOS code of another failure. kCopyRangeUnsupported when the kernel
// cannot copy between these two files (other file systems, an append-only
// destination, an old kernel): the rest is then the caller's to copy, from
// the positions as they are.
constexpr int kCopyRangeUnsupported = -1;
[[nodiscard]] int CopyFileRange(File& source, File& destination, int64_t count, int64_t& copied);
// Reads exactly n bytes at offset as ReadExact does, leaving the position
// where it was.
[[nodiscard]] int ReadExactAt(File& file, void* buffer, size_t n, int64_t offset);
[[nodiscard]] int SeekFile(File& file, int64_t offset);
[[nodiscard]] int TellFile(File& file, int64_t& offset);
[[nodiscard]] int FileSize(File& file, int64_t& size);
// Cuts the file at the current position.
[[nodiscard]] int TruncateFile(File& file);
// Cuts (or extends with zero bytes) the file to `size` bytes; the position
// is left alone.
[[nodiscard]] int TruncateFileTo(File& file, int64_t size);
// Commits what was written (the store's flush): write() has handed every
// byte to the kernel already, so this only checks the handle (6 when it is
// not open); no fsync.
[[nodiscard]] int CommitFile(File& file);
[[nodiscard]] int CloseFile(File& file);
// Puts what was written to the file on the disk (fsync), for a file that
// must survive a power cut before it replaces another: 6 when the file is
// not open, the DOS code of a failure (101 for ENOSPC).
[[nodiscard]] int SyncFile(File& file);
// Puts the entries of the directory that holds `path` on the disk (fsync of
// the directory), after a rename into it. The DOS code of a failure.
[[nodiscard]] int SyncDirectoryOf(std::string_view path);
// Gives the open file the permission bits, and where the system allows it
// the owner and group, of the existing file `model` (a file that takes
// another's place keeps who may read and write it). The DOS code when
// `model` cannot be looked at or the bits cannot be set.
[[nodiscard]] int TakeModeOf(File& file, std::string_view model);
// The host path of the file a name leads to (resolved in any letter case),
// every symbolic link on the way followed (realpath): what a file reached
// through a link is replaced at. 2/3 when the name or a link's target does
// not exist.
[[nodiscard]] int FinalPath(std::string_view path, std::string& host);

// Explicit ignores, for the cases where a failure cannot lose anything
// worth a report: closing a file that was only read, or one dropped after an
// error that is reported already (CloseQuietly also takes a file that is
// not open); deleting a partial file after such an error.
inline void CloseQuietly(File& file) {
  if (file.IsOpen()) (void)CloseFile(file);
}
void DeleteQuietly(std::string_view path);

// Renames without ever replacing an existing target: 5 when the target
// exists, 17 across file systems, 2/3 when the source or the target's
// directory is missing.
[[nodiscard]] int RenameFile(std::string_view from, std::string_view to);
// The same between two host paths as they are (resolved already, exact
// names): the target is refused when it exists in its exact case only.
[[nodiscard]] int RenameHostFile(const std::string& from_host, const std::string& to_host);
// Puts the file `from` in the place of `to` in one step (rename(2)): a file
// named `to` (found in any letter case, and then keeping that case) is
// replaced, so that at every moment the name holds either the old file or
// the new one. 2/3 when the source or the target's directory is missing,
// 17 across file systems.
[[nodiscard]] int ReplaceFile(std::string_view from, std::string_view to);
// Gives the file `from` the second name `to` (a hard link): 5 when `to`
// exists in any case, 2/3 as RenameFile; the DOS code of the failure when
// the file system has none (the caller copies instead).
[[nodiscard]] int LinkFile(std::string_view from, std::string_view to);
[[nodiscard]] int DeleteFile(std::string_view path);
[[nodiscard]] int MakeDirectory(std::string_view path);
// Makes a directory with the permission bits of the existing directory
// `model` (the umask aside) and, where the system allows it, the model's
// owner and group. Codes as MakeDirectory; 3 when the model is no directory.
[[nodiscard]] int MakeDirectoryLike(std::string_view path, std::string_view model);
[[nodiscard]] int RemoveDirectory(std::string_view path);

// Whether the entry at path (a file or a directory, resolved in any letter
// case) belongs to the user this process runs as (its effective user);
// `owner` names the entry's owner: the user's name, or the number when the
// user database has none. DOS code, 0 when the entry was looked at.
[[nodiscard]] int OwnedByThisUser(std::string_view path, bool& mine, std::string& owner);

// Size of a named regular file, or -1 when it does not exist (or is a
// directory).
int64_t FileSizeOf(std::string_view path);
// Modification time of a named file as seconds since the epoch, -1 if none.
int64_t FileModifiedTime(std::string_view path);

// Free bytes on the file system of `path` (statvfs of the nearest existing
// directory on it), clamped to 2147483647; -1 for an invalid drive. An
// injected figure (platform/faults.h) replaces the real one.
int64_t FreeSpace(std::string_view path);

// The file system an open file lies on (its st_dev): one fstat. False when
// the file is not open or cannot be looked at.
bool FileSystemOf(const File& file, uint64_t& id);
// Free bytes on the file system of an open file (one fstatvfs), clamped as
// FreeSpace is; -1 when the file is not open or the figure cannot be read.
// An injected figure (platform/faults.h) replaces the real one.
int64_t FreeSpaceOf(const File& file);

// The current directory as a host path without a trailing "/".
std::string CurrentDirectory();
[[nodiscard]] int ChangeDirectory(std::string_view path);

// The file a failure was about, so that a run that ends on it can name the
// file: every function here (and the directory functions of dir.h) that
// fails notes the path as the caller gave it, the host path of the open
// file, or "from -> to" for a rename, with the DOS code it gave. The note is
// kept until the next failure. FailedPath gives it when the last failure
// gave `dos_error`, else nothing.
std::string FailedPath(int dos_error);
// Notes a failure of an operation on `path` as the functions here do.
void NoteFailedPath(int dos_error, std::string_view path);
// Forgets the note (a new run).
void ForgetFailedPath();

// Value of an environment variable, empty when unset.
std::string EnvironmentValue(const char* name);

}  // namespace tovak::platform
