// Tests of the configuration: the keyword rows and their order, path form,
// clamping and defaults, the NODE address forms, the option report, and
// every configuration error of a run (exit code 2, its text at level 2,
// "Configuration Error" at level 1, the run-complete line, no mail touched),
// with control files of every line form and junk.
#include "run/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/text.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/state.h"
#include "tests/support/run_testing.h"

namespace tovak {
namespace {

using runtest::EndCodeOf;
using runtest::kStamp;
using runtest::RunFixture;

// Inherits node_, the test node whose files, console text and log the cases read. Tests that need
// fresh defaults reset g_node.settings themselves, because every call here writes straight into
// that global.
class ConfigTest : public RunFixture {};

// Each case starts from default Settings and an empty console, applies its entries in order and
// checks the fields. Rows that carry their value joined on match by their leading letters alone,
// so "FLAG" is the FL row with value "AG", and "tossing now" is the T row with value "ossing now".
TEST_F(ConfigTest, RowsMatchInOrderAndTheFirstMatchWins) {
  // entries are applied in the listed order, so a later entry can overwrite an earlier one ("PC"
  // then "PH" ends on hold); check receives the settings that result.
  struct Case {
    std::vector<const char*> entries;
    std::function<void(const Settings&)> check;
  };
  // Levels are clamped to 0..6: "QS9" reads 6, "qs-2" reads 0, and a bare "QS" reads 0. A LOGLEVEL
  // or RUNLOCKWAIT value that is not a number keeps the value already there: 2 after "LOGLEVEL 2",
  // and the default 10 for "RUNLOCKWAIT x".
  const Case kCases[] = {
      {{"FAmy.bbs"}, [](const Settings& s) { EXPECT_EQ(s.AreaFile, "my.bbs"); }},
      {{"fa/x/Areas.Bbs"}, [](const Settings& s) { EXPECT_EQ(s.AreaFile, "/x/Areas.Bbs"); }},
      {{"FCother.ctl"}, [](const Settings& s) { EXPECT_EQ(s.ControlFile, "other.ctl"); }},
      {{"FLlist.txt"}, [](const Settings& s) { EXPECT_EQ(s.ListFile, "list.txt"); }},
      {{"FLAG"}, [](const Settings& s) { EXPECT_EQ(s.ListFile, "AG"); }},
      {{"FILESPATH /in"},
       [](const Settings& s) {
         // FILESPATH fills UnArcPath too, because UnArcPath was still empty. ListFile stays "", so
         // the entry is not taken for an F-prefixed row.
         EXPECT_EQ(s.NetFilePath, "/in/");
         EXPECT_EQ(s.UnArcPath, "/in/");
         EXPECT_EQ(s.ListFile, "");
       }},
      {{"Treport.txt"},
       [](const Settings& s) {
         // a T entry turns the traffic report on, and any text after the letter becomes the report
         // file name.
         EXPECT_TRUE(s.TrafficRpt);
         EXPECT_EQ(s.ReportFile, "report.txt");
       }},
      {{"T"},
       [](const Settings& s) {
         // a bare "T" still turns the report on; the report file name is left empty.
         EXPECT_TRUE(s.TrafficRpt);
         EXPECT_EQ(s.ReportFile, "");
       }},
      {{"tossing now"},
       [](const Settings& s) {
         EXPECT_TRUE(s.TrafficRpt);
         EXPECT_EQ(s.ReportFile, "ossing now");
       }},
      {{"QS3"}, [](const Settings& s) { EXPECT_EQ(s.ConsoleLevel, 3); }},
      {{"QS"}, [](const Settings& s) { EXPECT_EQ(s.ConsoleLevel, 0); }},
      {{"QS9"}, [](const Settings& s) { EXPECT_EQ(s.ConsoleLevel, 6); }},
      {{"qs-2"}, [](const Settings& s) { EXPECT_EQ(s.ConsoleLevel, 0); }},
      {{"QB"}, [](const Settings& s) { EXPECT_EQ(s.BellText, " <Ding>"); }},
      {{"LOGLEVEL 9"}, [](const Settings& s) { EXPECT_EQ(s.LogFileLevel, 6); }},
      {{"LOGLEVEL 3"}, [](const Settings& s) { EXPECT_EQ(s.LogFileLevel, 3); }},
      {{"LOGLEVEL 2", "LOGLEVEL x"}, [](const Settings& s) { EXPECT_EQ(s.LogFileLevel, 2); }},
      {{"loglevel -4"}, [](const Settings& s) { EXPECT_EQ(s.LogFileLevel, 0); }},
      {{"MAXPKT 0", "MAXARC 0"},
       [](const Settings& s) {
         // Both MAXPKT 0 and MAXARC 0 are accepted here without complaint.
         EXPECT_EQ(s.MaxPkt, 0);  // LoadConfiguration turns 0 into the default afterwards
         EXPECT_EQ(s.MaxArc, 0);
       }},
      {{"RUNLOCKWAIT 3"}, [](const Settings& s) { EXPECT_EQ(s.RunLockWait, 3); }},
      {{"RUNLOCKWAIT 0"}, [](const Settings& s) { EXPECT_EQ(s.RunLockWait, 0); }},
      {{"runlockwait -1", "RUNLOCKWAIT x"}, [](const Settings& s) { EXPECT_EQ(s.RunLockWait, 10); }},
      {{"MAXPKT 40000", "MAXARC 2048"},
       [](const Settings& s) {
         // values in range are stored as given.
         EXPECT_EQ(s.MaxPkt, 40000);
         EXPECT_EQ(s.MaxArc, 2048);
       }},
      {{"ARCCOMMAND   zip   -j    %A  %F  "},
       [](const Settings& s) {
         // Runs of blanks collapse to one, and the trailing blanks are dropped here. The
         // UNARCCOMMAND case below keeps one trailing blank, so the stored text is not always
         // trimmed at its end.
         EXPECT_EQ(s.ArcCommand, "zip -j %A %F");
         // Read once into the words the archiver is started with.
         EXPECT_EQ(s.ArcProgram.words, (std::vector<std::string>{"zip", "-j", "%A", "%F"}));
         // archive_word and packet_word index into words: "%A" is word 2 and "%F" is word 3 of
         // {"zip", "-j", "%A", "%F"}.
         EXPECT_EQ(s.ArcProgram.archive_word, 2);
         EXPECT_EQ(s.ArcProgram.packet_word, 3);
       }},
      {{"UNARCCOMMAND   unzip   -o  %a  "},
       [](const Settings& s) {
         // one blank of the trailing run survives in the stored command, but the word list has no
         // empty word.
         EXPECT_EQ(s.UnArcCommand, "unzip -o %a ");
         EXPECT_EQ(s.UnArcProgram.words, (std::vector<std::string>{"unzip", "-o", "%a"}));
         // a lower-case "%a" is taken as the archive word, here at index 2.
         EXPECT_EQ(s.UnArcProgram.archive_word, 2);
       }},
      {{"SYSOP joHN q. PUBLIC"}, [](const Settings& s) { EXPECT_EQ(s.SysopName, "John Q. Public"); }},
      {{"sysop "
        "abcdefghij abcdefghij abcdefghij abcdefghij"},
       [](const Settings& s) { EXPECT_EQ(s.SysopName, "Abcdefghij Abcdefghij Abcdefghij Ab"); }},
      {{"NETMAILBOARD 12"}, [](const Settings& s) { EXPECT_EQ(s.NetMailBoard, 12); }},
      {{"PC"}, [](const Settings& s) { EXPECT_EQ(s.PktFlavour, kFlavourCrash); }},
      {{"PC", "PH"}, [](const Settings& s) { EXPECT_EQ(s.PktFlavour, kFlavourHold); }},
      {{"EXPRESSMAIL /fido/express"},
       [](const Settings& s) {
         // EXPRESSMAIL both sets the flag and stores its directory in path form.
         EXPECT_TRUE(s.ExpressMail);
         EXPECT_EQ(s.ExpressMailPath, "/fido/express/");
       }},
      {{"PASSWORDFILE Pw.Txt extra"}, [](const Settings& s) { EXPECT_EQ(s.PasswordFile, "Pw.Txt"); }},
      {{"ni", "Ee", "C", "S", "NOPATH", "nOsEeNbY", "OMMM"},
       [](const Settings& s) {
         // Single- and two-letter flags and the long flag keywords match in any letter case, and
         // each entry sets only its own flag. MailExport, EchoImport and TrafficRpt stay false.
         EXPECT_TRUE(s.MailImport && s.EchoExport && s.CleanSigs && s.ScanBad && s.NoPath && s.NoSeenBy &&
                     s.Ommm);
         EXPECT_FALSE(s.MailExport || s.EchoImport || s.TrafficRpt);
       }},
      {{"EE", "EF", "EI", "ES", "EP", "NE", "NF", "NI", "NP", "NS", "PA", "PF", "PI", "PS", "PU"},
       [](const Settings& s) {
         // The fifteen two-letter rows each set one flag, across the echo (E), net mail (N) and
         // packet (P) groups. None of them touches CleanSigs, ScanBad or TrafficRpt.
         EXPECT_TRUE(s.EchoExport && s.EchoFwd && s.EchoImport && s.EchoSecurity && s.EchoPkt);
         EXPECT_TRUE(s.MailExport && s.MailFwd && s.MailImport && s.MailPkt && s.MailSecurity);
         EXPECT_TRUE(s.PktArchive && s.PktFwd && s.PktImport && s.PktSecurity && s.PktUnArchive);
         EXPECT_FALSE(s.CleanSigs || s.ScanBad || s.TrafficRpt);
       }},
  };
  // Cases share g_node.settings and node_.console, so both are cleared before each case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entries.front());
    g_node.settings = Settings{};
    node_.console.clear();
    // the prefix shows only when an entry is unknown, so an unknown entry would leave text in the
    // console and fail the check below.
    for (const char* entry : c.entries) ApplyConfigLine(entry, "Unknown Control File Entry: ");
    c.check(g_node.settings);
    EXPECT_EQ(node_.console, "");  // no entry here is unknown
  }
}

// An unknown entry is reported by its keyword alone: a mistyped keyword is
// often followed by a password, which never reaches the log.
TEST_F(ConfigTest, UnknownEntriesAreReportedAtLevelTwoByTheirKeywordAndIgnored) {
  // shown is the text the console must show after the prefix: the entry's first word, plus the
  // suffix when more follows it.
  struct Case {
    const char* entry;
    const char* shown;
  };
  // A near-miss of a real keyword is unknown: QB, RETAIN, EE and ARCCOMMAND are rows, yet QBX,
  // RETAINX, E and ARC are not. The tab cases show that a tab does not split keyword from value,
  // so "AREAFIX\t..." does not match AREAFIX, while the shown word still stops at the tab. A
  // leading tab is skipped.
  const Case kCases[] = {
      {"QBX", "QBX"},
      {"RETAINX", "RETAINX"},
      {"E", "E"},
      {"ARC", "ARC"},
      {"AREAFX 2:250/1 secretpw", "AREAFX (rest of the line not shown)"},
      {"PASSWROD secretpw", "PASSWROD (rest of the line not shown)"},
      {"NODES 1:1/1", "NODES (rest of the line not shown)"},
      {"FOO bar baz secretpw", "FOO (rest of the line not shown)"},
      // A tab is no word separator of the keywords, but it ends the word shown.
      {"AREAFIX\t2:250/1\tsecretpw", "AREAFIX (rest of the line not shown)"},
      {"PASSWROD\tsecretpw", "PASSWROD (rest of the line not shown)"},
      {"\tAREAFX 2:250/1 secretpw", "AREAFX (rest of the line not shown)"},
  };
  // Each case starts from defaults, so any field an unknown entry touched would show up in the
  // checks.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entry);
    g_node.settings = Settings{};
    node_.console.clear();
    ApplyConfigLine(c.entry, "Unknown Control File Entry: ");
    // The line starts with three "\a" characters and ends with "\n". It shows only the first word
    // and, when more follows, the fixed suffix.
    EXPECT_EQ(node_.console, std::string("\a\a\aUnknown Control File Entry: ") + c.shown + "\n");
    EXPECT_EQ(node_.console.find("secretpw"), std::string::npos);
    // The default BellText is "\a" and stays so: an unknown entry changes no setting.
    EXPECT_EQ(g_node.settings.BellText, "\a");
    // Entries that look like NODE or AREAFIX lines add no address and no link once they are
    // unknown.
    EXPECT_TRUE(g_node.settings.OwnAddresses.empty());
    EXPECT_TRUE(g_node.settings.AreaFixLinks.empty());
  }
  node_.console.clear();
  // RETAIN is a known row, so it prints nothing, even though ApplyConfigLine itself does not act
  // on its value.
  ApplyConfigLine("RETAIN ECHO 30", "x");  // read by the signature maintenance
  EXPECT_EQ(node_.console, "");
}

// A whole run with mistyped keywords in its control file and on its command
// line: each is logged with its line's keyword, and no password reaches the
// log file or the console.
TEST_F(ConfigTest, AMistypedKeywordsPasswordNeverReachesTheLog) {
  // Three mistyped lines are added to a working control file with CR LF endings, and one uses a
  // tab before its password.
  node_.Write("TOVAK.CTL",
              node_.BaseControl() + "AREAFX 2:250/1 secretpw1\r\nPASSWROD\tsecretpw2\r\nOMM\r\n");
  node_.Write("AREAS.BBS", node_.BaseAreas());
  // Unknown entries are logged and passed over, so the run still ends with 0. The command-line
  // parameter takes the "Unknown Command Line Parameter: " prefix.
  EXPECT_EQ(node_.Run({"AREAFX 2:250/2 secretpw3"}), 0);
  const std::vector<std::string> log = node_.LogLines();
  for (const char* line : {"Unknown Control File Entry: AREAFX (rest of the line not shown)",
                           "Unknown Control File Entry: PASSWROD (rest of the line not shown)",
                           "Unknown Control File Entry: OMM",
                           "Unknown Command Line Parameter: AREAFX (rest of the line not shown)"}) {
    // A log line reads "*" plus kStamp plus the text, which marks the level-2 lines in Tovak.log.
    EXPECT_NE(std::find(log.begin(), log.end(), "*" + std::string(kStamp) + line), log.end()) << line;
    EXPECT_TRUE(test::Contains(node_.console, std::string("\a\a\a") + line + "\n")) << line;
  }
  // All three passwords, two from the control file and one from the command line, are absent from
  // both the log file and the console.
  EXPECT_FALSE(test::Contains(test::ReadText(node_ / "Tovak.log") + node_.console, "secretpw"));
}

// Paths are stored in path form: backslashes become "/", repeated final slashes collapse and
// exactly one "/" ends the path.
TEST_F(ConfigTest, PathsEndInExactlyOneSlash) {
  struct Case {
    const char* entry;
    std::function<const std::string&(const Settings&)> field;
    const char* path;
  };
  // MAILPATH is upper-cased whole ("c:\\mail\\net" gives "C:/MAIL/NET/"), while the other paths
  // keep their case. BBSPATH also fills IvrelPath, and OUTBOUNDPATH fills ArchivePath. "/" stays
  // "/", and the relative "bad" becomes "bad/".
  const Case kCases[] = {
      {"MAILPATH c:\\mail\\net", [](const Settings& s) -> const std::string& { return s.NetMailDir.DirPath; },
       "C:/MAIL/NET/"},
      {"MAILPATH /home/fido/Net/",
       [](const Settings& s) -> const std::string& { return s.NetMailDir.DirPath; }, "/HOME/FIDO/NET/"},
      {"BBSPATH c:\\bbs\\", [](const Settings& s) -> const std::string& { return s.BbsPath; }, "c:/bbs/"},
      {"BBSPATH c:\\bbs\\", [](const Settings& s) -> const std::string& { return s.IvrelPath; }, "c:/bbs/"},
      {"OUTBOUNDPATH /fido/Out//", [](const Settings& s) -> const std::string& { return s.ArchivePath; },
       "/fido/Out/"},
      {"DUPPATH /", [](const Settings& s) -> const std::string& { return s.DupDir.DirPath; }, "/"},
      {"BADMSGS bad", [](const Settings& s) -> const std::string& { return s.BadDir.DirPath; }, "bad/"},
      {"UNARCPATH /u", [](const Settings& s) -> const std::string& { return s.UnArcPath; }, "/u/"},
      {"IVRELPATH /i\\", [](const Settings& s) -> const std::string& { return s.IvrelPath; }, "/i/"},
      {"ARCHIVEPATH /a", [](const Settings& s) -> const std::string& { return s.ArchivePath; }, "/a/"},
  };
  // Each case reads one field through its accessor from freshly reset settings.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entry);
    g_node.settings = Settings{};
    ApplyConfigLine(c.entry, "");
    EXPECT_EQ(c.field(g_node.settings), c.path);
  }
}

// BBSPATH fills IvrelPath, OUTBOUNDPATH fills ArchivePath and FILESPATH fills UnArcPath, but only
// while the target is still empty. So an explicit entry wins in either order, and a second BBSPATH
// leaves IvrelPath at the first one ("/b/").
TEST_F(ConfigTest, DefaultPathsAreCopiedOnlyWhileEmpty) {
  struct Case {
    std::vector<const char*> entries;
    const char* ivrel;
    const char* archive;
    const char* unarc;
  };
  // An empty string means the default copy never happened because no filling entry was given.
  const Case kCases[] = {
      {{"BBSPATH /b", "OUTBOUNDPATH /o", "FILESPATH /f"}, "/b/", "/o/", "/f/"},
      {{"IVRELPATH /i", "BBSPATH /b"}, "/i/", "", ""},
      {{"BBSPATH /b", "IVRELPATH /i"}, "/i/", "", ""},
      {{"BBSPATH /b", "BBSPATH /c"}, "/b/", "", ""},
      {{"ARCHIVEPATH /a", "OUTBOUNDPATH /o"}, "", "/a/", ""},
      {{"OUTBOUNDPATH /o", "ARCHIVEPATH /a"}, "", "/a/", ""},
      {{"UNARCPATH /u", "FILESPATH /f"}, "", "", "/u/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entries.front());
    g_node.settings = Settings{};
    for (const char* entry : c.entries) ApplyConfigLine(entry, "");
    EXPECT_EQ(g_node.settings.IvrelPath, c.ivrel);
    EXPECT_EQ(g_node.settings.ArchivePath, c.archive);
    EXPECT_EQ(g_node.settings.UnArcPath, c.unarc);
  }
}

TEST_F(ConfigTest, PathThatDoesNotFitOrIsMissingIsAConfigurationError) {
  // "/" plus 254 letters is 255 characters; adding the final "/" makes 256, one over the limit.
  std::string long_path = "/" + std::string(254, 'a');  // 256 with its final "/"
  // EndCodeOf yields 209 when the call ends the run through Fatal and 0 when it returns. The
  // refused path is never stored.
  EXPECT_EQ(EndCodeOf([&] { ApplyConfigLine("BBSPATH " + long_path, ""); }), 209);
  EXPECT_NE(node_.console.find("Path longer than 255 characters for BBSPATH: /aaaa"), std::string::npos);
  EXPECT_TRUE(g_node.settings.BbsPath.empty());

  // "/" plus 253 letters is 254 characters; with its final "/" it is exactly 255 and is accepted.
  std::string fits = "/" + std::string(253, 'a');  // exactly 255 with its "/"
  EXPECT_EQ(EndCodeOf([&] { ApplyConfigLine("BBSPATH " + fits, ""); }), 0);
  EXPECT_EQ(g_node.settings.BbsPath, fits + "/");

  node_.console.clear();
  // A path keyword with no word after it is refused with the entry itself repeated after the
  // message.
  EXPECT_EQ(EndCodeOf([] { ApplyConfigLine("MAILPATH", ""); }), 209);
  EXPECT_EQ(node_.console, "\a\a\aMAILPATH needs a directory: MAILPATH\n");
}

// The report is a grid. Rows are Security, Import, Export, Packet and Forward; columns are Net
// Mail, Echo Mail and Packet. Archive, Crash, Hold and UnArchive stand beside the first four rows.
// The Export and Forward rows have no Packet column, and a final line tells from NoSeenBy and
// NoPath what is imported.
TEST_F(ConfigTest, OptionReportColumns) {
  g_node.settings.MailSecurity = true;
  g_node.settings.PktArchive = true;
  g_node.settings.EchoImport = true;
  g_node.settings.PktFlavour = kFlavourHold;
  g_node.settings.MailExport = true;
  g_node.settings.PktFwd = true;
  g_node.settings.EchoFwd = true;
  g_node.settings.NoPath = true;
  const std::string expected =
      "\n"
      "Command Line Options:\n"
      "              Net Mail  Echo Mail  Packet\n"
      "  Security      True     False     False             Archive      True\n"
      "    Import     False      True     False               Crash     False\n"
      "    Export      True     False                          Hold      True\n"
      "    Packet     False     False      True           UnArchive     False\n"
      "   Forward     False      True\n"
      "SEEN-BY lines will be imported.  PATH lines will NOT be imported\n";
  // This layout is compared character for character, so any change to column widths must also
  // change this expected text.
  EXPECT_EQ(OptionReport(), expected);
  // Resetting to defaults isolates the crash flavour and NoSeenBy, which flip only the Crash cell
  // and the SEEN-BY wording.
  g_node.settings = Settings{};
  g_node.settings.NoSeenBy = true;
  g_node.settings.PktFlavour = kFlavourCrash;
  std::vector<std::string> lines = runtest::LinesOf(OptionReport());
  // Nine lines: the empty first line, the title, the column header, five option rows and the
  // SEEN-BY/PATH line.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[4], "    Import     False     False     False               Crash      True");
  EXPECT_EQ(lines[8], "SEEN-BY lines will NOT be imported.  PATH lines will be imported");
}

TEST_F(ConfigTest, OptionReportShowsTheRunWaitOnlyWhereItIsSet) {
  // The baseline comes from default settings, where the wait line is absent even though
  // RunLockWait already holds 10.
  const std::string report = OptionReport();
  struct Case {
    const char* entry;
    const char* line;  // what follows the report of a node without the entry
  };
  // The wait line follows the entry, not the value. "RUNLOCKWAIT x" keeps 10 and still adds the
  // line, while the default 10 with no entry adds none.
  const Case kCases[] = {
      {"RUNLOCKWAIT 3", "Waiting up to 3 minutes for another run of this node\n"},
      {"runlockwait 0", "Waiting up to 0 minutes for another run of this node\n"},
      // A number that is not one keeps the default, and the report says so.
      {"RUNLOCKWAIT x", "Waiting up to 10 minutes for another run of this node\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entry);
    g_node.settings = Settings{};
    ApplyConfigLine(c.entry, "");
    EXPECT_EQ(OptionReport(), report + c.line);
  }
}

TEST_F(ConfigTest, AreaFixLinksAreReadAndTheirPasswordsNeverShown) {
  const std::string report = OptionReport();
  // Words after the password are passed over; here a "; comment" on the second line is dropped
  // before the password is read.
  ApplyConfigLine("AREAFIX 2:250/20 Secret", "");
  ApplyConfigLine("areafix 2:250/21.3 Other ; a comment is cut before", "");
  ASSERT_EQ(g_node.settings.AreaFixLinks.size(), 2u);
  // A link without a point reads point 0, printed as "2:250/20.0".
  EXPECT_EQ(FullAddressText(g_node.settings.AreaFixLinks[0].address), "2:250/20.0");
  EXPECT_EQ(g_node.settings.AreaFixLinks[0].password, "Secret");
  EXPECT_EQ(FullAddressText(g_node.settings.AreaFixLinks[1].address), "2:250/21.3");
  EXPECT_EQ(g_node.settings.AreaFixLinks[1].password, "Other");
  // The report names only how many links there are, never an address or a password.
  EXPECT_EQ(OptionReport(), report + "AreaFix answers the requests of 2 links\n");
  // AREAFIXKILL changes the wording of the same line instead of adding a line.
  ApplyConfigLine("AREAFIXKILL", "");
  EXPECT_EQ(OptionReport(),
            report + "AreaFix answers the requests of 2 links, deleting them once answered\n");

  struct Case {
    const char* entry;
    const char* message;
  };
  // Both a missing zone and words in the wrong order give this one message, which repeats none of
  // the entry's words.
  const char* kAddress =
      "AREAFIX takes an address zone:net/node[.point], then the link's password (the words of the entry are "
      "not shown)\n";
  // A missing password names the address. A second entry for 2:250/20, already read above, is
  // refused even with a different password.
  const Case kCases[] = {
      {"AREAFIX 250/20 Secret", kAddress},
      {"AREAFIX Secret 2:250/20", kAddress},
      {"AREAFIX 2:250/22", "AREAFIX 2:250/22 has no password\n"},
      {"AREAFIX 2:250/20 Secret2", "AREAFIX given twice for 2:250/20\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entry);
    node_.console.clear();
    EXPECT_EQ(EndCodeOf([&] { ApplyConfigLine(c.entry, ""); }), 209);
    EXPECT_EQ(node_.console, std::string("\a\a\a") + c.message);
  }
  // Refused entries add nothing, so the two links read at the start remain.
  EXPECT_EQ(g_node.settings.AreaFixLinks.size(), 2u);
}

TEST_F(ConfigTest, OptionReportShowsRouteLinesOnlyWhereThereAreSome) {
  const std::string report = OptionReport();
  // Each ROUTE entry gives one report line: its patterns, then "via" the first address. "direct"
  // in any case is reported as "direct".
  ApplyConfigLine("ROUTE 2:250/1 2:* 3:633/*", "");
  ApplyConfigLine("route direct 2:250/20 2:250/30.*", "");
  EXPECT_EQ(OptionReport(), report +
                                "Routing net mail for 2:* 3:633/* via 2:250/1\n"
                                "Routing net mail for 2:250/20 2:250/30.* direct\n");
}

TEST_F(ConfigTest, LoadingAWorkingNodeReportsAndOpensTheStore) {
  // MAXPKT 0 is replaced by its default during loading. The S entry shows up later as "Scanning
  // Bad Message Area".
  node_.Write("TOVAK.CTL", node_.BaseControl() + "MAXPKT 0\r\nS\r\nQB\r\n");
  node_.Write("pw.txt", "");
  // Parameters are applied in the order given. The bare "EXPRESSMAIL" ends this first load with
  // the configuration error.
  EXPECT_EQ(EndCodeOf([] { LoadConfiguration({"C", "PASSWORDFILE", "EXPRESSMAIL"}); }), 209);
  // "EXPRESSMAIL" alone on the command line names no directory.
  node_.Mkdir("express");
  // ResetRunState clears what the ended load left behind, so the second load starts from a clean
  // run.
  ResetRunState();
  node_.console.clear();
  EXPECT_EQ(EndCodeOf([&] {
              // A command-line parameter is one entry, so the keyword and directory are joined
              // with a blank into one string.
              LoadConfiguration({"C", "EXPRESSMAIL" + std::string(1, ' ') + (node_ / "express")});
              OpenSignatureStore();  // the driver's next step
            }),
            0);
  const Settings& s = g_node.settings;
  // 0 is read as "not given": MaxPkt ends at 360, and MaxArc reads 1024 after loading.
  EXPECT_EQ(s.MaxPkt, 360);
  EXPECT_EQ(s.MaxArc, 1024);
  EXPECT_TRUE(s.CleanSigs);
  EXPECT_TRUE(s.ScanBad);
  EXPECT_TRUE(g_mail.store_open);
  // Opening the store creates the signature file TK_Dups.Sig in the bbs directory.
  EXPECT_TRUE(test::Exists(node_ / "bbs/TK_Dups.Sig"));
  // The console begins with the control-file line, then the node line, then the report's empty
  // first line and its title.
  std::vector<std::string> lines = runtest::LinesOf(node_.console);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Reading Control File TOVAK.CTL");
  EXPECT_EQ(lines[1], "  Operating as node 1:250/10.0");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Command Line Options:");
  // The mode lines come last, in the order Express, Quiet, Scanning and Cleaning, followed by an
  // empty line.
  std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Processing Express Mail", "Running in Quiet Mode",
                                            "Scanning Bad Message Area", "Cleaning Signatures", ""}));
}

TEST_F(ConfigTest, EmptySignatureFileLeftByAKilledRunIsCreatedAfresh) {
  node_.Write("TOVAK.CTL", node_.BaseControl());
  node_.Write("AREAS.BBS", node_.BaseAreas());
  // An empty file stands where the store is expected.
  node_.Write("bbs/TK_Dups.Sig", "");
  EXPECT_EQ(node_.Run(), 0);
  // The run replaces the empty file with a new store, and the console says it did.
  EXPECT_GT(std::filesystem::file_size(node_ / "bbs/TK_Dups.Sig"), 0u);
  EXPECT_NE(
      node_.console.find("Signature file " + (node_ / "bbs/TK_Dups.Sig") + " is empty - created afresh\n"),
      std::string::npos);
  // A store cut inside its header is damage, not an unfinished creation: it
  // is left alone and the run ends as a run-time error.
  node_.Write("bbs/TK_Dups.Sig", "short");
  // A file of five bytes that are too short for a header ends the run with 1, and the file keeps
  // its text.
  EXPECT_EQ(node_.Run(), 1);
  EXPECT_EQ(test::ReadText(node_ / "bbs/TK_Dups.Sig"), "short");
}

// One configuration error of a whole run: the control file, arguments and
// the exact text logged at level 2.
struct ErrorCase {
  // name labels the case in the trace output.
  const char* name;
  // The control file text is built from the node, because the paths in it depend on the node's
  // directory.
  std::function<std::string(runtest::TestNode&)> control;  // empty: no control file
  std::vector<std::string> args;
  // The expected level-2 text is also built from the node for messages that name one of its paths.
  std::function<std::string(runtest::TestNode&)> text;
};

// Base is the node's working control file, so one added line makes each case fail.
std::string Base(runtest::TestNode& n) { return n.BaseControl(); }
// Drops every line that starts with keyword plus a blank (a case-sensitive prefix test) and writes
// the rest back with CR LF endings.
std::string Without(runtest::TestNode& n, const std::string& keyword) {
  std::string out;
  for (const std::string& line : runtest::LinesOf(n.BaseControl())) {
    if (line.rfind(keyword + " ", 0) != 0) out += line + "\r\n";
  }
  return out;
}
// Turns a literal into std::string so every text lambda returns the same type.
std::string Text(const char* t) { return t; }

// A run that ended on a configuration error: its text at level 2, then
// "Configuration Error", the run-complete line, and no mail touched.
void ExpectConfigurationError(runtest::TestNode& node, const std::string& text) {
  // At least four lines are needed: the begin line and the three closing lines.
  std::vector<std::string> log = node.LogLines();
  ASSERT_GE(log.size(), 4u);
  // The begin line carries the "-" mark and the program line "TovakF 1.16 --- begin Run".
  EXPECT_EQ(log[0], std::string("-") + kStamp + "TovakF 1.16 --- begin Run");
  // The run's last three lines are always the error text marked "*", then "!" Configuration Error,
  // then the "-" run-complete line.
  std::vector<std::string> tail(log.end() - 3, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{std::string("*") + kStamp + text,
                                            std::string("!") + kStamp + "Configuration Error",
                                            std::string("-") + kStamp + "TovakF 1.16 --- Run complete"}));
  // The planted packet is still the only file in inbound, showing that no mail was processed.
  EXPECT_EQ(test::ListDir(node / "inbound"), std::vector<std::string>{"0000FFFE.PKT"});
  // A configuration error writes no TK_ERROR.LOG.
  EXPECT_FALSE(test::Exists(node / "TK_ERROR.LOG"));
}

TEST_F(ConfigTest, EveryConfigurationErrorEndsTheRunWithCodeTwo) {
  // MAILPATH is upper-cased, so its "not found" text uses UpperCase of the path, and "NETMAIL"
  // equals the net mail path however it is written. The directory rules also compare dup with bad,
  // express with files and express with unarc. A route through "250/10" takes zone 1 from the own
  // addresses and is refused as the system's own address.
  const ErrorCase kCases[] = {
      {"no control file", nullptr, {}, [](auto&) { return Text("Unable to open TOVAK.CTL!"); }},
      {"FC control file", Base, {"FCother.ctl"}, [](auto&) { return Text("Unable to open other.ctl!"); }},
      {"no address",
       [](auto& n) { return Without(n, "NODE"); },
       {},
       [](auto&) { return Text("Address Not Defined!"); }},
      {"no arc command",
       Base,
       {"PA"},
       [](auto&) { return Text("No ARCing command specified in control file!"); }},
      {"no unarc command",
       Base,
       {"PU"},
       [](auto&) { return Text("No UnARCing command specified in control file!"); }},
      // A command that can never work stops a run that uses it before any
      // mail is touched: not at the first send.
      {"arc command without %A",
       [](auto& n) { return Base(n) + "ARCCOMMAND zip -j %F\r\n"; },
       {"PA"},
       [](auto&) { return Text("ARCCOMMAND has no %A for the archive: ARCCOMMAND zip -j %F"); }},
      {"arc command without %F",
       [](auto& n) { return Base(n) + "ARCCOMMAND zip -j %a\r\n"; },
       {"PA"},
       [](auto&) { return Text("ARCCOMMAND has no %F for the packet: ARCCOMMAND zip -j %a"); }},
      {"arc command on the command line without %F",
       Base,
       {"ARCCOMMAND zip %A", "PA"},
       [](auto&) { return Text("ARCCOMMAND has no %F for the packet: ARCCOMMAND zip %A"); }},
      {"unarc command without %A",
       [](auto& n) { return Base(n) + "UNARCCOMMAND unzip -o\r\n"; },
       {"PU"},
       [](auto&) { return Text("UNARCCOMMAND has no %A for the archive: UNARCCOMMAND unzip -o"); }},
      {"a route pattern refused",
       [](auto& n) { return Base(n) + "ROUTE 1:250/1 1:*\r\nROUTE 1:250/1 1:250/1-9\r\n"; },
       {},
       [](auto&) {
         // The route error quotes the refused pattern, then the whole entry, after the list of
         // accepted pattern forms.
         return Text(
             "ROUTE pattern 1:250/1-9 is none of *, Z:*, Z:N/*, Z:N/F, Z:N/F.* and Z:N/F.P: ROUTE 1:250/1 "
             "1:250/1-9");
       }},
      {"a route through a point, on the command line",
       Base,
       {"ROUTE 1:250/1.2 *"},
       [](auto&) {
         // A point address cannot be the route target, even from the command line.
         return Text(
             "ROUTE through 1:250/1.2: not the address of a node (Z:N/F) or DIRECT: ROUTE 1:250/1.2 *");
       }},
      {"a route through this system",
       [](auto& n) { return Base(n) + "ROUTE 250/10 2:*\r\n"; },
       {},
       [](auto&) {
         // "250/10" reads as 1:250/10 after the zone default is applied, which is one of the
         // node's own addresses.
         return Text("ROUTE through 1:250/10, one of this system's own addresses: ROUTE 250/10 2:*");
       }},
      {"no mail path",
       [](auto& n) { return Without(n, "MAILPATH"); },
       {},
       [](auto&) { return Text("Network mail path not specified!"); }},
      {"no files path",
       [](auto& n) { return Without(n, "FILESPATH"); },
       {},
       [](auto&) { return Text("Network files path not specified!"); }},
      {"no outbound path",
       [](auto& n) { return Without(n, "OUTBOUNDPATH"); },
       {},
       [](auto&) { return Text("Outbound area path not specified!"); }},
      {"no bbs path",
       [](auto& n) { return Without(n, "BBSPATH"); },
       {},
       [](auto&) { return Text("BBS path not specified!"); }},
      {"mail path missing",
       [](auto& n) { return Without(n, "MAILPATH") + "MAILPATH " + (n / "nonet") + "\r\n"; },
       {},
       [](auto& n) { return "Directory " + UpperCase(n / "nonet/") + " not found!"; }},
      {"ivrel path missing",
       [](auto& n) { return Base(n) + "IVRELPATH " + (n / "noivrel") + "\r\n"; },
       {},
       [](auto& n) { return "Directory " + (n / "noivrel/") + " not found!"; }},
      {"bad path missing",
       [](auto& n) { return Base(n) + "BADMSGS " + (n / "nobad") + "\r\n"; },
       {},
       [](auto& n) { return "Directory " + (n / "nobad/") + " not found!"; }},
      {"dup path missing",
       [](auto& n) { return Base(n) + "DUPPATH " + (n / "nodup") + "\r\n"; },
       {},
       [](auto& n) { return "Directory " + (n / "nodup/") + " not found!"; }},
      {"express path missing",
       [](auto& n) { return Base(n) + "EXPRESSMAIL " + (n / "noex") + "\r\n"; },
       {},
       [](auto& n) { return "Directory " + (n / "noex/") + " not found!"; }},
      {"archive path missing",
       [](auto& n) { return Base(n) + "ARCHIVEPATH " + (n / "noarc") + "\r\n"; },
       {},
       [](auto& n) { return "Directory " + (n / "noarc/") + " not found!"; }},
      {"unarc path missing",
       [](auto& n) { return Base(n) + "UNARCPATH " + (n / "nounarc") + "\r\n"; },
       {},
       [](auto& n) { return "Directory " + (n / "nounarc/") + " not found!"; }},
      {"bad is net",
       [](auto& n) { return Base(n) + "BADMSGS " + (n / "netmail") + "\r\n"; },
       {},
       [](auto&) { return Text("Bad Message Path may not be the same as the Net Mail Path"); }},
      {"dup is net",
       [](auto& n) { return Base(n) + "DUPPATH " + (n / "NETMAIL") + "\r\n"; },
       {},
       [](auto&) { return Text("Duplicate Message Path may not be the same as the Net Mail Path"); }},
      {"dup is bad",
       [](auto& n) {
         // Dup and bad are both set to inbound here, and the dup-versus-bad message is the one
         // that ends the run.
         return Base(n) + "DUPPATH " + (n / "inbound") + "\r\nBADMSGS " + (n / "inbound") + "\r\n";
       },
       {},
       [](auto&) { return Text("Duplicate Message Path may not be the same as the Bad Messages Path"); }},
      {"express is files",
       [](auto& n) { return Base(n) + "EXPRESSMAIL " + (n / "inbound") + "\r\n"; },
       {},
       [](auto&) { return Text("Net File Path may not be the same as the Express Mail path"); }},
      {"express is unarc",
       [](auto& n) {
         // Express and unarc share the outbound directory, so the unarc check against express
         // fires.
         return Base(n) + "EXPRESSMAIL " + (n / "outbound") + "\r\nUNARCPATH " + (n / "outbound") + "\r\n";
       },
       {},
       [](auto&) { return Text("UnArcPath may not be the same as the Express Mail path"); }},
      {"password file missing",
       [](auto& n) { return Base(n) + "PASSWORDFILE nopw.txt\r\n"; },
       {},
       [](auto&) { return Text("Password File Missing - (nopw.txt)"); }},
      {"entry too long",
       [](auto& n) { return Base(n) + "SYSOP " + std::string(300, 'x') + "\r\n"; },
       {},
       [](auto&) {
         // The entry is "SYSOP " plus 300 letters, 306 characters in all. The message shows its
         // first 40 characters ("SYSOP " plus 34 x's) followed by "...".
         return "Entry longer than 255 characters in TOVAK.CTL: SYSOP " + std::string(34, 'x') + "...";
       }},
      {"path without directory",
       [](auto& n) { return Base(n) + "OUTBOUNDPATH   \r\n"; },
       {},
       [](auto&) { return Text("OUTBOUNDPATH needs a directory: OUTBOUNDPATH"); }},
      {"no areas file", Base, {}, [](auto&) { return Text("Unable to open AREAS.BBS!"); }},
      {"blank in a mail path",
       [](auto& n) {
         // The directory is created so the refusal comes from the blank in the path, not from a
         // missing directory.
         n.Mkdir("my");
         return Without(n, "MAILPATH") + "MAILPATH " + (n / "my") + " mail/netmail\r\n";
       },
       {},
       [](auto& n) {
         // The message repeats the whole entry, blank included.
         return "MAILPATH takes one path without blanks: MAILPATH " + (n / "my") + " mail/netmail";
       }},
      {"blank in a path on the command line",
       Base,
       {"OUTBOUNDPATH /tmp extra"},
       [](auto&) { return Text("OUTBOUNDPATH takes one path without blanks: OUTBOUNDPATH /tmp extra"); }},
      {"mail path is the root",
       [](auto& n) { return Without(n, "MAILPATH") + "MAILPATH /\r\n"; },
       {},
       [](auto&) { return Text("MAILPATH may not be the root directory: /"); }},
      {"outbound is the root by another name",
       [](auto& n) { return Without(n, "OUTBOUNDPATH") + "OUTBOUNDPATH /tmp/..\r\n"; },
       {},
       [](auto&) { return Text("OUTBOUNDPATH may not be the root directory: /tmp/../"); }},
      {"inbound too long for the recovery record",
       [](auto& n) {
         // The name is sized from the length of n / "" so that the inbound path in path form is
         // 244 characters, one over the 243 the message allows.
         std::string name(244 - (n / "").size() - 1, 'i');
         // The directory exists, so only the length check can refuse it.
         n.Mkdir(name);
         return Without(n, "FILESPATH") + "FILESPATH " + (n / name) + "\r\n";
       },
       {},
       [](auto& n) {
         // Excerpt shortens the long path in the message in the same way the loader does.
         return "FILESPATH too long for its packet names to fit the recovery record (243 characters at "
                "most): " +
                Excerpt((n / std::string(244 - (n / "").size() - 1, 'i')) + "/");
       }},
  };
  // Each case gets a fresh TestNode, and console capture is pointed at it so no case sees
  // another's output.
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    runtest::TestNode node;
    g_console_capture = &node.console;
    // The planted packet lets ExpectConfigurationError prove that no mail was touched.
    node.Write("inbound/0000FFFE.PKT", "packet");
    if (c.control) node.Write("TOVAK.CTL", c.control(node));
    // node.Run reports the exit code, and every configuration error gives 2.
    EXPECT_EQ(node.Run(c.args), 2);
    ExpectConfigurationError(node, c.text(node));
  }
  // Restores the fixture's capture, which the cases redirected.
  g_console_capture = &node_.console;
}

// An archiver command is checked by the runs that use it: a wrong one
// stops a run with PA (ARCCOMMAND) or PU (UNARCCOMMAND), first with the
// line that says what is missing, and leaves every other run alone.
TEST_F(ConfigTest, AnArchiverCommandStopsOnlyTheRunsThatUseIt) {
  // line is appended to the base control file; args are the command-line parameters; code is the
  // expected exit code.
  struct Case {
    const char* line;
    std::vector<std::string> args;
    int code;
    const char* logged;  // the level-2 line before the run's end, or nullptr
  };
  // A faulty ARCCOMMAND matters only to a run with PA, and a faulty UNARCCOMMAND only to a run
  // with PU. The other runs in these cases pair each flag with a good command and end with 0.
  const Case kCases[] = {
      {"ARCCOMMAND zip -j %F", {"PA"}, 2, "No Archive location (%A) specified in ArchiveCommand"},
      {"ARCCOMMAND zip -j %A", {"PA"}, 2, "No File location (%F) specified in ArchiveCommand"},
      {"UNARCCOMMAND unzip -o", {"PU"}, 2, "No Archive location (%A) specified in UnArchiveCommand"},
      {"ARCCOMMAND zip -j %F", {"PU", "UNARCCOMMAND unzip %A"}, 0, nullptr},
      {"ARCCOMMAND zip -j %A", {}, 0, nullptr},
      {"UNARCCOMMAND unzip -o", {"PA", "ARCCOMMAND zip %A %F"}, 0, nullptr},
  };
  for (const Case& c : kCases) {
    // The trace joins the line and the number of arguments, because two cases share a line.
    SCOPED_TRACE(std::string(c.line) + " with " + std::to_string(c.args.size()) + " words");
    runtest::TestNode node;
    g_console_capture = &node.console;
    node.Write("TOVAK.CTL", node.BaseControl() + c.line + "\r\n");
    node.Write("AREAS.BBS", node.BaseAreas());
    const int code = node.Run(c.args);
    const std::vector<std::string> log = node.LogLines();
    std::string whole;
    for (const std::string& line : log) whole += line + "\n";
    // The whole log goes into the failure message.
    EXPECT_EQ(code, c.code) << whole;
    if (c.logged == nullptr) {
      EXPECT_EQ(whole.find("Configuration Error"), std::string::npos) << whole;
      EXPECT_EQ(whole.find(" * "), std::string::npos) << whole;
      continue;
    }
    ASSERT_GE(log.size(), 4u);
    // The checked line comes before the three closing lines of a configuration error, so it sits
    // four from the end.
    EXPECT_EQ(log[log.size() - 4], std::string("*") + kStamp + c.logged);
  }
  g_console_capture = &node_.console;
}

TEST_F(ConfigTest, NodeWordsAreReadInEveryAddressFormAndOnlyNonAddressesRefused) {
  // Own holds the address fields with a defaulted ==, so whole lists can be compared.
  struct Own {
    int16_t zone, net, node, point, point_net;
    bool operator==(const Own&) const = default;
  };
  struct Case {
    std::vector<const char*> lines;
    std::vector<Own> own;  // the addresses read, in order
    const char* error;     // the configuration error instead, or nullptr
  };
  // "2:250/10.800/5" reads zone 2, net 250, node 10, point net 800, point 5. "2/2.1" in the next
  // entry takes zone 3 from the running default. A "-", a backslash or 40000 (above 32767) refuses
  // the word, and the message quotes both the word and the whole entry.
  const Case kCases[] = {
      // The zone carries over, a word without a net is node of net 0.
      {{"NODE 1:250/10 200/5 3:1/1 7"},
       {{1, 250, 10, 0, 0}, {1, 200, 5, 0, 0}, {3, 1, 1, 0, 0}, {3, 0, 7, 0, 0}},
       nullptr},
      // A zone that reads 0 takes the running default: 1 for the first.
      {{"NODE 0:250/100"}, {{1, 250, 100, 0, 0}}, nullptr},
      {{"NODE 3:1/1", "NODE 0:250/100 2/2.1", "NODE 2:250/10.800/5"},
       {{3, 1, 1, 0, 0}, {3, 250, 100, 0, 0}, {3, 2, 2, 1, 0}, {2, 250, 10, 5, 800}},
       nullptr},
      {{"NODE abc"},
       {},
       "NODE address abc is not an address (digits and : / . only, numbers up to 32767): NODE abc"},
      {{"NODE 2:5020\\100"},
       {},
       "NODE address 2:5020\\100 is not an address (digits and : / . only, numbers up to 32767): "
       "NODE 2:5020\\100"},
      {{"NODE 1:250/10 -1:-1/-1"},
       {},
       "NODE address -1:-1/-1 is not an address (digits and : / . only, numbers up to 32767): "
       "NODE 1:250/10 -1:-1/-1"},
      {{"NODE 2:250/40000"},
       {},
       "NODE address 2:250/40000 is not an address (digits and : / . only, numbers up to 32767): "
       "NODE 2:250/40000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines.front());
    runtest::TestNode node;
    g_console_capture = &node.console;
    node.Write("inbound/0000FFFE.PKT", "packet");
    // The base NODE line is removed so that only the case's lines give the addresses.
    std::string control = Without(node, "NODE");
    for (const char* line : c.lines) control += std::string(line) + "\r\n";
    node.Write("TOVAK.CTL", control);
    node.Write("AREAS.BBS", node.BaseAreas());
    // Error cases check the log only, since a run that ended has no addresses to compare.
    if (c.error) {
      EXPECT_EQ(node.Run(), 2);
      ExpectConfigurationError(node, c.error);
      continue;
    }
    EXPECT_EQ(node.Run(), 0);
    std::vector<Own> own;
    for (const NetAddress& a : g_node.settings.OwnAddresses)
      own.push_back({a.Zone, a.Net, a.Node, a.Point, a.PointNet});
    EXPECT_EQ(own, c.own);
    // The console's node line always shows the first address read.
    const Own& main = c.own.front();
    EXPECT_NE(node.console.find("  Operating as node " + std::to_string(main.zone) + ":" +
                                std::to_string(main.net) + "/" + std::to_string(main.node) + "." +
                                std::to_string(main.point) + "\n"),
              std::string::npos);
  }
  g_console_capture = &node_.console;
}

TEST_F(ConfigTest, LowerCaseFcDoesNotChooseTheControlFile) {
  node_.Write("TOVAK.CTL", node_.BaseControl());
  node_.Write("AREAS.BBS", node_.BaseAreas());
  // The run ends 0 after reading TOVAK.CTL, so the lower-case "fc" parameter did not choose the
  // control file before reading.
  EXPECT_EQ(node_.Run({"fcother.ctl"}), 0);
  EXPECT_EQ(g_node.settings.ControlFile, "other.ctl");  // applied in the second pass, after reading
}

TEST_F(ConfigTest, ControlFilesOfEveryLineFormAreRead) {
  std::string lf;
  // The LF form of the same control file.
  for (const std::string& line : runtest::LinesOf(node_.BaseControl())) lf += line + "\n";
  std::string junk;
  // 3000 bytes from 0x80 to 0xFF, with 0x01 at every 97th byte. Line ends follow at i = 199, 399,
  // 599 and so on: CR LF at 199 and 599, and a bare LF at 399 and 799.
  for (int i = 0; i < 3000; ++i) {
    // (i * 37) % 0x80 lies in 0..127, so the byte is always 0x80 or above.
    char c = static_cast<char>(0x80 + (i * 37) % 0x80);
    if (i % 97 == 0) c = '\x01';
    junk += c;
    if (i % 200 == 199) junk += i % 400 == 399 ? "\n" : "\r\n";
  }
  struct Case {
    const char* name;
    std::string text;
  };
  // The long comment of 20000 characters after ";" does not count against the 255-character entry
  // limit. The NUL case passes its length of 6, so the NUL byte stays in the text.
  const Case kCases[] = {
      {"CR LF", node_.BaseControl()},
      {"LF", lf},
      {"no final line end", lf.substr(0, lf.size() - 1)},
      {"blank and comment lines", "\r\n   \r\n; only a comment\r\n" + node_.BaseControl() + "  ;\r\n"},
      {"long comment", "NI ;" + std::string(20000, 'c') + "\r\n" + node_.BaseControl()},
      {"binary junk", junk + "\r\n" + node_.BaseControl() + junk},
      {"tabs and NUL", std::string("NI\0x\r\n", 6) + node_.BaseControl()},
  };
  // Written again before each run together with the control file.
  std::string areas = node_.BaseAreas();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    node_.Write("TOVAK.CTL", c.text);
    node_.Write("AREAS.BBS", areas);
    EXPECT_EQ(node_.Run(), 0);
    // Every line form reaches the same node address.
    EXPECT_NE(node_.console.find("  Operating as node 1:250/10.0\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tovak
