// Files set aside; see badfiles.h.
#include "node/badfiles.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/dir.h"

namespace tovak {

std::string MoveToBad(std::string_view kind, std::string_view path) {
  const std::string base = g_node.settings.NetFilePath + "Bad" + std::string(kind);
  std::vector<platform::DirEntry> entries;
  SearchFiles(base + ".*", platform::kAttrAnyFile, entries);
  std::set<int32_t> used;
  for (const platform::DirEntry& entry : entries) {
    const size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string extension = entry.name.substr(dot + 1);
    if (!IsNumber(extension)) continue;
    const int32_t n = TextToLong(extension);
    if (n >= 0) used.insert(n);
  }
  // One past the highest number in use; when that is past the largest
  // number (a file named BadPkt.2147483647), the lowest number not in use.
  int32_t next = 0;
  if (!used.empty() && *used.rbegin() < INT32_MAX) {
    next = *used.rbegin() + 1;
  } else {
    while (used.count(next) != 0) ++next;
  }
  const std::string target = base + "." + ZeroPad(next, 3);
  Log(6, " - ", false);
  if (MoveFile(path, target)) {
    Log(4, std::string(path) + " Renamed - " + target);
    return target;
  }
  // No room where the bad name lies: the file stays where it is and is
  // looked at again by a later run.
  Log(4, std::string(path) + " could not be renamed to " + target);
  return std::string();
}

}  // namespace tovak
