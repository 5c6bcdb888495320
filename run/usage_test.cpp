// Tests of the answers before any run: help, version and refused options of
// the real tovak, compress and tovak-post binaries (exit codes, streams, an untouched
// working directory), the in-process answers with separate output and error
// streams, and a check that every keyword and switch that the configuration
// reads is named by the usage text and by the manual page.
#include "run/usage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "run/config.h"
#include "tests/support/test_util.h"
#include "tools/compress/usage.h"

namespace tovak {
namespace {

struct Answer {
  int code = -1;
  std::string out;
  std::string err;
};

std::string Drain(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

using AnswerFn = int (*)(const std::vector<std::string>&, std::FILE*, std::FILE*);

Answer Ask(AnswerFn fn, const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Answer a;
  a.code = fn(args, out, err);
  a.out = Drain(out);
  a.err = Drain(err);
  return a;
}

int LineCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

enum class Expect { kRun, kUsage, kVersion, kRefused };

struct Case {
  std::vector<std::string> args;
  Expect expect;
};

const Case kCases[] = {
    {{}, Expect::kRun},
    {{"NI", "EI", "PI"}, Expect::kRun},
    {{"FCnode.ctl", "-x", "T"}, Expect::kRun},  // a single dash is an entry like any other
    {{"--help"}, Expect::kUsage},
    {{"-h"}, Expect::kUsage},  // for compress a first word like any other (keeps the backup)
    {{"PI", "--help"}, Expect::kUsage},
    {{"--version"}, Expect::kVersion},
    {{"--version", "--help"}, Expect::kVersion},  // the first one answers
    {{"--verbose"}, Expect::kRefused},
    {{"NI", "--"}, Expect::kRefused},
    {{"--bogus", "--help"}, Expect::kRefused},
    {{"--HELP"}, Expect::kRefused},
    {{"--check", "FCnode.ctl"}, Expect::kRun},  // tovak's check of the configuration
    {{"--check", "--help"}, Expect::kUsage},
    {{"--check", "--bogus"}, Expect::kRefused},
};

void CheckAnswer(const Case& c, const Answer& a, const std::string& usage, const std::string& version,
                 const std::string& program) {
  switch (c.expect) {
    case Expect::kRun:
      EXPECT_EQ(a.code, -1);
      EXPECT_EQ(a.out, "");
      EXPECT_EQ(a.err, "");
      break;
    case Expect::kUsage:
      EXPECT_EQ(a.code, 0);
      EXPECT_EQ(a.out, usage);
      EXPECT_EQ(a.err, "");
      break;
    case Expect::kVersion:
      EXPECT_EQ(a.code, 0);
      EXPECT_EQ(a.out, version);
      EXPECT_EQ(LineCount(a.out), 1);
      EXPECT_EQ(a.err, "");
      break;
    case Expect::kRefused:
      EXPECT_EQ(a.code, 2);
      EXPECT_EQ(a.out, "");
      EXPECT_EQ(LineCount(a.err), 1) << a.err;
      EXPECT_NE(a.err.find(program + ": unknown option "), std::string::npos) << a.err;
      EXPECT_NE(a.err.find(program + " --help"), std::string::npos) << a.err;
      break;
  }
}

TEST(UsageTest, TovakAnswersOnlyItsOwnOptions) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CheckAnswer(c, Ask(AnswerInfoOption, c.args), TovakUsage(), TovakVersionLine(), "tovak");
  }
}

TEST(UsageTest, CompressAnswersOnlyItsOwnOptions) {
  for (Case c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // compress has always read any first word not beginning with B as "keep
    // the backup"; -h keeps that meaning there.
    if (c.args == std::vector<std::string>{"-h"}) c.expect = Expect::kRun;
    // --check is tovak's own.
    if (!c.args.empty() && c.args.front() == "--check" && c.expect == Expect::kRun)
      c.expect = Expect::kRefused;
    if (c.args == std::vector<std::string>{"--check", "--help"}) c.expect = Expect::kRefused;
    CheckAnswer(c, Ask(AnswerCompressInfoOption, c.args), CompressUsage(), CompressVersionLine(),
                "tovak-compress");
  }
}

TEST(UsageTest, VersionLinesCarryTheVersions) {
  EXPECT_EQ(TovakVersionLine(), "tovak F 1.16\n");
  EXPECT_EQ(CompressVersionLine(), "tovak-compress 1.01\n");
}

// The real binaries in a directory that holds a control file naming this
// very directory: the answers come without a run (no log, no store, no
// banner) and leave the directory as it was.
struct BinaryCase {
  const char* binary;
  std::vector<std::string> args;
  int code;
  const char* first_line;  // start of the combined output
};

TEST(UsageTest, BinariesAnswerWithoutTouchingAnyFile) {
  const BinaryCase cases[] = {
      {TOVAK_BINARY, {"--help"}, 0, "Usage: tovak "},
      {TOVAK_BINARY, {"NI", "-h"}, 0, "Usage: tovak "},
      {TOVAK_BINARY, {"--version"}, 0, "tovak F 1.16\n"},
      {TOVAK_BINARY, {"PI", "--frobnicate"}, 2, "tovak: unknown option --frobnicate "},
      {TOVAK_BINARY, {"--check"}, 0, "Checked TOVAK.CTL, AREAS.BBS: no problems found\n"},
      {TOVAK_BINARY, {"--check", "FAnone.bbs"}, 2, "Unable to open none.bbs!\n"},
      {COMPRESS_BINARY, {"--help"}, 0, "Usage: tovak-compress "},
      {COMPRESS_BINARY, {"--version"}, 0, "tovak-compress 1.01\n"},
      {COMPRESS_BINARY, {"--backup"}, 2, "tovak-compress: unknown option --backup "},
      {TOVAK_POST_BINARY, {"--help"}, 0, "Usage: tovak-post "},
      {TOVAK_POST_BINARY, {"--area", "ECHO", "-h"}, 0, "Usage: tovak-post "},
      {TOVAK_POST_BINARY, {"--version"}, 0, "tovak-post F 1.16\n"},
      {TOVAK_POST_BINARY, {"--area", "ECHO", "--frobnicate"}, 2, "tovak-post: unknown option --frobnicate "},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(std::string(c.binary) + " " + testing::PrintToString(c.args));
    test::TempDir dir;
    test::WriteText(dir / "TOVAK.CTL", "NODE 2:250/10\nMAILPATH " + dir.path() + "\nFILESPATH " + dir.path() +
                                           "\nOUTBOUNDPATH " + dir.path() + "\nBBSPATH " + dir.path() + "\n");
    test::WriteText(dir / "AREAS.BBS", "Test!\n" + dir.path() + " ECHO\n");
    test::WriteText(dir / "TK_Dups.Sig", "");
    test::RunResult r = test::RunIn(dir.path(), c.binary, c.args);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.output.rfind(c.first_line, 0), 0u) << r.output;
    EXPECT_EQ(r.output.find("Initializing"), std::string::npos);
    EXPECT_EQ(r.output.find("Compress;"), std::string::npos);
    EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"AREAS.BBS", "TK_Dups.Sig", "TOVAK.CTL"}));
    EXPECT_EQ(test::ReadText(dir / "TK_Dups.Sig"), "");
  }
}

TEST(UsageTest, UsageAndManualNameEveryConfigurationWord) {
  const std::vector<std::string_view> words = ConfigKeywords();
  ASSERT_GE(words.size(), 45u);  // the whole keyword table, not a broken read of it
  const std::string usage = TovakUsage();
  const std::string manual = test::ReadText(std::string(TOVAK_SOURCE_DIR) + "/man/tovak.1");
  for (const std::string_view w : words) {
    const std::string word(w);
    SCOPED_TRACE(word);
    // In the usage text the word stands at the start of a table cell.
    EXPECT_TRUE(std::regex_search(usage, std::regex("(^|\\n| )" + word + "(\\[|[a-z]| |\\n)"))) << word;
    // In the manual each one has its own bold entry.
    EXPECT_TRUE(std::regex_search(manual, std::regex("\\n\\.B[IR]? " + word + "( |\\n)"))) << word;
  }
}

}  // namespace
}  // namespace tovak
