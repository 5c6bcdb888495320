// Path texts and case-insensitive resolution of existing names. Each
// component of a path is looked up with its exact case first, then by a
// case-insensitive scan of its directory (the first of several candidates in
// byte order wins, so the choice is repeatable). Directories found by a scan
// are remembered for the run in a cache owned here (g_dir_cache, file-local),
// checked with one stat before use, so a directory removed later is never
// handed out. Owns no public globals.
#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <unordered_map>

#include "platform/file.h"

namespace tovak::platform {
namespace {

std::unordered_map<std::string, std::string> g_dir_cache;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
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

// Finds `name` in the host directory `dir`: exact case first, then the
// cache, then a scan ignoring case. Sets `found` to the on-disk name.
bool MatchComponent(const std::string& dir, std::string_view name, std::string& found) {
  std::string exact = Join(dir, name);
  if (Exists(exact)) {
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
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  std::string wanted = Upper(name);
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (entry.size() != wanted.size() || Upper(entry) != wanted) continue;
    if (!any || entry < std::string_view(found)) found.assign(entry);
    any = true;
  }
  closedir(d);
  if (!any) return false;
  if (IsDir(Join(dir, found))) g_dir_cache[key] = found;
  return true;
}

bool HasDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  char c = path[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The host directory a path starts from (the drive's directory, the root, or
// the current directory) and the rest of the path. False for an invalid drive.
bool StartOf(std::string_view path, std::string& base, std::string_view& rest) {
  rest = path;
  if (HasDrive(path)) {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    std::string var = "TOVAK_DRIVE_";
    var += letter;
    std::string value = EnvironmentValue(var.c_str());
    // A drive directory that itself names a drive would never end.
    if (value.empty() || HasDrive(value)) return false;
    if (!ResolveExisting(value, base) || !IsDir(base)) return false;
    rest = path.substr(2);
    return true;
  }
  if (!path.empty() && IsSeparator(path[0])) {
    base = "/";
  } else {
    base = CurrentDirectory();
  }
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
  std::string current;
  std::string_view rest;
  if (!StartOf(path, current, rest)) return false;
  size_t i = 0;
  while (i < rest.size()) {
    if (IsSeparator(rest[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string_view component = rest.substr(i, j - i);
    i = j;
    if (component == ".") continue;
    if (component == "..") {
      current = Parent(current);
      continue;
    }
    std::string found;
    if (!MatchComponent(current, component, found)) return false;
    current = Join(current, found);
  }
  if (!Exists(current)) return false;
  host = current;
  return true;
}

bool ResolveForCreate(std::string_view path, std::string& host) {
  if (path.find('\0') != std::string_view::npos) return false;
  std::string_view directory;
  std::string_view name;
  SplitLast(path, directory, name);
  if (name.empty() || name == "." || name == "..") return ResolveExisting(path, host);
  std::string dir_host;
  if (!ResolveExisting(directory, dir_host) || !IsDir(dir_host)) return false;
  std::string found;
  if (MatchComponent(dir_host, name, found)) {
    host = Join(dir_host, found);
  } else {
    host = Join(dir_host, name);
  }
  return true;
}

bool DirectoryExists(std::string_view path) {
  std::string host;
  return ResolveExisting(path, host) && IsDir(host);
}

void ClearPathCache() { g_dir_cache.clear(); }

}  // namespace tovak::platform
