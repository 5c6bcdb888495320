// Busy flags of nodes shared with the mailer, and the claims of a running
// send-all on the files it moves (see outbound/busy.h). Its state is part of
// g_outbound (outbound/state.h).
#include "outbound/busy.h"

#include <string>
#include <vector>

#include "common/address.h"
#include "common/text.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/clean.h"
#include "outbound/names.h"
#include "outbound/state.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace tovak {

namespace {

// What a flag this program makes holds: its mark, process id and host,
// the same for every flag of the run.
const std::string& OwnFlagText() {
  std::string& text = g_outbound.own_flag_text;
  if (text.empty()) {
    text = std::string(kBusyFlagMark) + " " + std::to_string(platform::CurrentProcessId()) + " " +
           platform::HostName() + "\n";
  }
  return text;
}

bool CreateFlag(const std::string& path, int& rc) {
  // The flag is written whole under a name of its own first and then renamed
  // into place without replacing anything, so that a run killed half-way
  // never leaves an empty flag (which, being of unknown form, would hold the
  // node's mail back for hours).
  const std::string& text = OwnFlagText();
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  // One scratch name per node ("00fa001e.tkb"): one left by a killed run is
  // written over by the next, so they never pile up in the outbound. Only
  // this program makes such names: it is made in its own case, without a
  // look for others, in the directory as named when that is its exact case.
  const std::string_view stem =
      name.size() > 4 && name.substr(name.size() - 4) == ".bsy" ? name.substr(0, name.size() - 4) : name;
  const std::string scratch_name = std::string(stem) + ".tkb";
  std::string host_dir;
  platform::File flag;
  rc = platform::kDosPathNotFound;
  if (platform::IsPlainHostPath(directory)) {
    host_dir = std::string(directory);
    rc = platform::CreateNewFileIn(host_dir, scratch_name, flag);
  }
  if (rc == platform::kDosPathNotFound) {
    if (!platform::ResolveDirectory(directory, host_dir)) return false;
    rc = platform::CreateNewFileIn(host_dir, scratch_name, flag);
  }
  if (rc == platform::kDosAccessDenied) {
    // One is there already: written over, never through a planted link.
    rc = platform::CreateFileIn(host_dir, scratch_name, flag, platform::Links::kRefuse);
  }
  if (rc != platform::kDosOk) return false;
  const std::string scratch = flag.host_path;
  const int written = platform::WriteFile(flag, text.data(), text.size());
  platform::CloseQuietly(flag);  // a failed write is in `written`
  if (written != platform::kDosOk) {
    rc = written;
  } else if (platform::NameTakenIgnoringCase(host_dir, name)) {
    // The mailer's flag, in whatever letter case it was made: the node is
    // taken. The rename below refuses the exact name by itself.
    rc = platform::kDosAccessDenied;
  } else {
    std::string target = host_dir;
    if (target.empty() || target.back() != '/') target += '/';
    target += name;
    rc = platform::RenameHostFile(scratch, target);
  }
  if (rc != platform::kDosOk) platform::DeleteQuietly(scratch);  // the flag was not taken
  return rc == platform::kDosOk;
}

// True when the flag was made by a run of this program on this host whose
// process is gone (killed): nobody holds it any more.
bool OwnerIsGone(const std::string& path) {
  platform::File flag;
  if (platform::OpenFile(path, platform::Access::kRead, flag) != platform::kDosOk) return false;
  char buffer[300];
  size_t got = 0;
  if (platform::ReadFile(flag, buffer, sizeof buffer - 1, got) != platform::kDosOk) got = 0;
  platform::CloseQuietly(flag);  // only read
  const std::string text(buffer, got);
  const std::string mark = std::string(kBusyFlagMark) + " ";
  if (text.rfind(mark, 0) != 0 || text.empty() || text.back() != '\n') return false;
  size_t at = mark.size();
  int64_t pid = 0;
  size_t digits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
    pid = pid * 10 + (text[at++] - '0');
    ++digits;
  }
  if (digits == 0 || at >= text.size() || text[at] != ' ') return false;
  const std::string host = text.substr(at + 1, text.size() - at - 2);
  if (host.empty() || host != platform::HostName()) return false;
  return platform::ProcessIsGone(static_cast<int>(pid));
}

// A flag left behind keeps the mailer away from the node until it goes
// stale: a flag that cannot be deleted is logged.
void DeleteFlag(const std::string& path) {
  const int error = platform::DeleteFile(path);
  if (error != platform::kDosOk && error != platform::kDosFileNotFound) {
    Log(2, "Unable to delete busy flag " + path + " - DOS error " + IntToText(static_cast<int16_t>(error)));
  }
}

}  // namespace

std::string BusyFlagPath(std::string_view directory, int16_t net, int16_t node) {
  return std::string(directory) + LowerCase(HexNetNodeName(net, node)) + ".bsy";
}

bool AnotherHoldsTheFlagOf(std::string_view work_packet) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(work_packet, directory, name);
  int16_t zone = 0, net = 0, node = 0, point = 0;
  uint8_t flavour = 0;
  ParseWorkPacketName(UpperCase(name), zone, net, node, flavour, &point);
  const std::string flag =
      BusyFlagPath(OutboundDirectoryFor(zone, net, node, point), NameNet(net, point), NameNode(node, point));
  return g_outbound.busy_flags.count(flag) == 0 && platform::FileSizeOf(flag) >= 0;
}

bool TakeBusyFlag(std::string_view directory, int16_t zone, int16_t net, int16_t node, int16_t point) {
  std::string path = BusyFlagPath(directory, NameNet(net, point), NameNode(node, point));
  auto held = g_outbound.busy_flags.find(path);
  if (held != g_outbound.busy_flags.end()) {
    ++held->second;
    return true;
  }
  int rc = 0;
  if (CreateFlag(path, rc)) {
    g_outbound.busy_flags[path] = 1;
    return true;
  }
  if (rc != platform::kDosAccessDenied) return false;  // no such directory
  int64_t modified = platform::FileModifiedTime(path);
  if (modified < 0) {
    // Not there, yet it cannot be created: the directory refuses us.
    Log(2, "Unable to create busy flag " + path);
    return false;
  }
  const bool owner_gone = OwnerIsGone(path);
  // Made before the system started (a power cut can leave one of this
  // program's flags empty, of no form it knows): nobody holds it.
  const int64_t boot = platform::BootSeconds();
  const bool before_boot = boot > 0 && modified < boot;
  if (owner_gone || before_boot || platform::NowSeconds() - modified > kBusyStaleSeconds) {
    Log(3, (owner_gone    ? "Taking over busy flag of a run that is gone "
            : before_boot ? "Taking over busy flag made before the system started "
                          : "Taking over stale busy flag ") +
               path);
    platform::DeleteQuietly(path);  // a flag that stays is reported by the create below
    if (CreateFlag(path, rc)) {
      g_outbound.busy_flags[path] = 1;
      return true;
    }
  }
  Log(4, "Mailer busy with " + AddressText(zone, net, node, point) + " - mail waits");
  return false;
}

void ReleaseBusyFlag(std::string_view directory, int16_t net, int16_t node, int16_t point) {
  std::string path = BusyFlagPath(directory, NameNet(net, point), NameNode(node, point));
  auto held = g_outbound.busy_flags.find(path);
  if (held == g_outbound.busy_flags.end()) return;
  if (--held->second > 0) return;
  g_outbound.busy_flags.erase(held);
  DeleteFlag(path);
}

void ReleaseAllBusyFlags() {
  for (const auto& [path, count] : g_outbound.busy_flags) DeleteFlag(path);
  g_outbound.busy_flags.clear();
}

void RemoveBusyFlagsOfDeadRuns() {
  for (const std::string& directory : OutboundDirectories()) {
    std::vector<platform::DirEntry> entries;
    SearchFileNames(directory + "*.bsy", 0, entries);
    for (const platform::DirEntry& entry : entries) {
      const std::string path = directory + entry.name;
      if (g_outbound.busy_flags.count(path) != 0 || !OwnerIsGone(path)) continue;
      DeleteFlag(path);
      Log(3, "Removed busy flag of a run that is gone " + path);
    }
    entries.clear();
    SearchFiles(directory + "*.tkb", 0, entries);
    for (const platform::DirEntry& entry : entries) {
      const std::string path = directory + entry.name;
      if (entry.size == 0 || OwnerIsGone(path)) platform::DeleteQuietly(path);  // written over when it stays
    }
  }
}

bool ClaimOutboundFile(std::string_view path) {
  return g_outbound.claimed_files.insert(UpperName(path)).second;
}

void ReleaseOutboundFile(std::string_view path) { g_outbound.claimed_files.erase(UpperName(path)); }

bool IsClaimedOutboundFile(std::string_view path) {
  return g_outbound.claimed_files.count(UpperName(path)) != 0;
}

bool IsSentNow(std::string_view work_packet) {
  return g_outbound.send_only.empty() || UpperName(work_packet) == g_outbound.send_only;
}

bool IsSentNowTo(int16_t net, int16_t node, int16_t point) {
  if (g_outbound.send_only.empty()) return true;
  int16_t only_zone = 0, only_net = 0, only_node = 0, only_point = 0;
  uint8_t only_flavour = 0;
  ParseWorkPacketName(g_outbound.send_only, only_zone, only_net, only_node, only_flavour, &only_point);
  return only_net == net && only_node == node && only_point == point;
}

void ForEachWorkPacket(const std::function<void(const ClaimedWorkPacket&)>& send, bool from_listing) {
  const WorkListing* listing = from_listing ? g_outbound.work_listing : nullptr;
  std::vector<platform::DirEntry> found;
  if (listing == nullptr) SearchFileNames(g_node.settings.ArchivePath + "?_*.*", 0, found);
  for (const platform::DirEntry& entry : listing != nullptr ? listing->entries : found) {
    // A send that is a step of the run ends at a break between two work
    // packets, none of them claimed.
    if (g_outbound.break_between_packets) CheckBreak();
    if (listing != nullptr && !platform::WildcardMatch("?_*.*", entry.name)) continue;
    if (!IsWorkPacketName(entry.name)) {
      Log(3, "Not a work packet, left alone: " + g_node.settings.ArchivePath + entry.name);
      continue;
    }
    ClaimedWorkPacket work;
    work.path = g_node.settings.ArchivePath + entry.name;
    work.name = entry.name;
    if (!IsSentNow(work.path)) continue;
    const std::string upper = UpperCase(entry.name);
    // A name the send moved away is known to be gone.
    if (listing != nullptr && listing->Gone(upper)) continue;
    if (platform::FileSizeOf(work.path) < 0 || !ClaimOutboundFile(work.path)) continue;
    ParseWorkPacketName(upper, work.zone, work.net, work.node, work.flavour, &work.point);
    send(work);
  }
}

}  // namespace tovak
