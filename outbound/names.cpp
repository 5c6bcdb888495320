// Outbound names and the moves of packets between work names and outbound
// names (see outbound/names.h).
#include "outbound/names.h"

#include <array>
#include <vector>

#include "common/address.h"
#include "common/codec.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/packet.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

constexpr std::string_view kBase36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string HexName(int16_t net, int16_t node) { return LowerCase(HexNetNodeName(net, node)); }

// After a failed write into a packet that already held mail: cut it back to
// where the writing began and put back the end word that stood there, so that
// no half message stays in front of later ones, and end the run with the
// failure's code.
[[noreturn]] void UndoAppend(platform::File& file, int64_t start, bool end_word, int rc, uint32_t at) {
  bool cut = platform::TruncateFileTo(file, start) == platform::kDosOk;
  // Setting the size two bytes further gives two zero bytes without a
  // write, which a full disk might refuse.
  if (cut && end_word) cut = platform::TruncateFileTo(file, start + 2) == platform::kDosOk;
  Log(2, "Write to " + file.host_path +
             (cut ? " failed - cut back to " : " failed and could not be cut back to ") +
             LongToText(static_cast<int32_t>(end_word ? start + 2 : start)) + " bytes");
  platform::CloseQuietly(file);
  EndRun(rc, at, file.host_path);
}

// True when the file is at least a header plus an end word long and its
// last two bytes are zero. Leaves the position undefined.
bool EndsInEndWord(platform::File& file, int64_t size) {
  if (size < kPacketHeaderBytes + 2) return false;
  std::array<uint8_t, 2> tail{};
  CheckDos(platform::ReadExactAt(file, tail.data(), tail.size(), size - 2), TK_AT);
  return tail[0] == 0 && tail[1] == 0;
}

int WriteEndWordRc(platform::File& file) {
  const std::array<uint8_t, 2> end_word{0, 0};
  return platform::WriteFile(file, end_word.data(), end_word.size());
}

// The size this run left an outbound packet at (after MovePacket), -1 when
// it has not made or appended to it.
int64_t KnownOutboundPacketSize(std::string_view path) {
  auto known = g_outbound.outbound_packet_sizes.find(std::string(path));
  return known == g_outbound.outbound_packet_sizes.end() ? -1 : known->second;
}

void NoteOutboundPacketSize(std::string_view path, int64_t size) {
  g_outbound.outbound_packet_sizes[std::string(path)] = size;
}

// Tells the send under way that the work packet at path has gone.
void NoteMovedAway(std::string_view path) {
  if (g_outbound.work_listing != nullptr) g_outbound.work_listing->moved.insert(UpperName(path));
}

// WriteMoveIntent, into the archive directory as the host directory
// `host_dir` names it (resolved here when empty). The record is this
// program's own and none is left between moves (the start of a run settles
// one a killed run left, in any letter case): it is made new by its name,
// and looked for only when one is there after all.
void WriteMoveIntentIn(std::string host_dir, std::string_view source, std::string_view target, int64_t at,
                       bool end_word) {
  const std::string text = "move\n" + std::string(source) + "\n" + std::string(target) + "\n" +
                           std::to_string(at) + "\n" + (end_word ? "1" : "0") + "\n";
  platform::File file;
  if ((host_dir.empty() && !platform::ResolveDirectory(g_settings.ArchivePath, host_dir)) ||
      platform::CreateNewFileIn(host_dir, kMoveIntentName, file) != platform::kDosOk) {
    CheckDos(platform::CreateFile(MoveIntentPath(), file, platform::Links::kRefuse), TK_AT);
  }
  int rc = platform::WriteFile(file, text.data(), text.size());
  const int closed = platform::CloseFile(file);
  if (rc == platform::kDosOk) rc = closed;
  if (rc != platform::kDosOk) {
    platform::DeleteQuietly(MoveIntentPath());  // a record cut short is never acted on
    EndRun(rc, TK_AT, MoveIntentPath());
  }
}

}  // namespace

std::string UpperName(std::string_view path) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  return UpperCase(name);
}

std::string OutboundDirectoryFor(int16_t zone) {
  const std::string& outbound = g_settings.OutboundPath;
  int16_t main_zone = g_settings.OwnAddresses.empty() ? zone : g_settings.OwnAddresses[0].Zone;
  if (zone == main_zone || outbound.empty()) return outbound;
  return outbound.substr(0, outbound.size() - 1) + "." + LowerCase(HexZoneSuffix(zone)) + "/";
}

bool ReadyOutboundDirectoryFor(int16_t zone, std::string& directory) {
  directory = OutboundDirectoryFor(zone);
  if (platform::DirectoryExists(directory)) return true;
  const std::string& outbound = g_settings.OutboundPath;
  std::string outbound_host;
  if (directory == outbound || !platform::ResolveDirectory(outbound, outbound_host)) return false;
  // Named from the outbound directory as it stands on disk: the mailer is
  // configured with that name, whatever the case of OUTBOUNDPATH.
  const std::string made = outbound_host + "." + LowerCase(HexZoneSuffix(zone));
  const int rc = platform::MakeDirectoryLike(made, outbound_host);
  if (rc == platform::kDosOk) {
    Log(3, "Created outbound directory " + made);
  } else if (!platform::DirectoryExists(directory)) {  // else another program made it meanwhile
    Log(2, "Unable to create outbound directory " + made + " - DOS error " + std::to_string(rc));
    return false;
  }
  return true;
}

std::string OutboundPacketName(int16_t net, int16_t node, uint8_t flavour) {
  const char* ext = flavour == kFlavourCrash ? ".cut" : flavour == kFlavourHold ? ".hut" : ".out";
  return HexName(net, node) + ext;
}

std::string FlowFileName(int16_t net, int16_t node, uint8_t flavour) {
  const char* ext = flavour == kFlavourCrash ? ".clo" : flavour == kFlavourHold ? ".hlo" : ".flo";
  return HexName(net, node) + ext;
}

std::string RequestFileName(int16_t net, int16_t node) { return HexName(net, node) + ".req"; }

bool IsWorkPacketName(std::string_view name) {
  std::string upper = UpperCase(name);
  if (upper.size() != 12 || upper[1] != '_' || upper[8] != '.') return false;
  if (upper[0] != 'C' && upper[0] != 'H' && upper[0] != 'Z') return false;
  for (size_t i : {2, 3, 4, 5, 6, 7, 9, 10, 11}) {
    if (kBase32Digits.find(upper[i]) == std::string_view::npos) return false;
  }
  return true;
}

std::string ArchiveBase(int16_t net, int16_t node) {
  const NetAddress own = MainAddress();
  const auto net_difference =
      static_cast<int16_t>(static_cast<uint16_t>(own.Net) - static_cast<uint16_t>(net));
  const auto node_difference =
      static_cast<int16_t>(static_cast<uint16_t>(own.Node) - static_cast<uint16_t>(node));
  return LowerCase(HexNetNodeName(net_difference, node_difference));
}

void ArchiveDestination(std::string_view file_name, int16_t& net, int16_t& node) {
  const NetAddress own = MainAddress();
  int16_t net_difference = 0, node_difference = 0;
  ParseHexNetNodeName(UpperCase(file_name), net_difference, node_difference);
  net = static_cast<int16_t>(static_cast<uint16_t>(own.Net) - static_cast<uint16_t>(net_difference));
  node = static_cast<int16_t>(static_cast<uint16_t>(own.Node) - static_cast<uint16_t>(node_difference));
}

std::string HostPathFor(std::string_view path) {
  std::string host;
  if (platform::ResolveExisting(path, host)) return host;
  if (platform::ResolveForCreate(path, host)) return host;
  return platform::ToHostSeparators(path);
}

std::string WorkPacketPath(int16_t zone, int16_t net, int16_t node, uint8_t flavour) {
  return g_settings.ArchivePath + WorkPacketName(zone, net, node, flavour);
}

std::string UniqueTimeStampName(std::string_view directory) {
  std::string stem = TimeStampName();
  // The seconds (last two characters) read as a base-36 number and stepped.
  size_t hi = kBase36.find(stem[6]);
  size_t lo = kBase36.find(stem[7]);
  size_t step = (hi == std::string_view::npos ? 0 : hi) * 36 + (lo == std::string_view::npos ? 0 : lo);
  for (size_t tries = 0; tries < 36 * 36; ++tries) {
    std::string name = stem + ".PKT";
    if (g_issued_time_names.count(name) == 0 && !platform::EntryExists(std::string(directory) + name)) {
      g_issued_time_names.insert(name);
      return name;
    }
    step = (step + 1) % (36 * 36);
    stem[6] = kBase36[step / 36];
    stem[7] = kBase36[step % 36];
  }
  // Every one of the 1296 names of this second is taken: the caller's move
  // then appends to an existing packet of this run's own making.
  return stem + ".PKT";
}

bool OpenWorkPacket(platform::File& file, int16_t zone, int16_t net, int16_t node, uint8_t flavour) {
  std::string name = WorkPacketPath(zone, net, node, flavour);
  CloseWorkPacket(name);
  if (platform::OpenFile(name, platform::Access::kReadWrite, file, platform::Links::kRefuse) ==
      platform::kDosOk) {
    int64_t size = SizeOf(file);
    if (size > 0) CheckWorkPacketEnd(name, file, size);
    // The caller appends behind the size noted now: a move must look at
    // the file again.
    ForgetWorkPacketSize(name);
    return true;
  }
  if (platform::IsLink(name)) {
    LogLinkLeftAlone(name);
    return false;
  }
  CheckDos(platform::CreateFile(name, file, platform::Links::kRefuse), TK_AT);
  return true;
}

MoveResult MovePacket(std::string_view source, std::string_view target, platform::File* opened_target) {
  platform::File out;
  if (opened_target != nullptr) out = std::move(*opened_target);
  CloseWorkPacket(source);
  Log(5, "Copying " + std::string(source));
  Log(5, " to     " + std::string(target));

  // A symbolic link at either name is never read, renamed or written
  // through: the work packet waits where it is.
  bool source_exists = false;
  if (platform::IsLink(source, source_exists)) {
    LogLinkLeftAlone(source);
    return MoveResult::kLink;
  }
  // A target opened without following a link is there and is none.
  bool target_exists = out.IsOpen();
  if (!target_exists && platform::IsLink(target, target_exists)) {
    LogLinkLeftAlone(target);
    return MoveResult::kLink;
  }

  // A work packet this run left itself is trusted at the size it was left
  // at (it ends on a message), without a look at the file.
  const int64_t noted = NotedWorkPacketSize(source);
  int64_t source_size = noted >= 0 ? noted : platform::FileSizeOf(source);
  if (noted < 0 && source_size > 0) {
    // A work packet left torn by a killed run is cut back to its last
    // whole message before it goes out.
    platform::File check;
    if (platform::OpenFile(source, platform::Access::kReadWrite, check, platform::Links::kRefuse) ==
        platform::kDosOk) {
      source_size = CheckWorkPacketEnd(source, check, source_size);
      CheckDos(platform::CloseFile(check), TK_AT);
    }
  }
  ForgetWorkPacketSize(source);
  if (source_size >= 0 && source_size <= kPacketHeaderBytes) {
    Log(5, "Removing empty work packet " + std::string(source));
    CheckDos(platform::DeleteFile(source), TK_AT);
    NoteMovedAway(source);
    return MoveResult::kEmpty;
  }

  // A rename never replaces a file: a target that is there already (the
  // look for a link found it) takes the messages by the append below.
  if (!target_exists && platform::RenameFile(source, target) == platform::kDosOk) {
    platform::File moved;
    CheckDos(platform::OpenFile(target, platform::Access::kReadWrite, moved, platform::Links::kRefuse),
             TK_AT);
    int64_t moved_size = OpenedSize(moved);
    CheckDos(platform::SeekFile(moved, moved_size), TK_AT);
    int rc = WriteEndWordRc(moved);
    if (rc != platform::kDosOk) {
      // The disk is full: the packet goes back to its work name unchanged.
      // Best effort after the failure, which ends the run below.
      if (platform::SeekFile(moved, moved_size) == platform::kDosOk) (void)platform::TruncateFile(moved);
      platform::CloseQuietly(moved);
      if (platform::RenameFile(target, source) != platform::kDosOk) {
        Log(1, "Unable to rename " + std::string(target) + " back to " + std::string(source));
      }
      EndRun(rc, TK_AT, std::string(target));
    }
    CheckDos(platform::CloseFile(moved), TK_AT);
    NoteMovedAway(source);
    NoteOutboundPacketSize(target, moved_size + 2);
    return MoveResult::kMoved;
  }

  platform::File in;
  CheckDos(platform::OpenFile(source, platform::Access::kRead, in), TK_AT);
  source_size = OpenedSize(in);
  bool fresh = !out.IsOpen() && platform::OpenFile(target, platform::Access::kReadWrite, out,
                                                   platform::Links::kRefuse) != platform::kDosOk;
  // The room on the target's file system: asked of the target itself when
  // it is there.
  const int64_t free_space = fresh ? FreeDiskSpace(target) : FreeDiskSpaceOf(out);
  if (!(free_space > source_size + kMovePacketMargin)) {
    platform::CloseQuietly(out);  // not written to
    platform::CloseQuietly(in);   // only read
    Log(3, "Insufficient disk space to create PKT file");
    return MoveResult::kNoRoom;
  }

  int64_t target_size = fresh ? 0 : OpenedSize(out);
  if (!fresh && target_size < kPacketHeaderBytes) {
    // A target without a whole header holds no mail: start it afresh.
    CheckDos(platform::CloseFile(out), TK_AT);
    fresh = true;
    target_size = 0;
  }
  int rc = platform::kDosOk;
  bool had_end_word = false;
  int64_t at = 0;
  if (fresh) {
    CheckDos(platform::CreateFile(target, out, platform::Links::kRefuse), TK_AT);
    rc = CopyFileBytes(in, out, kPacketHeaderBytes);
  } else {
    // Behind the target's last whole message, over its end word when there
    // is one: a fragment there (a copy cut short) would hide everything
    // behind it from the reader.
    // A packet this run terminated itself and that still has that size is
    // taken as it was left: its messages end before its end word.
    const bool own = KnownOutboundPacketSize(target) == target_size && EndsInEndWord(out, target_size);
    if (own) {
      at = target_size - 2;
      had_end_word = true;
    } else {
      at = PackedMessagesEndOf(out, target_size);
      std::array<uint8_t, 2> word{1, 1};
      if (at + 2 <= target_size) {
        CheckDos(platform::SeekFile(out, at), TK_AT);
        CheckDos(platform::ReadExact(out, word.data(), word.size()), TK_AT);
      }
      had_end_word = word[0] == 0 && word[1] == 0;
    }
    if (at + (had_end_word ? 2 : 0) < target_size) {
      Log(2, "Packet " + std::string(target) + " did not end on a message - " +
                 LongToText(static_cast<int32_t>(target_size - at)) +
                 " bytes after its last message dropped");
    }
    CheckDos(platform::SeekFile(out, at), TK_AT);
    CheckDos(platform::SeekFile(in, kPacketHeaderBytes), TK_AT);
  }
  // What the target was, so that the next run can undo an append that a
  // killed run did not finish (FinishInterruptedMove). A work packet lies in
  // the archive directory, where the record goes: its opening resolved it.
  std::string_view source_directory;
  std::string_view source_name;
  platform::SplitLast(source, source_directory, source_name);
  std::string_view host_directory;
  std::string_view host_name;
  if (source_directory == g_settings.ArchivePath)
    platform::SplitLast(in.host_path, host_directory, host_name);
  WriteMoveIntentIn(std::string(host_directory), source, target, fresh ? -1 : at, had_end_word);
  // The messages: everything behind the source's header, a count known
  // from its size.
  if (rc == platform::kDosOk) rc = CopyFileBytes(in, out, source_size - kPacketHeaderBytes);
  if (rc == platform::kDosOk) rc = WriteEndWordRc(out);
  int64_t target_end = 0;
  if (rc == platform::kDosOk) rc = platform::TellFile(out, target_end);
  // Whatever stood behind the new end word goes.
  if (rc == platform::kDosOk && target_end < target_size) rc = platform::TruncateFileTo(out, target_end);
  // A failed copy leaves the target as it was (a new one empty) and the
  // work packet in place.
  if (rc != platform::kDosOk) {
    if (fresh) {
      // The partial target goes; the failure ends the run below.
      platform::CloseQuietly(out);
      platform::DeleteQuietly(target);
      EndRun(rc, TK_AT, std::string(target));
    }
    UndoAppend(out, at, had_end_word, rc, TK_AT);
  }
  CheckDos(platform::CloseFile(out), TK_AT);
  CheckDos(platform::CloseFile(in), TK_AT);
  CheckDos(platform::DeleteFile(source), TK_AT);
  NoteMovedAway(source);
  DropMoveIntent();
  NoteOutboundPacketSize(target, target_end);
  return MoveResult::kMoved;
}

std::string MoveIntentPath() { return g_settings.ArchivePath + std::string(kMoveIntentName); }

// A record that stays would be acted on again at the next start, when a
// packet of the same name may be there again.
void DropMoveIntent() {
  const std::string path = MoveIntentPath();
  const int error = platform::DeleteFile(path);
  if (error != platform::kDosOk && error != platform::kDosFileNotFound)
    Log(2, "Unable to delete move record " + path + " - DOS error " + std::to_string(error));
}

void FinishInterruptedMove() {
  const std::string path = MoveIntentPath();
  if (platform::FileSizeOf(path) < 0) return;
  std::string text;
  {
    platform::File file;
    int error = platform::OpenFile(path, platform::Access::kRead, file);
    if (error == platform::kDosOk) {
      std::vector<char> buffer(2048);
      size_t got = 0;
      error = platform::ReadFile(file, buffer.data(), buffer.size(), got);
      text.assign(buffer.data(), error == platform::kDosOk ? got : 0);
      platform::CloseQuietly(file);  // only read
    }
    // Without the record nothing is undone: an append it describes stays.
    if (error != platform::kDosOk)
      Log(2, "Unable to read move record " + path + " - DOS error " + std::to_string(error));
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // Written whole before the append began: a record cut short means the
  // append never started.
  if (lines.size() == 5 && lines[0] == "move" && (lines[3] == "-1" || IsNumber(lines[3])) &&
      (lines[4] == "0" || lines[4] == "1")) {
    const std::string& source = lines[1];
    const std::string& target = lines[2];
    const int64_t at = std::stoll(lines[3]);
    const bool end_word = lines[4] == "1";
    if (platform::FileSizeOf(source) >= 0 && platform::FileSizeOf(target) >= 0) {
      if (at < 0) {
        const int error = platform::DeleteFile(target);
        if (error == platform::kDosOk) {
          Log(2, "Copy of " + source + " to the new packet " + target + " did not finish - " + target +
                     " removed");
        } else {
          Log(2, "Copy of " + source + " to the new packet " + target + " did not finish - " + target +
                     " could not be removed - DOS error " + std::to_string(error));
        }
      } else {
        platform::File out;
        if (platform::OpenFile(target, platform::Access::kReadWrite, out, platform::Links::kRefuse) ==
            platform::kDosOk) {
          const int64_t size = SizeOf(out);
          const int64_t was = at + (end_word ? 2 : 0);
          if (size != was) {
            int error = platform::TruncateFileTo(out, at);
            if (error == platform::kDosOk && end_word) error = platform::TruncateFileTo(out, at + 2);
            if (error == platform::kDosOk) {
              Log(2, "Append of " + source + " to " + target + " did not finish - " + target +
                         " cut back to " + LongToText(static_cast<int32_t>(was)) + " bytes");
            } else {
              Log(2, "Append of " + source + " to " + target + " did not finish - " + target +
                         " could not be cut back to " + LongToText(static_cast<int32_t>(was)) +
                         " bytes - DOS error " + std::to_string(error));
            }
          }
          platform::CloseQuietly(out);  // the cut is made by the truncate calls
        }
      }
    }
  }
  DropMoveIntent();
}

void WriteMoveIntent(std::string_view source, std::string_view target, int64_t at, bool end_word) {
  WriteMoveIntentIn("", source, target, at, end_word);
}

bool ReadPacketFileHeader(std::string_view path, std::array<uint8_t, kPacketHeaderBytes>& header,
                          platform::Links links) {
  platform::File in;
  if (platform::OpenFile(path, platform::Access::kRead, in, links) != platform::kDosOk) return false;
  size_t got = 0;
  const int rc = platform::ReadFile(in, header.data(), header.size(), got);
  platform::CloseQuietly(in);  // only read
  return rc == platform::kDosOk && got == header.size();
}

void ReturnToWorkPacket(std::string_view packet, uint8_t flavour) {
  std::array<uint8_t, kPacketHeaderBytes> header{};
  {
    platform::File in;
    if (int error = platform::OpenFile(packet, platform::Access::kRead, in); error != platform::kDosOk) {
      Log(2, "Unable to open " + std::string(packet) + " to put it back - DOS error " +
                 IntToText(static_cast<int16_t>(error)) + " - left where it is");
      return;
    }
    size_t got = 0;
    if (platform::ReadFile(in, header.data(), header.size(), got) != platform::kDosOk ||
        got < header.size()) {
      Log(2, "No packet header in " + std::string(packet) + " - left where it is");
      return;
    }
    platform::CloseQuietly(in);  // only read
  }
  std::string work = WorkPacketPath(GetI16LE(&header[pkthdr::kDestZone]), GetI16LE(&header[pkthdr::kDestNet]),
                                    GetI16LE(&header[pkthdr::kDestNode]), flavour);
  Log(5, "Copying  " + std::string(packet));
  Log(5, " back to " + work);
  // The work name is taken again: a send under way must look at it.
  if (g_outbound.work_listing != nullptr) g_outbound.work_listing->moved.erase(UpperName(work));
  CloseWorkPacket(work);
  // A symbolic link at the work name is never written through: the packet
  // stays where it is.
  if (platform::IsLink(work)) {
    LogLinkLeftAlone(work);
    return;
  }

  if (platform::FileSizeOf(work) >= 0) {
    // A work packet of that name was started meanwhile: keep its messages
    // and add the returned ones behind them.
    platform::File out;
    CheckDos(platform::OpenFile(work, platform::Access::kReadWrite, out, platform::Links::kRefuse), TK_AT);
    int64_t work_size = SizeOf(out);
    if (work_size >= kPacketHeaderBytes) {
      platform::File in;
      CheckDos(platform::OpenFile(packet, platform::Access::kRead, in), TK_AT);
      int64_t packet_size = SizeOf(in);
      int64_t body = packet_size - kPacketHeaderBytes - (EndsInEndWord(in, packet_size) ? 2 : 0);
      CheckDos(platform::SeekFile(in, kPacketHeaderBytes), TK_AT);
      CheckDos(platform::SeekFile(out, work_size), TK_AT);
      // What the work packet was: a run stopped before the packet is gone
      // leaves its messages in both, and the next start cuts the work
      // packet back (FinishInterruptedMove), so that they leave once.
      WriteMoveIntent(packet, work, work_size, false);
      if (body > 0) {
        int rc = CopyFileBytes(in, out, body);
        if (rc != platform::kDosOk) UndoAppend(out, work_size, false, rc, TK_AT);
      }
      CheckDos(platform::CloseFile(in), TK_AT);
      CheckDos(platform::CloseFile(out), TK_AT);
      CheckDos(platform::DeleteFile(packet), TK_AT);
      DropMoveIntent();
      // The work packet grew behind the size noted for it when it was
      // closed: a move must look at the file again.
      ForgetWorkPacketSizes();
      return;
    }
    // An empty or broken work packet holds no message: the returned packet
    // takes its place.
    CheckDos(platform::CloseFile(out), TK_AT);
    CheckDos(platform::DeleteFile(work), TK_AT);
  }

  if (platform::RenameFile(packet, work) != platform::kDosOk) {
    platform::File in;
    platform::File out;
    CheckDos(platform::OpenFile(packet, platform::Access::kRead, in), TK_AT);
    CheckDos(platform::CreateFile(work, out, platform::Links::kRefuse), TK_AT);
    CopyFileData(in, out);
    CheckDos(platform::CloseFile(out), TK_AT);
    CheckDos(platform::CloseFile(in), TK_AT);
    CheckDos(platform::DeleteFile(packet), TK_AT);
  }
  platform::File cut;
  CheckDos(platform::OpenFile(work, platform::Access::kReadWrite, cut, platform::Links::kRefuse), TK_AT);
  int64_t size = SizeOf(cut);
  if (EndsInEndWord(cut, size)) {
    CheckDos(platform::SeekFile(cut, size - 2), TK_AT);
    CheckDos(platform::TruncateFile(cut), TK_AT);
  }
  CheckDos(platform::CloseFile(cut), TK_AT);
}

}  // namespace tovak
