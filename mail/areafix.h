// The area manager: links listed in AREAFIX lines link and unlink echo
// areas by netmail to "AreaFix" (or "AreaMgr") at one of the own
// addresses. The subject's first word is the link's password, further words
// -L, -Q and -H ask for the area list, the linked areas and the help; the
// text holds one command per line. Each change is made in the areas file
// (node/areasedit.h, one safe rewrite per request) and in the run's area
// table, so the run's mail follows it at once, and logged at level 2; the
// answer goes back as netmail from "AreaFix" in the netmail directory, where
// the netmail export packs it. ReadAreaFixRequest and AreaFixReplyParts are
// pure. Owns no globals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message.h"

namespace tovak {

enum class AreaFixVerb { kLink, kUnlink, kList, kQuery, kUnlinked, kHelp, kRescan, kUnknown };

struct AreaFixCommand {
  AreaFixVerb verb = AreaFixVerb::kUnknown;
  std::string tag;  // kLink, kUnlink: the tag in capitals, "*" and "?" as wildcards
  int line = 0;     // the text line it stands on, from 1
};

struct AreaFixRequest {
  std::string password;                  // the subject's first word, as written
  bool list = false;                     // -L or %LIST
  bool query = false;                    // -Q, %QUERY or %LINKED
  bool unlinked = false;                 // %UNLINKED
  bool help = false;                     // -H or %HELP
  std::vector<AreaFixCommand> commands;  // in text order
};

// Reads a request: the password and the switches (-L, -Q, -H in any case;
// other words are passed over) from the subject, the commands from the
// text, line by line (CR, LF or CR LF ends) up to a tear line ("---" alone
// or followed by a blank) or its end. Control lines (^A), the origin line,
// SEEN-BY lines and blank lines are passed over. A command line is one word
// in any case: "+TAG" or "TAG" links, "-TAG" unlinks, "%LIST", "%QUERY",
// "%LINKED", "%UNLINKED", "%HELP", "%RESCAN"; any other line (more words, a
// character that is no printable ASCII, an unknown "%" word, a bare "+" or
// "-") is kUnknown.
AreaFixRequest ReadAreaFixRequest(std::string_view subject, std::string_view text);

// True when tag matches pattern: "*" any run of characters, "?" any one.
bool TagMatches(std::string_view pattern, std::string_view tag);

// The reply's lines joined with CR ends into texts of at most bound bytes
// each, split between lines (a line longer than bound is cut to it).
std::vector<std::string> AreaFixReplyParts(const std::vector<std::string>& lines, size_t bound);

// The most text one reply message carries: room is left in the 15359 bytes
// of a packed message for the control and trailer lines added to it.
constexpr size_t kAreaFixReplyBytes = 12000;

// True when m is a request for the area manager: AREAFIX lines are given,
// m is netmail to one of the own addresses whose addressee is "AreaFix" or
// "AreaMgr" (any letter case) and whose sender is neither (the answer of
// another system's area manager is never taken for a request).
bool IsAreaFixRequest(const Message& m);

// Answers the request m from m.Orig: a sender without an AREAFIX line or
// with another password changes nothing and is answered "wrong password"
// alone (level 2 line naming the address). Otherwise the commands are
// carried out in order on the areas file as it now stands (a link joins
// only an area that exists; "TAG: linked", "already linked", "unlinked",
// "not linked", "no such area"), the file is replaced once when something
// changed, the area table follows, and the lists asked for follow the
// results. The answer is stored in the netmail directory as local netmail,
// kill-when-sent, in parts of at most kAreaFixReplyBytes. Gives the paths
// of the reply files. m is not changed. Can end the run (disk space, file
// errors).
std::vector<std::string> AnswerAreaFixRequest(const Message& m);

}  // namespace tovak
