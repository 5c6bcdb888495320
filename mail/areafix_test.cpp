// The request reader of the area manager, its tag patterns and the parts
// of its reply.
#include "mail/areafix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovak {
namespace {

using V = AreaFixVerb;

// A command as "verb tag" ("link FSX_GEN", "list", "unknown@3").
std::string Shown(const AreaFixCommand& c) {
  // A compact form makes each case a short list of strings. Unknown commands show their line
  // number, so line counting is checked too.
  switch (c.verb) {
    case V::kLink:
      return "link " + c.tag;
    case V::kUnlink:
      return "unlink " + c.tag;
    case V::kList:
      return "list";
    case V::kQuery:
      return "query";
    case V::kUnlinked:
      return "unlinked";
    case V::kHelp:
      return "help";
    case V::kRescan:
      return "rescan";
    case V::kUnknown:
      return "unknown@" + std::to_string(c.line);
  }
  // Reached only by a value outside the listed verbs.
  return "?";
}

// One reader case: a name for the trace, the request text, and the expected commands in Shown
// form.
struct ReaderCase {
  const char* name;
  std::string text;
  std::vector<std::string> commands;
};

TEST(AreaFixReader, CommandsOfTheText) {
  // The cases cover every verb, letter case, wildcards, the three line ends, the tear line,
  // passed-over lines and malformed commands.
  const std::vector<ReaderCase> cases = {
      {"every command",
       "+FSX_GEN\r-FSX_BOT\rFSX_TEST\r%LIST\r%QUERY\r%LINKED\r%UNLINKED\r%HELP\r%RESCAN\r",
       {"link FSX_GEN", "unlink FSX_BOT", "link FSX_TEST", "list", "query", "query", "unlinked", "help",
        "rescan"}},
      {"any letter case",
       "+fsx_gen\r-Fsx_Bot\r%list\r%Help\r",
       {"link FSX_GEN", "unlink FSX_BOT", "list", "help"}},
      {"wildcards", "+FSX_*\r-F?X_BOT\r*\r", {"link FSX_*", "unlink F?X_BOT", "link *"}},
      {"blanks around a command", "   +FSX_GEN   \r\t-FSX_BOT\r", {"link FSX_GEN", "unlink FSX_BOT"}},
      {"LF and CR LF line ends", "+A\n+B\r\n+C\r\r+D", {"link A", "link B", "link C", "link D"}},
      {"tear line ends the request", "+A\r---\r+B\r", {"link A"}},
      {"tear line with a program name", "+A\r--- tovak-post\r+B\r", {"link A"}},
      {"a dashed word is no tear line", "+A\r---B\r", {"link A", "unlink --B"}},
      {"control lines and origin passed over",
       "\x01MSGID: 2:250/20 1\r\x01PID: X\r+A\r * Origin: A node (2:250/20)\rSEEN-BY: 250/10\r",
       {"link A"}},
      {"empty request", "", {}},
      {"only blank lines", "\r\r  \r\n", {}},
      {"garbage lines",
       "Hello, please link me to the general area\r+\r-\r%PASSWORD\r+A\x02\r+A\r",
       {"unknown@1", "unknown@2", "unknown@3", "unknown@4", "unknown@5", "link A"}},
      {"line numbers count every line", "\r\x01PID: X\rfoo bar\r", {"unknown@3"}},
  };
  // Every case uses the subject "secret" with no switches.
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AreaFixRequest request = ReadAreaFixRequest("secret", c.text);
    std::vector<std::string> shown;
    for (const AreaFixCommand& command : request.commands) shown.push_back(Shown(command));
    EXPECT_EQ(shown, c.commands);
    EXPECT_EQ(request.password, "secret");
    // Even "%LIST" or "%HELP" in the text leaves the request's flags false. Only Answer::Carry
    // sets them from commands, so the reader alone must not.
    EXPECT_FALSE(request.list || request.query || request.help || request.unlinked);
  }
}

// Checks the password and the subject switches with an empty text.
TEST(AreaFixReader, PasswordAndSubjectSwitches) {
  struct Case {
    const char* subject;
    const char* password;
    bool list, query, help;
  };
  const std::vector<Case> cases = {
      {"Secret", "Secret", false, false, false},
      {"  Secret  ", "Secret", false, false, false},
      {"Secret -L", "Secret", true, false, false},
      {"Secret -q -h", "Secret", false, true, true},
      {"Secret -L -Q -H -X extra", "Secret", true, true, true},
      {"-L", "-L", false, false, false},  // the first word is the password
      {"", "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const AreaFixRequest request = ReadAreaFixRequest(c.subject, "");
    EXPECT_EQ(request.password, c.password);
    EXPECT_EQ(request.list, c.list);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(request.help, c.help);
    // An empty text yields no commands, whatever the subject.
    EXPECT_TRUE(request.commands.empty());
  }
}

TEST(AreaFixTags, WildcardsMatchAsExpected) {
  struct Case {
    const char* pattern;
    const char* tag;
    bool match;
  };
  // Pairs of pattern and tag, with the expected result. They cover exact tags, a trailing star
  // matching nothing, leading stars, "?" needing exactly one character, and several stars.
  const std::vector<Case> cases = {
      {"FSX_GEN", "FSX_GEN", true}, {"FSX_GEN", "FSX_GENX", false}, {"FSX_*", "FSX_GEN", true},
      {"FSX_*", "FSX_", true},      {"FSX_*", "FS_GEN", false},     {"*", "ANY", true},
      {"*GEN", "FSX_GEN", true},    {"*GEN", "FSX_GENX", false},    {"F?X_GEN", "FSX_GEN", true},
      {"F?X_GEN", "FX_GEN", false}, {"*_*_*", "A_B_C", true},       {"*_*_*", "A_B", false},
      {"??", "AB", true},           {"??", "ABC", false},
  };
  // The pattern and tag are streamed on failure, so a failing pair can be told apart.
  for (const Case& c : cases) EXPECT_EQ(TagMatches(c.pattern, c.tag), c.match) << c.pattern << " " << c.tag;
}

TEST(AreaFixReply, PartsSplitBetweenLinesWithinTheBound) {
  // A single short line becomes one part ending in CR.
  EXPECT_EQ(AreaFixReplyParts({"wrong password"}, 100), std::vector<std::string>{"wrong password\r"});
  // "aaaa\r" plus "bbbb\r" is exactly the bound of 10, so both fit in one part and "cccc\r" starts
  // the next.
  EXPECT_EQ(AreaFixReplyParts({"aaaa", "bbbb", "cccc"}, 10),
            (std::vector<std::string>{"aaaa\rbbbb\r", "cccc\r"}));
  // A 12-character line is cut to bound - 1 = 9 characters plus CR.
  EXPECT_EQ(AreaFixReplyParts({"aaaaaaaaaaaa", "b"}, 10), (std::vector<std::string>{"aaaaaaaaa\r", "b\r"}));
  std::vector<std::string> lines;
  // 5000 result lines are far more than 12000 bytes, forcing several parts.
  for (int i = 0; i < 5000; ++i) lines.push_back("FSX_AREA_" + std::to_string(i) + ": linked");
  const std::vector<std::string> parts = AreaFixReplyParts(lines, kAreaFixReplyBytes);
  EXPECT_GT(parts.size(), 1u);
  std::string joined;
  for (const std::string& part : parts) {
    // Every part stays within the bound.
    EXPECT_LE(part.size(), kAreaFixReplyBytes);
    joined += part;
  }
  std::string all;
  for (const std::string& line : lines) all += line + "\r";
  // Joined back together, the parts equal every line with its CR, in order, so splitting loses or
  // reorders nothing.
  EXPECT_EQ(joined, all);
}

}  // namespace
}  // namespace tovak
