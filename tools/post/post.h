// The tovak-post program: writes one message for the next tovak run to
// export, as a message editor would leave it: an echomail in the directory
// of an area of the areas file, or a netmail in the netmail directory, as
// the next free message number, with the local bit and the control lines
// the stored-message writer gives it. The node's configuration is read the
// way tovak reads it; the message is written under the node's run lock
// (sigstore/runlock.h) into a scratch file beside its place and then given
// its number by a rename that never replaces a file, so neither a run nor
// a killed tovak-post ever sees half a message. Owns no globals (it fills
// the node's run state through the layers it uses).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"

namespace tovak {

// Exit codes.
constexpr int kPostWritten = 0;  // the message is written; its path is printed
constexpr int kPostFailed = 1;   // a file or the run lock failed: nothing written
constexpr int kPostRefused = 2;  // a bad option, text or configuration: nothing written

// The longest MSGID --reply-to takes.
constexpr size_t kMaxReplyTo = 100;
// The longest text taken, in bytes after the line ends are made CRs: the
// rest of the 15360 bytes a message may hold is left to the control lines
// that the export and every system on the way add (origin, SEEN-BY, PATH,
// Via).
constexpr size_t kMaxPostText = 12288;
// The name of the scratch file in the message directory.
constexpr std::string_view kPostScratchName = "TK_Post.tmp";

struct PostOptions {
  std::string area;     // echomail: the area tag as given; empty for netmail
  std::string netmail;  // netmail: the address as given; empty for echomail
  NetAddress dest;      // the netmail address, read
  std::string from;     // empty: SYSOP of the control file
  std::string to;       // empty: "All" (echomail only)
  std::string subject;
  std::string text_file;  // empty or "-": standard input
  std::string control;    // empty: tovak's default (TOVAK.CTL)
  std::string areas;      // empty: tovak's default (AREAS.BBS)
  std::string reply_to;   // the MSGID answered (^AREPLY); empty: none
  bool help = false;
  bool version = false;
};

// The options that take a value, in the order --help lists them.
std::vector<std::string_view> PostOptionNames();

// Reads the command line (without the program name) into options. The
// first of --help, -h and --version in command-line order sets its flag and
// ends the reading. False with `problem` naming what to fix: an unknown
// option or a stray word, an option given twice or without its value, not
// exactly one of --area and --netmail, no --subject, no --to for netmail, a
// netmail address that is not zone:net/node[.point], a name, subject, tag
// or --reply-to too long for its field or holding a control character.
bool ParsePostArgs(const std::vector<std::string>& args, PostOptions& options, std::string& problem);

// The message text as it is stored, from the bytes given: every CR LF and
// every lone LF becomes a CR, and a CR ends the text. False with `problem`
// for a text that would not reach its readers whole: longer than
// kMaxPostText, holding a zero byte, nothing to read in it, a first line
// AREA:, a line of its own ^AINTL, ^AFMPT or ^ATOPT, or (echomail) SEEN-BY
// lines after an origin line, which the export takes for a message that
// has travelled and leaves alone.
bool PostText(std::string_view input, bool echomail, std::string& text, std::string& problem);

// The usage text printed by --help (ends with a line end) and the line
// printed by --version.
std::string PostUsage();
std::string PostVersionLine();

// Runs tovak-post with its command-line parameters (without the program
// name), reading the text from `in` when no --file names it: the path of
// the message written on `out`, every problem on `err`. Returns the exit
// code (kPostWritten, kPostFailed or kPostRefused). Never throws RunEnd.
int RunPost(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace tovak
