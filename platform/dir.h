// Directory searches: the DOS find-first/find-next pair as one search that
// returns every matching entry sorted by name (byte order after
// upper-casing), so runs are repeatable. Patterns: "*" any run of characters
// (also none), "?" exactly one, matching ignores case, "*.*" matches every
// name with or without a dot (as on DOS, any pattern ending in ".*" also
// matches a name without a dot: "?_*.*" finds "C_0M80G0"). Names come back
// as they are on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::platform {

constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrAnyFile = 63;  // files and directories
// Also entries that are neither files nor directories: FIFOs, sockets,
// devices and dangling links (is_other set).
constexpr uint8_t kAttrOther = 0x80;

struct DirEntry {
  std::string name;  // as on disk
  int64_t size = 0;
  bool is_directory = false;
  bool is_other = false;  // not a regular file or directory (kAttrOther)
  int64_t modified = 0;   // seconds since the epoch
};

// Searches `pattern` (a directory path followed by a name pattern, either
// separator). With the directory bit in `attributes` directories are
// returned as well; otherwise regular files only. "." and ".." never appear.
// Returns 0 (entries may be empty), or 3 when the directory does not exist.
[[nodiscard]] int FindFiles(std::string_view pattern, uint8_t attributes, std::vector<DirEntry>& entries);

// FindFiles without sizes and times (both 0): the type the directory read
// gives for each name is taken as it is, and only a name whose type it does
// not tell (a symbolic link, a file system that does not say) is looked at
// with a stat, as FindFiles looks at every name. For searches that want the
// names only.
[[nodiscard]] int FindFileNames(std::string_view pattern, uint8_t attributes, std::vector<DirEntry>& entries);

// True when an entry of the resolved host directory `host_dir` has `name` in
// any letter case (the exact one too). One read of the directory, made now:
// for a name another program may make at any moment in a case of its own.
bool NameTakenIgnoringCase(const std::string& host_dir, std::string_view name);

// The names of the regular files directly in the host directory `host_dir`,
// as on disk, sorted as FindFiles sorts them. Symbolic links are never
// followed and never listed, nor is anything that is not a regular file.
// Returns 0, or the DOS code when the directory cannot be read.
[[nodiscard]] int ListRegularFiles(const std::string& host_dir, std::vector<std::string>& names);

// Removes the host path `host_path` and, when it is a directory, everything
// in it, without ever following a symbolic link (a link is removed, not
// what it points to); directories whose permissions forbid it are opened up
// first. 0 when the path is gone (also when it never existed), else the DOS
// code of the first entry that could not be removed.
[[nodiscard]] int RemoveTree(const std::string& host_path);

// True when `name` matches the wildcard `pattern`, ignoring case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace tovak::platform
