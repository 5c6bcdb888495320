// Configuration: the control file and the command line share one keyword
// interpreter that fills g_node.settings; LoadConfiguration applies them in
// their fixed order, validates the result and prints the option report.
// Paths are kept whole (never cut): a path or
// entry that does not fit in 255 characters is a configuration error.
// Owns no globals.
#include "run/config.h"

#include <algorithm>
#include <cstdio>

#include "common/address.h"
#include "common/bounded.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "common/textfile.h"
#include "mail/signature.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/mapping.h"
#include "node/route.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/dir.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "run/exit_handler.h"
#include "sigstore/store.h"

namespace tovak {

namespace {

constexpr std::string_view kControlFilePrefix = "Unknown Control File Entry: ";
constexpr std::string_view kCommandLinePrefix = "Unknown Command Line Parameter: ";

// Words 2.. of an entry, each followed by one blank.
std::string WordsFromSecond(std::string_view entry) {
  std::string result;
  int count = WordCount(entry);
  for (int n = 2; n <= count; ++n) result += WordAt(entry, n) + " ";
  return result;
}

// The one word after a path keyword. A path with a blank in it would be cut
// at the blank and the mail would go elsewhere: further words are refused,
// naming the entry.
std::string OnlyPathWord(std::string_view entry, std::string_view key) {
  if (WordCount(entry) > 2) {
    Fatal(2, std::string(key) + " takes one path without blanks: " + std::string(entry));
  }
  return WordAt(entry, 2);
}

// The path of a path keyword's entry. An entry without a directory would
// name the root directory; that is refused rather than writing mail there.
std::string EntryPath(std::string_view entry, std::string_view key) {
  std::string word = OnlyPathWord(entry, key);
  if (word.empty()) Fatal(2, std::string(key) + " needs a directory: " + std::string(entry));
  return PathForm(word, key);
}

// True when the text is 1 to 5 decimal digits worth at most 32767.
bool SmallNumber(std::string_view text, int32_t& value) {
  if (text.empty() || text.size() > 5) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 32767;
}

// True when word can be read as an address: decimal digits and the
// separators of the address forms (":", "/", "."), every number at most
// 32767. A sign or any other character makes it no address, and so does a
// number that would read as a negative one.
bool AddressWord(std::string_view word) {
  int32_t value = 0;
  for (char c : word) {
    if (c == ':' || c == '/' || c == '.') {
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 32767) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Longest packet name looked for in an inbound directory (8.3).
constexpr size_t kPacketNameLength = 12;

// A directory whose packets are tossed: every packet path must fit the
// recovery record, or an interrupted packet could not be resumed.
void RequireRoomForPacketNames(const std::string& path, std::string_view what) {
  if (path.size() + kPacketNameLength > kCrashPktNameCapacity) {
    Fatal(2, std::string(what) + " too long for its packet names to fit the recovery record (" +
                 IntToText(static_cast<int16_t>(kCrashPktNameCapacity - kPacketNameLength)) +
                 " characters at most): " + Excerpt(path));
  }
}

// A mail directory must not be the root of the file system (a blank or a
// mistyped entry would otherwise spread mail over it).
void RefuseRootDirectory(const std::string& path, std::string_view what) {
  if (path.empty()) return;
  std::string host;
  if (path == "/" || (platform::ResolveDirectory(path, host) && (host == "/" || host.empty()))) {
    Fatal(2, std::string(what) + " may not be the root directory: " + path);
  }
}

// The entry from its position `from` (0-based) on, as written.
std::string RestFrom(std::string_view entry, size_t from) {
  return from < entry.size() ? std::string(entry.substr(from)) : std::string();
}

int16_t ClampLevel(int32_t level) {
  if (level < 0) return 0;
  if (level > 6) return 6;
  return static_cast<int16_t>(level);
}

// A directory that must exist: Fatal 2 when a search in it reports
// "path not found".
void RequireDirectory(const std::string& path) {
  std::vector<platform::DirEntry> entries;
  if (platform::FindFiles(path + "*.*", platform::kAttrAnyFile, entries) == platform::kDosPathNotFound) {
    Fatal(2, "Directory " + path + " not found!");
  }
}

std::string Column(std::string_view text, int width) {
  char buffer[300];
  std::snprintf(buffer, sizeof(buffer), "%*.*s", width, static_cast<int>(text.size()), text.data());
  return buffer;
}

std::string BoolColumn(bool value) { return Column(BoolText(value), 10); }

// Applies a command-line parameter, refusing one that does not fit.
void ApplyParameter(const std::string& parameter) {
  ConfigStep("Command line: ", [&parameter] {
    if (parameter.size() > kMaxText) {
      Fatal(2, "Command line parameter longer than 255 characters: " + Excerpt(parameter));
    }
    ApplyConfigLine(parameter, kCommandLinePrefix);
  });
}

// True when a LOGFILE word names a file: not empty, no directory form, not
// longer than 255 characters.
bool IsLogFileName(std::string_view word) {
  return !word.empty() && word.size() <= kMaxPath && word.back() != '/' && word.back() != '\\';
}

// The entry of a control-file line: the line without its comment (cut
// tells whether there was one) and without the blanks around it.
std::string_view ControlEntry(std::string& line, bool& cut) {
  size_t comment = line.find(';');
  cut = comment != std::string::npos;
  if (cut) line.erase(comment);
  std::string_view entry = line;
  while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
  while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
  return entry;
}

void ReadControlFile() {
  const std::string name = g_node.settings.ControlFile;
  bool logged = false;
  int number = 0;
  int error = ReadTextLines(name, [&name, &logged, &number](std::string& line, bool overlong) {
    if (!logged) {
      Log(5, "Reading Control File " + name);
      logged = true;
    }
    ++number;
    ConfigStep(name + " line " + std::to_string(number) + ": ", [&] {
      bool cut = false;
      std::string_view entry = ControlEntry(line, cut);
      if (entry.size() > kMaxText || (overlong && !cut)) {
        Fatal(2, "Entry longer than 255 characters in " + name + ": " + Excerpt(entry));
      }
      if (!entry.empty()) ApplyConfigLine(entry, kControlFilePrefix);
    });
  });
  ConfigStep("", [&] {
    if (error != 0) Fatal(2, "Unable to open " + name + "!");
  });
  if (!logged) Log(5, "Reading Control File " + name);  // an empty file
}

// What is wrong with an archiver command: the line logged at level 2 and
// the text the run ends with; an empty text when nothing is.
struct CommandFault {
  std::string_view logged;
  std::string text;
};

CommandFault ArcCommandFault(const ProgramCommand& command) {
  if (command.words.empty()) return {};
  if (command.archive_word < 0)
    return {"No Archive location (%A) specified in ArchiveCommand",
            "ARCCOMMAND has no %A for the archive: " + command.entry};
  if (command.packet_word < 0)
    return {"No File location (%F) specified in ArchiveCommand",
            "ARCCOMMAND has no %F for the packet: " + command.entry};
  return {};
}

CommandFault UnArcCommandFault(const ProgramCommand& command) {
  if (command.words.empty() || command.archive_word >= 0) return {};
  return {"No Archive location (%A) specified in UnArchiveCommand",
          "UNARCCOMMAND has no %A for the archive: " + command.entry};
}

// A wrong command stops only the runs that use it (PA packs with
// ARCCOMMAND, PU unpacks with UNARCCOMMAND); other runs go on as if it were
// not there. The check names it either way, as a warning when the switches
// it was given do not use it.
void CheckCommand(const ProgramCommand& command, const CommandFault& fault, bool used, std::string_view by) {
  if (fault.text.empty()) return;
  ConfigStep(command.where, [&] {
    if (!used) {
      if (g_config_check != nullptr)
        g_config_check->Warn(fault.text + " (a run with " + std::string(by) + " stops on it)");
      return;
    }
    if (g_config_check == nullptr) Log(2, fault.logged);
    Fatal(2, fault.text);
  });
}

// Each test of the settings is a step of its own, so that a check names
// every problem (every missing directory) and not only the first.
void Validate() {
  Settings& s = g_node.settings;
  ConfigStep("", [&] {
    if (s.OwnAddresses.empty()) Fatal(2, "Address Not Defined!");
  });
  ConfigStep("", [&] {
    if (s.PktArchive && s.ArcCommand.empty()) Fatal(2, "No ARCing command specified in control file!");
  });
  ConfigStep("", [&] {
    if (s.PktUnArchive && s.UnArcCommand.empty()) Fatal(2, "No UnARCing command specified in control file!");
  });
  CheckCommand(s.ArcProgram, ArcCommandFault(s.ArcProgram), s.PktArchive, "PA");
  CheckCommand(s.UnArcProgram, UnArcCommandFault(s.UnArcProgram), s.PktUnArchive, "PU");
  ConfigStep("", [&] { CheckDirectory(s.NetMailDir.DirPath, "Network mail path not specified!"); });
  ConfigStep("", [&] { CheckDirectory(s.NetFilePath, "Network files path not specified!"); });
  ConfigStep("", [&] { CheckDirectory(s.OutboundPath, "Outbound area path not specified!"); });
  ConfigStep("", [&] { CheckDirectory(s.BbsPath, "BBS path not specified!"); });
  auto require = [](const std::string& path) { ConfigStep("", [&path] { RequireDirectory(path); }); };
  require(s.IvrelPath);
  if (!s.BadDir.DirPath.empty()) require(s.BadDir.DirPath);
  if (!s.DupDir.DirPath.empty()) require(s.DupDir.DirPath);
  if (s.ExpressMail) require(s.ExpressMailPath);
  require(s.ArchivePath);
  require(s.UnArcPath);
  if (!s.LogFile.empty()) require(LogFileDirectory(s.LogFile));
  ConfigStep("", [&] { RefuseRootDirectory(s.NetMailDir.DirPath, "MAILPATH"); });
  ConfigStep("", [&] { RefuseRootDirectory(s.NetFilePath, "FILESPATH"); });
  ConfigStep("", [&] { RefuseRootDirectory(s.UnArcPath, "UNARCPATH"); });
  ConfigStep("", [&] { RefuseRootDirectory(s.OutboundPath, "OUTBOUNDPATH"); });
  ConfigStep("", [&] { RefuseRootDirectory(s.ArchivePath, "ARCHIVEPATH"); });
  ConfigStep("", [&] { RefuseRootDirectory(s.BadDir.DirPath, "BADMSGS"); });
  ConfigStep("", [&] { RefuseRootDirectory(s.DupDir.DirPath, "DUPPATH"); });
  ConfigStep("", [&] {
    if (s.ExpressMail) RefuseRootDirectory(s.ExpressMailPath, "EXPRESSMAIL");
  });
  ConfigStep("", [&] { RequireRoomForPacketNames(s.NetFilePath, "FILESPATH"); });
  ConfigStep("", [&] { RequireRoomForPacketNames(s.UnArcPath, "UNARCPATH"); });
  ConfigStep("", [&] {
    if (s.ExpressMail) RequireRoomForPacketNames(s.ExpressMailPath, "EXPRESSMAIL");
  });
}

// Routes without a zone take the main address's; a route through one of
// the own addresses would pack mail for this system itself.
void FinishRoutes() {
  FinishRouteTable(g_node.settings.Routes, MainAddress().Zone);
  for (const RouteLine& line : g_node.settings.Routes) {
    ConfigStep("", [&line] {
      if (!line.direct && IsOwnAddress(line.via)) {
        Fatal(2, "ROUTE through " + AddressText(line.via.Zone, line.via.Net, line.via.Node) +
                     ", one of this system's own addresses: " + line.entry);
      }
    });
  }
}

void ValidateDistinctPaths() {
  const Settings& s = g_node.settings;
  std::string net_mail = UpperCase(s.NetMailDir.DirPath);
  std::string bad = UpperCase(s.BadDir.DirPath);
  std::string dup = UpperCase(s.DupDir.DirPath);
  std::string express = UpperCase(s.ExpressMailPath);
  // Directories left out are not the same (a check goes on without them).
  auto same = [](const std::string& a, const std::string& b) { return !a.empty() && a == b; };
  ConfigStep("", [&] {
    if (same(net_mail, bad)) Fatal(2, "Bad Message Path may not be the same as the Net Mail Path");
  });
  ConfigStep("", [&] {
    if (same(net_mail, dup)) Fatal(2, "Duplicate Message Path may not be the same as the Net Mail Path");
  });
  ConfigStep("", [&] {
    if (same(bad, dup)) Fatal(2, "Duplicate Message Path may not be the same as the Bad Messages Path");
  });
  ConfigStep("", [&] {
    if (same(express, UpperCase(s.NetFilePath)))
      Fatal(2, "Net File Path may not be the same as the Express Mail path");
  });
  ConfigStep("", [&] {
    if (same(express, UpperCase(s.UnArcPath)))
      Fatal(2, "UnArcPath may not be the same as the Express Mail path");
  });
}

}  // namespace

void AddOwnAddresses(std::string_view entry) {
  AddressList& own = g_node.settings.OwnAddresses;
  int16_t zone = own.empty() ? 1 : own.back().Zone;
  int count = WordCount(entry);
  for (int n = 2; n <= count; ++n) {
    const std::string word = WordAt(entry, n);
    if (!AddressWord(word)) {
      Fatal(2, "NODE address " + word +
                   " is not an address (digits and : / . only, numbers up to 32767): " + std::string(entry));
    }
    NetAddress address = ParseAddress(word);
    if (address.Zone == 0) address.Zone = zone;
    zone = address.Zone;
    own.push_back(address);
  }
}

void CheckDirectory(const std::string& path, std::string_view message) {
  if (path.empty()) Fatal(2, message);
  RequireDirectory(path);
}

void AddAreaFixLink(std::string_view entry) {
  // The entry holds a password: a message about it shows an address alone,
  // and no word that is not one (it may be the password, put first).
  const std::string word = WordAt(entry, 2);
  if (!IsAddressForm(word) || word.find(':') == std::string::npos) {
    Fatal(2,
          "AREAFIX takes an address zone:net/node[.point], then the link's password (the words of the "
          "entry are not shown)");
  }
  if (WordCount(entry) < 3) Fatal(2, "AREAFIX " + word + " has no password");
  AreaFixLink link;
  link.address = ParseAddress(word);
  link.password = WordAt(entry, 3);
  for (const AreaFixLink& known : g_node.settings.AreaFixLinks) {
    if (SameAddress(known.address, link.address)) Fatal(2, "AREAFIX given twice for " + word);
  }
  g_node.settings.AreaFixLinks.push_back(link);
}

namespace {

// One keyword of the control file and the command line. A row matches an
// entry whose first word (in any letter case) is the keyword, or, for a
// row of leading letters, begins with them: "FCother.ctl", "QS3", "TREPORT".
struct Keyword {
  std::string_view word;
  bool leading;  // matched by the leading letters of the first word
  // Applies the entry; key is its first word in capitals.
  void (*apply)(std::string_view entry, const std::string& key);
};

// Keeps an archiver command's entry and, in a check, its file and line, for
// the test of the command once the run's switches are known.
void NoteEntry(ProgramCommand& command, std::string_view entry) {
  command.entry = std::string(entry);
  if (g_config_check != nullptr) command.where = g_config_check->where;
}

template <bool Settings::*kFlag>
void SetFlag(std::string_view, const std::string&) {
  g_node.settings.*kFlag = true;
}

template <std::string Settings::*kPath>
void SetPath(std::string_view entry, const std::string& key) {
  g_node.settings.*kPath = EntryPath(entry, key);
}

// A file name joined on to its two letters: "FAmy.bbs".
template <std::string Settings::*kFile>
void SetJoinedFile(std::string_view entry, const std::string&) {
  g_node.settings.*kFile = RestFrom(entry, 2);
}

// A size in kilobytes, read as the 32-bit number the field is: a 16-bit
// reading would turn MAXPKT 40000 into a negative size. A negative size
// means the default.
template <int32_t Settings::*kSize>
void SetSize(std::string_view entry, const std::string&) {
  g_node.settings.*kSize = std::max<int32_t>(TextToLong(WordAt(entry, 2)), 0);
}

// The rows, in the order they are tried; the first that matches applies.
constexpr Keyword kKeywords[] = {
    {"ARCCOMMAND", false,
     [](std::string_view entry, const std::string&) {
       g_node.settings.ArcCommand = Bounded(Trim(WordsFromSecond(entry)));
       g_node.settings.ArcProgram = ReadProgramCommand(g_node.settings.ArcCommand);
       NoteEntry(g_node.settings.ArcProgram, entry);
     }},
    {"ARCHIVEPATH", false, SetPath<&Settings::ArchivePath>},
    {"AREAFIX", false, [](std::string_view entry, const std::string&) { AddAreaFixLink(entry); }},
    {"AREAFIXKILL", false, SetFlag<&Settings::AreaFixKill>},
    {"BADMSGS", false,
     [](std::string_view entry, const std::string& key) {
       g_node.settings.BadDir.DirPath = EntryPath(entry, key);
     }},
    {"BBSPATH", false,
     [](std::string_view entry, const std::string& key) {
       g_node.settings.BbsPath = EntryPath(entry, key);
       if (g_node.settings.IvrelPath.empty()) g_node.settings.IvrelPath = g_node.settings.BbsPath;
     }},
    {"C", false, SetFlag<&Settings::CleanSigs>},
    {"DUPPATH", false,
     [](std::string_view entry, const std::string& key) {
       g_node.settings.DupDir.DirPath = EntryPath(entry, key);
     }},
    {"EE", false, SetFlag<&Settings::EchoExport>},
    {"EF", false, SetFlag<&Settings::EchoFwd>},
    {"EI", false, SetFlag<&Settings::EchoImport>},
    {"ES", false, SetFlag<&Settings::EchoSecurity>},
    {"EP", false, SetFlag<&Settings::EchoPkt>},
    {"EXPRESSMAIL", false,
     [](std::string_view entry, const std::string& key) {
       g_node.settings.ExpressMailPath = EntryPath(entry, key);
       g_node.settings.ExpressMail = true;
     }},
    {"FA", true, SetJoinedFile<&Settings::AreaFile>},
    {"FC", true, SetJoinedFile<&Settings::ControlFile>},
    {"FILESPATH", false,
     [](std::string_view entry, const std::string& key) {
       g_node.settings.NetFilePath = EntryPath(entry, key);
       if (g_node.settings.UnArcPath.empty()) g_node.settings.UnArcPath = g_node.settings.NetFilePath;
     }},
    {"FL", true, SetJoinedFile<&Settings::ListFile>},
    {"LOGFILE", false,
     [](std::string_view entry, const std::string& key) {
       const std::string word = OnlyPathWord(entry, key);
       if (word.size() > kMaxPath)
         Fatal(2, std::string(key) + " longer than 255 characters: " + Excerpt(word));
       if (!IsLogFileName(word)) Fatal(2, std::string(key) + " needs a file name: " + std::string(entry));
       g_node.settings.LogFile = word;
     }},
    {"LOGLEVEL", false,
     [](std::string_view entry, const std::string&) {
       const std::string level = Trim(WordAt(entry, 2));
       if (IsNumber(level)) g_node.settings.LogFileLevel = TextToInt(level);
       g_node.settings.LogFileLevel = ClampLevel(g_node.settings.LogFileLevel);
     }},
    {"MAILPATH", false,
     [](std::string_view entry, const std::string& key) {
       g_node.settings.NetMailDir.DirPath = UpperCase(EntryPath(entry, key));
     }},
    {"MAP", false, [](std::string_view entry, const std::string&) { AddMapLine(entry); }},
    {"MAXPKT", false, SetSize<&Settings::MaxPkt>},
    {"MAXARC", false, SetSize<&Settings::MaxArc>},
    {"MSGID", false, SetFlag<&Settings::MsgId>},
    {"RUNLOCKWAIT", false,
     [](std::string_view entry, const std::string&) {
       // Minutes a run waits for another run of the node; a number that
       // does not read as 0 or more keeps the default.
       int32_t minutes = 0;
       if (SmallNumber(Trim(WordAt(entry, 2)), minutes)) g_node.settings.RunLockWait = minutes;
       g_node.settings.RunLockWaitGiven = true;
     }},
    {"NE", false, SetFlag<&Settings::MailExport>},
    {"NETMAILBOARD", false,
     [](std::string_view entry, const std::string&) {
       g_node.settings.NetMailBoard = TextToInt(WordAt(entry, 2));
     }},
    {"NF", false, SetFlag<&Settings::MailFwd>},
    {"NI", false, SetFlag<&Settings::MailImport>},
    {"NODE", false, [](std::string_view entry, const std::string&) { AddOwnAddresses(entry); }},
    {"NOPATH", false, SetFlag<&Settings::NoPath>},
    {"NOSEENBY", false, SetFlag<&Settings::NoSeenBy>},
    {"NOSYNC", false, SetFlag<&Settings::NoSync>},
    {"NP", false, SetFlag<&Settings::MailPkt>},
    {"NS", false, SetFlag<&Settings::MailSecurity>},
    {"OMMM", false, SetFlag<&Settings::Ommm>},
    {"OUTBOUNDPATH", false,
     [](std::string_view entry, const std::string& key) {
       g_node.settings.OutboundPath = EntryPath(entry, key);
       if (g_node.settings.ArchivePath.empty()) g_node.settings.ArchivePath = g_node.settings.OutboundPath;
     }},
    {"PA", false, SetFlag<&Settings::PktArchive>},
    {"PASSWORDFILE", false,
     [](std::string_view entry, const std::string&) { g_node.settings.PasswordFile = WordAt(entry, 2); }},
    {"PC", false, [](std::string_view, const std::string&) { g_node.settings.PktFlavour = kFlavourCrash; }},
    {"PF", false, SetFlag<&Settings::PktFwd>},
    {"PH", false, [](std::string_view, const std::string&) { g_node.settings.PktFlavour = kFlavourHold; }},
    {"PI", false, SetFlag<&Settings::PktImport>},
    {"PS", false, SetFlag<&Settings::PktSecurity>},
    {"PU", false, SetFlag<&Settings::PktUnArchive>},
    {"QB", false, [](std::string_view, const std::string&) { g_node.settings.BellText = " <Ding>"; }},
    {"QS", true,
     [](std::string_view entry, const std::string&) {
       g_node.settings.ConsoleLevel = ClampLevel(TextToInt(RestFrom(entry, 2)));
     }},
    {"ROUTE", false,
     [](std::string_view entry, const std::string&) {
       RouteLine line;
       const std::string error = ReadRouteLine(entry, line);
       if (!error.empty()) Fatal(2, error);
       g_node.settings.Routes.push_back(std::move(line));
     }},
    // Read by the signature maintenance itself.
    {"RETAIN", false, [](std::string_view, const std::string&) {}},
    {"S", false, SetFlag<&Settings::ScanBad>},
    {"SYSOP", false,
     [](std::string_view entry, const std::string&) {
       g_node.settings.SysopName = Bounded(ProperCase(Trim(RestFrom(entry, 5))), kMaxSysopName);
     }},
    // Before "T", which takes every word that begins with it.
    {"TYPE2PLUS", false, SetFlag<&Settings::TypePlusHeaders>},
    {"T", true,
     [](std::string_view entry, const std::string&) {
       g_node.settings.TrafficRpt = true;
       if (entry.size() > 1) g_node.settings.ReportFile = RestFrom(entry, 1);
     }},
    {"UNARCCOMMAND", false,
     [](std::string_view entry, const std::string&) {
       g_node.settings.UnArcCommand = Bounded(WordsFromSecond(entry));
       g_node.settings.UnArcProgram = ReadProgramCommand(g_node.settings.UnArcCommand);
       NoteEntry(g_node.settings.UnArcProgram, entry);
     }},
    {"UNARCPATH", false, SetPath<&Settings::UnArcPath>},
    {"IVRELPATH", false, SetPath<&Settings::IvrelPath>},
};

bool Matches(const Keyword& keyword, const std::string& key) {
  return keyword.leading ? key.starts_with(keyword.word) : key == keyword.word;
}

// An entry that is not recognised, as the log shows it: its keyword (the
// first word, which ends at a blank or at a control character such as a
// tab) and, when more follows, a note that the rest is not shown. A mistyped
// keyword is often followed by a password ("AREAFX 2:250/1 secret"), which
// must not land in the log.
std::string UnknownEntryShown(std::string_view entry) {
  const auto visible = [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7f; };
  const auto begin = std::find_if(entry.begin(), entry.end(), visible);
  const auto end = std::find_if_not(begin, entry.end(), visible);
  const bool more = std::any_of(end, entry.end(), visible);
  return std::string(begin, end) + (more ? " (rest of the line not shown)" : "");
}

}  // namespace

void ApplyConfigLine(std::string_view entry, std::string_view prefix) {
  const std::string key = UpperCase(WordAt(entry, 1));
  for (const Keyword& keyword : kKeywords) {
    if (Matches(keyword, key)) {
      keyword.apply(entry, key);
      return;
    }
  }
  Log(2, std::string(prefix) + UnknownEntryShown(entry));
}

std::string LogFileDirectory(std::string_view file) {
  const size_t slash = file.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
}

std::string ConfiguredLogFile(const std::vector<std::string>& args) {
  std::string control = g_node.settings.ControlFile;
  for (const std::string& parameter : args) {
    if (parameter.size() > 2 && parameter.compare(0, 2, "FC") == 0) control = parameter.substr(2);
  }
  std::string file;
  auto take = [&file](std::string_view entry) {
    if (WordCount(entry) != 2 || UpperCase(WordAt(entry, 1)) != "LOGFILE") return;
    // A word that is no file name is refused when the configuration is read.
    if (IsLogFileName(WordAt(entry, 2))) file = WordAt(entry, 2);
  };
  // A control file that cannot be opened is reported by the reading itself.
  (void)ReadTextLines(control, [&take](std::string& line, bool) {
    bool cut = false;
    take(ControlEntry(line, cut));
  });
  for (const std::string& parameter : args) take(parameter);
  return file;
}

std::vector<std::string_view> ConfigKeywords() {
  std::vector<std::string_view> words;
  for (const Keyword& keyword : kKeywords) words.push_back(keyword.word);
  return words;
}

std::string OptionReport() {
  const Settings& s = g_node.settings;
  std::string r = "\nCommand Line Options:\n";
  r += std::string(12, ' ') + Column("Net Mail", 10) + Column("Echo Mail", 11) + Column("Packet", 8) + "\n";
  r += Column("Security", 10) + BoolColumn(s.MailSecurity) + BoolColumn(s.EchoSecurity) +
       BoolColumn(s.PktSecurity) + Column("Archive", 20) + BoolColumn(s.PktArchive) + "\n";
  r += Column("Import", 10) + BoolColumn(s.MailImport) + BoolColumn(s.EchoImport) + BoolColumn(s.PktImport) +
       Column("Crash", 20) + BoolColumn(s.PktFlavour == kFlavourCrash) + "\n";
  r += Column("Export", 10) + BoolColumn(s.MailExport) + BoolColumn(s.EchoExport) + std::string(10, ' ') +
       Column("Hold", 20) + BoolColumn(s.PktFlavour == kFlavourHold) + "\n";
  r += Column("Packet", 10) + BoolColumn(s.MailPkt) + BoolColumn(s.EchoPkt) + BoolColumn(s.PktFwd) +
       Column("UnArchive", 20) + BoolColumn(s.PktUnArchive) + "\n";
  r += Column("Forward", 10) + BoolColumn(s.MailFwd) + BoolColumn(s.EchoFwd) + "\n";
  r += std::string("SEEN-BY lines will ") + (s.NoSeenBy ? "NOT " : "") + "be imported.  PATH lines will " +
       (s.NoPath ? "NOT " : "") + "be imported\n";
  // The wait for another run is shown only where the sysop set it, after
  // the switches, so that the report of a node without it stays as it was.
  if (s.RunLockWaitGiven) {
    r += "Waiting up to " + IntToText(static_cast<int16_t>(s.RunLockWait)) +
         " minutes for another run of this node\n";
  }
  // Likewise the area manager, shown only where AREAFIX lines are given;
  // the passwords are never shown.
  if (!s.AreaFixLinks.empty()) {
    r += "AreaFix answers the requests of " + IntToText(static_cast<int16_t>(s.AreaFixLinks.size())) +
         (s.AreaFixLinks.size() == 1 ? " link" : " links") +
         (s.AreaFixKill ? ", deleting them once answered\n" : "\n");
  }
  for (const RouteLine& line : s.Routes) r += "Routing net mail for " + RouteLineText(line) + "\n";
  if (s.NoSync) r += "Writes are NOT synced: a power cut may lose mail\n";
  return r;
}

void LoadConfiguration(const std::vector<std::string>& args, bool report) {
  g_node.settings = Settings{};
  if (!report) {
    g_node.settings.ConsoleLevel = 4;
    g_node.settings.BellText.clear();
  }
  // First pass: only FC parameters, so the control file can be chosen on
  // the command line.
  for (const std::string& parameter : args) {
    if (parameter.size() > 2 && parameter.compare(0, 2, "FC") == 0) ApplyParameter(parameter);
  }
  ReadControlFile();
  // Second pass: every parameter adds to or overrides the control file.
  for (const std::string& parameter : args) ApplyParameter(parameter);

  Settings& s = g_node.settings;
  if (s.MaxPkt == 0) s.MaxPkt = 360;
  if (s.MaxArc == 0) s.MaxArc = 1024;

  Validate();
  FinishRoutes();
  platform::SetSyncs(!s.NoSync);
  // Only a check goes on without an address.
  const NetAddress main_address = MainAddress();
  if (report) {
    ConsoleWrite("  Operating as node " + IntToText(main_address.Zone) + ":" + IntToText(main_address.Net) +
                 "/" + IntToText(main_address.Node) + "." + IntToText(main_address.Point) + "\n");
  }
  ValidateDistinctPaths();
  if (report) ConsoleWrite(OptionReport());

  if (!s.PasswordFile.empty()) {
    ConfigStep("", [&] {
      if (!FileExists(s.PasswordFile)) Fatal(2, "Password File Missing - (" + s.PasswordFile + ")");
    });
    if (report) ConsoleWrite("Using Password File " + s.PasswordFile + "\n");
  }
  if (!report) return;
  std::string modes;
  if (s.ExpressMail) modes += "Processing Express Mail\n";
  if (s.BellText != "\x07") modes += "Running in Quiet Mode\n";
  if (s.ScanBad) modes += "Scanning Bad Message Area\n";
  if (s.CleanSigs) modes += "Cleaning Signatures\n";
  if (s.TrafficRpt) modes += "Generating Traffic Report\n";
  modes += "\n";
  ConsoleWrite(modes);
}

}  // namespace tovak
