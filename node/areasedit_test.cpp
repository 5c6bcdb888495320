// The areas file changed as text (every line that does not change stays
// byte for byte) and put in place safely: through a symbolic link, with the
// old file kept, and never half written.
#include "node/areasedit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "platform/test_hooks.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

// Every short downlink word below completes from this main address, so "20" in a case reads as
// 2:250/20 until a longer word changes the running zone or net.
const NetAddress kMain = ParseAddress("2:250/10");

NetAddress A(const char* text) { return ParseAddress(text); }

// One edit: the text before, which call is made, and the exact text expected after; removed is
// checked only for unlink cases and stays 0 for the link cases.
struct EditCase {
  const char* name;
  std::string before;
  bool link;  // else unlink
  const char* tag;
  const char* address;
  std::string after;
  int removed = 0;  // unlink: entries removed
};

// An origin line, a comment line and an empty line: none of them is an area line, and each case
// expects them back byte for byte.
const std::string kHead = "Hub ! Sysop\r\n; path tag downlinks\r\n\r\n";

TEST(AreasText, LinkAndUnlinkChangeOnlyTheirLine) {
  // Lines after the edited one: another area, and a "-" line naming FSX_GEN that defines nothing,
  // so no edit of FSX_GEN may touch it.
  const std::string rest = "/e/bot FSX_BOT 2:250/20\r\n- /e/old FSX_GEN 2:250/99\r\n";
  // Two unlink cases trace the rewriting: in "20 2:300/7 8 251/9", removing 2:300/7 would leave
  // "8" reading as 2:250/8, so it becomes "300/8", while "251/9" already names its net and stays.
  // In "1:100/1 2:300/7 junk 8" the word "junk" is passed over and "8" becomes "2:300/8", since
  // the zone before it is now 1.
  const std::vector<EditCase> cases = {
      {"link in the same net", kHead + "/e/gen FSX_GEN 2:250/20 21\r\n" + rest, true, "FSX_GEN", "2:250/22",
       kHead + "/e/gen FSX_GEN 2:250/20 21 22\r\n" + rest},
      {"link in another net", kHead + "/e/gen FSX_GEN 2:250/20 21\r\n", true, "FSX_GEN", "2:251/5",
       kHead + "/e/gen FSX_GEN 2:250/20 21 251/5\r\n"},
      {"link in another zone", kHead + "/e/gen FSX_GEN 2:250/20\r\n", true, "FSX_GEN", "1:100/1",
       kHead + "/e/gen FSX_GEN 2:250/20 1:100/1\r\n"},
      {"link a point", kHead + "/e/gen FSX_GEN 2:250/20\r\n", true, "FSX_GEN", "2:250/21.1",
       kHead + "/e/gen FSX_GEN 2:250/20 21.1\r\n"},
      {"link to an area without downlinks", kHead + "/e/gen FSX_GEN\r\n", true, "FSX_GEN", "2:250/20",
       kHead + "/e/gen FSX_GEN 20\r\n"},
      {"link before a comment", kHead + "/e/gen  FSX_GEN  20   ; general chat\r\n", true, "FSX_GEN",
       "2:250/22", kHead + "/e/gen  FSX_GEN  20 22   ; general chat\r\n"},
      {"link after the last line of an area",
       kHead + "/e/gen FSX_GEN 20\r\n/e/bot FSX_BOT 20\r\n/e/gen FSX_GEN 300/1\r\n", true, "FSX_GEN",
       "2:300/2", kHead + "/e/gen FSX_GEN 20\r\n/e/bot FSX_BOT 20\r\n/e/gen FSX_GEN 300/1 2\r\n"},
      {"link where the tag is in small letters", kHead + "/e/gen fsx_gen 20\r\n", true, "FSX_GEN", "2:250/22",
       kHead + "/e/gen fsx_gen 20 22\r\n"},
      {"link in a file of LF ends", "Hub ! Sysop\n/e/gen FSX_GEN 20\n/e/bot FSX_BOT 20\n", true, "FSX_GEN",
       "2:250/22", "Hub ! Sysop\n/e/gen FSX_GEN 20 22\n/e/bot FSX_BOT 20\n"},
      {"link on a last line without its end", "Hub ! Sysop\r\n/e/gen FSX_GEN 20", true, "FSX_GEN", "2:250/22",
       "Hub ! Sysop\r\n/e/gen FSX_GEN 20 22"},
      {"unlink a plain entry", kHead + "/e/gen FSX_GEN 20 21 22\r\n" + rest, false, "FSX_GEN", "2:250/21",
       kHead + "/e/gen FSX_GEN 20 22\r\n" + rest, 1},
      {"unlink *H", kHead + "/e/gen FSX_GEN 20 *H21 22\r\n", false, "FSX_GEN", "2:250/21",
       kHead + "/e/gen FSX_GEN 20 22\r\n", 1},
      {"unlink C", kHead + "/e/gen FSX_GEN 20 C21\r\n", false, "FSX_GEN", "2:250/21",
       kHead + "/e/gen FSX_GEN 20\r\n", 1},
      {"unlink N", kHead + "/e/gen FSX_GEN N21 20\r\n", false, "FSX_GEN", "2:250/21",
       kHead + "/e/gen FSX_GEN 20\r\n", 1},
      {"unlink * and h in small letters", kHead + "/e/gen FSX_GEN 20 *h21 ; held\r\n", false, "FSX_GEN",
       "2:250/21", kHead + "/e/gen FSX_GEN 20 ; held\r\n", 1},
      {"unlink the last link of an area", kHead + "/e/bot FSX_BOT 2:250/20\r\n", false, "FSX_BOT", "2:250/20",
       kHead + "/e/bot FSX_BOT\r\n", 1},
      {"unlink keeps what the next word reads as", kHead + "/e/gen FSX_GEN 20 2:300/7 8 251/9\r\n", false,
       "FSX_GEN", "2:300/7", kHead + "/e/gen FSX_GEN 20 300/8 251/9\r\n", 1},
      {"unlink keeps the next word's zone", kHead + "/e/gen FSX_GEN 1:100/1 2 *C3\r\n", false, "FSX_GEN",
       "1:100/1", kHead + "/e/gen FSX_GEN 1:100/2 *C3\r\n", 1},
      {"unlink passes over a word that is no address", kHead + "/e/gen FSX_GEN 1:100/1 2:300/7 junk 8\r\n",
       false, "FSX_GEN", "2:300/7", kHead + "/e/gen FSX_GEN 1:100/1 junk 2:300/8\r\n", 1},
      {"unlink from every line of the area", kHead + "/e/gen FSX_GEN 21\r\n/e/gen FSX_GEN 20 21\r\n", false,
       "FSX_GEN", "2:250/21", kHead + "/e/gen FSX_GEN\r\n/e/gen FSX_GEN 20\r\n", 2},
      {"unlink of a link not there", kHead + "/e/gen FSX_GEN 20\r\n", false, "FSX_GEN", "2:250/21",
       kHead + "/e/gen FSX_GEN 20\r\n", 0},
      {"unlink touches no other area", kHead + "/e/gen FSX_GEN 20\r\n/e/bot FSX_BOT 21\r\n", false, "FSX_GEN",
       "2:250/21", kHead + "/e/gen FSX_GEN 20\r\n/e/bot FSX_BOT 21\r\n", 0},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    AreasText text(c.before, kMain);
    if (c.link) {
      // Checking first that the link is absent makes sure the case really adds a word rather than
      // finding one already there.
      EXPECT_FALSE(text.Linked(c.tag, A(c.address)));
      EXPECT_TRUE(text.Link(c.tag, A(c.address)));
      EXPECT_TRUE(text.Linked(c.tag, A(c.address)));
    } else {
      // After Unlink no word of the area may read as the link, even when several lines of the area
      // held it.
      EXPECT_EQ(text.Unlink(c.tag, A(c.address)), c.removed);
      EXPECT_FALSE(text.Linked(c.tag, A(c.address)));
    }
    EXPECT_EQ(text.Bytes(), c.after);
    // The other downlinks read as before, in their order.
    std::vector<std::string> others_before, others_after;
    // Reading the unchanged text again gives the reference list; comparing full addresses shows
    // any rewritten word that came to read differently, or a word that moved.
    for (const NetAddress& a : AreasText(c.before, kMain).Downlinks(c.tag)) {
      if (!SameAddress(a, A(c.address))) others_before.push_back(FullAddressText(a));
    }
    for (const NetAddress& a : text.Downlinks(c.tag)) {
      if (!SameAddress(a, A(c.address))) others_after.push_back(FullAddressText(a));
    }
    EXPECT_EQ(others_after, others_before);
  }
}

TEST(AreasText, LongLineGoesOnInANewLineOfTheArea) {
  std::string line = "/e/gen  FSX_GEN";
  // Words " 100", " 101"… are added while one more word of four characters still fits, so the
  // four-character " 999" the link needs no longer fits.
  int node = 100;
  while (line.size() + 4 <= kMaxAreaLine) line += " " + std::to_string(node++);
  ASSERT_GT(line.size() + 4, kMaxAreaLine);
  // Tried both with a CR LF end and with no end on the long line.
  for (const char* end : {"\r\n", ""}) {
    SCOPED_TRACE(std::string("line end ") + (*end != 0 ? "CR LF" : "none"));
    const std::string before = "Hub ! Sysop\r\n" + line + end;
    AreasText text(before, kMain);
    ASSERT_TRUE(text.Link("FSX_GEN", A("2:250/999")));
    // The long line gets a CR LF, and the new line, written with single blanks, takes over the old
    // line's end, so a file without a final line end still has none.
    EXPECT_EQ(text.Bytes(), "Hub ! Sysop\r\n" + line + "\r\n/e/gen FSX_GEN 999" + end);
    // The new line reads as part of the same area.
    AreasText again(text.Bytes(), kMain);
    EXPECT_TRUE(again.Linked("FSX_GEN", A("2:250/999")));
    EXPECT_TRUE(again.Linked("FSX_GEN", A("2:250/100")));
    // The area spread over two lines is still one tag.
    EXPECT_EQ(again.Tags(), std::vector<std::string>{"FSX_GEN"});
  }
}

TEST(AreasText, ReadsAreasAsTheReaderDoes) {
  const std::string text =
      "Hub ! FSX_FIRST 2:250/30\r\n"    // the origin line names no area
      "; /e/c FSX_COMMENT 20\r\n"       // a comment
      "-/e/d FSX_DASH 20\r\n"           // a line beginning with "-"
      "/e/only\r\n"                     // one word
      "/e/gen FSX_GEN ; 2:250/21\r\n"   // the link is in the comment
      "P FSX_TRANSIT 2:251/1 2 .1\r\n"  // running zone and net
      "/e/long THIS_TAG_IS_LONGER_THAN_TWENTY 20\r\n";
  AreasText areas(text, kMain);
  // Only three area lines remain, in ascending byte order, the long tag cut to its first 20
  // characters.
  EXPECT_EQ(areas.Tags(), (std::vector<std::string>{"FSX_GEN", "FSX_TRANSIT", "THIS_TAG_IS_LONGER_T"}));
  EXPECT_FALSE(areas.HasArea("FSX_FIRST"));
  EXPECT_FALSE(areas.HasArea("FSX_COMMENT"));
  EXPECT_FALSE(areas.HasArea("FSX_DASH"));
  EXPECT_FALSE(areas.Linked("FSX_GEN", A("2:250/21")));
  // "2" after "2:251/1" takes zone 2 and net 251 from it, so it reads as 2:251/2 and not as
  // 2:250/2.
  EXPECT_TRUE(areas.Linked("FSX_TRANSIT", A("2:251/2")));
  EXPECT_TRUE(areas.Linked("THIS_TAG_IS_LONGER_T", A("2:250/20")));
  EXPECT_FALSE(areas.Linked("FSX_TRANSIT", A("2:250/2")));
  // Reading alone changes nothing, and a Link to a missing area neither succeeds nor changes the
  // text.
  EXPECT_EQ(areas.Bytes(), text);
  EXPECT_FALSE(areas.Link("FSX_NONE", A("2:250/20")));
  EXPECT_EQ(areas.Bytes(), text);
}

TEST(DownlinkWord, AsShortAsTheRunningZoneAndNetAllow) {
  EXPECT_EQ(DownlinkWord(A("2:250/5"), 2, 250), "5");
  EXPECT_EQ(DownlinkWord(A("2:250/5.3"), 2, 250), "5.3");
  EXPECT_EQ(DownlinkWord(A("2:251/5"), 2, 250), "251/5");
  EXPECT_EQ(DownlinkWord(A("1:250/5.3"), 2, 250), "1:250/5.3");
}

// State is reset both before and after each test, so a fault hook one test sets, such as
// links_fail or write_budget, reaches no other test.
class ReplaceAreas : public ::testing::Test {
 protected:
  void SetUp() override { test::ResetAllState(); }
  void TearDown() override { test::ResetAllState(); }
  test::TempDir dir_;
};

TEST_F(ReplaceAreas, NewFileInPlaceOldKept) {
  const std::string path = dir_ / "AREAS.BBS";
  test::WriteText(path, "old\r\n");
  // An older backup is there already; it is replaced by the file as it was.
  test::WriteText(dir_ / "AREAS.BBS.bak", "older\r\n");
  EXPECT_EQ(ReplaceAreasFile(path, "new\r\n"), 0);
  EXPECT_EQ(test::ReadText(path), "new\r\n");
  EXPECT_EQ(test::ReadText(dir_ / "AREAS.BBS.bak"), "old\r\n");
  // No ".new" file is left over after the rename.
  EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"AREAS.BBS", "AREAS.BBS.bak"}));
  // Without hard links the backup is a copy.
  platform::g_test_hooks.faults.links_fail = true;
  EXPECT_EQ(ReplaceAreasFile(path, "newer\r\n"), 0);
  EXPECT_EQ(test::ReadText(path), "newer\r\n");
  EXPECT_EQ(test::ReadText(dir_ / "AREAS.BBS.bak"), "new\r\n");
}

TEST_F(ReplaceAreas, NewFileKeepsWhoMayReadAndWriteIt) {
  const std::string path = dir_ / "AREAS.BBS";
  for (mode_t mode : {0600, 0640, 0664}) {
    SCOPED_TRACE(mode);
    test::WriteText(path, "old\r\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(ReplaceAreasFile(path, "new\r\n"), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 compares all permission bits, the special ones included, not only read and
    // write.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST_F(ReplaceAreas, SymbolicLinkLeadsToTheFileReplaced) {
  std::filesystem::create_directories(dir_ / "etc");
  test::WriteText(dir_ / "etc/areas.real", "old\n");
  // The link's name is in small letters and the call below uses capitals, so the name must be
  // found in either case.
  ASSERT_EQ(symlink((dir_ / "etc/areas.real").c_str(), (dir_ / "areas.bbs").c_str()), 0);
  EXPECT_EQ(ReplaceAreasFile(dir_ / "AREAS.BBS", "new\n"), 0);  // found in any letter case
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "areas.bbs"));
  EXPECT_EQ(test::ReadText(dir_ / "etc/areas.real"), "new\n");
  EXPECT_EQ(test::ReadText(dir_ / "etc/areas.real.bak"), "old\n");
  EXPECT_EQ(test::ListDir(dir_ / "etc"), (std::vector<std::string>{"areas.real", "areas.real.bak"}));
  // Nothing is made beside the symbolic link: the new file and the backup are beside the file it
  // leads to.
  EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"areas.bbs", "etc"}));
}

TEST_F(ReplaceAreas, FullDiskLeavesTheOldFileWhole) {
  const std::string path = dir_ / "AREAS.BBS";
  test::WriteText(path, "old\r\n");
  // The write budget makes writing the new text fail, as a full disk would.
  platform::g_test_hooks.faults.write_budget = 3;
  int code = 0;
  // The failure ends the run by throwing RunEnd, whose raw code is caught here.
  try {
    (void)ReplaceAreasFile(path, "a longer new text\r\n");
  } catch (const RunEnd& end) {
    code = end.raw_code;
  }
  EXPECT_EQ(code, 101);
  EXPECT_EQ(test::ReadText(path), "old\r\n");
  // The partly written new file is gone, and no backup was made.
  EXPECT_EQ(test::ListDir(dir_.path()), std::vector<std::string>{"AREAS.BBS"});
}

}  // namespace
}  // namespace tovak
