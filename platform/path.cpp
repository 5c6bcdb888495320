// Path texts and case-insensitive resolution of existing names. A path whose
// every component exists in the case given costs one stat. Otherwise each
// component is looked up with its exact case first, then without regard to
// case, the first of several candidates in byte order winning so the choice
// is repeatable. A name that is not there in its exact case is looked up,
// cheapest first, in the index of its directory's names, by trying each
// letter case of a short name, or by reading the directory. Reads
// g_test_hooks.name_index (path.h) and owns three file-local caches:
// directory path texts that did not name their directory in its exact case (g_path_cache, an
// upper-cased configured path such as "/HOME/FIDO/NETMAIL/"), directory
// names found without their exact case (g_dir_cache), both checked with one
// stat before use so that a directory removed or renamed later is never
// handed out, and the name indexes of directories (g_dir_index).
//
// A name index is only as good as the directory's change time: another
// program (the mailer, a reader) adds and removes names behind our back, and
// a stored message area grows by thousands of names in one run. An index is
// used only while the directory's inode, change time and modification time
// are those it was read with, and it is kept only when the directory had
// stood unchanged for g_test_hooks.name_index.settle_ns before it was read: the kernel
// stamps changes with a clock that ticks in steps, so a name added within
// the tick of the last change would leave the times as they were. For the
// same reason our own creates, renames and deletes do not patch an index
// (another program may have changed the directory within the same tick);
// they change its times, and the next lookup reads it again or tries the
// letter cases, whichever is cheaper.
#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "platform/test_hooks.h"

namespace tovak::platform {

namespace {

// Names with at most this many letters are looked up by trying each letter
// case (2^4 = 16 lstat calls) rather than by reading the directory.
constexpr size_t kMaxLettersToTry = 4;

// The names of one directory, and the directory as it was when they were read.
struct DirIndex {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec changed{};                                  // st_ctim
  timespec modified{};                                 // st_mtim
  std::unordered_map<std::string, std::string> first;  // upper-cased name -> first on-disk name
};

std::unordered_map<std::string, std::string> g_dir_cache;
// Directories whose path text did not name them in their exact case, by the
// host directory the text starts from and the text's components as given:
// "/HOME/FIDO/NETMAIL/" -> "/home/fido/netmail". Checked with one stat before
// use; one that is no longer a directory is dropped and resolved afresh.
std::unordered_map<std::string, std::string> g_path_cache;
std::unordered_map<std::string, DirIndex> g_dir_index;  // by host directory

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool Exists(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0;
}

bool IsDir(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string Parent(const std::string& host) {
  size_t pos = host.find_last_of('/');
  if (pos == std::string::npos || pos == 0) return "/";
  return host.substr(0, pos);
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Unchanged(const DirIndex& index, const struct stat& st) {
  return index.dev == st.st_dev && index.ino == st.st_ino && SameTime(index.changed, st.st_ctim) &&
         SameTime(index.modified, st.st_mtim);
}

// True when the directory last changed at least settle_ns before `now`, so
// that any later change gets other times. The change time is the kernel's
// own (a program restoring times can set the modification time back).
bool Settled(const struct stat& st, const timespec& now) {
  int64_t age = (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1000000000 +
                (now.tv_nsec - st.st_ctim.tv_nsec);
  return age >= g_test_hooks.name_index.settle_ns;
}

bool FromIndex(const DirIndex& index, const std::string& wanted, std::string& found) {
  auto hit = index.first.find(wanted);
  if (hit == index.first.end()) return false;
  found = hit->second;
  return true;
}

// Tries every letter case of `name` (lstat, so that a dangling link counts
// as a directory entry does), keeping the first existing one in byte order.
// As exact as reading the directory, and for a short name far cheaper in a
// large one.
bool TryLetterCases(const std::string& dir, std::string_view name, std::string& found) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsLetter(name[i])) letters.push_back(i);
  }
  std::string variant(name);
  bool any = false;
  for (uint32_t mask = 0; mask < (1u << letters.size()); ++mask) {
    for (size_t k = 0; k < letters.size(); ++k) {
      char& c = variant[letters[k]];
      c = ((mask >> k) & 1) != 0 ? LowerChar(c) : UpperChar(c);
    }
    struct stat st;
    if (lstat(Join(dir, variant).c_str(), &st) == 0 && (!any || variant < found)) {
      found = variant;
      any = true;
    }
  }
  return any;
}

// Reads `dir` (whose stat is `st`, taken after `now`) for the first name in
// byte order that upper-cases to `wanted`; keeps an index of all its names
// when the directory had settled.
bool ReadDirectory(const std::string& dir, const struct stat& st, const timespec& now,
                   const std::string& wanted, std::string& found) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  ++g_test_hooks.name_index.directory_reads;
  const bool keep = Settled(st, now);
  DirIndex index;
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (!keep && entry.size() != wanted.size()) continue;
    std::string key = Upper(entry);
    if (key == wanted && (!any || entry < std::string_view(found))) {
      found.assign(entry);
      any = true;
    }
    if (keep) {
      auto [slot, added] = index.first.try_emplace(std::move(key), entry);
      if (!added && entry < std::string_view(slot->second)) slot->second.assign(entry);
    }
  }
  closedir(d);
  if (keep) {
    index.dev = st.st_dev;
    index.ino = st.st_ino;
    index.changed = st.st_ctim;
    index.modified = st.st_mtim;
    g_dir_index[dir] = std::move(index);
  }
  return any;
}

// Finds `name` in the host directory `dir` without regard to case (its
// exact case is known to be missing).
bool FindIgnoringCase(const std::string& dir, std::string_view name, std::string& found) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string wanted = Upper(name);
  auto it = g_dir_index.find(dir);
  if (it != g_dir_index.end()) {
    if (Unchanged(it->second, st)) return FromIndex(it->second, wanted, found);
    g_dir_index.erase(it);
  }
  size_t letters = 0;
  for (char c : name) letters += IsLetter(c) ? 1 : 0;
  if (letters <= kMaxLettersToTry) return TryLetterCases(dir, name, found);
  return ReadDirectory(dir, st, now, wanted, found);
}

// Finds `name` in the host directory `dir`: exact case first, then the
// directory cache, then ignoring case. Sets `found` to the on-disk name.
bool MatchComponent(const std::string& dir, std::string_view name, std::string& found) {
  if (Exists(Join(dir, name))) {
    found.assign(name);
    return true;
  }
  std::string key = dir;
  key += '\0';
  key += Upper(name);
  auto hit = g_dir_cache.find(key);
  if (hit != g_dir_cache.end()) {
    if (IsDir(Join(dir, hit->second))) {
      found = hit->second;
      return true;
    }
    g_dir_cache.erase(hit);
  }
  if (!FindIgnoringCase(dir, name, found)) return false;
  if (IsDir(Join(dir, found))) g_dir_cache[key] = found;
  return true;
}

bool HasDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  return IsLetter(path[0]);
}

// The host directory a path starts from (the drive's directory, the root, or
// the current directory) and the rest of the path. False for an invalid drive.
bool StartOf(std::string_view path, std::string& base, std::string_view& rest) {
  rest = path;
  if (HasDrive(path)) {
    std::string var = "TOVAK_DRIVE_";
    var += UpperChar(path[0]);
    std::string value = EnvironmentValue(var.c_str());
    // A drive directory that itself names a drive would never end.
    if (value.empty() || HasDrive(value)) return false;
    if (!ResolveDirectory(value, base)) return false;
    rest = path.substr(2);
    return true;
  }
  if (!path.empty() && IsSeparator(path[0])) {
    base.assign(1, '/');
  } else {
    base = CurrentDirectory();
  }
  return true;
}

// Splits `path` into the host directory it starts from and its components
// (empty ones dropped); `plain` when none is "." or "..". False for an
// invalid drive.
bool Parse(std::string_view path, std::string& base, std::vector<std::string_view>& components, bool& plain) {
  std::string_view rest;
  if (!StartOf(path, base, rest)) return false;
  components.clear();
  plain = true;
  size_t i = 0;
  while (i < rest.size()) {
    if (IsSeparator(rest[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    components.push_back(rest.substr(i, j - i));
    if (components.back() == "." || components.back() == "..") plain = false;
    i = j;
  }
  return true;
}

// Follows the first `count` components from `base` one by one (exact case
// first, then ignoring case; "." and ".." as usual). True and the host path
// when each of them exists.
bool Walk(const std::string& base, const std::vector<std::string_view>& components, size_t count,
          std::string& host) {
  std::string current = base;
  for (size_t k = 0; k < count; ++k) {
    std::string_view component = components[k];
    if (component == ".") continue;
    if (component == "..") {
      current = Parent(current);
      continue;
    }
    std::string found;
    if (!MatchComponent(current, component, found)) return false;
    current = Join(current, found);
  }
  host = std::move(current);
  return true;
}

// Resolves the directory named by the first `count` components (none of
// them "." or "..") from `base`: the exact case when it is a directory (one
// stat), else the cached resolution of the same text while it still is a
// directory (one more stat), else component by component, remembering the
// answer.
bool ResolvePlainDirectory(const std::string& base, const std::vector<std::string_view>& components,
                           size_t count, std::string& host) {
  std::string exact = base;
  std::string key = base;
  key += '\0';
  for (size_t k = 0; k < count; ++k) {
    exact = Join(exact, components[k]);
    key += '/';
    key += components[k];
  }
  if (IsDir(exact)) {
    host = std::move(exact);
    return true;
  }
  auto hit = g_path_cache.find(key);
  if (hit != g_path_cache.end()) {
    if (IsDir(hit->second)) {
      host = hit->second;
      return true;
    }
    g_path_cache.erase(hit);
  }
  std::string found;
  if (!Walk(base, components, count, found) || !IsDir(found)) return false;
  g_path_cache[key] = found;
  host = std::move(found);
  return true;
}

}  // namespace

std::string ToHostSeparators(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void SplitLast(std::string_view path, std::string_view& directory, std::string_view& name) {
  size_t start = HasDrive(path) ? 2 : 0;
  size_t pos = path.size();
  while (pos > start && !IsSeparator(path[pos - 1])) --pos;
  directory = path.substr(0, pos);
  name = path.substr(pos);
}

bool ResolveExisting(std::string_view path, std::string& host) {
  if (path.find('\0') != std::string_view::npos) return false;
  std::string base;
  std::vector<std::string_view> components;
  bool plain = false;
  if (!Parse(path, base, components, plain)) return false;
  if (!plain) return Walk(base, components, components.size(), host) && Exists(host);
  std::string exact = base;
  for (std::string_view component : components) exact = Join(exact, component);
  if (Exists(exact)) {
    host = exact;
    return true;
  }
  if (components.empty()) return false;
  std::string dir;
  if (!ResolvePlainDirectory(base, components, components.size() - 1, dir)) return false;
  std::string found;
  if (!MatchComponent(dir, components.back(), found)) return false;
  host = Join(dir, found);
  return true;
}

bool ResolveDirectory(std::string_view path, std::string& host) {
  if (path.find('\0') != std::string_view::npos) return false;
  std::string base;
  std::vector<std::string_view> components;
  bool plain = false;
  if (!Parse(path, base, components, plain)) return false;
  if (plain) return ResolvePlainDirectory(base, components, components.size(), host);
  return Walk(base, components, components.size(), host) && IsDir(host);
}

bool ResolveForCreate(std::string_view path, std::string& host) {
  bool found = false;
  return ResolveForCreate(path, host, found);
}

bool ResolveForCreate(std::string_view path, std::string& host, bool& found) {
  found = false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::string_view directory;
  std::string_view name;
  SplitLast(path, directory, name);
  if (name.empty() || name == "." || name == "..") return found = ResolveExisting(path, host);
  std::string dir_host;
  if (!ResolveDirectory(directory, dir_host)) return false;
  std::string on_disk;
  found = MatchComponent(dir_host, name, on_disk);
  host = Join(dir_host, found ? std::string_view(on_disk) : name);
  return true;
}

// True when the kernel takes `path` exactly as ResolveExisting's exact-case
// answer: absolute, "/" separators only, no "." or ".." component, no NUL.
bool IsPlainHostPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view component = path.substr(i, j - i);
    if (component == "." || component == "..") return false;
    i = j + 1;
  }
  return true;
}

bool DirectoryExists(std::string_view path) {
  std::string host;
  return ResolveDirectory(path, host);
}

void ClearPathCache() {
  g_path_cache.clear();
  g_dir_cache.clear();
  g_dir_index.clear();
}

}  // namespace tovak::platform
