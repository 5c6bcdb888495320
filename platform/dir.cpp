// Directory searches: one scan of the directory, names matched against the
// pattern ignoring case, entries sorted by their upper-cased names (ties by
// the name itself) so that every run sees the same order. A failure is noted
// as those of file.h are (FailedPath). Owns no globals.
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/test_hooks.h"

namespace tovak::platform {
namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool GlobMatch(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last "*": linear in
  // practice and never recursive, whatever the pattern.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || UpperChar(pattern[p]) == UpperChar(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // As on DOS, an extension "*" also matches a name without any extension:
  // "*.*" matches every name, "?_*.*" a work packet named without a dot.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

namespace {

// Reads the whole directory open as `fd` with getdents64 (no stat of the
// directory, as opendir makes), calling `each` with every name but "." and
// ".." and the type the directory gives for it (DT_UNKNOWN when it does not
// tell). False, with errno set, when a read fails.
template <typename Each>
bool ReadEntries(int fd, Each&& each) {
  alignas(8) char buffer[32768];
  while (true) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      each(name, e->d_type);
    }
  }
}

// FindFiles, and with `names_only` FindFileNames.
int Find(std::string_view pattern, uint8_t attributes, bool names_only, std::vector<DirEntry>& entries) {
  entries.clear();
  std::string_view directory;
  std::string_view name_pattern;
  SplitLast(pattern, directory, name_pattern);
  // A directory named in its exact case is opened as it is; any other is
  // resolved first, as is one whose opening fails (the resolution then
  // decides, as if the opening had not been tried).
  int fd = IsPlainHostPath(directory)
               ? open(std::string(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
               : -1;
  if (fd < 0) {
    std::string dir_host;
    if (!ResolveExisting(directory, dir_host)) return kDosPathNotFound;
    fd = open(dir_host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    int err = DosErrorFromErrno(errno);
    return err == kDosFileNotFound ? kDosPathNotFound : err;
  }
  const bool want_dirs = (attributes & kAttrDirectory) != 0;
  const bool want_other = (attributes & kAttrOther) != 0;
  std::vector<std::pair<std::string, DirEntry>> found;
  const bool read = ReadEntries(fd, [&](std::string_view entry_name, unsigned char type) {
    if (!WildcardMatch(name_pattern, entry_name)) return;
    const std::string name(entry_name);
    bool is_dir = false;
    bool is_other = false;
    struct stat st {};
    if (names_only && (type == DT_REG || type == DT_DIR)) {
      is_dir = type == DT_DIR;
    } else if (names_only && type != DT_UNKNOWN && type != DT_LNK) {
      is_other = true;  // a FIFO, socket or device
    } else {
      if (fstatat(fd, name.c_str(), &st, 0) != 0) {
        // Vanished, or a dangling link (reported only to those who ask).
        if (!want_other || fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      }
      is_dir = S_ISDIR(st.st_mode);
      is_other = !is_dir && !S_ISREG(st.st_mode);
    }
    if (is_dir ? !want_dirs : is_other && !want_other) return;
    DirEntry entry;
    entry.name = name;
    if (!names_only) {
      entry.size = is_dir || is_other ? 0 : static_cast<int64_t>(st.st_size);
      entry.modified = static_cast<int64_t>(st.st_mtime);
    }
    entry.is_directory = is_dir;
    entry.is_other = is_other;
    found.emplace_back(Upper(entry_name), std::move(entry));
  });
  // A read that fails part way gives the names read so far, as readdir
  // did.
  (void)read;
  close(fd);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  entries.reserve(found.size());
  for (auto& f : found) entries.push_back(std::move(f.second));
  return kDosOk;
}

}  // namespace

namespace {

// Notes a failed search (file.h) by the directory searched.
int NotedSearch(int code, std::string_view pattern) {
  if (code != kDosOk) {
    std::string_view directory;
    std::string_view name_pattern;
    SplitLast(pattern, directory, name_pattern);
    NoteFailedPath(code, directory);
  }
  return code;
}

}  // namespace

int FindFiles(std::string_view pattern, uint8_t attributes, std::vector<DirEntry>& entries) {
  return NotedSearch(Find(pattern, attributes, false, entries), pattern);
}

int FindFileNames(std::string_view pattern, uint8_t attributes, std::vector<DirEntry>& entries) {
  return NotedSearch(Find(pattern, attributes, true, entries), pattern);
}

bool NameTakenIgnoringCase(const std::string& host_dir, std::string_view name) {
  const int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string wanted = Upper(name);
  bool taken = false;
  (void)ReadEntries(fd, [&](std::string_view entry_name, unsigned char) {
    if (!taken && entry_name.size() == wanted.size() && Upper(entry_name) == wanted) taken = true;
  });
  close(fd);
  return taken;
}

int ListRegularFiles(const std::string& host_dir, std::vector<std::string>& names) {
  names.clear();
  const int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return NotedSearch(DosErrorFromErrno(errno), host_dir + "/");
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int err = DosErrorFromErrno(errno);
    close(fd);
    return NotedSearch(err, host_dir + "/");
  }
  std::vector<std::pair<std::string, std::string>> found;
  while (dirent* e = readdir(d)) {
    std::string_view entry_name(e->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    found.emplace_back(Upper(entry_name), std::string(entry_name));
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  for (auto& f : found) names.push_back(std::move(f.second));
  return kDosOk;
}

namespace {

// Removes everything in the directory open as `fd`, which it closes; the
// first failure's DOS code, or 0.
int RemoveContents(int fd) {
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int err = DosErrorFromErrno(errno);
    close(fd);
    return err;
  }
  int result = kDosOk;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view entry_name(e->d_name);
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    if (S_ISDIR(st.st_mode)) {
      int child = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        // A directory the archive made unreadable: open it up first.
        fchmodat(dirfd(d), name.c_str(), 0700, 0);
        child = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (child < 0) {
        if (result == kDosOk) result = DosErrorFromErrno(errno);
        continue;
      }
      fchmod(child, 0700);
      const int err = RemoveContents(child);
      if (err != kDosOk && result == kDosOk) result = err;
      if (unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR) != 0 && result == kDosOk) {
        result = DosErrorFromErrno(errno);
      }
    } else if (unlinkat(dirfd(d), name.c_str(), 0) != 0 && result == kDosOk) {
      result = DosErrorFromErrno(errno);
    }
  }
  closedir(d);
  return result;
}

}  // namespace

int RemoveTree(const std::string& host_path) {
  struct stat st;
  int result = kDosOk;
  if (lstat(host_path.c_str(), &st) != 0) {
    if (errno != ENOENT) NoteFailedPath(result = DosErrorFromErrno(errno), host_path);
    return result;
  }
  CountOperation(Operation::kRemove, host_path);
  if (S_ISDIR(st.st_mode)) {
    chmod(host_path.c_str(), 0700);
    const int fd = open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      NoteFailedPath(result = DosErrorFromErrno(errno), host_path);
      return result;
    }
    result = RemoveContents(fd);
    if (rmdir(host_path.c_str()) != 0 && result == kDosOk) result = DosErrorFromErrno(errno);
  } else if (unlink(host_path.c_str()) != 0) {
    result = DosErrorFromErrno(errno);
  }
  ClearPathCache();
  if (result != kDosOk) NoteFailedPath(result, host_path);
  return result;
}

}  // namespace tovak::platform
