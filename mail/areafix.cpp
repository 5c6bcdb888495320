// The area manager; see mail/areafix.h.
#include "mail/areafix.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/text.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/areasedit.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"

namespace tovak {
namespace {

// Control lines start with this byte. ReadAreaFixRequest tests for it on the raw line, before
// trimming, so only a line whose very first byte is this one is passed over.
constexpr char kCtrlA = '\x01';

// Accepts only characters strictly between the space and DEL. A blank, a control byte or a byte
// above 0x7f (negative where char is signed) fails. An empty word passes, since all_of over
// nothing is true.
bool Printable(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

// Strips only spaces and tabs from both ends, and gives an empty string when nothing else is
// there. For example, "  +A \t" gives "+A".
std::string TrimBlanks(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::string();
  const size_t end = s.find_last_not_of(" \t");
  return std::string(s.substr(begin, end - begin + 1));
}

// The words of a text between blanks and tabs.
std::vector<std::string> BlankWords(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  // Each pass skips blanks to the next word, then ends the word at the next blank or, when find
  // gives npos, at the text's end through the min. For example, "Secret -L" gives "Secret" and
  // "-L".
  while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const size_t end = std::min(text.find_first_of(" \t", at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// One command line, trimmed and not empty.
AreaFixCommand ReadCommand(const std::string& line, int number) {
  AreaFixCommand command;
  command.line = number;
  // The caller has already trimmed the line, so any blank found here lies inside it. A line with
  // two words or an unprintable byte keeps kUnknown and only its line number.
  if (line.find_first_of(" \t") != std::string::npos || !Printable(line)) return command;
  // Upper-casing here is why tags are stored in capitals and why "%" words match in any case.
  // front() relies on the caller never passing an empty line.
  const std::string word = UpperCase(line);
  if (word.front() == '%') {
    static constexpr std::pair<std::string_view, AreaFixVerb> kWords[] = {
        {"%LIST", AreaFixVerb::kList},    {"%QUERY", AreaFixVerb::kQuery},
        {"%LINKED", AreaFixVerb::kQuery}, {"%UNLINKED", AreaFixVerb::kUnlinked},
        {"%HELP", AreaFixVerb::kHelp},    {"%RESCAN", AreaFixVerb::kRescan},
    };
    // Every entry is compared with no early exit. A "%" word that matches none, such as
    // "%PASSWORD", stays kUnknown.
    for (const auto& [name, verb] : kWords) {
      if (word == name) command.verb = verb;
    }
    return command;
  }
  // With no sign, the whole word is the tag and the verb is link.
  std::string tag = word;
  AreaFixVerb verb = AreaFixVerb::kLink;
  if (word.front() == '+' || word.front() == '-') {
    verb = word.front() == '+' ? AreaFixVerb::kLink : AreaFixVerb::kUnlink;
    tag.erase(0, 1);
  }
  // A bare "+" or "-" leaves an empty tag and stays kUnknown. Only one sign is taken off, so
  // "---B" becomes an unlink of "--B".
  if (tag.empty()) return command;
  command.verb = verb;
  command.tag = tag;
  return command;
}

// The lines of a text: CR, LF and CR LF each end one.
std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // A terminator at the very end adds no empty last line, because the loop stops at the text's
  // size. Between two ends, an empty line is kept: "+C\r\r+D" gives "+C", "" and "+D". This keeps
  // the line numbers true.
  while (at < text.size()) {
    const size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(at));
      break;
    }
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
    // A CR directly followed by LF ends a single line, not two.
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

bool IsAreaFixName(std::string_view name) {
  // Blanks around the name and letter case are ignored, so " areamgr " counts.
  const std::string upper = UpperCase(TrimBlanks(name));
  return upper == "AREAFIX" || upper == "AREAMGR";
}

// Gives the first AREAFIX link whose address matches, or nullptr when the sender has none.
const AreaFixLink* LinkOf(const NetAddress& address) {
  for (const AreaFixLink& link : g_node.settings.AreaFixLinks) {
    if (SameAddress(link.address, address)) return &link;
  }
  return nullptr;
}

// Passwords are compared without regard to letter case.
bool SamePassword(std::string_view a, std::string_view b) { return UpperCase(a) == UpperCase(b); }

// The area of the run's table with this tag, held areas included.
AreaRecord* TableArea(std::string_view tag) {
  // A linear search with an exact, case-sensitive tag comparison. It returns a pointer into the
  // run's table, so the table must not be resized while the pointer is held.
  for (AreaRecord& area : g_node.areas.Areas) {
    if (area.Tag == tag) return &area;
  }
  return nullptr;
}

// Does nothing when the tag is not in the run's table. Otherwise it appends the link as a downlink
// with Marked cleared and normal flavour.
void LinkInTable(std::string_view tag, const NetAddress& link) {
  AreaRecord* area = TableArea(tag);
  if (area == nullptr) return;
  NetAddress downlink = link;
  downlink.Marked = 0;
  downlink.Flavour = kFlavourNormal;
  area->Downlinks.push_back(downlink);
}

void UnlinkInTable(std::string_view tag, const NetAddress& link) {
  AreaRecord* area = TableArea(tag);
  if (area == nullptr) return;
  // Removes every downlink of the table area whose address matches the link.
  std::erase_if(area->Downlinks, [&](const NetAddress& d) { return SameAddress(d, link); });
}

const std::vector<std::string>& HelpLines() {
  // Built once on first use and returned by reference. AddLists copies it into the reply.
  static const std::vector<std::string> kLines = {
      "How to ask the area manager:",
      "Send netmail to AreaFix at this system, your password as the subject,",
      "one command per line:",
      "  +TAG or TAG   link the area TAG",
      "  -TAG          unlink the area TAG",
      "                (* and ? in a tag: every area that matches)",
      "  %LIST         the areas you may link, * marking those you are linked to",
      "  %QUERY        the areas you are linked to (also %LINKED)",
      "  %UNLINKED     the areas you are not linked to",
      "  %HELP         this text",
      "After the password the subject may carry -L (list), -Q (query), -H (help).",
      "A line --- ends the request.",
  };
  return kLines;
}

// The changes and answers of one request from a link with its password.
class Answer {
 public:
  // Keeps a reference to text, so the AreasText must outlive the Answer. Link and unlink commands
  // edit that text at once.
  Answer(const NetAddress& link, AreasText& text) : link_(link), text_(text) {}

  // Only link and unlink change anything. The list and help verbs just set flags on request, so
  // AddLists prints their lists after every result line, whatever order the commands came in.
  void Carry(const AreaFixCommand& command, AreaFixRequest& request) {
    switch (command.verb) {
      case AreaFixVerb::kLink:
      case AreaFixVerb::kUnlink:
        LinkOrUnlink(command);
        break;
      case AreaFixVerb::kList:
        request.list = true;
        break;
      case AreaFixVerb::kQuery:
        request.query = true;
        break;
      case AreaFixVerb::kUnlinked:
        request.unlinked = true;
        break;
      case AreaFixVerb::kHelp:
        request.help = true;
        break;
      case AreaFixVerb::kRescan:
        lines.push_back("%RESCAN: not done here; ask the sysop");
        break;
      case AreaFixVerb::kUnknown:
        lines.push_back("line " + std::to_string(command.line) + ": not understood");
        break;
    }
  }

  std::vector<std::string> lines;  // the results, in command order
  struct Change {
    std::string tag;
    bool linked;  // else unlinked
    // The index of this change's result in lines. It lets a failed write of the areas file
    // overwrite exactly that result.
    size_t line;  // its result in lines
  };
  std::vector<Change> changes;

 private:
  void LinkOrUnlink(const AreaFixCommand& command) {
    const bool link = command.verb == AreaFixVerb::kLink;
    // A pattern without "*" or "?" matches only the tag equal to it, so a plain command yields
    // zero or one tag.
    const bool wild = command.tag.find_first_of("*?") != std::string::npos;
    std::vector<std::string> tags;
    for (const std::string& tag : text_.Tags()) {
      if (TagMatches(command.tag, tag)) tags.push_back(tag);
    }
    // A pattern matching no tag of the text gets one "no such area" line. This holds for link and
    // unlink alike.
    if (tags.empty()) {
      lines.push_back(command.tag + ": no such area");
      return;
    }
    // Set only by an unlink that really happened, and read only for wildcard unlinks.
    bool any = false;
    for (const std::string& tag : tags) {
      const bool linked = text_.Linked(tag, link_);
      // Each matched tag is sorted into one of four cases: already linked, linked now, unlinked
      // now, or not linked. Only the two cases that edit the text record a Change.
      if (link && linked) {
        lines.push_back(tag + ": already linked");
      } else if (link) {
        text_.Link(tag, link_);
        changes.push_back({tag, true, lines.size()});
        lines.push_back(tag + ": linked");
      } else if (linked) {
        text_.Unlink(tag, link_);
        changes.push_back({tag, false, lines.size()});
        lines.push_back(tag + ": unlinked");
        any = true;
      } else if (!wild) {
        lines.push_back(tag + ": not linked");
      }
    }
    // A wildcard unlink that unlinked nothing reports the pattern once. For example, "-FSX_*"
    // matching FSX_A and FSX_B, neither linked, gives the single line "FSX_*: not linked".
    if (!link && wild && !any) lines.push_back(command.tag + ": not linked");
  }

  NetAddress link_;
  AreasText& text_;
};

// The lists a request asked for, after its results.
void AddLists(const AreaFixRequest& request, const AreasText& text, const NetAddress& link,
              std::vector<std::string>& lines) {
  // The tag list is taken once and serves every section, which are printed in the text's own tag
  // order.
  const std::vector<std::string> tags = text.Tags();
  // Each section starts with an empty line and its title, then lists the tags that wanted accepts
  // for their linked state. With marks set, linked tags are prefixed "* " and the others two
  // blanks.
  auto section = [&](const std::string& title, auto wanted, bool marks) {
    lines.emplace_back();
    lines.push_back(title);
    bool none = true;
    for (const std::string& tag : tags) {
      const bool linked = text.Linked(tag, link);
      if (!wanted(linked)) continue;
      lines.push_back((marks && linked ? "* " : "  ") + tag);
      none = false;
    }
    // A section with no tag still shows that it was asked for.
    if (none) lines.emplace_back("  (none)");
  };
  // The sections always come in this order: list, query, unlinked, help. Command order does not
  // change it.
  if (request.list)
    section(
        "Areas you may link (* marks those you are linked to):", [](bool) { return true; }, true);
  if (request.query)
    section(
        "Areas you are linked to:", [](bool linked) { return linked; }, false);
  if (request.unlinked)
    section(
        "Areas you are not linked to:", [](bool linked) { return !linked; }, false);
  if (request.help) {
    lines.emplace_back();
    lines.insert(lines.end(), HelpLines().begin(), HelpLines().end());
  }
}

// The request's date as its header gives it, printable characters only.
std::string RequestDate(const Message& m) {
  std::string date;
  for (char c : HeaderText(m.Header.DateTime)) {
    // Keeps only printable ASCII from the header's date field.
    if (c >= ' ' && c < '\x7f') date += c;
  }
  // An empty result makes StoreReply leave " of <date>" out of the subject.
  return TrimBlanks(date);
}

std::vector<std::string> StoreReply(const Message& request, const std::vector<std::string>& lines) {
  // Each part is at most kAreaFixReplyBytes long, so it fits the uint16_t length below.
  const std::vector<std::string> parts = AreaFixReplyParts(lines, kAreaFixReplyBytes);
  std::string subject = "AreaFix reply to your request";
  if (const std::string date = RequestDate(request); !date.empty()) subject += " of " + date;
  std::vector<std::string> paths;
  // One netmail per part.
  for (size_t n = 0; n < parts.size(); ++n) {
    Message reply;
    std::string text = parts[n];
    // reply.Text points into the local string text, which lives until StoreMessage has written
    // this part.
    reply.Text = reinterpret_cast<uint8_t*>(text.data());
    reply.TextLength = static_cast<uint16_t>(text.size());
    SetHeaderText(reply.Header.FromUserName, "AreaFix");
    SetHeaderText(reply.Header.ToUserName, HeaderText(request.Header.FromUserName));
    std::string numbered = subject;
    // Only a split reply is numbered. For example, the second of three parts gets " (2/3)".
    if (parts.size() > 1) numbered += " (" + std::to_string(n + 1) + "/" + std::to_string(parts.size()) + ")";
    SetHeaderText(reply.Header.Subject, numbered);
    reply.Header.DateWritten = PackDosNow();
    DateTextFromStamp(reply.Header.DateWritten, reply.Header.DateTime);
    SetAttr(reply.Header.Attribute, kAttrPrivate, true);
    SetAttr(reply.Header.Attribute, kAttrLocal, true);
    SetAttr(reply.Header.Attribute, kAttrKillSent, true);
    // The reply goes to the request's sender, from whichever own address ChooseOwnAddress picks
    // for it.
    reply.Dest = request.Orig;
    reply.Orig = ChooseOwnAddress(request.Orig);
    MessageDir& dir = g_node.settings.NetMailDir;
    const int16_t number = StoreMessage(reply, dir, "");
    // Only a part whose StoreMessage gave a positive number adds a path, so the result can hold
    // fewer paths than there are parts.
    if (number > 0) paths.push_back(dir.DirPath + IntToText(number) + ".msg");
  }
  return paths;
}

}  // namespace

AreaFixRequest ReadAreaFixRequest(std::string_view subject, std::string_view text) {
  AreaFixRequest request;
  const std::vector<std::string> words = BlankWords(subject);
  // The password is the first word, kept as written. Its case is ignored only later, in
  // SamePassword.
  if (!words.empty()) request.password = words.front();
  // Switches are read from the second word on, so a subject that is just "-L" is taken as the
  // password "-L".
  for (size_t n = 1; n < words.size(); ++n) {
    const std::string word = UpperCase(words[n]);
    if (word == "-L") request.list = true;
    if (word == "-Q") request.query = true;
    if (word == "-H") request.help = true;
  }
  // Counts every line of the text, skipped ones included, so "unknown@3" points at the third line
  // as sent.
  int number = 0;
  for (const std::string& raw : TextLines(text)) {
    ++number;
    // Tested before trimming, so an indented control line is read as a command.
    if (!raw.empty() && raw.front() == kCtrlA) continue;
    const std::string line = TrimBlanks(raw);
    // The tear line is tested before blank lines are skipped. "---" with nothing after it, or
    // followed by a blank, ends the request; "---B" does not.
    if (line == "---" || line.starts_with("--- ")) break;
    if (line.empty() || line.starts_with("* Origin:") || line.starts_with("SEEN-BY:")) continue;
    request.commands.push_back(ReadCommand(line, number));
  }
  return request;
}

bool TagMatches(std::string_view pattern, std::string_view tag) {
  // Greedy matching with one point to go back to: the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, after_star = 0;
  while (t < tag.size()) {
    // "?" takes any one character; any other pattern character must equal the tag's exactly, with
    // case counting.
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == tag[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      after_star = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++after_star;
    } else {
      // With no "*" to fall back on, a mismatch ends the match.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars have already been skipped, so "FSX_*" matches "FSX_" with the star taking
  // nothing.
  return p == pattern.size();
}

std::vector<std::string> AreaFixReplyParts(const std::vector<std::string>& lines, size_t bound) {
  // Starts with one empty part, so an empty line list still yields one (empty) part.
  std::vector<std::string> parts(1);
  for (const std::string& whole : lines) {
    // Each line is cut to bound - 1 characters and ends in CR, so no single line exceeds bound.
    const std::string line = whole.substr(0, bound > 0 ? bound - 1 : 0) + "\r";
    // A new part begins only when the current one is not empty. For example, with bound 10,
    // "aaaa\r" plus "bbbb\r" is exactly 10 and fits, while adding "cccc\r" would make 15 and opens
    // a second part.
    if (!parts.back().empty() && parts.back().size() + line.size() > bound) parts.emplace_back();
    parts.back() += line;
  }
  return parts;
}

bool IsAreaFixRequest(const Message& m) {
  // An empty AreaTag means netmail. Checking the sender's name keeps two area managers from
  // answering each other.
  return !g_node.settings.AreaFixLinks.empty() && m.AreaTag.empty() && IsOwnAddress(m.Dest) &&
         IsAreaFixName(HeaderText(m.Header.ToUserName)) && !IsAreaFixName(HeaderText(m.Header.FromUserName));
}

std::vector<std::string> AnswerAreaFixRequest(const Message& m) {
  const std::string from = FullAddressText(m.Orig);
  AreaFixRequest request = ReadAreaFixRequest(
      HeaderText(m.Header.Subject), std::string_view(reinterpret_cast<const char*>(m.Text), m.TextLength));
  // Looked up before any check, so the refusal below covers both an unknown sender and a wrong
  // password.
  const AreaFixLink* link = LinkOf(m.Orig);
  g_mail.mail_tossed = true;
  Log(6, " ");  // the line of the message in hand ends before these
  if (link == nullptr || !SamePassword(request.password, link->password)) {
    Log(2, link == nullptr ? "AreaFix: request from " + from + ", which has no AREAFIX line - refused"
                           : "AreaFix: wrong password from " + from + " - request refused");
    // A refused request still gets a stored reply, and the areas file is never read.
    return StoreReply(m, {"wrong password"});
  }
  Log(4, "AreaFix: request from " + from);
  const Settings& s = g_node.settings;
  std::string bytes;
  // A read failure changes nothing and answers with a request to ask again later.
  if (ReadAreasBytes(s.AreaFile, bytes) != 0) {
    Log(1, "AreaFix: unable to read " + s.AreaFile + " - request from " + from + " not carried out");
    return StoreReply(m, {"The area list cannot be read now; nothing was changed. Please ask again later."});
  }
  AreasText text(bytes, MainAddress());
  Answer answer(m.Orig, text);
  // All commands work on the in-memory text. Nothing reaches disk until every command has run.
  for (const AreaFixCommand& command : request.commands) answer.Carry(command, request);
  // The file is replaced at most once per request, and only when some command changed it.
  if (!answer.changes.empty()) {
    if (const int rc = ReplaceAreasFile(s.AreaFile, text.Bytes()); rc != 0) {
      // Requests must not stop the tossing of everything else: the file
      // stays, and the answer says so.
      Log(1, "AreaFix: unable to write the areas file beside " + s.AreaFile + " (DOS error " +
                 IntToText(static_cast<int16_t>(rc)) + ") - request from " + from + " not carried out");
      // Each change's result line is overwritten with "not changed". Clearing the changes keeps
      // the run's table untouched below.
      for (const Answer::Change& change : answer.changes)
        answer.lines[change.line] = change.tag + ": not changed, the area list cannot be written now";
      answer.changes.clear();
    }
    // The run's table follows the file, one area per change, each logged at level 2.
    for (const Answer::Change& change : answer.changes) {
      if (change.linked) {
        LinkInTable(change.tag, m.Orig);
        Log(2, "AreaFix: " + from + " linked to " + change.tag);
      } else {
        UnlinkInTable(change.tag, m.Orig);
        Log(2, "AreaFix: " + from + " unlinked from " + change.tag);
      }
    }
  }
  std::vector<std::string> lines = std::move(answer.lines);
  // A request with no commands and none of the list, query or help switches gets a note plus the
  // help text. The %UNLINKED flag is not part of this test.
  if (request.commands.empty() && !request.list && !request.query && !request.help) {
    lines.emplace_back("Your request holds no command.");
    request.help = true;
  }
  AddLists(request, text, m.Orig, lines);
  return StoreReply(m, lines);
}

}  // namespace tovak
