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

struct DirEntry {
  std::string name;  // as on disk
  int64_t size = 0;
  bool is_directory = false;
  int64_t modified = 0;  // seconds since the epoch
};

// Searches `pattern` (a directory path followed by a name pattern, either
// separator). With the directory bit in `attributes` directories are
// returned as well; otherwise regular files only. "." and ".." never appear.
// Returns 0 (entries may be empty), or 3 when the directory does not exist.
int FindFiles(std::string_view pattern, uint8_t attributes, std::vector<DirEntry>& entries);

// True when `name` matches the wildcard `pattern`, ignoring case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace tovak::platform
