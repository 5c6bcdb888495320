// Tests of the configuration check (tovak --check): a table of broken
// configurations, each problem named once with its file and line and the
// exit code 2; a sound one passes with 0; and the check touches nothing (no
// log, no run lock, no store, no file made or changed).
#include "run/check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "node/log.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;

// Every entry under root with its size and modification time.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Maps each path under root to "size@mtime", with size 0 for anything that is not a regular
  // file. Comparing two snapshots shows any entry made, removed, resized or given a new
  // modification time.
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto time = fs::last_write_time(e.path()).time_since_epoch().count();
    const auto size = e.is_regular_file() ? fs::file_size(e.path()) : 0;
    entries[e.path().string()] = std::to_string(size) + "@" + std::to_string(time);
  }
  return entries;
}

// code stays -1 until CheckConfiguration has returned; out is everything it printed.
struct Checked {
  int code = -1;
  std::string out;
};

// The check in this process, in the node's directory.
Checked Check(const test::TestNode& node, const std::vector<std::string>& args) {
  // Switching into the node's root lets relative names such as TOVAK.CTL and AREAS.BBS resolve
  // there. The check writes to a real temporary FILE, which is then rewound and read back whole.
  test::ScopedChdir here(node.root());
  std::FILE* out = std::tmpfile();
  Checked c;
  c.code = CheckConfiguration(args, out);
  std::rewind(out);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) c.out.append(buffer, n);
  std::fclose(out);
  return c;
}

// Resetting all state before and after each test keeps one test's globals out of the next.
// echo/chat is made so that the CHAT area's directory exists.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetAllState();
    node_.Mkdir("echo/chat");
  }
  void TearDown() override { test::ResetAllState(); }
  // A sound node with two areas and a password file; extra lines at the
  // end of each file.
  void Write(const std::string& control_extra, const std::string& areas_extra, const std::string& passwords) {
    node_.Write("TOVAK.CTL",
                node_.BaseControl() + "PASSWORDFILE " + node_.Path("passwords") + "\r\n" + control_extra);
    node_.Write("AREAS.BBS",
                node_.BaseAreas() + node_.Path("echo/chat") + " CHAT 1:250/20\r\n" + areas_extra);
    // The password file always holds one comment and one sound line, and the case's lines are
    // appended after them.
    node_.Write("passwords", "; address password\r\n1:250/20 SECRET\r\n" + passwords);
  }
  test::TestNode node_;
};

TEST_F(CheckTest, ASoundConfigurationPasses) {
  Write("", "", "");
  const auto before = Snapshot(node_.root());
  // The word --check is dropped by CheckConfiguration itself, so this is a run with no parameters.
  const Checked c = Check(node_, {"--check"});
  EXPECT_EQ(c.code, 0) << c.out;
  // A sound node prints only the summary line, which names the three files checked.
  EXPECT_EQ(c.out, "Checked TOVAK.CTL, AREAS.BBS, " + node_.Path("passwords") + ": no problems found\n");
  EXPECT_EQ(Snapshot(node_.root()), before);
}

// Each broken configuration gives exactly its problems, each named once,
// and the exit code 2; the node's files are left as they were.
TEST_F(CheckTest, EveryProblemIsNamed) {
  // Problems from the areas file show the message path in capitals, so those expectations are
  // built from an upper-case copy of root.
  const std::string root = node_.root();
  const std::string upper_root = [&] {
    std::string u = root;
    for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
  }();
  // The control, areas and passwords texts are extras for Write. args are added after --check, and
  // problems are the expected output lines in order, without the summary.
  struct Case {
    const char* name;
    std::string control, areas, passwords;
    std::vector<std::string> args;
    std::vector<std::string> problems;
  };
  const Case kCases[] = {
      {"typos of keywords",
       "OMM\r\nPASWORDFILE /etc/tovak/passwords\r\n",
       "",
       "",
       {},
       {"TOVAK.CTL line 7: Unknown Control File Entry: OMM",
        "TOVAK.CTL line 8: Unknown Control File Entry: PASWORDFILE (rest of the line not shown)"}},
      {"refused lines of the control file, each",
       "MAILPATH " + root + "/netmail " + root + "/bad\r\nMAXPKT 99\r\nBBSPATH\r\n",
       "",
       "",
       {},
       {"TOVAK.CTL line 7: MAILPATH takes one path without blanks: MAILPATH " + root + "/netmail " + root +
            "/bad",
        "TOVAK.CTL line 9: BBSPATH needs a directory: BBSPATH"}},
      {"archiver commands without their places, each by its line, for runs that use them",
       "ARCCOMMAND zip -j %A\r\nUNARCCOMMAND unzip -o\r\n",
       "",
       "",
       {"PA", "PU"},
       {"TOVAK.CTL line 7: ARCCOMMAND has no %F for the packet: ARCCOMMAND zip -j %A",
        "TOVAK.CTL line 8: UNARCCOMMAND has no %A for the archive: UNARCCOMMAND unzip -o"}},
      {"route lines that cannot be read, each by its line, and a route through this system",
       "ROUTE 1:250/1 1:250/1-9\r\nROUTE hub *\r\nROUTE 1:250/1\r\nROUTE 1:250/1 *\r\nROUTE 250/10 2:*\r\n",
       "",
       "",
       {"ROUTE 1:250/1.3 *"},
       {"TOVAK.CTL line 7: ROUTE pattern 1:250/1-9 is none of *, Z:*, Z:N/*, Z:N/F, Z:N/F.* and Z:N/F.P: "
        "ROUTE 1:250/1 1:250/1-9",
        "TOVAK.CTL line 8: ROUTE through hub: not the address of a node (Z:N/F) or DIRECT: ROUTE hub *",
        "TOVAK.CTL line 9: ROUTE needs the system to route through and at least one pattern: ROUTE 1:250/1",
        "Command line: ROUTE through 1:250/1.3: not the address of a node (Z:N/F) or DIRECT: ROUTE 1:250/1.3 "
        "*",
        "ROUTE through 1:250/10, one of this system's own addresses: ROUTE 250/10 2:*"}},
      {"every missing directory",
       "BADMSGS " + root + "/bad-gone\r\nDUPPATH " + root + "/dups-gone\r\nIVRELPATH " + root +
           "/lib-gone\r\n",
       "",
       "",
       {},
       {"Directory " + root + "/lib-gone/ not found!", "Directory " + root + "/bad-gone/ not found!",
        "Directory " + root + "/dups-gone/ not found!"}},
      {"a required directory missing and one left out",
       "OUTBOUNDPATH " + root + "/out-gone\r\n",
       "",
       "",
       {"FC" + root + "/TOVAK.CTL"},
       {"Directory " + root + "/out-gone/ not found!"}},
      {"areas whose directory is missing, and a refused first line",
       "",
       root + "/echo/gone GONE 1:250/20\r\n" + root + "/echo/lost LOST 1:250/20\r\n",
       "",
       {},
       {"AREAS.BBS line 4: Message Path: " + upper_root + "/ECHO/GONE missing!",
        "AREAS.BBS line 5: Message Path: " + upper_root + "/ECHO/LOST missing!"}},
      {"password lines that name no address; the password is never shown",
       "",
       "",
       "hub SECRET2\r\n2:250/x SECRET3\r\n250/30 SECRET4\r\n",  // the last one is sound
       {},
       {"Password file " + root +
            "/passwords: hub is not an address (zone:net/node) - the line is never used",
        "Password file " + root +
            "/passwords: 2:250/x is not an address (zone:net/node) - the line is never used"}},
      {"a downlink word that is not an address, each line named",
       "",
       root + "/echo/chat CHAT2 comes from the hub\r\n" + root + "/echo/chat CHAT3 2:250/x\r\n",
       "",
       {},
       {"AREAS.BBS line 4: Downlink comes is not an address ([*][C|H|N] then zone:net/node.point, net/node, "
        "node or .point) in AREAS.BBS: " +
            root + "/echo/chat CHAT2 comes from the hub",
        "AREAS.BBS line 5: Downlink 2:250/x is not an address ([*][C|H|N] then zone:net/node.point, "
        "net/node, "
        "node or .point) in AREAS.BBS: " +
            root + "/echo/chat CHAT3 2:250/x"}},
      {"a password file that is not there",
       "PASSWORDFILE " + root + "/no-passwords\r\n",
       "",
       "",
       {},
       {"Password File Missing - (" + root + "/no-passwords)"}},
      {"a switch that needs a command it does not have, an unknown word on the command line",
       "",
       "",
       "",
       {"PA", "XYZZY"},
       {"Command line: Unknown Command Line Parameter: XYZZY",
        "No ARCing command specified in control file!"}},
      {"a control file that is not there",
       "",
       "",
       "",
       {"FCnone.ctl"},
       {"Unable to open none.ctl!", "Address Not Defined!", "Network mail path not specified!",
        "Network files path not specified!", "Outbound area path not specified!", "BBS path not specified!"}},
  };
  // Every case rewrites all three files, so no case sees the previous one's extras.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(c.control, c.areas, c.passwords);
    const auto before = Snapshot(root);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--check");
    const Checked checked = Check(node_, args);
    EXPECT_EQ(checked.code, 2);
    std::vector<std::string> lines = test::LinesOf(checked.out);
    ASSERT_FALSE(lines.empty());
    // The summary is taken off the end so the remaining lines can be compared exactly with the
    // expected problems.
    const std::string summary = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, c.problems) << checked.out;
    // Only the end of the summary is compared, since the list of files checked differs between
    // cases.
    const std::string count = std::to_string(c.problems.size());
    EXPECT_TRUE(
        summary.ends_with(": " + count + (c.problems.size() == 1 ? " problem" : " problems") + " found"))
        << summary;
    EXPECT_EQ(Snapshot(root), before) << "the check changed a file";
    // The check must leave g_config_check cleared, including when the reading ended with a RunEnd.
    EXPECT_EQ(g_config_check, nullptr);
  }
  // Archiver commands that the switches given do not use: warnings, each by
  // its line, and the check passes.
  Write("ARCCOMMAND zip -j %A\r\nUNARCCOMMAND unzip -o\r\n", "", "");
  // Without PA or PU the archiver faults are only warnings. The exit code is 0 and the summary
  // adds the warning count.
  const Checked unused = Check(node_, {"--check"});
  EXPECT_EQ(unused.code, 0) << unused.out;
  EXPECT_EQ(
      test::LinesOf(unused.out),
      (std::vector<std::string>{
          "TOVAK.CTL line 7: Warning: ARCCOMMAND has no %F for the packet: ARCCOMMAND zip -j %A (a run "
          "with PA stops on it)",
          "TOVAK.CTL line 8: Warning: UNARCCOMMAND has no %A for the archive: UNARCCOMMAND unzip -o (a "
          "run with PU stops on it)",
          "Checked TOVAK.CTL, AREAS.BBS, " + node_.Path("passwords") + ": no problems found, 2 warnings"}));

  // An areas file whose first line is no origin line.
  Write("", "", "");
  // The areas file is replaced whole so that its first line is no origin line. Only the first
  // output line is checked.
  node_.Write("AREAS.BBS", "No origin here\r\n" + node_.Path("echo") + " FIDOTEST 1:250/20\r\n");
  EXPECT_EQ(test::LinesOf(Check(node_, {"--check"}).out).front(),
            "AREAS.BBS line 1: Origin line not in first line of AREAS.BBS");
}

}  // namespace
}  // namespace tovak
