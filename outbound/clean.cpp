// Send-all, outbound cleaning, listing tests and the aging of mail archives
// (see outbound/clean.h).
#include "outbound/clean.h"

#include <algorithm>
#include <array>

#include "common/address.h"
#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/message.h"
#include "formats/packet.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/archive.h"
#include "outbound/busy.h"
#include "outbound/flow.h"
#include "outbound/move.h"
#include "outbound/names.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"

namespace tovak {

namespace {

constexpr size_t kFlowReadPiece = 255;

uint8_t FlavourOfLetter(char letter) {
  char c = UpperCase(std::string_view(&letter, 1))[0];
  return c == 'C' ? kFlavourCrash : c == 'H' ? kFlavourHold : kFlavourNormal;
}

// True when the text of the flow file contains key (upper case), read in
// pieces with the end of the previous piece kept in front of each new one.
bool FlowFileContains(const std::string& flow_file, const std::string& key) {
  platform::File flow;
  CheckDos(platform::OpenFile(flow_file, platform::Access::kRead, flow), TK_AT);
  std::string window;
  std::array<char, kFlowReadPiece> piece{};
  bool found = false;
  while (!found) {
    size_t got = 0;
    CheckDos(platform::ReadFile(flow, piece.data(), piece.size(), got), TK_AT);
    if (got == 0) break;
    window += UpperCase(std::string_view(piece.data(), got));
    found = window.find(key) != std::string::npos;
    if (window.size() > key.size()) window.erase(0, window.size() - key.size());
  }
  platform::CloseQuietly(flow);  // only read
  return found;
}

// The file a flow-file line names, upper case: without its end and a
// leading sign for the mailer (# cut once sent, ^ or - delete once sent, @
// leave). A line marked sent ("~") names nothing that waits.
std::string FlowLineFile(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (!line.empty() && line[0] == '~') return "";
  if (!line.empty() && std::string_view("#^-@").find(line[0]) != std::string_view::npos)
    line.remove_prefix(1);
  return UpperCase(line);
}

// The whole text of a file; false when it cannot be read.
bool ReadAllOf(const std::string& path, std::string& text) {
  text.clear();
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, file, platform::Links::kRefuse) != platform::kDosOk)
    return false;
  std::array<char, 4096> piece{};
  for (;;) {
    size_t got = 0;
    if (platform::ReadFile(file, piece.data(), piece.size(), got) != platform::kDosOk) {
      platform::CloseQuietly(file);
      return false;
    }
    if (got == 0) break;
    text.append(piece.data(), got);
  }
  platform::CloseQuietly(file);  // only read
  return true;
}

// Whether one line of the flow file names the file exactly (key or given).
bool FlowFileHasLineFor(const std::string& flow_file, const std::string& key, const std::string& given) {
  std::string text;
  if (!ReadAllOf(flow_file, text)) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string file = FlowLineFile(std::string_view(text).substr(start, end - start));
    if (file == key || file == given) return true;
    start = end + 1;
  }
  return false;
}

Listing ListedInFlowFiles(std::string_view path, const std::string& key) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  std::vector<platform::DirEntry> flows;
  SearchFiles(std::string(directory) + "*.?LO", 0, flows);
  for (const platform::DirEntry& flow : flows) {
    if (flow.size == 0) continue;
    if (FlowFileContains(std::string(directory) + flow.name, key)) {
      size_t dot = flow.name.rfind('.');
      char letter = dot != std::string::npos && dot + 1 < flow.name.size() ? flow.name[dot + 1] : 'F';
      return Listing{true, FlavourOfLetter(letter)};
    }
  }
  return Listing{};
}

// The flow files of the path's directory with a line that names the file
// exactly and is not marked sent (the flavour of the first); `files`
// receives them all.
Listing FlowFilesWithLineFor(std::string_view path, const std::string& key, const std::string& given,
                             std::vector<std::string>& files) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  std::vector<platform::DirEntry> flows;
  SearchFiles(std::string(directory) + "*.?LO", 0, flows);
  Listing listing;
  for (const platform::DirEntry& flow : flows) {
    const std::string flow_file = std::string(directory) + flow.name;
    if (flow.size == 0 || !FlowFileHasLineFor(flow_file, key, given)) continue;
    if (!listing.listed) {
      size_t dot = flow.name.rfind('.');
      char letter = dot != std::string::npos && dot + 1 < flow.name.size() ? flow.name[dot + 1] : 'F';
      listing = Listing{true, FlavourOfLetter(letter)};
    }
    files.push_back(flow_file);
  }
  return listing;
}

// Only the 190-byte header is read: the subject and the attribute are all
// that matter here, and reading the text would overwrite the current
// message when a send-all runs in the middle of tossing.
// `own`, when given, receives every matching message this system stored to
// announce a file (from "ARCmail" to "Tovak-" and a version).
Listing ListedInFileAttaches(const std::string& key, const std::string& given,
                             std::vector<std::string>* own = nullptr) {
  const std::string& directory = g_node.settings.NetMailDir.DirPath;
  if (directory.empty()) return Listing{};
  std::vector<platform::DirEntry> messages;
  SearchFiles(directory + "*.MSG", 0, messages);
  std::array<uint8_t, kMessageHeaderSize> bytes{};
  Listing listing;
  for (const platform::DirEntry& entry : messages) {
    platform::File file;
    const std::string path = directory + entry.name;
    if (platform::OpenFile(path, platform::Access::kRead, file, platform::Links::kRefuse) !=
        platform::kDosOk) {
      // A link is no message of the netmail directory, and lists nothing.
      if (platform::IsLink(path)) LogLinkNotRead(path);
      continue;
    }
    size_t got = 0;
    int rc = platform::ReadFile(file, bytes.data(), bytes.size(), got);
    platform::CloseQuietly(file);  // only read
    if (rc != platform::kDosOk || got < bytes.size()) continue;
    MessageHeader header;
    DecodeMessageHeader(bytes.data(), header);
    if (!TestAttr(header.Attribute, kAttrFileAttached)) continue;
    std::string subject = UpperCase(HeaderText(header.Subject));
    if (subject != key && subject != given) continue;
    uint8_t flavour = TestAttr(header.Attribute, kAttrCrash)  ? kFlavourCrash
                      : TestAttr(header.Attribute, kAttrHold) ? kFlavourHold
                                                              : kFlavourNormal;
    if (!listing.listed) listing = Listing{true, flavour};
    if (own == nullptr) return listing;
    if (HeaderText(header.FromUserName) == "ARCmail" && HeaderText(header.ToUserName).starts_with("Tovak-"))
      own->push_back(path);
  }
  return listing;
}

// Writes the flow file again without its lines naming the file (key or
// given): the new text under a scratch name first, then in the place of
// the old in one step; a flow file left with no line is deleted.
void DropFlowLines(const std::string& flow_file, const std::string& key, const std::string& given) {
  std::string text;
  // Read a moment ago: one that cannot be read now keeps its line (the
  // file announced twice, never lost).
  if (!ReadAllOf(flow_file, text)) return;
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line = std::string_view(text).substr(start, next - start);
    const std::string file = FlowLineFile(line.substr(0, line.find('\n')));
    if (file != key && file != given) kept += line;
    start = next;
  }
  if (kept.find_first_not_of(" \r\n") == std::string::npos) {
    CheckDos(platform::DeleteFile(flow_file), TK_AT);
    return;
  }
  const std::string scratch = flow_file + ".tk";
  platform::File out;
  CheckDos(platform::CreateFile(scratch, out, platform::Links::kRefuse), TK_AT);
  CheckDos(platform::WriteFile(out, kept.data(), kept.size()), TK_AT);
  CheckDos(platform::CloseFile(out), TK_AT);
  SyncWrites();
  CheckDos(platform::ReplaceFile(scratch, flow_file), TK_AT);
}

}  // namespace

std::vector<std::string> OutboundDirectories() {
  std::vector<std::string> result;
  std::string outbound = g_node.settings.OutboundPath;
  if (outbound.empty()) return result;
  std::string trimmed = outbound.substr(0, outbound.size() - 1);
  std::string_view parent;
  std::string_view name;
  platform::SplitLast(trimmed, parent, name);
  std::string parent_text(parent);
  std::vector<platform::DirEntry> entries;
  SearchFileNames(parent_text + std::string(name) + ".*", platform::kAttrAnyFile, entries);
  // The search lists the outbound directory itself when it is there in its
  // exact case; any other case is looked up.
  if (std::any_of(
          entries.begin(), entries.end(),
          [&](const platform::DirEntry& entry) { return entry.is_directory && entry.name == name; }) ||
      platform::DirectoryExists(outbound)) {
    result.push_back(outbound);
  }
  for (const platform::DirEntry& entry : entries) {
    if (!entry.is_directory) continue;
    if (UpperCase(entry.name) == UpperCase(name)) continue;  // the outbound directory itself
    result.push_back(parent_text + entry.name + "/");
  }
  // The point directories in each, in whatever case a mailer made them.
  const size_t zones = result.size();
  for (size_t z = 0; z < zones; ++z) {
    std::vector<platform::DirEntry> points;
    SearchFileNames(result[z] + "*.pnt", platform::kAttrAnyFile, points);
    for (const platform::DirEntry& entry : points) {
      const std::string path = result[z] + entry.name + "/";
      if (entry.is_directory && PlaceOfDirectory(path).points) result.push_back(path);
    }
  }
  return result;
}

Listing IsListed(std::string_view path) {
  std::string given = UpperCase(platform::ToHostSeparators(path));
  std::string key = UpperCase(HostPathFor(path));
  if (g_node.settings.Ommm) return ListedInFlowFiles(path, key);
  return ListedInFileAttaches(key, given);
}

Listing ListedEitherWay(std::string_view path, const NetAddress& d) {
  const std::string given = UpperCase(platform::ToHostSeparators(path));
  const std::string key = UpperCase(HostPathFor(path));
  const bool ommm = g_node.settings.Ommm;
  std::vector<std::string> old;  // the other mode's announcements that can be taken away
  const Listing other =
      ommm ? ListedInFileAttaches(key, given, &old) : FlowFilesWithLineFor(path, key, given, old);
  Listing listing = IsListed(path);
  if (!other.listed) return listing;
  if (old.empty()) return listing.listed ? listing : other;  // left as it is
  if (!listing.listed) {
    // The new announcement on the disk before the old one goes: a run
    // stopped in between leaves the file announced twice, never not at
    // all, and the next run takes the old one away.
    if (!Announce(ommm ? "#" + std::string(path) : std::string(path), d.Zone, d.Net, d.Node, other.flavour,
                  d.Point)) {
      return other;  // waits, announced the old way for now
    }
    SyncWrites();
    Log(3, std::string("Waiting ") + std::string(path) +
               (ommm ? " now announced by a flow file, not a file-attach message"
                     : " now announced by a file-attach message, not a flow file"));
    listing = Listing{true, other.flavour};
  }
  if (ommm) {
    for (const std::string& message : old) CheckDos(platform::DeleteFile(message), TK_AT);
    return listing;
  }
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  if (!TakeBusyFlag(directory, d.Zone, d.Net, d.Node, d.Point)) return listing;  // taken away by a later run
  for (const std::string& flow_file : old) DropFlowLines(flow_file, key, given);
  ReleaseBusyFlag(directory, d.Net, d.Node, d.Point);
  return listing;
}

void MergePending(std::string_view outbound_packet, uint8_t flavour) {
  std::array<uint8_t, kPacketHeaderBytes> header{};
  // Opened once, for the header and for the append that may follow; a
  // packet that cannot be opened so (a symbolic link, no leave to write) is
  // only read here, and the move decides about it.
  platform::File packet;
  const bool writable = platform::OpenFile(outbound_packet, platform::Access::kReadWrite, packet,
                                           platform::Links::kRefuse) == platform::kDosOk;
  if (!writable && platform::OpenFile(outbound_packet, platform::Access::kRead, packet) != platform::kDosOk) {
    return;
  }
  size_t got = 0;
  CheckDos(platform::ReadFile(packet, header.data(), header.size(), got), TK_AT);
  if (got < header.size()) return;  // no header: nothing of ours to add to (only read)
  const int16_t point = OutboundPointOfHeader(header.data());
  std::string work = WorkPacketPath(GetI16LE(&header[pkthdr::kDestZone]), GetI16LE(&header[pkthdr::kDestNet]),
                                    GetI16LE(&header[pkthdr::kDestNode]), flavour, point);
  if (!IsSentNow(work) || platform::FileSizeOf(work) < 0 || !ClaimOutboundFile(work)) return;
  if (!writable) platform::CloseQuietly(packet);  // only read
  {
    // In a batch the append waits for the batch's end, and so does the
    // claim.
    const DeferAppendsToBatch deferred;
    MovePacket(work, outbound_packet, writable ? &packet : nullptr);
  }
  AfterMoveBatch([work] { ReleaseOutboundFile(work); });
}

void CleanOutbound() {
  for (const std::string& directory : OutboundDirectories()) {
    Log(5, "Cleaning outbound directory");
    Log(5, directory);
    if (g_node.settings.Ommm) {
      const OutboundDirectoryPlace place = PlaceOfDirectory(directory);
      std::vector<platform::DirEntry> packets;
      SearchFileNames(directory + "*.?ut", 0, packets);
      for (const platform::DirEntry& packet : packets) {
        std::string name = UpperCase(packet.name);
        int16_t name_net = 0, name_node = 0;
        ParseHexNetNodeName(name, name_net, name_node);
        const NetAddress d = DestinationInDirectory(place, name_net, name_node);
        size_t dot = name.rfind('.');
        uint8_t flavour = FlavourOfLetter(dot + 1 < name.size() ? name[dot + 1] : 'O');
        if (!IsSentNowTo(d.Net, d.Node, d.Point) || !TakeBusyFlag(directory, d.Zone, d.Net, d.Node, d.Point))
          continue;
        MergePending(directory + packet.name, flavour);
        AfterMoveBatch([directory, d] { ReleaseBusyFlag(directory, d.Net, d.Node, d.Point); });
      }
    } else {
      std::vector<platform::DirEntry> packets;
      SearchFileNames(directory + "*.Pkt", 0, packets);
      for (const platform::DirEntry& packet : packets) {
        std::string path = directory + packet.name;
        if (IsClaimedOutboundFile(path)) continue;
        Listing listing = IsListed(path);
        std::array<uint8_t, kPacketHeaderBytes> header{};
        if (!listing.listed && ReadPacketFileHeader(path, header)) {
          const NetAddress d{GetI16LE(&header[pkthdr::kDestZone]), GetI16LE(&header[pkthdr::kDestNet]),
                             GetI16LE(&header[pkthdr::kDestNode]), OutboundPointOfHeader(header.data())};
          listing = ListedEitherWay(path, d);
        }
        if (listing.listed) {
          MergePending(path, listing.flavour);
        } else {
          CheckDos(platform::DeleteFile(path), TK_AT);
        }
      }
    }
  }
}

void AgeArchives(int today) {
  for (const std::string& directory : OutboundDirectories()) {
    Log(5, "Cleaning outbound directory");
    Log(5, directory);
    const OutboundDirectoryPlace place = PlaceOfDirectory(directory);
    for (int step = 1; step <= 7; ++step) {
      int day = (today + step) % 7;
      std::vector<platform::DirEntry> archives;
      SearchFiles(directory + "*." + std::string(TwoLetterDayName(day)) + "?", 0, archives);
      for (const platform::DirEntry& archive : archives) {
        if (g_outbound.break_between_packets) CheckBreak();
        std::string path = directory + archive.name;
        if (IsClaimedOutboundFile(path) || platform::FileSizeOf(path) < 0) continue;
        const NetAddress d = ArchiveDestinationIn(place, archive.name);
        Listing listing = ListedEitherWay(path, d);
        if (listing.listed) {
          AddToListedArchive(path, d.Zone, d.Net, d.Node, listing.flavour, d.Point);
          continue;
        }
        int64_t size = platform::FileSizeOf(path);
        if (day != today) {
          if (size == 0) {
            Log(5, "Deleting old truncated " + path);
            CheckDos(platform::DeleteFile(path), TK_AT);
          } else if (g_node.settings.Ommm) {
            Relist(d, path, kFlavourNormal);
          } else {
            Log(5, "Deleting old sent " + path);
            CheckDos(platform::DeleteFile(path), TK_AT);
          }
        } else if (size > 0) {
          if (g_node.settings.Ommm) {
            Relist(d, path, kFlavourNormal);
          } else {
            platform::File cut;
            if (platform::IsLink(path)) {
              LogLinkLeftAlone(path);
              continue;
            }
            CheckDos(platform::OpenFile(path, platform::Access::kReadWrite, cut, platform::Links::kRefuse),
                     TK_AT);
            CheckDos(platform::SeekFile(cut, 0), TK_AT);
            CheckDos(platform::TruncateFile(cut), TK_AT);
            CheckDos(platform::CloseFile(cut), TK_AT);
            Log(5, "Truncating Archive " + path);
          }
        }
      }
    }
  }
}

}  // namespace tovak
