// Mail archives: names, adding a packet with the archiving program, and the
// archive-mode send (see outbound/archive.h). Owns no globals.
#include "outbound/archive.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/address.h"
#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/packet.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/busy.h"
#include "outbound/clean.h"
#include "outbound/flow.h"
#include "outbound/move.h"
#include "outbound/names.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace tovak {

namespace {

// The whole of a file as bytes; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  platform::File in;
  if (platform::OpenFile(path, platform::Access::kRead, in) != platform::kDosOk) return false;
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    if (platform::ReadFile(in, buffer, sizeof buffer, got) != platform::kDosOk) {
      platform::CloseQuietly(in);
      return false;
    }
    if (got == 0) break;
    out.append(buffer, got);
  }
  platform::CloseQuietly(in);  // only read
  return true;
}

// The scratch directory of an archive's outbound directory.
std::string ScratchDirectory(std::string_view archive) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(archive, directory, name);
  return std::string(directory) + std::string(kArchiverScratchName) + "/";
}

// True when a name has the form of a mail archive: eight hex digits, ".",
// a two-letter day name and a sequence character.
bool IsArchiveName(std::string_view name) {
  const std::string upper = UpperCase(name);
  if (upper.size() != 12 || upper[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (std::string_view("0123456789ABCDEF").find(upper[i]) == std::string_view::npos) return false;
  }
  for (int day = 0; day < 7; ++day) {
    if (upper.compare(9, 2, TwoLetterDayName(day)) == 0) return true;
  }
  return false;
}

// Puts an archive staged in the scratch directory back under its outbound
// name (when that is free) and empties the scratch directory: what the
// archiving program left there (its temporary files) goes.
void EndStaging(const std::string& scratch, const std::string& staged, std::string_view archive) {
  if (platform::FileSizeOf(staged) >= 0 && platform::RenameFile(staged, archive) != platform::kDosOk) {
    Log(2, "Unable to put " + staged + " back as " + std::string(archive));
    return;  // the next start puts it back
  }
  std::string host;
  if (platform::ResolveDirectory(scratch, host)) (void)platform::RemoveTree(host);  // tried again next start
}

// The non-empty archives of a destination with their bytes.
std::vector<std::pair<std::string, std::string>> ArchivesOf(int16_t zone, int16_t net, int16_t node,
                                                            int16_t point) {
  const std::string directory = OutboundDirectoryFor(zone, net, node, point);
  std::vector<platform::DirEntry> entries;
  SearchFiles(directory + ArchiveBase(net, node, point) + ".*", 0, entries);
  std::vector<std::pair<std::string, std::string>> archives;
  for (const platform::DirEntry& entry : entries) {
    if (entry.size <= 0) continue;
    std::string bytes;
    if (ReadWholeFile(directory + entry.name, bytes))
      archives.emplace_back(directory + entry.name, std::move(bytes));
  }
  return archives;
}

// The sequence characters of a day: 0-9 and A-Z.
constexpr int kSequenceCharacters = 36;

// For a work packet whose destination has every archive name of the day
// taken by an archive that still waits to be sent: one level-3 line a run
// saying so and what it takes (the mailer sending them). The packet stays.
// The work packet's path comes last: a log line longer than 255 characters
// is cut.
void ReportNamesUsedUp(const std::string& work, const std::string& day_stem, int16_t zone, int16_t net,
                       int16_t node, int16_t point) {
  if (!g_outbound.names_used_up.insert(UpperName(work)).second) return;
  Log(3, "All 36 archive names of today for " + AddressText(zone, net, node, point) +
             " are taken by archives waiting to be sent (" + day_stem + "0 to ." +
             day_stem.substr(day_stem.size() - 2) +
             "z): the mailer must send them; its mail waits until then in " + work);
}

// The sequence character after c: 0-9, A-Z, then 0 again.
char NextSequence(char c) {
  if (c == '9') return 'A';
  if (c >= 'Z') return '0';
  if (c < '0') return '0';
  return static_cast<char>(c + 1);
}

}  // namespace

bool ArchiveTakes(std::string_view archive, int64_t packet_size) {
  int64_t archive_size = std::max<int64_t>(platform::FileSizeOf(archive), 0);
  int64_t estimate = archive_size + std::max<int64_t>(packet_size, 0) * 6 / 10;
  int64_t max_arc = static_cast<int64_t>(g_node.settings.MaxArc == 0 ? 1024 : g_node.settings.MaxArc) * 1024;
  return FreeDiskSpace(archive) > estimate && (archive_size == 0 || max_arc > estimate);
}

std::string ArchiveName(int16_t zone, int16_t net, int16_t node, int day_of_week, char sequence,
                        int16_t point) {
  return OutboundDirectoryFor(zone, net, node, point) + ArchiveBase(net, node, point) + "." +
         LowerCase(TwoLetterDayName(day_of_week)) + LowerCaseLetter(sequence);
}

namespace {

// Whether a packet fits the archive: the free space of the archive's file
// system and MaxArc kilobytes (0 means 1024) are both larger than the
// archive's size plus 0.6 times the packet's size. An archive without
// content takes any packet: a packet cannot be split, and refusing it would
// keep it from ever being sent.
bool PacketFitsArchive(std::string_view archive, std::string_view packet) {
  return ArchiveTakes(archive, platform::FileSizeOf(packet));
}

// Where the archiving program works on the archive: in the scratch
// directory beside it, so that whatever temporary files it makes land there
// and not in the outbound, and the archive in the outbound changes only when
// the whole new one is renamed into place. A run killed meanwhile leaves the
// directory to the next start (RecoverArchiverScratch). The archive itself
// when the scratch directory cannot be made or the archive cannot be moved
// into it: the program then works in place.
std::string StageArchive(std::string_view archive, const std::string& scratch) {
  std::string_view archive_directory;
  std::string_view archive_name;
  platform::SplitLast(archive, archive_directory, archive_name);
  const int made = platform::MakeDirectory(std::string_view(scratch).substr(0, scratch.size() - 1));
  if (made != platform::kDosOk && !platform::DirectoryExists(scratch)) return std::string(archive);
  const std::string staged = scratch + std::string(archive_name);
  if (platform::FileSizeOf(archive) >= 0 && platform::RenameFile(archive, staged) != platform::kDosOk)
    return std::string(archive);
  return staged;
}

// A file of the outbound claimed while it is settled: a send-all inside the
// one under way leaves it alone. No claim for an empty name.
class OutboundFileClaim {
 public:
  explicit OutboundFileClaim(std::string name) : name_(std::move(name)) {
    if (!name_.empty()) ClaimOutboundFile(name_);
  }
  ~OutboundFileClaim() {
    if (!name_.empty()) ReleaseOutboundFile(name_);
  }
  OutboundFileClaim(const OutboundFileClaim&) = delete;
  OutboundFileClaim& operator=(const OutboundFileClaim&) = delete;

 private:
  std::string name_;
};

}  // namespace

bool AddToArchive(std::string_view archive, std::string_view packet, uint8_t flavour,
                  const std::function<void()>& announce) {
  if (!PacketFitsArchive(archive, packet)) {
    ReturnToWorkPacket(packet, flavour);
    return false;
  }

  const std::string scratch = ScratchDirectory(archive);
  const std::string staged = StageArchive(archive, scratch);
  const std::vector<std::string> words =
      FilledCommandWords(g_node.settings.ArcProgram, HostPathFor(staged), HostPathFor(packet));

  Log(5, "Adding " + std::string(packet));
  Log(5, " to    " + std::string(archive));
  int exit_code = 0;
  platform::NoteChildWillWrite(staged);
  const int started = platform::RunProgramArgs(words, exit_code);
  platform::NoteWrittenPath(staged);
  // The archive whole on the disk before it takes the place of the one
  // sent so far (whose packets are gone).
  if (started == platform::kDosOk && exit_code == 0) SyncWrites();
  // The archive in the scratch directory holds the packet now: before the
  // archive goes back into the outbound, where the mailer may take it, the
  // packet takes its archived name, so that a run killed from here on never
  // sends it again in another archive (SettleArchivedPacket).
  std::string left(packet);
  if (staged != archive && started == platform::kDosOk && exit_code == 0 &&
      platform::FileSizeOf(staged) >= 0 && platform::FileSizeOf(packet) >= 0 &&
      platform::RenameFile(packet, ArchivedPacketName(packet)) == platform::kDosOk) {
    left = ArchivedPacketName(packet);
  }
  // A send-all inside this one (making room while the archive is
  // announced) leaves the archived packet alone.
  const OutboundFileClaim claim(left != packet ? left : std::string());
  if (staged != archive) EndStaging(scratch, staged, archive);
  if (started != platform::kDosOk) {
    Log(2, "Error encountered loading Archiving utility!");
    ReturnToWorkPacket(packet, flavour);
    Fatal(2, g_node.settings.ArcCommand);
  }
  if (exit_code != 0) {
    Log(4, "Archiving utility reports errorlevel " + LongToText(exit_code));
    ReturnToWorkPacket(packet, flavour);
    return false;
  }
  if (platform::FileSizeOf(archive) < 0) {
    // A program that ends well but leaves no archive would strand the
    // packet under its time name, where no send ever looks.
    Log(4, "Archiving utility made no archive " + std::string(archive));
    if (left != packet && platform::RenameFile(left, packet) != platform::kDosOk) return false;
    ReturnToWorkPacket(packet, flavour);
    return false;
  }
  if (announce) {
    // The archive under its name before a flow file names it, and the
    // announcement on the disk before the packet goes.
    SyncWrites();
    announce();
  }
  if (platform::FileSizeOf(left) >= 0) {
    SyncWrites();
    CheckDos(platform::DeleteFile(left), TK_AT);
  }
  return true;
}

void RecoverArchiverScratch() {
  for (const std::string& directory : OutboundDirectories()) {
    const std::string scratch = directory + std::string(kArchiverScratchName) + "/";
    std::string host;
    if (!platform::DirectoryExists(scratch) || !platform::ResolveDirectory(scratch, host)) continue;
    std::vector<std::string> names;
    (void)platform::ListRegularFiles(host, names);  // an unreadable one is removed all the same
    std::string restored;
    for (const std::string& name : names) {
      // The archive the program was working on: the old one, or the new
      // one whole (its packet is still in the archive directory, and is
      // settled as any packet a killed run left there).
      if (!IsArchiveName(name) || platform::FileSizeOf(directory + name) >= 0) continue;
      if (platform::RenameFile(scratch + name, directory + name) == platform::kDosOk) {
        restored += " " + directory + name;
      }
    }
    const int removed = platform::RemoveTree(host);
    Log(3, "Archiver's scratch directory " + scratch + " left by an interrupted run " +
               (removed == platform::kDosOk ? "removed" : "could not be removed") + " (" +
               LongToText(static_cast<int32_t>(names.size())) + " files" +
               (restored.empty() ? "" : "; archive put back:" + restored) + ")");
  }
}

std::string ArchivePacketPath(int16_t zone, int16_t net, int16_t node, int16_t point) {
  const std::vector<std::pair<std::string, std::string>> archives = ArchivesOf(zone, net, node, point);
  std::string name;
  for (int tries = 0; tries < 36 * 36; ++tries) {
    name = UniqueTimeStampName(g_node.settings.ArchivePath);
    bool held = false;
    for (const auto& [path, bytes] : archives) held = held || bytes.find(name) != std::string::npos;
    if (!held) break;
  }
  return g_node.settings.ArchivePath + name;
}

namespace {

// What SettleLeftoverArchivedPacket and SettleArchivedPacket share: finds
// the archive of the packet's destination that holds `member`, announces it
// if need be, deletes the packet file and says so. `archived`: the packet
// file is known to be in an archive (it has its archived name), so when no
// archive holds it any more its archive went out already and the file goes
// too. True when the file is settled (deleted).
bool SettlePacketLeft(std::string_view packet, std::string_view member, bool archived) {
  std::array<uint8_t, kPacketHeaderBytes> header{};
  if (!ReadPacketFileHeader(packet, header)) return false;
  const int16_t zone = GetI16LE(&header[pkthdr::kDestZone]), net = GetI16LE(&header[pkthdr::kDestNet]),
                node = GetI16LE(&header[pkthdr::kDestNode]), point = OutboundPointOfHeader(header.data());
  const std::string directory = OutboundDirectoryFor(zone, net, node, point);
  for (const auto& [archive, bytes] : ArchivesOf(zone, net, node, point)) {
    // The archiver stores the packet under its bare name (a name no other
    // member of the destination's archives had: ArchivePacketPath).
    if (bytes.find(member) == std::string::npos) continue;
    bool announced = false;
    if (g_node.settings.Ommm) {
      for (uint8_t flavour : {kFlavourNormal, kFlavourCrash, kFlavourHold}) {
        std::string flow;
        if (ReadWholeFile(directory + FlowFileName(NameNet(net, point), NameNode(node, point), flavour),
                          flow) &&
            flow.find(archive) != std::string::npos)
          announced = true;
      }
    } else {
      announced = IsListed(archive).listed;
    }
    if (!announced)
      Announce(g_node.settings.Ommm ? "#" + archive : archive, zone, net, node, kFlavourNormal, point);
    Log(3, "Packet left by an interrupted run is in " + archive + " already: " + std::string(packet));
    CheckDos(platform::DeleteFile(packet), TK_AT);
    return true;
  }
  if (!archived) return false;
  Log(3, "Packet left by an interrupted run went out in its archive already: " + std::string(packet));
  CheckDos(platform::DeleteFile(packet), TK_AT);
  return true;
}

}  // namespace

std::string ArchivedPacketName(std::string_view packet) {
  std::string name(packet);
  if (name.size() >= 4) name.replace(name.size() - 4, 4, ".PKA");
  return name;
}

bool SettleLeftoverArchivedPacket(std::string_view packet) {
  if (!g_node.settings.Ommm) return false;
  std::string_view directory_part;
  std::string_view name;
  platform::SplitLast(packet, directory_part, name);
  return SettlePacketLeft(packet, name, false);
}

void SettleArchivedPacket(std::string_view path) {
  std::string_view directory_part;
  std::string_view name;
  platform::SplitLast(path, directory_part, name);
  std::string member(name);
  if (member.size() >= 4) member.replace(member.size() - 4, 4, ".PKT");
  if (!SettlePacketLeft(path, UpperCase(member), true)) {
    // No header: nothing any archive could hold.
    Log(2, "No packet header in " + std::string(path) + " - deleted");
    platform::DeleteQuietly(path);
  }
}

void ArchiveWorkPackets() {
  int today = DayOfWeek(DateText());
  AgeArchives(today);
  std::string today_name(TwoLetterDayName(today));

  ForEachWorkPacket([&](const ClaimedWorkPacket& claimed) {
    const std::string& work = claimed.path;
    const int16_t zone = claimed.zone, net = claimed.net, node = claimed.node, point = claimed.point;
    const uint8_t flavour = claimed.flavour;
    std::string directory;
    std::string base = ArchiveBase(net, node, point);
    if (!ReadyOutboundDirectoryFor(zone, net, node, point, directory)) {
      Log(4, "OutBound Directory Missing or Bad Zone Number");
      ReleaseOutboundFile(work);
      return;  // the work packet waits for a later send
    }
    if (g_node.settings.Ommm && !TakeBusyFlag(directory, zone, net, node, point)) {
      ReleaseOutboundFile(work);
      return;
    }

    char sequence = '0' - 1;
    std::string in_use;  // the sequence characters of today's archives still there
    std::vector<platform::DirEntry> archives;
    SearchFiles(directory + base + ".*", 0, archives);
    for (const platform::DirEntry& old : archives) {
      std::string name = UpperCase(old.name);
      const bool of_today = name.size() >= 12 && name.substr(9, 2) == today_name;
      if (of_today && name[11] > sequence) sequence = name[11];
      if (old.size == 0 && !IsClaimedOutboundFile(old.name)) {
        Log(5, "Deleting Old Truncated " + old.name);
        CheckDos(platform::DeleteFile(directory + old.name), TK_AT);
      } else if (of_today && name.size() == 12) {
        in_use += name[11];
      }
    }
    // The next character; once the day's names have come round again, the
    // names of archives still waiting to be sent are passed over (their
    // aging could not add to them). With none left the work packet waits.
    sequence = NextSequence(sequence);
    int passed = 0;
    while (in_use.find(sequence) != std::string::npos && passed < kSequenceCharacters) {
      sequence = NextSequence(sequence);
      ++passed;
    }
    if (passed == kSequenceCharacters) {
      ReportNamesUsedUp(work, base + "." + LowerCase(today_name), zone, net, node, point);
      ReleaseOutboundFile(work);
      if (g_node.settings.Ommm) ReleaseBusyFlag(directory, net, node, point);
      return;
    }
    std::string archive = ArchiveName(zone, net, node, today, sequence, point);
    if (!g_node.settings.Ommm && !FitsFileAttach(archive)) {
      ReleaseOutboundFile(work);
      return;
    }

    std::string packet = ArchivePacketPath(zone, net, node, point);
    ClaimOutboundFile(packet);
    ClaimOutboundFile(archive);
    if (MovePacket(work, packet) == MoveResult::kMoved && platform::FileSizeOf(packet) >= 0) {
      AddToArchive(archive, packet, flavour, [&] {
        Announce(g_node.settings.Ommm ? "#" + archive : archive, zone, net, node, flavour, point);
      });
    }
    Log(6, " ");
    ReleaseOutboundFile(archive);
    ReleaseOutboundFile(packet);
    ReleaseOutboundFile(work);
    if (g_node.settings.Ommm) ReleaseBusyFlag(directory, net, node, point);
  });
}

}  // namespace tovak
