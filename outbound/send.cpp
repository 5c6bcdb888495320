// Sending all outbound mail; see send.h.
#include "outbound/send.h"

#include <string>
#include <utility>
#include <vector>

#include "common/address.h"
#include "common/text.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/archive.h"
#include "outbound/busy.h"
#include "outbound/flow.h"
#include "outbound/move.h"
#include "outbound/names.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

// Counts one level of send-all for as long as it runs, also when the run
// ends inside it.
struct SendAllLevel {
  SendAllLevel() { ++g_outbound.send_all_depth; }
  ~SendAllLevel() { --g_outbound.send_all_depth; }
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

// The reading of the archive directory a send works from, for as long as
// it lives (see WorkListing in outbound/state.h), then the outer send's. A
// directory that cannot be read leaves the send without one: its searches
// then fail and are logged one by one, as they always were.
struct ListedWork {
  ListedWork() : outer(g_outbound.work_listing) { Read(); }
  ~ListedWork() { g_outbound.work_listing = outer; }
  ListedWork(const ListedWork&) = delete;
  ListedWork& operator=(const ListedWork&) = delete;
  void Read() {
    listing.moved.clear();
    const bool read =
        platform::FindFileNames(g_node.settings.ArchivePath + "*", 0, listing.entries) == platform::kDosOk;
    g_outbound.work_listing = read ? &listing : nullptr;
  }
  const std::vector<platform::DirEntry>* Entries() const {
    return g_outbound.work_listing == &listing ? &listing.entries : nullptr;
  }
  WorkListing listing;
  WorkListing* outer;
};

// Everything a send does after its level and choice are set: leftovers
// returned, then the archives or outbound packets.
void SendFromListing(ListedWork& work) {
  Log(6, " ");
  // Returning or settling a leftover changes the archive directory: the
  // send goes on from a fresh reading.
  if (ReturnLeftoverPackets(work.Entries())) work.Read();
  if (g_node.settings.PktArchive) {
    ArchiveWorkPackets();
  } else {
    SendWorkPackets();
  }
}

}  // namespace

void SendAll() {
  // One nested level is enough to make room; deeper ones could only chase
  // the same files.
  if (g_outbound.send_all_depth >= 2) return;
  SendAllLevel level;
  g_outbound.work_packets.CloseAll();
  // A send-all moves every packet, also inside a single packet's send.
  SendOnly all("");
  ListedWork work;
  SendFromListing(work);
}

void SendAllAsStep() {
  struct BreakBetweenPackets {
    BreakBetweenPackets() : outer(std::exchange(g_outbound.break_between_packets, true)) {}
    ~BreakBetweenPackets() { g_outbound.break_between_packets = outer; }
    BreakBetweenPackets(const BreakBetweenPackets&) = delete;
    BreakBetweenPackets& operator=(const BreakBetweenPackets&) = delete;
    bool outer;
  } breaks;
  SendAll();
}

bool SendWorkPacket(std::string_view path) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  if (!IsWorkPacketName(name) ||
      UpperCase(path) != UpperCase(g_node.settings.ArchivePath + std::string(name))) {
    return false;
  }
  if (g_outbound.send_all_depth >= 2) return true;
  SendAllLevel level;
  // Only this packet moves: the others stay open for their appends (all of
  // them settled first).
  g_outbound.work_packets.CloseForMoveMarkOwed(path);
  const std::string upper = UpperCase(name);
  SendOnly only(upper);
  ListedWork work;
  SendFromListing(work);
  // A batch pays it after its move record (FinishMoveBatch).
  if (!MoveBatchOpen()) g_outbound.work_packets.PayOwedMark();
  // The guard makes the next packet by this name at once when the send
  // moved away the only file the reading had of it.
  g_node.sent_packet_gone = work.Entries() != nullptr && work.listing.Gone(upper);
  return true;
}

bool ReturnLeftoverPackets(const std::vector<platform::DirEntry>* listing) {
  bool changed = false;
  for (const std::string_view kind : {std::string_view("PKT"), std::string_view("PKA")}) {
    // What the time-named packets did changes the directory: the archived
    // ones are then searched for afresh.
    if (changed) listing = nullptr;
    const std::string pattern = "Z*." + std::string(kind);
    std::vector<platform::DirEntry> found;
    if (listing == nullptr) SearchFileNames(g_node.settings.ArchivePath + pattern, 0, found);
    for (const platform::DirEntry& entry : listing != nullptr ? *listing : found) {
      if (listing != nullptr && !platform::WildcardMatch(pattern, entry.name)) continue;
      const std::string name = UpperCase(entry.name);
      if (name.size() != 12 || name[0] != 'Z' || name.substr(8) != "." + std::string(kind)) continue;
      const std::string path = g_node.settings.ArchivePath + entry.name;
      if (IsClaimedOutboundFile(path)) continue;
      changed = true;
      if (kind == "PKA") {
        SettleArchivedPacket(path);
        continue;
      }
      if (SettleLeftoverArchivedPacket(path)) continue;
      Log(3, "Returning packet left by an interrupted run: " + path);
      ReturnToWorkPacket(path, kFlavourNormal);
    }
  }
  return changed;
}

void SendWorkPacketsTogether(const std::vector<std::string>& paths) {
  if (g_outbound.send_all_depth > 0 || MoveBatchOpen()) return;
  // A run that ends inside leaves no batch behind: the appends not made
  // are undone by nothing, the flags go with the exit handler.
  struct Batch {
    Batch() { OpenMoveBatch(); }
    ~Batch() { g_outbound.move_batch = MoveBatchState{}; }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  } batch;
  for (const std::string& path : paths) {
    // A node whose flag another holds is left to its copy's append, which
    // tries it as it always did (and says it is busy once), and so are the
    // packets after it, whose sends come after that try.
    if (AnotherHoldsTheFlagOf(path)) break;
    SendWorkPacket(path);
  }
  FinishMoveBatch();
}

}  // namespace tovak
