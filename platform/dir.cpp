// Directory searches: one scan of the directory, names matched against the
// pattern ignoring case, entries sorted by their upper-cased names (ties by
// the name itself) so that every run sees the same order. Owns no globals.
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/path.h"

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

int FindFiles(std::string_view pattern, uint8_t attributes, std::vector<DirEntry>& entries) {
  entries.clear();
  std::string_view directory;
  std::string_view name_pattern;
  SplitLast(pattern, directory, name_pattern);
  std::string dir_host;
  if (!ResolveExisting(directory, dir_host)) return kDosPathNotFound;
  DIR* d = opendir(dir_host.c_str());
  if (d == nullptr) {
    int err = DosErrorFromErrno(errno);
    return err == kDosFileNotFound ? kDosPathNotFound : err;
  }
  const bool want_dirs = (attributes & kAttrDirectory) != 0;
  const bool want_other = (attributes & kAttrOther) != 0;
  std::vector<std::pair<std::string, DirEntry>> found;
  while (dirent* e = readdir(d)) {
    std::string_view entry_name(e->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    if (!WildcardMatch(name_pattern, entry_name)) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) {
      // Vanished, or a dangling link (reported only to those who ask).
      if (!want_other || fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    }
    bool is_dir = S_ISDIR(st.st_mode);
    bool is_other = !is_dir && !S_ISREG(st.st_mode);
    if (is_dir ? !want_dirs : is_other && !want_other) continue;
    DirEntry entry;
    entry.name.assign(entry_name);
    entry.size = is_dir || is_other ? 0 : static_cast<int64_t>(st.st_size);
    entry.is_directory = is_dir;
    entry.is_other = is_other;
    entry.modified = static_cast<int64_t>(st.st_mtime);
    found.emplace_back(Upper(entry_name), std::move(entry));
  }
  closedir(d);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  entries.reserve(found.size());
  for (auto& f : found) entries.push_back(std::move(f.second));
  return kDosOk;
}

int ListRegularFiles(const std::string& host_dir, std::vector<std::string>& names) {
  names.clear();
  const int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int err = DosErrorFromErrno(errno);
    close(fd);
    return err;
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
  if (lstat(host_path.c_str(), &st) != 0) return errno == ENOENT ? kDosOk : DosErrorFromErrno(errno);
  int result = kDosOk;
  if (S_ISDIR(st.st_mode)) {
    chmod(host_path.c_str(), 0700);
    const int fd = open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno);
    result = RemoveContents(fd);
    if (rmdir(host_path.c_str()) != 0 && result == kDosOk) result = DosErrorFromErrno(errno);
  } else if (unlink(host_path.c_str()) != 0) {
    result = DosErrorFromErrno(errno);
  }
  ClearPathCache();
  return result;
}

}  // namespace tovak::platform
