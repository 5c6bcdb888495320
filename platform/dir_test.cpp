// Tests of directory searches: wildcard matching, the sorted order, the
// attribute mask and a missing directory.
#include "platform/dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/path.h"
#include "tests/support/test_util.h"

namespace tovak::platform {
namespace {

namespace fs = std::filesystem;

TEST(PlatformDir, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case kCases[] = {
      {"*.Pkt", "a.pkt", true},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.MSG", "12.msg", true},
      {"*.MSG", "12.msgx", false},
      {"*.PKT", "x.pkt.bak", false},
      {"?.MSG", "12.MSG", false},
      {"??.MSG", "12.MSG", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"0000*.?UT", "0000fffe.out", true},
      {"*.?UT", "x.cut", true},
      {"*.?UT", "x.ut", false},
      {"*a", "bbbba", true},
      {"**x", "yyx", true},
      {"MO?", "mo0", true},
      {"*.MSG", "MSG", false},
      {"?_*.*", "C_0M80G0", true},
      {"?_*.*", "CX0M80G0", false},
      {"A.*", "a", true},
      {"A.*", "ab", false},
      {"*.*", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " / " << c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
  }
}

using Names = std::vector<std::string>;

// "in" holds seven regular files in mixed case, a plain directory "sub" and a directory "D.pkt"
// that matches *.pkt, so the attribute mask alone decides whether D.pkt is returned.
class PlatformDirSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPathCache();
    fs::create_directories(dir_ / "in/sub");
    fs::create_directories(dir_ / "in/D.pkt");
    // Each file holds its own name as text, so "a.pkt" is 5 bytes long, the size
    // EntriesCarrySizeAndKind expects.
    for (const char* name : {"b.PKT", "a.pkt", "C.pkt", "_x.pkt", "Z.txt", ".hidden", "README"}) {
      test::WriteText(dir_ / ("in/" + std::string(name)), name);
    }
  }
  // Checks FindFiles' result against expected_result (0 unless a test asks for 3) and keeps only
  // the names, in the order returned, so a case compares against a plain list.
  std::vector<std::string> Search(const std::string& pattern, uint8_t attributes, int expected_result = 0) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(FindFiles(pattern, attributes, entries), expected_result);
    std::vector<std::string> names;
    for (const DirEntry& e : entries) names.push_back(e.name);
    return names;
  }
  test::TempDir dir_;
};

TEST_F(PlatformDirSearch, SortedByUpperCasedNameWithTheAttributeMask) {
  struct Case {
    std::string pattern;
    uint8_t attributes;
    Names names;
  };
  // Patterns spell "IN", "SUB" and "readme" in another case than the disk, yet the results keep
  // the on-disk spelling. ".hidden" comes first because "." sorts before letters. With attributes
  // 0 the directories drop out, so "in/SUB" then finds nothing.
  const Case kCases[] = {
      // "_" sorts after the letters once they are upper-cased.
      {dir_ / "IN/*.Pkt", 0, {"a.pkt", "b.PKT", "C.pkt", "_x.pkt"}},
      {dir_ / "IN/*.Pkt", kAttrAnyFile, {"a.pkt", "b.PKT", "C.pkt", "D.pkt", "_x.pkt"}},
      {dir_ / "in\\*.*", 0, {".hidden", "a.pkt", "b.PKT", "C.pkt", "README", "Z.txt", "_x.pkt"}},
      {dir_ / "in/*.*",
       kAttrAnyFile,
       {".hidden", "a.pkt", "b.PKT", "C.pkt", "D.pkt", "README", "sub", "Z.txt", "_x.pkt"}},
      {dir_ / "in/.*", kAttrAnyFile, {".hidden"}},  // never "." or ".."
      {dir_ / "in/SUB", kAttrAnyFile, {"sub"}},
      {dir_ / "in/SUB", 0, {}},
      {dir_ / "in/readme", 0, {"README"}},
      {dir_ / "in/sub/*.*", kAttrAnyFile, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Search(c.pattern, c.attributes), c.names);
  }
}

TEST_F(PlatformDirSearch, EntriesCarrySizeAndKind) {
  std::vector<DirEntry> entries;
  ASSERT_EQ(FindFiles(dir_ / "in/*.pkt", kAttrAnyFile, entries), 0);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "a.pkt");
  EXPECT_EQ(entries[0].size, 5);
  EXPECT_FALSE(entries[0].is_directory);
  EXPECT_GT(entries[0].modified, 0);
  EXPECT_EQ(entries[3].name, "D.pkt");
  EXPECT_TRUE(entries[3].is_directory);
}

// A directory that does not exist and a regular file used as a directory (README) both give 3 with
// no entries.
TEST_F(PlatformDirSearch, MissingDirectoryIsPathNotFound) {
  EXPECT_EQ(Search(dir_ / "nowhere/*.*", kAttrAnyFile, 3), Names{});
  EXPECT_EQ(Search(dir_ / "in/README/*.*", kAttrAnyFile, 3), Names{});
}

// A pattern without a directory part is searched in the current directory, here "in", where
// "*.TXT" with attributes 0 matches only Z.txt.
TEST_F(PlatformDirSearch, RelativePatternSearchesTheCurrentDirectory) {
  test::ScopedChdir in(dir_ / "in");
  EXPECT_EQ(Search("*.TXT", 0), Names{"Z.txt"});
}

// A names-only search takes each name's kind from the directory read and
// looks only at what it does not tell (links): it gives the names and kinds
// the full search gives, whatever the attribute mask.
TEST(PlatformDir, NamesOnlySearchMatchesTheFullSearch) {
  // The directory holds links to a file, to a directory and to nothing, plus a FIFO. A directory
  // read may not settle the kind of these entries, and the names-only search must resolve them as
  // the full search does.
  test::TempDir dir;
  test::TempDir outside;
  test::WriteText(outside / "target", "x");
  test::WriteText(dir / "b.pkt", "b");
  test::WriteText(dir / "A.PKT", "a");
  fs::create_directory(dir / "sub");
  fs::create_symlink(outside / "target", dir / "filelink");
  fs::create_symlink(outside.path(), dir / "dirlink");
  fs::create_symlink(dir / "missing", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Three masks: files only, files and directories, and those plus kAttrOther for the FIFO and the
  // dangling link.
  for (const uint8_t attributes :
       {uint8_t{0}, kAttrAnyFile, static_cast<uint8_t>(kAttrAnyFile | kAttrOther)}) {
    SCOPED_TRACE(static_cast<int>(attributes));
    std::vector<DirEntry> full;
    std::vector<DirEntry> names;
    ASSERT_EQ(FindFiles(dir / "*.*", attributes, full), 0);
    ASSERT_EQ(FindFileNames(dir / "*.*", attributes, names), 0);
    ASSERT_EQ(names.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(names[i].name, full[i].name);
      EXPECT_EQ(names[i].is_directory, full[i].is_directory) << full[i].name;
      EXPECT_EQ(names[i].is_other, full[i].is_other) << full[i].name;
    }
  }
}

// Only the two regular files qualify, since the directory sub.pkt and both links are left out.
// "A.PKT" sorts before "b.pkt" because names are compared upper-cased.
TEST(PlatformDir, ListRegularFilesNeverFollowsLinks) {
  test::TempDir dir;
  test::TempDir outside;
  test::WriteText(outside / "target.pkt", "x");
  test::WriteText(dir / "b.pkt", "b");
  test::WriteText(dir / "A.PKT", "a");
  fs::create_directory(dir / "sub.pkt");
  fs::create_symlink(outside / "target.pkt", dir / "link.pkt");
  fs::create_symlink(outside.path(), dir / "dirlink");
  std::vector<std::string> names;
  EXPECT_EQ(ListRegularFiles(dir.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"A.PKT", "b.pkt"}));
  EXPECT_NE(ListRegularFiles(dir / "dirlink", names), 0);  // a link is no directory to list
  EXPECT_NE(ListRegularFiles(dir / "missing", names), 0);
}

// Two directories have every permission removed, so RemoveTree must open them up before it can
// empty them. Both links point outside the tree.
TEST(PlatformDir, RemoveTreeRemovesLinksNotWhatTheyPointTo) {
  test::TempDir dir;
  test::TempDir outside;
  test::WriteText(outside / "keep.pkt", "keep");
  const std::string tree = dir / "scratch";
  fs::create_directories(tree + "/a/b");
  test::WriteText(tree + "/a/b/file", "x");
  test::WriteText(tree + "/top.pkt", "x");
  fs::create_symlink(outside.path(), tree + "/dirlink");
  fs::create_symlink(outside / "keep.pkt", tree + "/a/filelink");
  fs::create_directories(tree + "/locked/inner");
  test::WriteText(tree + "/locked/inner/f", "x");
  fs::permissions(tree + "/locked/inner", fs::perms::none);
  fs::permissions(tree + "/locked", fs::perms::none);
  EXPECT_EQ(RemoveTree(tree), 0);
  // symlink_status is used so that a dangling link left at the path would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // The outside directory still holds only keep.pkt with its text unchanged, so neither link was
  // followed.
  EXPECT_EQ(test::ListDir(outside.path()), std::vector<std::string>{"keep.pkt"});
  EXPECT_EQ(test::ReadText(outside / "keep.pkt"), "keep");
  EXPECT_EQ(RemoveTree(tree), 0);  // already gone
  // A link given as the tree is removed itself.
  fs::create_symlink(outside.path(), dir / "top-link");
  EXPECT_EQ(RemoveTree(dir / "top-link"), 0);
  EXPECT_TRUE(fs::exists(outside / "keep.pkt"));
}

}  // namespace
}  // namespace tovak::platform
