// Inbound mail archives unpacked in a scratch directory each and their
// packets tossed; see unpack.h. Owns no globals.
#include "import/unpack.h"

#include <string>
#include <vector>

#include "common/run_end.h"
#include "common/text.h"
#include "import/inbound.h"
#include "node/badfiles.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace tovak {

namespace {

bool IsPlaceholder(std::string_view word, size_t i) {
  return i + 1 < word.size() && word[i] == '%' && (word[i + 1] == 'A' || word[i + 1] == 'a');
}

size_t FindPlaceholder(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsPlaceholder(text, i)) return i;
  }
  return std::string_view::npos;
}

// The program and argument words of the unarchive command, the first "%A"
// filled with the archive's host path (one word, blanks and all). Ends the
// run when the command has no "%A".
std::vector<std::string> UnpackCommandWords(const std::string& archive_host) {
  const std::string command = Trim(g_settings.UnArcCommand);
  const size_t blank = command.find(' ');
  const std::string arguments = blank == std::string::npos ? "" : Trim(command.substr(blank + 1));
  if (FindPlaceholder(arguments) == std::string::npos) {
    Log(2, "No Archive location (%A) specified in UnArchiveCommand");
    Fatal(2, command);
  }
  std::vector<std::string> words{command.substr(0, blank)};
  bool filled = false;
  for (std::string& word : SplitWords(arguments)) {
    const size_t at = filled ? std::string::npos : FindPlaceholder(word);
    if (at != std::string::npos) {
      word.replace(at, 2, archive_host);
      filled = true;
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool EndsWithPkt(const std::string& name) {
  return name.size() >= 4 && UpperCase(name.substr(name.size() - 4)) == ".PKT";
}

// Moves the file `name` of the scratch directory into the unpack directory
// without replacing anything there: a name in use (in any case) becomes
// stem + "-" + n + ".pkt" for the first free n.
void MovePacket(const std::string& scratch, const std::string& host_dir, const std::string& name) {
  const std::string from = scratch + "/" + name;
  const std::string stem = name.substr(0, name.size() - 4);
  int rc = platform::kDosAccessDenied;
  for (int n = 0; n <= 99999; ++n) {
    const std::string to = host_dir + "/" + (n == 0 ? name : stem + "-" + std::to_string(n) + ".pkt");
    std::string existing;
    if (platform::ResolveExisting(to, existing)) continue;
    rc = platform::RenameFile(from, to);
    if (rc != platform::kDosAccessDenied || !platform::ResolveExisting(to, existing)) break;
  }
  CheckDos(rc, TK_AT);
}

// The host path of the scratch directory in the unpack directory; ends the
// run when the unpack directory does not exist.
std::string ScratchPath(std::string_view directory, std::string& host_dir) {
  if (!platform::ResolveDirectory(directory, host_dir)) {
    EndRun(platform::kDosPathNotFound, TK_AT, std::string(directory));
  }
  while (host_dir.size() > 1 && host_dir.back() == '/') host_dir.pop_back();
  return host_dir + "/" + std::string(kUnpackScratchName);
}

}  // namespace

void UnpackArchive(std::string_view archive, std::string_view directory) {
  std::string archive_host;
  if (!platform::ResolveExisting(archive, archive_host)) return;  // gone since the search
  // The unarchiver runs elsewhere: it gets the archive's full path.
  if (archive_host.empty() || archive_host.front() != '/') {
    archive_host = platform::CurrentDirectory() + "/" + archive_host;
  }
  const std::vector<std::string> words = UnpackCommandWords(archive_host);

  std::string host_dir;
  const std::string scratch = ScratchPath(directory, host_dir);
  CheckDos(platform::RemoveTree(scratch), TK_AT);  // left by a killed run
  CheckDos(platform::MakeDirectory(scratch), TK_AT);

  platform::ChildOptions options;
  options.working_directory = scratch;
  options.stdin_null = true;
  int exit_code = 0;
  const int start_error = platform::RunProgramArgs(words, exit_code, options);
  if (start_error != platform::kDosOk) {
    CheckDos(platform::RemoveTree(scratch), TK_AT);
    Log(2, "Error encountered loading UnArchiving utility!");
    Log(2, "DOS Error = " + LongToText(start_error));
    Log(2, Trim(g_settings.UnArcCommand));
    return;
  }
  if (exit_code != 0) {
    Log(4, "Archiving utility reports errorlevel " + LongToText(exit_code));
    CheckDos(platform::RemoveTree(scratch), TK_AT);
    MoveToBad("Arc", archive);
    Log(4, "All Pkts extracted from " + std::string(archive) + " have been deleted");
    return;
  }

  std::vector<std::string> names;
  CheckDos(platform::ListRegularFiles(scratch, names), TK_AT);
  int moved = 0;
  for (const std::string& name : names) {
    if (!EndsWithPkt(name)) continue;
    MovePacket(scratch, host_dir, name);
    ++moved;
  }
  if (moved == 0) {
    Log(4, "No packets found in " + std::string(archive));
    CheckDos(platform::RemoveTree(scratch), TK_AT);
    MoveToBad("Arc", archive);
    return;
  }
  // The archive goes before the scratch directory: a run killed in between
  // leaves a scratch directory without an archive to unpack again.
  if (int error = platform::DeleteFile(archive); error != platform::kDosOk) {
    // Unpacked again by the next run; its duplicates are caught then.
    Log(2, "Unable to delete " + std::string(archive) + " - DOS error " + std::to_string(error));
  }
  CheckDos(platform::RemoveTree(scratch), TK_AT);
}

void UnpackInboundArchives() {
  struct Inbound {
    const std::string* path;
    const char* line;
    bool check_origin;
  };
  std::vector<Inbound> inbounds{
      {&g_settings.NetFilePath, "Examining Net File Path for archived mail packets", true}};
  if (g_settings.ExpressMail) {
    inbounds.push_back(
        {&g_settings.ExpressMailPath, "Examining Express Mail Path for archived mail packets", false});
  }
  const std::string unpack_dir = StripTrailingBackslash(g_settings.UnArcPath);
  std::string host_dir;
  if (platform::ResolveDirectory(unpack_dir, host_dir)) {
    // Left by a killed run; its archive is still there and is unpacked again.
    const std::string scratch = ScratchPath(unpack_dir, host_dir);
    if (platform::EntryExists(scratch)) {
      CheckDos(platform::RemoveTree(scratch), TK_AT);
      Log(3, "Unpacking scratch directory " + scratch + " left by an interrupted run removed");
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
        UnpackArchive(archive, unpack_dir);
        ProcessPacketDirectory(g_settings.UnArcPath, inbound.check_origin);
        CheckBreak();
      }
    }
  }
}

}  // namespace tovak
