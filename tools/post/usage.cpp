// Usage text and version line of tovak-post. Owns no globals.
#include "common/version.h"
#include "tools/post/post.h"

namespace tovak {

// Returns the help text as one raw string literal, so the quotes, backslash-free carets and line
// breaks inside it reach the caller exactly as typed, starting at "Usage:" with no leading newline
// and ending with a newline after the manual line. The option list, limits and exit codes here are
// fixed text, so they must be edited by hand whenever option parsing or the limits change.
std::string PostUsage() {
  return R"(Usage: tovak-post --area TAG --subject TEXT [OPTION]...
       tovak-post --netmail ADDRESS --to NAME --subject TEXT [OPTION]...
       tovak-post --help | -h | --version

Writes one message for the next tovak run to export: an echomail in the
directory of area TAG of the areas file, or a netmail to ADDRESS in the
netmail directory, as the next free message number, marked local, under
the node's run lock. The text comes from standard input (or --file); its
line ends become CRs. Prints the path of the message file written. Run it
as the user tovak runs as.

  --area TAG          echomail in the area TAG
  --netmail ADDRESS   netmail to zone:net/node or zone:net/node.point
  --from NAME         the sender (default: SYSOP of the control file)
  --to NAME           the addressee (default All; needed for netmail)
  --subject TEXT      the subject (needed)
  --file FILE         the text (default: standard input, also for -)
  --control FILE      the control file (default TOVAK.CTL, as tovak)
  --areas FILE        the areas file (default AREAS.BBS, or FA of the
                      control file, as tovak)
  --reply-to MSGID    the message answers the one of MSGID (a ^AREPLY line)
Each option takes its value as the next word or after "=". Names hold at
most 35 characters, the subject 71, the text 12288 bytes.

Exit codes:
  0  written (its path is printed)
  1  a file, the run lock or the message numbers failed: nothing written
  2  a bad option, text or configuration: nothing written

The full manual: man tovak-post (man/tovak-post.1 in the source tree).
)";
}

// Starting the chain with a std::string makes each + build a string whether VersionText is a C
// string or a std::string, giving "tovak-post ", the version text and one newline.
std::string PostVersionLine() { return std::string("tovak-post ") + VersionText + "\n"; }

}  // namespace tovak
