// Sending all outbound mail; see send.h.
#include "outbound/send.h"

#include <string>
#include <utility>
#include <vector>

#include "common/address.h"
#include "common/text.h"
#include "node/log.h"
#include "node/settings.h"
#include "outbound/archive.h"
#include "outbound/busy.h"
#include "outbound/flow.h"
#include "outbound/names.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/path.h"

namespace tovak {

namespace {

// Counts one level of send-all for as long as it runs, also when the run
// ends inside it.
struct SendAllLevel {
  SendAllLevel() { ++g_send_all_depth; }
  ~SendAllLevel() { --g_send_all_depth; }
  SendAllLevel(const SendAllLevel&) = delete;
  SendAllLevel& operator=(const SendAllLevel&) = delete;
};

// Names the work packet the sends below it move (empty: all of them) for as
// long as it lives, then restores the outer send's choice.
struct SendOnly {
  explicit SendOnly(std::string name) : outer(std::move(g_outbound.send_only)) {
    g_outbound.send_only = std::move(name);
  }
  ~SendOnly() { g_outbound.send_only = std::move(outer); }
  SendOnly(const SendOnly&) = delete;
  SendOnly& operator=(const SendOnly&) = delete;
  std::string outer;
};

}  // namespace

void SendAll() {
  // One nested level is enough to make room; deeper ones could only chase
  // the same files.
  if (g_send_all_depth >= 2) return;
  SendAllLevel level;
  CloseWorkPackets();
  // A send-all moves every packet, also inside a single packet's send.
  SendOnly all("");
  Log(6, " ");
  ReturnLeftoverPackets();
  if (g_settings.PktArchive) {
    ArchiveWorkPackets();
  } else {
    SendWorkPackets();
  }
}

bool SendWorkPacket(std::string_view path) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  if (!IsWorkPacketName(name) || UpperCase(path) != UpperCase(g_settings.ArchivePath + std::string(name))) {
    return false;
  }
  if (g_send_all_depth >= 2) return true;
  SendAllLevel level;
  CloseWorkPackets();
  SendOnly only(UpperCase(name));
  Log(6, " ");
  ReturnLeftoverPackets();
  if (g_settings.PktArchive) {
    ArchiveWorkPackets();
  } else {
    SendWorkPackets();
  }
  return true;
}

void ReturnLeftoverPackets() {
  std::vector<platform::DirEntry> entries;
  SearchFiles(g_settings.ArchivePath + "Z*.PKT", 0, entries);
  for (const platform::DirEntry& entry : entries) {
    const std::string name = UpperCase(entry.name);
    if (name.size() != 12 || name[0] != 'Z' || name.substr(8) != ".PKT") continue;
    const std::string path = g_settings.ArchivePath + entry.name;
    if (IsClaimedOutboundFile(path)) continue;
    if (SettleLeftoverArchivedPacket(path)) continue;
    Log(3, "Returning packet left by an interrupted run: " + path);
    ReturnToWorkPacket(path, kFlavourNormal);
  }
  entries.clear();
  SearchFiles(g_settings.ArchivePath + "Z*.PKA", 0, entries);
  for (const platform::DirEntry& entry : entries) {
    const std::string name = UpperCase(entry.name);
    if (name.size() != 12 || name[0] != 'Z' || name.substr(8) != ".PKA") continue;
    const std::string path = g_settings.ArchivePath + entry.name;
    if (!IsClaimedOutboundFile(path)) SettleArchivedPacket(path);
  }
}

}  // namespace tovak
