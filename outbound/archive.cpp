// Mail archives: names, adding a packet with the archiving program, and the
// archive-mode send (see outbound/archive.h). Owns no globals.
#include "outbound/archive.h"

#include <algorithm>
#include <vector>

#include "common/address.h"
#include "common/run_end.h"
#include "common/text.h"
#include "node/badfiles.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "outbound/busy.h"
#include "outbound/clean.h"
#include "outbound/flow.h"
#include "outbound/names.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace tovak {

namespace {

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerCaseLetter(c);
  return out;
}

NetAddress MainAddress() {
  return g_settings.OwnAddresses.empty() ? NetAddress{} : g_settings.OwnAddresses[0];
}

// Base name of a destination's archives: the 16-bit differences own net -
// net and own node - node in hex (net 104 sending to 105 gives FFFF).
std::string ArchiveBase(int16_t net, int16_t node) {
  NetAddress own = MainAddress();
  auto net_difference = static_cast<int16_t>(static_cast<uint16_t>(own.Net) - static_cast<uint16_t>(net));
  auto node_difference = static_cast<int16_t>(static_cast<uint16_t>(own.Node) - static_cast<uint16_t>(node));
  return LowerCase(HexNetNodeName(net_difference, node_difference));
}

// Index of the first word holding the placeholder (either case), or -1.
int FindPlaceholder(const std::vector<std::string>& words, char letter) {
  for (size_t w = 1; w < words.size(); ++w) {
    const std::string& word = words[w];
    for (size_t i = 0; i + 1 < word.size(); ++i) {
      if (word[i] == '%' && (word[i + 1] == letter || word[i + 1] == LowerCaseLetter(letter))) {
        return static_cast<int>(w);
      }
    }
  }
  return -1;
}

void FillPlaceholder(std::string& word, char letter, const std::string& value) {
  for (size_t i = 0; i + 1 < word.size(); ++i) {
    if (word[i] == '%' && (word[i + 1] == letter || word[i + 1] == LowerCaseLetter(letter))) {
      word.replace(i, 2, value);
      return;
    }
  }
}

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

// The sequence character after c: 0-9, A-Z, then 0 again.
char NextSequence(char c) {
  if (c == '9') return 'A';
  if (c >= 'Z') return '0';
  if (c < '0') return '0';
  return static_cast<char>(c + 1);
}

}  // namespace

std::string ArchiveName(int16_t zone, int16_t net, int16_t node, int day_of_week, char sequence) {
  return OutboundDirectoryFor(zone) + ArchiveBase(net, node) + "." +
         LowerCase(TwoLetterDayName(day_of_week)) + LowerCaseLetter(sequence);
}

bool AddToArchive(std::string_view archive, std::string_view packet, uint8_t flavour,
                  const std::function<void()>& announce) {
  int64_t archive_size = std::max<int64_t>(platform::FileSizeOf(archive), 0);
  int64_t packet_size = std::max<int64_t>(platform::FileSizeOf(packet), 0);
  int64_t estimate = archive_size + packet_size * 6 / 10;
  int64_t max_arc = static_cast<int64_t>(g_settings.MaxArc == 0 ? 1024 : g_settings.MaxArc) * 1024;
  // An archive without content takes any packet: a packet cannot be split,
  // and refusing it would keep it from ever being sent.
  bool fits = FreeDiskSpace(archive) > estimate && (archive_size == 0 || max_arc > estimate);
  if (!fits) {
    ReturnToWorkPacket(packet, flavour);
    return false;
  }

  std::string command = Trim(g_settings.ArcCommand);
  size_t blank = command.find(' ');
  std::vector<std::string> words;
  words.push_back(command.substr(0, blank));
  if (blank != std::string::npos) {
    for (std::string& w : SplitWords(Trim(std::string_view(command).substr(blank + 1)))) {
      words.push_back(std::move(w));
    }
  }
  int archive_word = FindPlaceholder(words, 'A');
  if (archive_word < 0) {
    ReturnToWorkPacket(packet, flavour);
    Log(2, "No Archive location (%A) specified in ArchiveCommand");
    Fatal(2, "ArcCommand");
  }
  int packet_word = FindPlaceholder(words, 'F');
  if (packet_word < 0) {
    ReturnToWorkPacket(packet, flavour);
    Log(2, "No File location (%F) specified in ArchiveCommand");
    Fatal(2, g_settings.ArcCommand);
  }
  // Both places are found before either is filled, so a file name that
  // holds "%F" is never taken for a placeholder.
  FillPlaceholder(words[static_cast<size_t>(archive_word)], 'A', HostPathFor(archive));
  FillPlaceholder(words[static_cast<size_t>(packet_word)], 'F', HostPathFor(packet));

  Log(5, "Adding " + std::string(packet));
  Log(5, " to    " + std::string(archive));
  int exit_code = 0;
  if (platform::RunProgramArgs(words, exit_code) != platform::kDosOk) {
    Log(2, "Error encountered loading Archiving utility!");
    ReturnToWorkPacket(packet, flavour);
    Fatal(2, g_settings.ArcCommand);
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
    ReturnToWorkPacket(packet, flavour);
    return false;
  }
  if (announce) announce();
  if (platform::FileSizeOf(packet) >= 0) CheckDos(platform::DeleteFile(packet), TK_AT);
  return true;
}

bool SettleLeftoverArchivedPacket(std::string_view packet) {
  if (!g_settings.Ommm) return false;
  uint8_t header[58];
  {
    platform::File in;
    if (platform::OpenFile(packet, platform::Access::kRead, in) != platform::kDosOk) return false;
    size_t got = 0;
    const int rc = platform::ReadFile(in, header, sizeof header, got);
    platform::CloseQuietly(in);  // only read
    if (rc != platform::kDosOk || got < sizeof header) return false;
  }
  auto word = [&](size_t at) { return static_cast<int16_t>(header[at] | header[at + 1] << 8); };
  const int16_t zone = word(36), net = word(22), node = word(2);
  std::string_view directory_part;
  std::string_view name;
  platform::SplitLast(packet, directory_part, name);
  const std::string directory = OutboundDirectoryFor(zone);
  std::vector<platform::DirEntry> archives;
  SearchFiles(directory + ArchiveBase(net, node) + ".*", 0, archives);
  for (const platform::DirEntry& entry : archives) {
    if (entry.size <= 0) continue;
    const std::string archive = directory + entry.name;
    // The archiver stores the packet under its bare name.
    std::string bytes;
    if (!ReadWholeFile(archive, bytes) || bytes.find(name) == std::string::npos) continue;
    bool announced = false;
    for (uint8_t flavour : {kFlavourNormal, kFlavourCrash, kFlavourHold}) {
      std::string flow;
      if (ReadWholeFile(directory + FlowFileName(net, node, flavour), flow) &&
          flow.find(archive) != std::string::npos)
        announced = true;
    }
    if (!announced) Announce("#" + archive, zone, net, node, kFlavourNormal);
    Log(3, "Packet left by an interrupted run is in " + archive + " already: " + std::string(packet));
    CheckDos(platform::DeleteFile(packet), TK_AT);
    return true;
  }
  return false;
}

void ArchiveWorkPackets() {
  int today = DayOfWeek(DateText());
  AgeArchives(today);
  std::string today_name(TwoLetterDayName(today));

  ForEachWorkPacket([&](const ClaimedWorkPacket& claimed) {
    const std::string& work = claimed.path;
    const int16_t zone = claimed.zone, net = claimed.net, node = claimed.node;
    const uint8_t flavour = claimed.flavour;
    std::string directory = OutboundDirectoryFor(zone);
    std::string base = ArchiveBase(net, node);
    if (!platform::DirectoryExists(directory)) {
      Log(4, "OutBound Directory Missing or Bad Zone Number");
      ReleaseOutboundFile(work);
      MoveToBad("Pkt", work);
      return;
    }
    if (g_settings.Ommm && !TakeBusyFlag(directory, zone, net, node)) {
      ReleaseOutboundFile(work);
      return;
    }

    char sequence = '0' - 1;
    std::vector<platform::DirEntry> archives;
    SearchFiles(directory + base + ".*", 0, archives);
    for (const platform::DirEntry& old : archives) {
      std::string name = UpperCase(old.name);
      if (name.size() >= 12 && name.substr(9, 2) == today_name && name[11] > sequence) {
        sequence = name[11];
      }
      if (old.size == 0 && !IsClaimedOutboundFile(old.name)) {
        Log(5, "Deleting Old Truncated " + old.name);
        CheckDos(platform::DeleteFile(directory + old.name), TK_AT);
      }
    }
    sequence = NextSequence(sequence);
    std::string archive = ArchiveName(zone, net, node, today, sequence);
    if (!g_settings.Ommm && !FitsFileAttach(archive)) {
      ReleaseOutboundFile(work);
      return;
    }

    std::string packet = g_settings.ArchivePath + UniqueTimeStampName(g_settings.ArchivePath);
    ClaimOutboundFile(packet);
    ClaimOutboundFile(archive);
    if (MovePacket(work, packet) == MoveResult::kMoved && platform::FileSizeOf(packet) >= 0) {
      AddToArchive(archive, packet, flavour,
                   [&] { Announce(g_settings.Ommm ? "#" + archive : archive, zone, net, node, flavour); });
    }
    Log(6, " ");
    ReleaseOutboundFile(archive);
    ReleaseOutboundFile(packet);
    ReleaseOutboundFile(work);
    if (g_settings.Ommm) ReleaseBusyFlag(directory, net, node);
  });
}

}  // namespace tovak
