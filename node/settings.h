// The one record of configuration values and run flags, g_node.settings. Filled
// by LoadConfiguration (run/config.h) before any processing; afterwards only
// the HighMsgNo of the message directories changes. Paths are kept in "path form": they end in
// exactly one "/" and hold up to kMaxPath characters. Also holds the
// mapping table and the area count and default origin line of the areas
// file; the area records themselves are g_node.areas (node/areas.h). Both are
// part of the node's run state (node/state.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "node/route.h"

namespace tovak {

// A program command of the control file (ARCCOMMAND, UNARCCOMMAND) in the
// words it is started with, read once with the configuration: the program,
// then its arguments, and the argument words that hold the placeholders
// "%A" (the archive) and "%F" (the packet), either case, -1 for none. Only
// the first of each is filled; a file name put in one is never taken for a
// placeholder, as both places are known before either is filled.
struct ProgramCommand {
  std::vector<std::string> words;
  int archive_word = -1;
  int packet_word = -1;
  // The entry as written and, in a configuration check, the file and line
  // it came from: a command is checked where a run uses it, not where it is
  // read.
  std::string entry;
  std::string where;
};

// Reads a command: the program is everything before the first blank, the
// arguments the blank-separated words after it.
ProgramCommand ReadProgramCommand(std::string_view command);

// The words of a command with its placeholders filled: archive into the
// archive word, and packet into the packet word.
std::vector<std::string> FilledCommandWords(const ProgramCommand& command, const std::string& archive,
                                            const std::string& packet);
// The same with only the archive filled (a "%F" stays as written).
std::vector<std::string> FilledCommandWords(const ProgramCommand& command, const std::string& archive);

// A link whose requests to the area manager are answered (AREAFIX): its
// address and the password its requests carry. The password is a secret:
// never logged, never shown.
struct AreaFixLink {
  NetAddress address;
  std::string password;
};

constexpr size_t kMaxPath = 255;  // paths and file names (DOS had 66/78)
constexpr size_t kMaxSysopName = 35;

// A directory of stored messages and the highest message number found in it.
struct MessageDir {
  std::string DirPath;  // path form; empty = not configured
  int16_t HighMsgNo = 0;
};

struct Settings {
  MessageDir NetMailDir;
  std::string NetFilePath;
  std::string UnArcPath;
  std::string ExpressMailPath;
  std::string OutboundPath;
  std::string ArchivePath;
  std::string BbsPath;
  std::string IvrelPath;
  MessageDir DupDir;
  MessageDir BadDir;
  std::string ControlFile = "TOVAK.CTL";
  std::string AreaFile = "AREAS.BBS";
  std::string ListFile;
  std::string ReportFile;
  std::string PasswordFile;
  std::string LogFile;          // LOGFILE as written; empty: Tovak.log in the start directory
  std::string ArcCommand;       // as written (the option report shows it)
  std::string UnArcCommand;     // as written
  ProgramCommand ArcProgram;    // ARCCOMMAND read: has %A and %F
  ProgramCommand UnArcProgram;  // UNARCCOMMAND read: has %A
  AddressList OwnAddresses;
  std::string SysopName = "Sysop";
  int16_t NetMailBoard = -1;
  int32_t MaxPkt = 360;           // kilobytes
  int32_t MaxArc = 1024;          // kilobytes
  int32_t RunLockWait = 10;       // minutes a run waits for another run of the node
  bool RunLockWaitGiven = false;  // a RUNLOCKWAIT entry was read: the option report shows the wait
  int16_t LogFileLevel = 5;
  int16_t ConsoleLevel = 6;
  std::string BellText = "\x07";
  uint8_t PktFlavour = kFlavourNormal;
  bool MailImport = false, MailExport = false, MailFwd = false, MailSecurity = false, MailPkt = false;
  bool EchoImport = false, EchoExport = false, EchoFwd = false, EchoSecurity = false, EchoPkt = false;
  bool PktImport = false, PktFwd = false, PktSecurity = false, PktArchive = false, PktUnArchive = false;
  bool CleanSigs = false, ScanBad = false, TrafficRpt = false;
  bool NoSeenBy = false, NoPath = false;
  bool Ommm = false;
  // Every packet gets a type 2+ header (TYPE2PLUS); without it only packets
  // to or from a point with no point net do.
  bool TypePlusHeaders = false;
  // NOSYNC: what the run writes is not synced before the steps that rely
  // on it (platform/durable.h); a power cut may then lose mail.
  bool NoSync = false;
  // MSGID: echomail and netmail exported from here, and tovak-post's
  // messages, get a MSGID when they have none (mail/msgid.h).
  bool MsgId = false;
  bool ExpressMail = false;
  // Points of a node known under a private point net (node/mapping.h):
  // Zone:Net/Node.point is also Zone:PointNet/point.
  AddressList MapTable;
  // AREAFIX lines, in file order; empty: no request is answered and a
  // netmail to "AreaFix" is ordinary mail.
  std::vector<AreaFixLink> AreaFixLinks;
  bool AreaFixKill = false;  // AREAFIXKILL: an answered request is deleted, not kept
  // ROUTE lines in their order (node/route.h); empty: netmail is packed
  // for its destination.
  RouteTable Routes;
  // Filled by the areas file (node/areas.h).
  int16_t NumAreas = 0;
  std::string DefaultOriginLine;  // " * Origin: " + origin text, up to 80; or empty
};

// The first own address, the one the node is known by (a zero address
// before any NODE entry).
NetAddress MainAddress();

// True when a is one of the own addresses (AddressListContains with its
// zone, net, node and point: an own point also under its point-net form).
bool IsOwnAddress(const NetAddress& a);
// True when a (mapped: MapAddress) is a point of one of the own node
// addresses that has no point net: its mail waits in its point directory,
// where the point's mailer fetches it, and is never sent on to any other
// system. A zone of 0 matches any zone.
bool IsOwnPoint(const NetAddress& a);
// True when net/node is the boss of an own address that is a point with no
// point net: packed mail for that point carries its boss's net and node.
bool IsBossOfOwnPoint(int16_t net, int16_t node);

// The directory named by word in path form: "\\" read as "/", every final
// separator removed and exactly one "/" appended ("/" for the root). Ends
// the run through Fatal with code 2 when the result would be longer than
// 255 characters (what names the path is given in `what`).
std::string PathForm(std::string_view word, std::string_view what);

}  // namespace tovak
