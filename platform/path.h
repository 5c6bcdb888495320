// Path texts and case-insensitive name resolution. Paths from the control
// file, the command line, the areas file, message subjects and the recovery
// file may use "\" or "/"; both mean the same. Every lookup of an existing
// name matches without regard to letter case, an exact-case match winning
// when two names differ only in case. A drive prefix "X:" is resolved through
// the environment variable TOVAK_DRIVE_X (upper-case letter); without it the
// drive is invalid and nothing on it exists. Resolved directories may be
// cached for the run, and the names of a directory that stands unchanged are
// indexed (ClearPathCache forgets both), tuned by g_test_hooks.name_index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovak::platform {

// The index of directory names behind lookups that ignore case. The run
// never changes it; tests shorten settle_ns so that they need not wait, and
// read directory_reads to tell an answer from the index (or from trying the
// letter cases of a short name) from a read of the whole directory. Reset
// with g_test_hooks.name_index = NameIndexTuning{}.
struct NameIndexTuning {
  // How long a directory must have stood unchanged before its names are
  // indexed: longer than the step of the clock that stamps its changes (the
  // kernel's tick, whole seconds on some file systems, two on FAT).
  int64_t settle_ns = 3'000'000'000;
  int64_t directory_reads = 0;  // directories read for a lookup so far
};

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path with every "\" turned into "/" (no resolution, no case change).
std::string ToHostSeparators(std::string_view path);

// Resolves an existing file or directory: every component is matched
// case-insensitively (exact case first), a drive prefix through
// TOVAK_DRIVE_X, a relative path against the current directory. True and the
// host path (each component in its on-disk case) when the whole path exists.
// A path that exists in the case given costs one stat; a component missing
// in its exact case costs a stat of its directory and an index look-up, or
// an lstat per letter case of a name of up to four letters, or else one read
// of the directory. Names another program added, removed or renamed are
// always seen as they are now.
bool ResolveExisting(std::string_view path, std::string& host);

// Resolves an existing directory as ResolveExisting does: true and its host
// path when `path` names a directory. A directory named in its exact case
// costs one stat; the resolution of a path text that names it in another
// case is kept for the run and costs one more stat to check that it still
// is a directory, so a directory renamed, removed or replaced is resolved
// afresh.
bool ResolveDirectory(std::string_view path, std::string& host);

// Resolves the directory part of `path` as ResolveDirectory does and appends
// the last component exactly as given (the name a new file gets). True when
// the directory exists; an existing file that matches the last component
// case-insensitively is returned in its on-disk case.
bool ResolveForCreate(std::string_view path, std::string& host);
// The same; `found` tells whether an existing entry matched the last
// component (host then names it in its on-disk case).
bool ResolveForCreate(std::string_view path, std::string& host, bool& found);

// Splits `path` after its last separator (or after a drive prefix "X:"):
// `directory` keeps its trailing separator and may be empty, `name` is the
// last component (empty when the path ends in a separator). Both view `path`.
void SplitLast(std::string_view path, std::string_view& directory, std::string_view& name);

// True when the kernel takes `path` exactly as ResolveExisting's exact-case
// answer: absolute, "/" separators only, no "." or ".." component, no NUL.
// Such a path that exists in its exact case needs no resolution.
bool IsPlainHostPath(std::string_view path);

// True when `path` resolves to an existing directory (ResolveDirectory).
bool DirectoryExists(std::string_view path);

// Forgets cached directory resolutions and name indexes (tests that rename
// directories, or set TOVAK_DRIVE_X anew).
void ClearPathCache();

}  // namespace tovak::platform
