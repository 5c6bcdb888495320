// Usage text and version line of tovak, and the answer to the options that
// stand before any run. The switch table follows the option report's rows
// (Security, Import, Export, Packet, Forward by Net Mail, Echo Mail,
// Packet; then Archive, Crash, Hold, UnArchive). Owns no globals.
#include "run/usage.h"

#include "common/info_option.h"
#include "common/version.h"
#include "run/check.h"

namespace tovak {

// The raw string literal is printed exactly as typed: column alignment, blank lines and the final
// newline all reach the output. The text starts right at "Usage:" with no leading newline. Nothing
// in this file builds the text from the option parser or the exit-code mapping, so a change to a
// switch, keyword, default or exit code needs a matching edit in this text.
std::string TovakUsage() {
  return R"(Usage: tovak [SWITCH | KEYWORD-ENTRY]...
       tovak --check [SWITCH | KEYWORD-ENTRY]...
       tovak --help | -h | --version

One mail run: reads the control file (TOVAK.CTL in the current directory
unless FC names another) and the areas file, then does what the switches
ask, in a fixed order, and ends with an exit code. Every switch may also
stand on a line of the control file, and every control-file keyword may be
given as one command-line word. Words are read in any letter case.

--check reads the control, areas and password files (FC, FA as for a run)
and names every problem: unknown keywords, refused lines, missing
directories, areas whose directory is missing; given the switches of a
run, also what that run would stop on (an archiver command without %A or
%F), else it shows that as a warning. It touches no mail, store or log;
exit code 2 when it found a problem, 0 otherwise. Run it after every edit.

Switches, as the option report groups them:
              Net Mail  Echo Mail  Packet
  Security    NS        ES         PS      security of forwarding and import;
                                           packet password check
  Import      NI        EI         PI      toss netmail, echomail; toss the
                                           packets lying in the inbound
  Export      NE        EE                 export locally written netmail,
                                           echomail
  Packet      NP        EP         PF      netmail, echomail leave as packets;
                                           forward transit packets
  Forward     NF        EF                 forward netmail, echomail to other
                                           systems
  Archive     PA     pack outbound packets into mail archives (ARCCOMMAND)
  Crash       PC     outbound mail is crash
  Hold        PH     outbound mail is hold
  UnArchive   PU     unpack arriving mail archives (UNARCCOMMAND)
Other switches:
  C           clean the signature store (RETAIN lines)
  S           re-dispatch the messages in the bad-message directory
  T[file]     append a traffic report to file (standard output without)
  FCfile      control file (default TOVAK.CTL)
  FAfile      areas file (default AREAS.BBS)
  FLfile      list file: tags of the areas that received mail
              (standard output without)
  QB          quiet: " <Ding>" instead of the bell character
  QSn         console level 0..6 (default 6)

Control-file keywords (one entry per line; ";" starts a comment):
  NODE address...        own addresses, the first is the main one (required)
  SYSOP name             the sysop's name (default Sysop)
  MAILPATH dir           netmail directory (required)
  FILESPATH dir          inbound directory of the mailer (required)
  OUTBOUNDPATH dir       outbound directory of the mailer (required)
  BBSPATH dir            home directory of the message base (required)
  IVRELPATH dir          signature store and recovery file (default BBSPATH)
  ARCHIVEPATH dir        work packets (default OUTBOUNDPATH)
  UNARCPATH dir          where archives are unpacked (default FILESPATH)
  EXPRESSMAIL dir        second inbound, tossed without the origin check
  BADMSGS dir            bad-message directory (default none)
  DUPPATH dir            duplicate-message directory (default none)
  PASSWORDFILE file      packet passwords by address (default none)
  ARCCOMMAND cmd args    archiver; %A archive, %F packet (needed by PA)
  UNARCCOMMAND cmd args  unarchiver; %A archive (needed by PU)
  MAXPKT kb              size limit of outbound packets (default 360)
  MAXARC kb              size limit of mail archives (default 1024)
  RUNLOCKWAIT minutes    wait for another run of the node, then give up (default 10)
  NETMAILBOARD n         accepted and kept; no effect (default -1)
  LOGFILE file           the log file (default Tovak.log in the current
                         directory); TK_ERROR.LOG goes beside it
  LOGLEVEL n             highest level written to Tovak.log, 0..6 (default 5)
  MAP address...         point nets, written zone:net/node.pointnet/point
  ROUTE via pattern...   pack netmail for matching destinations for the node
                         via (DIRECT: for the destination); patterns *, Z:*,
                         Z:N/*, Z:N/F, Z:N/F.*, Z:N/F.P; first match decides
  NOSEENBY               stored echomail keeps no SEEN-BY lines
  NOPATH                 stored echomail keeps no PATH lines
  OMMM                   announce outbound mail by .out/.flo names (binkd)
                         instead of file-attach messages
  NOSYNC                 do not sync before erasing what was tossed or sent
                         (faster; a power cut may then lose mail)
  MSGID                  exported echomail and netmail without a MSGID get
                         one (serials in TK_MsgId.Ser beside the store)
  RETAIN [tag] [days]    signature retention in days (default 30)
  AREAFIX address pw     answer this link's requests to AreaFix (netmail
                         "+TAG", "-TAG", "%LIST" ...; the subject is pw)
  AREAFIXKILL            delete an answered AreaFix request (default: kept,
                         marked received)
  TYPE2PLUS              every packet gets a type 2+ header (default: only
                         packets to and from points with no point net)

Exit codes:
  0  nothing tossed             4  netmail tossed
  5  echomail tossed            6  netmail and echomail tossed
  1  run-time error (a report is appended to TK_ERROR.LOG)
  2  configuration error, a refused option, or a problem --check found
  3  insufficient disk space
  42-47  signature store error  254  no memory for the signature store
  255  interrupted (SIGINT, SIGTERM, SIGHUP)

The full manual: man tovak (man/tovak.1 in the source tree); tovak-compress(1)
rebuilds the signature store.
)";
}

// The trailing newline lets a single fputs print a whole line. VersionText is used as it stands,
// after the literal "tovak " prefix.
std::string TovakVersionLine() { return std::string("tovak ") + VersionText + "\n"; }

// Return values: -1 when the arguments hold no info option, so main goes on to --check or a run; 0
// after printing help or the version; kRefusedOptionCode for an unknown option. main tests for
// kCheckOption only after this returns a negative value, so a word answered here never starts a
// check or a run.
int AnswerInfoOption(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // The true argument and kCheckOption go to FindInfoOption, which decides which word, if any,
  // counts as help, version or unknown. The switch below only acts on the kind it reports.
  const InfoOption option = FindInfoOption(args, true, kCheckOption);
  switch (option.kind) {
    case InfoKind::kNone:
      return -1;
    case InfoKind::kHelp:
      // The temporary string from TovakUsage lives until the end of this full expression, so its
      // c_str stays valid while fputs writes it.
      std::fputs(TovakUsage().c_str(), out);
      return 0;
    case InfoKind::kVersion:
      std::fputs(TovakVersionLine().c_str(), out);
      return 0;
    case InfoKind::kUnknown:
      // The refused word goes to err, not out, so standard output carries nothing for a refused
      // option. The message points the user to --help.
      std::fprintf(err, "tovak: unknown option %s (try tovak --help)\n", option.word.c_str());
      return kRefusedOptionCode;
  }
  // Every named InfoKind returns inside the switch. This line is reached only if option.kind holds
  // a value outside those four, and then it answers as if there were no info option.
  return -1;
}

}  // namespace tovak
