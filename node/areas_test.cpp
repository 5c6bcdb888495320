// Tests of the areas file: tag order and merging, passthrough and held
// areas, downlink prefixes and running defaults, comments and ignored
// lines, long tags, the origin line, the errors that end the run, and
// FindArea.
#include "node/areas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "node/state.h"
#include "tests/support/run_testing.h"

namespace tovak {
namespace {

using runtest::EndCodeOf;
using runtest::RunFixture;

// Runs each test in the RunFixture's run environment (its node_ directory and captured console)
// and gives it one own address, so every downlink's running defaults start from zone 1, net 250,
// node 10.
class AreasTest : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    g_node.settings.OwnAddresses.push_back(NetAddress{1, 250, 10, 0, 0, 0, 0});
  }
  std::vector<std::string> Tags() const {
    std::vector<std::string> tags;
    for (const AreaRecord& area : g_node.areas.Areas) tags.push_back(area.Tag);
    return tags;
  }
  // Takes the line by value because AddAreaLine rewrites its argument in place; the returned
  // record is not needed here.
  void Add(std::string line) { AddAreaLine(line); }
};

// Puts every field the downlink parser sets into one text (zone:net/node.point, " marked" when
// Marked is set, then the flavour number), so one comparison checks them all.
std::string AddressText(const NetAddress& a) {
  return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node) + "." +
         std::to_string(a.Point) + (a.Marked ? " marked" : "") + " flavour " + std::to_string(a.Flavour);
}

std::vector<std::string> DownlinkTexts(const AreaRecord& area) {
  std::vector<std::string> texts;
  for (const NetAddress& a : area.Downlinks) texts.push_back(AddressText(a));
  return texts;
}

// Lines are upper-cased before ordering, so "zeta" sorts as ZETA. In byte order '_' (0x5F) comes
// after 'Z' (0x5A), so "_X" is last, and ALPHA comes before ALPHA_2 because it is a prefix of it.
// Six distinct tags give NumAreas 6.
TEST_F(AreasTest, TagsAreKeptInByteOrder) {
  Add("/a zeta");
  Add("/a ALPHA");
  Add("/a MIDDLE");
  Add("/a ALPHA_2");
  Add("/a _X");
  Add("/a Z");
  EXPECT_EQ(Tags(), (std::vector<std::string>{"ALPHA", "ALPHA_2", "MIDDLE", "Z", "ZETA", "_X"}));
  EXPECT_EQ(g_node.settings.NumAreas, 6);
}

// "news" is upper-cased to NEWS and merged into the first record, which is counted once. The
// differing path word is not looked at by AddAreaLine. "250/2" takes zone 1 from the own address,
// and "3" takes net 250 from "250/2".
TEST_F(AreasTest, RepeatedTagAddsToTheArea) {
  Add("/a NEWS 1:250/1");
  Add("/b news 250/2 3");
  ASSERT_EQ(Tags(), std::vector<std::string>{"NEWS"});
  EXPECT_EQ(g_node.settings.NumAreas, 1);
  EXPECT_EQ(DownlinkTexts(g_node.areas.Areas[0]),
            (std::vector<std::string>{"1:250/1.0 flavour 0", "1:250/2.0 flavour 0", "1:250/3.0 flavour 0"}));
}

// Trace of ONE: "200/5" takes zone 1 and sets net 200, "6" becomes 1:200/6, "2:300/7" sets zone 2
// and net 300, and "8.1" becomes 2:300/8.1. Each line starts again from the own address 1:250/10.
TEST_F(AreasTest, DownlinksTakeRunningZoneAndNetFromTheMainAddress) {
  Add("/a ONE 200/5 6 2:300/7 8.1");
  // "5" is 1:250/5, and ".3" takes node 5 from the word before it, giving 1:250/5.3.
  Add("/a TWO 5 .3");
  // A lone point is a point of the node before it, or of the main address.
  Add("/a THREE .4 2:300/7 .1");
  EXPECT_EQ(DownlinkTexts(g_node.areas.Areas[0]),
            (std::vector<std::string>{"1:200/5.0 flavour 0", "1:200/6.0 flavour 0", "2:300/7.0 flavour 0",
                                      "2:300/8.1 flavour 0"}));
  // The areas are kept in tag order: ONE, THREE, TWO.
  EXPECT_EQ(DownlinkTexts(g_node.areas.Areas[2]),
            (std::vector<std::string>{"1:250/5.0 flavour 0", "1:250/5.3 flavour 0"}));
  EXPECT_EQ(DownlinkTexts(g_node.areas.Areas[1]),
            (std::vector<std::string>{"1:250/10.4 flavour 0", "2:300/7.0 flavour 0", "2:300/7.1 flavour 0"}));
}

// The expected texts show crash as flavour 1, hold as 9, and "N" or no letter as 0. The lower-case
// "c" works because the line is upper-cased before the prefixes are read.
TEST_F(AreasTest, DownlinkPrefixesMarkAndFlavour) {
  Add("/a TAG *C250/1 H250/2 N250/3 *H250/100 *250/4 c250/5");
  EXPECT_EQ(DownlinkTexts(g_node.areas.Areas[0]),
            (std::vector<std::string>{"1:250/1.0 marked flavour 1", "1:250/2.0 flavour 9",
                                      "1:250/3.0 flavour 0", "1:250/100.0 marked flavour 9",
                                      "1:250/4.0 marked flavour 0", "1:250/5.0 flavour 1"}));
}

// Every address form a downlink may take, under every prefix: "*" for a
// marked downlink, then "C" (crash), "H" (hold) or "N" (normal).
TEST_F(AreasTest, EveryDownlinkFormUnderEveryPrefix) {
  struct Form {
    const char* word;
    const char* address;  // read with the running zone 1, net 250 and node 10
  };
  // The zero zone and net of "0:0/7" are replaced by the running defaults. "32767" is accepted,
  // while 32768 is rejected in the next test.
  const Form kForms[] = {
      {"2:300/7", "2:300/7.0"}, {"2:300/7.1", "2:300/7.1"}, {"2:300/7.800/1", "2:300/7.1"},
      {"300/7", "1:300/7.0"},   {"300/7.1", "1:300/7.1"},   {"300/7.800/1", "1:300/7.1"},
      {"7", "1:250/7.0"},       {"7.1", "1:250/7.1"},       {".1", "1:250/10.1"},
      {"0:0/7", "1:250/7.0"},   {"32767", "1:250/32767.0"},
  };
  struct Prefix {
    const char* text;
    bool marked;
    uint8_t flavour;
  };
  const Prefix kPrefixes[] = {
      {"", false, kFlavourNormal}, {"*", true, kFlavourNormal},  {"C", false, kFlavourCrash},
      {"H", false, kFlavourHold},  {"N", false, kFlavourNormal}, {"*C", true, kFlavourCrash},
      {"*H", true, kFlavourHold},  {"*n", true, kFlavourNormal}, {"c", false, kFlavourCrash}};
  // Eleven forms under nine prefixes give 99 separate checks.
  for (const Form& form : kForms) {
    for (const Prefix& prefix : kPrefixes) {
      const std::string word = std::string(prefix.text) + form.word;
      SCOPED_TRACE(word);
      // The table is emptied each time, so Areas[0] is the one record this word made.
      g_node.areas = AreaTable{};
      std::string line = "/a TAG " + word;
      // EndCodeOf gives 0 when the call does not end the run. On failure the console is printed to
      // show what was reported.
      ASSERT_EQ(EndCodeOf([&] { AddAreaLine(line); }), 0) << node_.console;
      ASSERT_EQ(g_node.areas.Areas.size(), 1u);
      EXPECT_EQ(DownlinkTexts(g_node.areas.Areas[0]),
                std::vector<std::string>{std::string(form.address) + (prefix.marked ? " marked" : "") +
                                         " flavour " + std::to_string(prefix.flavour)});
    }
  }
}

// A downlink word that is not an address is not read as some other system
// (2:9999/x was 2:9999/0, 2:9999 was 2:9999/9999, "comes" a crash downlink
// 2:9999/0): the run ends with a configuration error naming the word as
// written and its line.
TEST_F(AreasTest, DownlinkWordThatIsNotAnAddressEndsTheRun) {
  // The cases use zone 2 and net 9999, so the running defaults agree with the words around the bad
  // one.
  g_node.settings.OwnAddresses = {NetAddress{2, 9999, 1, 0, 0, 0, 0}};
  struct Case {
    std::string line;  // after the origin line
    std::string word;
  };
  const Case kCases[] = {
      {"/x FIDOTEST 2:9999/x", "2:9999/x"},
      {"/x FIDOTEST 2:9999/2 2:9999", "2:9999"},
      {"# FIDOTEST comes from the hub", "comes"},
      {"/x FIDOTEST 2:9999/2 #", "#"},
      {"/x FIDOTEST 2:9999/", "2:9999/"},
      {"/x FIDOTEST 2:9999/2.", "2:9999/2."},
      {"/x FIDOTEST 2:9999/2@fidonet", "2:9999/2@fidonet"},
      {"/x FIDOTEST 2:9999/2.1/", "2:9999/2.1/"},
      {"/x FIDOTEST 1:2.3/4", "1:2.3/4"},
      {"/x FIDOTEST /5", "/5"},
      {"/x FIDOTEST -1", "-1"},
      {"/x FIDOTEST 32768", "32768"},
      {"/x FIDOTEST 000007", "000007"},
      {"/x FIDOTEST *", "*"},
      {"/x FIDOTEST C", "C"},
      {"/x FIDOTEST **5", "**5"},
      {"/x FIDOTEST CH5", "CH5"},
      {"/x FIDOTEST H*5", "H*5"},
      {"/x FIDOTEST 2:9999/2 hub ; the uplink", "hub"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    g_node.areas = AreaTable{};
    // The origin line comes first so the case line is read as an area line.
    node_.Write("AREAS.BBS", "Node ! Sysop\r\n" + c.line + "\r\n");
    node_.console.clear();
    EXPECT_EQ(EndCodeOf([] { ReadAreasFile(); }), 209);
    // AddAreaLine reports the line trimmed and cut before ";", so "...hub ; the uplink" is
    // expected as "...hub". Lines without " ;" are kept whole.
    const std::string line = c.line.substr(0, c.line.find(" ;"));
    // The word is reported as written (taken from the line before upper-casing), after the three
    // bell characters the console shows ahead of a fatal message.
    EXPECT_NE(node_.console.find("\a\a\aDownlink " + c.word +
                                 " is not an address ([*][C|H|N] then zone:net/node.point, net/node, node or "
                                 ".point) in AREAS.BBS: " +
                                 line + "\n"),
              std::string::npos)
        << node_.console;
  }
}

TEST_F(AreasTest, CommentsIgnoredLinesAndInPlaceUpperCasing) {
  std::string line = "  /fido/news  News ;1:250/1 downlink in a comment";
  const AreaRecord* area = AddAreaLine(line);
  // Trimming happens before the comment is cut, so the blank before ";" survives in the rewritten
  // line. The downlink inside the comment is never read.
  EXPECT_EQ(line, "/FIDO/NEWS  NEWS ");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->Tag, "NEWS");
  EXPECT_TRUE(area->Downlinks.empty());

  // These lines define nothing: a single word, a leading "-" (also after leading blanks, since the
  // line is trimmed first), an empty or blank line, a comment alone, and "/x;TAG", which has one
  // word once its comment is cut.
  const char* kNothing[] = {"/fido/only", "-/fido/x TAG", "   - /fido/x TAG", "", "    ",
                            "; TAG x",    "/x;TAG"};
  for (const char* text : kNothing) {
    SCOPED_TRACE(text);
    std::string l = text;
    EXPECT_EQ(AddAreaLine(l), nullptr);
  }
  EXPECT_EQ(g_node.settings.NumAreas, 1);
}

// Both 25-character tags and the exact 20-character one reduce to the same kept tag, so one record
// gathers all three downlinks. Only the longer tags are logged.
TEST_F(AreasTest, LongTagIsKeptTo20CharactersAndMergedByTheKeptTag) {
  Add("/a ABCDEFGHIJKLMNOPQRSTUVWXY 250/1");
  Add("/a ABCDEFGHIJKLMNOPQRSTUVWXY 250/2");
  Add("/a ABCDEFGHIJKLMNOPQRST 250/3");
  ASSERT_EQ(Tags(), std::vector<std::string>{"ABCDEFGHIJKLMNOPQRST"});
  EXPECT_EQ(g_node.areas.Areas[0].Downlinks.size(), 3u);
  EXPECT_NE(node_.console.find("Area tag ABCDEFGHIJKLMNOPQRSTUVWXY longer than 20 characters, kept as "
                               "ABCDEFGHIJKLMNOPQRST\n"),
            std::string::npos);
}

TEST_F(AreasTest, ReadingTheFileStoresPassesThroughAndHoldsAreas) {
  node_.Mkdir("echo/Fido");
  // The second LATER line names a missing directory. AddAreaLine has already added its downlink
  // 250/50 before the directory is checked, so the record keeps the first line's directory and
  // AreaNumber and still gains the downlink. The last line has no final line end and is still
  // read.
  node_.Write("AREAS.BBS",
              "  My Test BBS  ! John Sysop\n" + (node_ / "echo/fido") +
                  "\\ FIDOTEST 250/20\r\n"
                  "P PASS.THRU *H250/30\r\n" +
                  (node_ / "echo/missing") + " GONE 250/40\r\n" + (node_ / "echo/fido") +
                  " LATER\r\n" +  // no final line end
                  (node_ / "echo/missing2") + " LATER 250/50");
  g_node.settings.AreaFile = "AREAS.BBS";
  ASSERT_EQ(EndCodeOf([] { ReadAreasFile(); }), 0);
  // The text before "!" is trimmed to "My Test BBS" and prefixed with " * Origin: ". The sysop
  // name after "!" is dropped.
  EXPECT_EQ(g_node.settings.DefaultOriginLine, " * Origin: My Test BBS");
  // The held area GONE is counted too, so the count is 4 and not 3.
  EXPECT_EQ(g_node.settings.NumAreas, 4);
  ASSERT_EQ(Tags(), (std::vector<std::string>{"FIDOTEST", "GONE", "LATER", "PASS.THRU"}));
  const AreaRecord& fido = g_node.areas.Areas[0];
  EXPECT_EQ(fido.AreaNumber, kAreaLocal);
  EXPECT_EQ(fido.Dir.DirPath, UpperCase(node_ / "echo/fido/"));
  const AreaRecord& gone = g_node.areas.Areas[1];
  EXPECT_EQ(gone.AreaNumber, kAreaHeld);
  EXPECT_EQ(gone.Dir.DirPath, "");
  EXPECT_EQ(gone.Downlinks.size(), 1u);
  const AreaRecord& later =
      g_node.areas.Areas[2];  // the missing directory of the second line keeps the first's
  EXPECT_EQ(later.AreaNumber, kAreaLocal);
  EXPECT_EQ(later.Dir.DirPath, UpperCase(node_ / "echo/fido/"));
  EXPECT_EQ(later.Downlinks.size(), 1u);
  const AreaRecord& pass = g_node.areas.Areas[3];
  EXPECT_EQ(pass.AreaNumber, kAreaPassthrough);
  EXPECT_EQ(pass.Dir.DirPath, "P");

  std::string console = node_.console;
  EXPECT_NE(console.find("\a\a\aMessage Path: " + UpperCase(node_ / "echo/missing") + " missing!\n"),
            std::string::npos);
  EXPECT_NE(console.find("Reading areas file (AREAS.BBS) ...\n"), std::string::npos);
  EXPECT_NE(console.find("\n 4 areas defined.\n"), std::string::npos);

  // Held areas are not found: their mail goes the unknown-area road.
  EXPECT_EQ(FindArea("GONE"), nullptr);
  // Lookups compare bytes exactly, so lower case, a shorter prefix and the empty tag all miss.
  EXPECT_EQ(FindArea("FIDOTEST"), &g_node.areas.Areas[0]);
  EXPECT_EQ(FindArea("fidotest"), nullptr);
  EXPECT_EQ(FindArea("FIDOTES"), nullptr);
  EXPECT_EQ(FindArea("PASS.THRU"), &g_node.areas.Areas[3]);
  EXPECT_EQ(FindArea(""), nullptr);
}

// A first line that starts with "!" gives an empty origin. The 100-character name is cut by
// Bounded to 80 in all: 11 characters of " * Origin: " plus 69 of the name.
TEST_F(AreasTest, OriginLineForms) {
  struct Case {
    std::string first_line;
    std::string origin;
  };
  const Case kCases[] = {
      {"!", ""},
      {"! sysop", ""},
      {"Node!", " * Origin: Node"},
      {std::string(100, 'o') + "!", " * Origin: " + std::string(69, 'o')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first_line);
    // "stale" shows that ReadAreasFile clears the origin before reading, even when it then sets it
    // empty.
    g_node.settings.DefaultOriginLine = "stale";
    // One passthrough area keeps the run past the "No areas defined!" check.
    node_.Write("AREAS.BBS", c.first_line + "\r\nP TAG\r\n");
    ASSERT_EQ(EndCodeOf([] { ReadAreasFile(); }), 0);
    EXPECT_EQ(g_node.settings.DefaultOriginLine, c.origin);
  }
}

TEST_F(AreasTest, ErrorsEndTheRunWithCodeTwo) {
  struct Case {
    const char* name;
    std::string text;  // empty name: no file
    std::string message;
  };
  // "-" and the single NUL byte are first lines without "!". In "long line" the message shows 40
  // characters from the first non-blank ("P TAG " plus 34 ones). The 9000 blanks trim to nothing,
  // so the message shows 40 blanks from position 0.
  const Case kCases[] = {
      {"no file", "", "Unable to open AREAS.BBS!"},
      {"no bang", "Origin without mark\r\nP TAG\r\n", "Origin line not in first line of AREAS.BBS"},
      {"empty", "-", "Origin line not in first line of AREAS.BBS"},
      {"only ignored lines", "!\r\n-P TAG\r\n; P X\r\nP\r\n\r\n", "No areas defined!"},
      {"zero bytes", std::string("\0", 1), "Origin line not in first line of AREAS.BBS"},
      {"long line", "!\r\nP TAG " + std::string(300, '1') + "\r\n",
       "Area line longer than 255 characters in AREAS.BBS: P TAG " + std::string(34, '1') + "..."},
      {"endless blanks", "!\r\n" + std::string(9000, ' '),
       "Area line longer than 255 characters in AREAS.BBS: " + std::string(40, ' ') + "..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The file is removed each time so that "no file" really finds none.
    std::filesystem::remove(node_ / "AREAS.BBS");
    if (std::string(c.name) != "no file") node_.Write("AREAS.BBS", c.text);
    node_.console.clear();
    EXPECT_EQ(EndCodeOf([] { ReadAreasFile(); }), 209);
    EXPECT_NE(node_.console.find("\a\a\a" + c.message + "\n"), std::string::npos) << node_.console;
  }
  // An empty file has no first line to check: it defines no area.
  node_.Write("AREAS.BBS", "");
  // An empty file never calls the line callback, so the origin check never runs. The count "0
  // areas defined." is logged before the fatal message.
  node_.console.clear();
  EXPECT_EQ(EndCodeOf([] { ReadAreasFile(); }), 209);
  EXPECT_NE(node_.console.find(" 0 areas defined.\n\a\a\aNo areas defined!\n"), std::string::npos);
}

TEST_F(AreasTest, JunkAndLongCommentsNeverStopReading) {
  std::string junk;
  for (int i = 0; i < 2000; ++i) {
    junk += static_cast<char>((i * 53 + 7) % 256);
    if (i % 150 == 149) junk += "\n";
  }
  // The 10000-character comment makes the line overlong, but the length limit applies only after
  // the comment is cut, so the line is still read.
  node_.Write("AREAS.BBS", "!\r\n" + junk + "\nP GOOD 250/1 ;" + std::string(10000, 'c') + "\r\n" + junk);
  ASSERT_EQ(EndCodeOf([] { ReadAreasFile(); }), 0);
  AreaRecord* good = FindArea("GOOD");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->Downlinks.size(), 1u);
  // The table stays strictly ascending (repeated tags merged) and no tag is longer than kMaxTag.
  for (size_t i = 1; i < g_node.areas.Areas.size(); ++i) {
    EXPECT_LT(g_node.areas.Areas[i - 1].Tag, g_node.areas.Areas[i].Tag);
    EXPECT_LE(g_node.areas.Areas[i].Tag.size(), kMaxTag);
  }
}

}  // namespace
}  // namespace tovak
