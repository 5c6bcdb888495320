// Inbound mail archives unpacked in a scratch directory each and their
// packets tossed; see unpack.h. Owns no globals.
#include "import/unpack.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "import/inbound.h"
#include "node/badfiles.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/dir.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace tovak {

namespace {

// The exit code by which zip, arj, rar and 7-Zip say that they warned but
// went on.
constexpr int kWarningExitCode = 1;

bool EndsWithPkt(const std::string& name) {
  return name.size() >= 4 && UpperCase(name.substr(name.size() - 4)) == ".PKT";
}

// The unpack directory (host path, no final separator) and the scratch
// directory and record in it.
struct UnpackPlace {
  std::string dir;
  std::string scratch;
  std::string record;
};

// False when the unpack directory does not exist.
bool FindPlace(std::string_view directory, UnpackPlace& place) {
  if (!platform::ResolveDirectory(directory, place.dir)) return false;
  while (place.dir.size() > 1 && place.dir.back() == '/') place.dir.pop_back();
  place.scratch = place.dir + "/" + std::string(kUnpackScratchName);
  place.record = place.dir + "/" + std::string(kUnpackRecordName);
  return true;
}

// The same; ends the run when the unpack directory does not exist.
UnpackPlace PlaceOf(std::string_view directory) {
  UnpackPlace place;
  if (!FindPlace(directory, place)) EndRun(platform::kDosPathNotFound, TK_AT, std::string(directory));
  return place;
}

// The packets among the regular files of the scratch directory, and the
// count of its other entries (files of other names, directories, links).
std::vector<std::string> ScratchPackets(const std::string& scratch, size_t& others) {
  std::vector<std::string> files;
  CheckDos(platform::ListRegularFiles(scratch, files), TK_AT);
  std::vector<std::string> packets;
  for (std::string& name : files) {
    if (EndsWithPkt(name)) packets.push_back(std::move(name));
  }
  std::vector<platform::DirEntry> entries;
  CheckDos(platform::FindFileNames(scratch + "/*", platform::kAttrAnyFile | platform::kAttrOther, entries),
           TK_AT);
  others = entries.size() - packets.size();
  return packets;
}

// Moves the packets `names` of the scratch directory into the unpack
// directory without replacing anything there: a name in use in any case
// becomes stem + "-" + n + ".pkt" for the first free n. The unpack
// directory is read once for all of them; a name another program makes
// there meanwhile is met by the rename, which never replaces.
void MovePackets(const UnpackPlace& place, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::vector<platform::DirEntry> entries;
  CheckDos(platform::FindFileNames(place.dir + "/*", platform::kAttrAnyFile | platform::kAttrOther, entries),
           TK_AT);
  std::unordered_set<std::string> taken;
  for (const platform::DirEntry& entry : entries) taken.insert(UpperCase(entry.name));
  for (const std::string& name : names) {
    const std::string from = place.scratch + "/" + name;
    const std::string stem = name.substr(0, name.size() - 4);
    int rc = platform::kDosAccessDenied;
    for (int n = 0; n <= 99999 && rc == platform::kDosAccessDenied; ++n) {
      const std::string to = n == 0 ? name : stem + "-" + std::to_string(n) + ".pkt";
      if (!taken.insert(UpperCase(to)).second) continue;
      rc = platform::RenameHostFile(from, place.dir + "/" + to);
    }
    CheckDos(rc, TK_AT);
  }
}

// The archive as its record knows it: its size and the CRC-32 of all its
// bytes. False when it cannot be read.
bool ArchiveIdentity(std::string_view path, int64_t& size, uint32_t& crc) {
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, file) != platform::kDosOk) return false;
  std::vector<uint8_t> buffer(65536);
  size = 0;
  crc = 0;
  size_t got = 0;
  bool ok = true;
  do {
    ok = platform::ReadFile(file, buffer.data(), buffer.size(), got) == platform::kDosOk;
    crc = Crc32(buffer.data(), ok ? got : 0, crc);
    size += static_cast<int64_t>(got);
  } while (ok && got > 0);
  platform::CloseQuietly(file);  // only read
  return ok;
}

// The record of an unpacking whose packets are being moved out of the
// scratch directory: the archive (host path) with its identity, whether it
// is set aside rather than deleted once its packets are out, and the origin
// check of its packets. On disk one text written at once:
//   "TK_Unarc <size> <crc> <D|B> <1|0> <length of path>\n" path "\n"
struct UnpackRecord {
  std::string archive;
  int64_t size = 0;
  uint32_t crc = 0;
  bool set_aside = false;
  bool check_origin = true;
};

std::string EncodeRecord(const UnpackRecord& record) {
  return "TK_Unarc " + std::to_string(record.size) + " " + std::to_string(record.crc) + " " +
         (record.set_aside ? "B " : "D ") + (record.check_origin ? "1 " : "0 ") +
         std::to_string(record.archive.size()) + "\n" + record.archive + "\n";
}

// False when the text is not a whole record (a run killed while writing it).
bool DecodeRecord(const std::string& text, UnpackRecord& record) {
  const size_t line_end = text.find('\n');
  if (line_end == std::string::npos) return false;
  const std::vector<std::string> words = SplitWords(text.substr(0, line_end));
  if (words.size() != 6 || words[0] != "TK_Unarc") return false;
  for (size_t i : {1, 2, 5}) {
    if (words[i].empty() || words[i].find_first_not_of("0123456789") != std::string::npos ||
        words[i].size() > 18)
      return false;
  }
  if ((words[3] != "D" && words[3] != "B") || (words[4] != "1" && words[4] != "0")) return false;
  const size_t length = std::stoull(words[5]);
  if (text.size() != line_end + 1 + length + 1 || text.back() != '\n') return false;
  record.size = std::stoll(words[1]);
  record.crc = static_cast<uint32_t>(std::stoull(words[2]));
  record.set_aside = words[3] == "B";
  record.check_origin = words[4] == "1";
  record.archive = text.substr(line_end + 1, length);
  return true;
}

void WriteRecord(const UnpackPlace& place, const UnpackRecord& record) {
  const std::string text = EncodeRecord(record);
  platform::File file;
  CheckDos(platform::CreateFileIn(place.dir, kUnpackRecordName, file, platform::Links::kRefuse), TK_AT);
  CheckDos(platform::WriteFile(file, text.data(), text.size()), TK_AT);
  CheckDos(platform::CloseFile(file), TK_AT);
}

// False when there is no whole record.
bool ReadRecord(const UnpackPlace& place, UnpackRecord& record) {
  platform::File file;
  if (platform::OpenFile(place.record, platform::Access::kRead, file, platform::Links::kRefuse) !=
      platform::kDosOk)
    return false;
  std::string text(8192, '\0');
  size_t got = 0;
  const bool read = platform::ReadFile(file, text.data(), text.size(), got) == platform::kDosOk;
  platform::CloseQuietly(file);  // only read
  text.resize(got);
  return read && DecodeRecord(text, record);
}

// An unpacking that would leave the unpack directory's file system short of
// the guard's margin: the scratch directory goes, the archive stays for a
// run with room, and the run ends with exit code 3.
[[noreturn]] void StopForSpace(std::string_view archive, const UnpackPlace& place) {
  CheckDos(platform::RemoveTree(place.scratch), TK_AT);
  Fatal(3, "Insufficient Disk Space to unpack " + std::string(archive) + " in " + place.dir);
}

// Sets the archive aside for the sysop: its new name, said at level 1 with
// why (the exit code stays the one of what was tossed). An archive that stays for
// lack of room where the bad names lie ends the run as a disk-space stop.
void SetAside(std::string_view archive, const std::string& why) {
  const std::string bad = MoveToBad("Arc", archive);
  if (bad.empty()) Fatal(3, "Insufficient Disk Space to set " + std::string(archive) + " aside");
  Log(1, "Mail archive " + std::string(archive) + " set aside as " + bad + ": " + why);
}

// What becomes of an archive once its packets are out of the scratch
// directory: deleted, or set aside when the sysop must look at it.
void DisposeOf(std::string_view archive, const UnpackRecord& record, size_t packets) {
  if (record.set_aside) {
    SetAside(archive, "the unarchiver warned and left more than packets; its " + std::to_string(packets) +
                          " packet(s) were tossed: look at it, but do not toss it again");
    return;
  }
  if (int error = platform::DeleteFile(archive); error != platform::kDosOk) {
    // Unpacked again by the next run; its duplicates are caught then.
    Log(2, "Unable to delete " + std::string(archive) + " - DOS error " + std::to_string(error));
  }
}

// The last steps of an unpacking whose record is written: the packets out,
// the archive deleted or set aside, then the scratch directory and the
// record removed. A run killed anywhere in here is finished by the next one
// (FinishInterruptedUnpacking) instead of unpacking the archive again.
void MoveOut(std::string_view archive, const UnpackPlace& place, const UnpackRecord& record,
             const std::vector<std::string>& packets) {
  MovePackets(place, packets);
  SyncWrites();
  DisposeOf(archive, record, packets.size());
  CheckDos(platform::RemoveTree(place.scratch), TK_AT);
  CheckDos(platform::DeleteFile(place.record), TK_AT);
}

// After a run that was killed while it moved the packets of an archive out
// of the scratch directory (its record is there): the rest of them moved
// and tossed, and the archive deleted or set aside when it is still the one
// the record names. A record that is not whole was being written before any
// packet moved: it goes, and the archive is unpacked again.
void FinishInterruptedUnpacking(const UnpackPlace& place) {
  if (!platform::EntryExists(place.record)) return;
  UnpackRecord record;
  if (!ReadRecord(place, record)) {
    CheckDos(platform::DeleteFile(place.record), TK_AT);
    return;
  }
  Log(3, "Unpacking of " + record.archive + " left by an interrupted run finished");
  size_t others = 0;
  std::vector<std::string> packets;
  if (platform::EntryExists(place.scratch)) packets = ScratchPackets(place.scratch, others);
  int64_t size = 0;
  uint32_t crc = 0;
  const bool same = ArchiveIdentity(record.archive, size, crc) && size == record.size && crc == record.crc;
  if (!same && platform::EntryExists(record.archive)) {
    Log(3, record.archive + " is another archive by that name now: unpacked as such");
  }
  MovePackets(place, packets);
  SyncWrites();
  if (same) DisposeOf(record.archive, record, packets.size());
  CheckDos(platform::RemoveTree(place.scratch), TK_AT);
  CheckDos(platform::DeleteFile(place.record), TK_AT);
  ProcessPacketDirectory(g_node.settings.UnArcPath, record.check_origin);
}

// An archive the unarchiver left no packet of, or reported damaged (an
// errorlevel other than 0 and the warning): its scratch directory goes, and
// the archive is set aside whole, nothing of it tossed.
void SetAsideUnpacked(std::string_view archive, const UnpackPlace& place, int exit_code) {
  if (exit_code == 0) Log(4, "No packets found in " + std::string(archive));
  CheckDos(platform::RemoveTree(place.scratch), TK_AT);
  const std::string errorlevel = "errorlevel " + LongToText(exit_code);
  if (exit_code == 0) {
    SetAside(archive, "no packet in it");
  } else if (exit_code == kWarningExitCode) {
    SetAside(archive, "no packet in it (" + errorlevel + ")");
  } else {
    SetAside(archive, "damaged (" + errorlevel + ")");
  }
  if (exit_code != 0) Log(4, "All Pkts extracted from " + std::string(archive) + " have been deleted");
}

}  // namespace

void UnpackArchive(std::string_view archive, std::string_view directory, bool check_origin) {
  std::string archive_host;
  if (!platform::ResolveExisting(archive, archive_host)) return;  // gone since the search
  // The unarchiver runs elsewhere: it gets the archive's full path.
  if (archive_host.empty() || archive_host.front() != '/') {
    archive_host = platform::CurrentDirectory() + "/" + archive_host;
  }
  // The program and argument words of the unarchive command, its "%A"
  // filled with the archive's host path (one word, blanks and all).
  const std::vector<std::string> words = FilledCommandWords(g_node.settings.UnArcProgram, archive_host);

  const UnpackPlace place = PlaceOf(directory);
  CheckDos(platform::RemoveTree(place.scratch), TK_AT);  // left by a killed run
  if (!MarginKept(place.dir)) StopForSpace(archive, place);
  CheckDos(platform::MakeDirectory(place.scratch), TK_AT);

  platform::ChildOptions options;
  options.working_directory = place.scratch;
  options.stdin_null = true;
  bool short_of_space = false;
  const auto keep_going = [&] {
    if (platform::BreakRequested()) return false;
    short_of_space = !MarginKept(place.dir);
    return !short_of_space;
  };
  platform::ChildEnd end;
  const int start_error = platform::RunWatchedProgram(words, options, keep_going, end);
  if (start_error != platform::kDosOk) {
    CheckDos(platform::RemoveTree(place.scratch), TK_AT);
    Log(2, "Error encountered loading UnArchiving utility!");
    Log(2, "DOS Error = " + LongToText(start_error));
    Log(2, Trim(g_node.settings.UnArcCommand));
    return;
  }
  if (end.exit_code != 0) Log(4, "Archiving utility reports errorlevel " + LongToText(end.exit_code));
  // A break (a group signal reaches the unarchiver too) or a disk running
  // short says nothing about the archive: it stays for the next run.
  if (platform::BreakRequested()) {
    CheckDos(platform::RemoveTree(place.scratch), TK_AT);
    Log(3, "Unpacking of " + std::string(archive) + " broken off - the archive stays for the next run");
    CheckBreak();
  }
  if (short_of_space || !MarginKept(place.dir)) StopForSpace(archive, place);
  if (end.signal != 0) {
    CheckDos(platform::RemoveTree(place.scratch), TK_AT);
    Log(2, "Unarchiving utility ended by signal " + LongToText(end.signal) + " - " + std::string(archive) +
               " stays for the next run");
    return;
  }

  size_t others = 0;
  const std::vector<std::string> packets = ScratchPackets(place.scratch, others);
  // Written by the unarchiver: on a file system of their own, perhaps.
  for (const std::string& name : packets) platform::NoteWrittenPath(place.scratch + "/" + name);
  if (packets.empty() || (end.exit_code != 0 && end.exit_code != kWarningExitCode)) {
    // Damaged, or no mail in it.
    SetAsideUnpacked(archive, place, end.exit_code);
    return;
  }
  UnpackRecord record;
  record.archive = archive_host;
  record.check_origin = check_origin;
  if (!ArchiveIdentity(archive_host, record.size, record.crc)) {
    EndRun(platform::kDosAccessDenied, TK_AT, archive_host);
  }
  if (end.exit_code == kWarningExitCode) {
    record.set_aside = others > 0;
    if (!record.set_aside) {
      Log(3, "Errorlevel " + LongToText(end.exit_code) + " is a warning - the packets of " +
                 std::string(archive) + " are tossed");
    }
  }
  WriteRecord(place, record);
  MoveOut(archive, place, record, packets);
}

void UnpackInboundArchives() {
  struct Inbound {
    const std::string* path;
    const char* line;
    bool check_origin;
  };
  std::vector<Inbound> inbounds{
      {&g_node.settings.NetFilePath, "Examining Net File Path for archived mail packets", true}};
  if (g_node.settings.ExpressMail) {
    inbounds.push_back(
        {&g_node.settings.ExpressMailPath, "Examining Express Mail Path for archived mail packets", false});
  }
  const std::string unpack_dir = StripTrailingBackslash(g_node.settings.UnArcPath);
  UnpackPlace place;
  if (FindPlace(unpack_dir, place)) {
    FinishInterruptedUnpacking(place);
    // Left by a killed run; its archive is still there and is unpacked again.
    if (platform::EntryExists(place.scratch)) {
      CheckDos(platform::RemoveTree(place.scratch), TK_AT);
      Log(3, "Unpacking scratch directory " + place.scratch + " left by an interrupted run removed");
    }
  }
  for (const Inbound& inbound : inbounds) {
    Log(6, inbound.line);
    const int today = DayOfWeek(DateText());
    for (int step = 1; step <= 7; ++step) {
      const int day = (today + step) % 7;
      std::vector<platform::DirEntry> archives;
      SearchFiles(*inbound.path + "*." + std::string(TwoLetterDayName(day)) + "?", 0, archives);
      for (const platform::DirEntry& entry : archives) {
        const std::string archive = *inbound.path + entry.name;
        Log(5, "Extracting " + archive);
        UnpackArchive(archive, unpack_dir, inbound.check_origin);
        ProcessPacketDirectory(g_node.settings.UnArcPath, inbound.check_origin);
        CheckBreak();
      }
    }
  }
}

}  // namespace tovak
