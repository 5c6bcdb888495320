// Tests of files: reading, writing, seeking and truncating; error codes of
// missing names; create-new; renames that never replace; the rename that
// does and hard links; delete and mkdir
// (also a directory made like another); the injected disk-full budget; free
// space with its clamp and injection; injected faults of one directory.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "platform/test_hooks.h"
#include "tests/support/clock_testing.h"
#include "tests/support/test_util.h"

namespace tovak::platform {
namespace {

namespace fs = std::filesystem;

// Fixture for every test here: each one gets its own temporary directory with out/a.pkt holding
// "AAAA" and out/b.pkt holding "BB", and its own set of injected faults that the test sets through
// faults_.
class PlatformFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the two files are written straight to disk, around this layer, so each test
    // starts with no path cache.
    ClearPathCache();
    fs::create_directories(dir_ / "out");
    test::WriteText(dir_ / "out/a.pkt", "AAAA");
    test::WriteText(dir_ / "out/b.pkt", "BB");
  }
  // The free-space test maps drive Q to its temporary directory; unsetting it here makes "Q:" an
  // invalid drive again in every later test.
  void TearDown() override { unsetenv("TOVAK_DRIVE_Q"); }
  // Injected faults for this test, set field by field through -> and reset with Clear().
  test::InjectedFaults faults_;
  // Joined with / it gives a path that compares equal to the std::string host paths the functions
  // report.
  test::TempDir dir_;
};

// Trace: ten bytes leave the position at 10. Seeking to 4 and asking for 8 gives only 6
// ("456789"), the bytes left. From 8, ReadExact of 3 finds only 2 and gives 100. Cutting at 6
// leaves "012345".
TEST_F(PlatformFile, WriteSeekReadTruncate) {
  File f;
  // "OUT" resolves to the existing directory "out", but the new file keeps the exact case it was
  // given, "New.Dat".
  ASSERT_EQ(CreateFile(dir_ / "OUT/New.Dat", f), 0);
  EXPECT_EQ(f.host_path, dir_ / "out/New.Dat");
  ASSERT_EQ(WriteFile(f, "0123456789", 10), 0);
  int64_t at = -1;
  ASSERT_EQ(TellFile(f, at), 0);
  EXPECT_EQ(at, 10);
  ASSERT_EQ(SeekFile(f, 4), 0);
  char buf[8] = {};
  size_t got = 0;
  ASSERT_EQ(ReadFile(f, buf, 8, got), 0);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(std::string(buf, got), "456789");
  ASSERT_EQ(SeekFile(f, 8), 0);
  EXPECT_EQ(ReadExact(f, buf, 3), kDosReadPastEof);
  ASSERT_EQ(SeekFile(f, 6), 0);
  ASSERT_EQ(TruncateFile(f), 0);
  int64_t size = -1;
  ASSERT_EQ(FileSize(f, size), 0);
  EXPECT_EQ(size, 6);
  ASSERT_EQ(CommitFile(f), 0);
  ASSERT_EQ(CloseFile(f), 0);
  // A second close of the same File gives 6, because the first close left it not open.
  EXPECT_EQ(CloseFile(f), kDosInvalidHandle);
  EXPECT_EQ(test::ReadText(dir_ / "out/New.Dat"), "012345");
  EXPECT_EQ(FileSizeOf(dir_ / "OUT/NEW.DAT"), 6);
  // A directory reads as -1, the same as a missing name.
  EXPECT_EQ(FileSizeOf(dir_ / "out"), -1);
  EXPECT_EQ(FileSizeOf(dir_ / "out/none"), -1);
  EXPECT_GT(FileModifiedTime(dir_ / "OUT/NEW.DAT"), 0);
}

// OpenFile and OpenAppend must give the same code for each path. The codes are 2 for a missing
// file, 3 for a missing directory and 5 for a directory.
TEST_F(PlatformFile, OpenCodes) {
  struct Case {
    std::string path;
    int code;
  };
  const Case kCases[] = {
      {dir_ / "OUT/A.PKT", 0},
      {dir_ / "out/c.pkt", kDosFileNotFound},
      {dir_ / "nowhere/c.pkt", kDosPathNotFound},
      {dir_ / "out", kDosAccessDenied},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    File f;
    EXPECT_EQ(OpenFile(c.path, Access::kRead, f), c.code);
    // On every failure the File must stay closed.
    EXPECT_EQ(f.IsOpen(), c.code == 0);
    File g;
    EXPECT_EQ(OpenAppend(c.path, g), c.code);
  }
  File f;
  // A missing directory gives 3 for a create as well, not 2.
  EXPECT_EQ(CreateFile(dir_ / "nowhere/c.pkt", f), kDosPathNotFound);
}

// A create in another letter case finds a.pkt and empties it; it does not make a second entry.
TEST_F(PlatformFile, CreateMatchesExistingNamesIgnoringCase) {
  File f;
  ASSERT_EQ(CreateFile(dir_ / "out/A.PKT", f), 0);  // truncates a.pkt, makes no second file
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(test::ListDir(dir_ / "out"), (std::vector<std::string>{"a.pkt", "b.pkt"}));
  EXPECT_EQ(test::ReadText(dir_ / "out/a.pkt"), "");
}

// The cases run in order. The fourth one relies on the third having made New.Pkt, and finds it in
// another case instead of making NEW.PKT.
TEST_F(PlatformFile, OpenOrCreateOpensAnyCaseElseCreatesTheNameGiven) {
  struct Case {
    std::string path;
    std::string host;
    std::string text;  // what the file holds when opened
  };
  const Case kCases[] = {
      {dir_ / "out/a.pkt", dir_ / "out/a.pkt", "AAAA"},
      {dir_ / "OUT/B.PKT", dir_ / "out/b.pkt", "BB"},  // found in another case: opened, not emptied
      {dir_ / "out/New.Pkt", dir_ / "out/New.Pkt", ""},
      {dir_ / "out/NEW.PKT", dir_ / "out/New.Pkt", ""},  // the one just made
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    File f;
    ASSERT_EQ(OpenOrCreateFile(c.path, f, Links::kRefuse), 0);
    EXPECT_EQ(f.host_path, c.host);
    int64_t size = -1;
    ASSERT_EQ(FileSize(f, size), 0);
    EXPECT_EQ(size, static_cast<int64_t>(c.text.size()));
    ASSERT_EQ(CloseFile(f), 0);
  }
  // The listing is in byte order, so the capital "New.Pkt" comes before the lower-case names.
  EXPECT_EQ(test::ListDir(dir_ / "out"), (std::vector<std::string>{"New.Pkt", "a.pkt", "b.pkt"}));
  File f;
  // A missing directory gives 3 here too; with kFollow nothing is created.
  EXPECT_EQ(OpenOrCreateFile(dir_ / "gone/a.pkt", f), kDosPathNotFound);
  // A link at the name is never written through, in any case of the name.
  ASSERT_EQ(symlink((dir_ / "out/a.pkt").c_str(), (dir_ / "out/link.pkt").c_str()), 0);
  // With kRefuse a link at the name fails the open, whether it is named in its own case or in
  // another one. Only a nonzero code is required.
  EXPECT_NE(OpenOrCreateFile(dir_ / "out/link.pkt", f, Links::kRefuse), 0);
  EXPECT_NE(OpenOrCreateFile(dir_ / "out/LINK.PKT", f, Links::kRefuse), 0);
  EXPECT_FALSE(f.IsOpen());
  // The link's target is neither emptied nor written through.
  EXPECT_EQ(test::ReadText(dir_ / "out/a.pkt"), "AAAA");
}

// Trace: with the position at 1, "xy" written at offset 2 gives "AAxy". Four bytes from offset 1
// find only 3, which gives 100. The position stays at 1 throughout.
TEST_F(PlatformFile, ReadAndWriteAtAnOffsetLeaveThePosition) {
  File f;
  ASSERT_EQ(OpenFile(dir_ / "out/a.pkt", Access::kReadWrite, f), 0);
  ASSERT_EQ(SeekFile(f, 1), 0);
  EXPECT_EQ(WriteFileAt(f, "xy", 2, 2), 0);
  char got[4] = {};
  EXPECT_EQ(ReadExactAt(f, got, 4, 0), 0);
  EXPECT_EQ(std::string(got, 4), "AAxy");
  EXPECT_EQ(ReadExactAt(f, got, 4, 1), kDosReadPastEof);
  int64_t at = -1;
  ASSERT_EQ(TellFile(f, at), 0);
  EXPECT_EQ(at, 1);
  // The injected disk-full budget holds for writes at an offset too.
  g_test_hooks.faults.write_budget = 1;
  // A budget of one byte lets 'z' through and then reports disk full, so the file ends as "zAxy".
  EXPECT_EQ(WriteFileAt(f, "zz", 2, 0), kDosDiskFull);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(test::ReadText(dir_ / "out/a.pkt"), "zAxy");
}

// Each name is checked in two letter cases. A dangling link is both a link and an entry; a
// directory is an entry but not a link. "..", "." and a backslash separator are normalised before
// the look-up.
TEST_F(PlatformFile, LinksAndEntriesInAnyLetterCase) {
  ASSERT_EQ(symlink((dir_ / "out/a.pkt").c_str(), (dir_ / "out/live.lnk").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "out/none").c_str(), (dir_ / "out/dangling.lnk").c_str()), 0);
  fs::create_directories(dir_ / "out/sub");
  struct Case {
    std::string path;
    bool link;
    bool entry;
  };
  const Case kCases[] = {
      {dir_ / "out/a.pkt", false, true},        {dir_ / "OUT/A.PKT", false, true},
      {dir_ / "out/live.lnk", true, true},      {dir_ / "out/LIVE.LNK", true, true},
      {dir_ / "out/dangling.lnk", true, true},  {dir_ / "out/Dangling.Lnk", true, true},
      {dir_ / "out/sub", false, true},          {dir_ / "out/missing.pkt", false, false},
      {dir_ / "gone/a.pkt", false, false},      {dir_ / "out/../out/LIVE.lnk", true, true},
      {dir_ / "out\\dangling.LNK", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsLink(c.path), c.link);
    EXPECT_EQ(EntryExists(c.path), c.entry);
  }
}

// The exact name and another letter case both give 5, and the existing file keeps its contents. A
// busy flag made in lower case then blocks the same name in upper case.
TEST_F(PlatformFile, CreateNewRefusesAnExistingName) {
  File f;
  EXPECT_EQ(CreateNewFile(dir_ / "out/b.pkt", f), kDosAccessDenied);
  EXPECT_EQ(CreateNewFile(dir_ / "out/B.PKT", f), kDosAccessDenied);
  EXPECT_EQ(test::ReadText(dir_ / "out/b.pkt"), "BB");
  ASSERT_EQ(CreateNewFile(dir_ / "out/0000fffe.bsy", f), 0);
  File g;
  EXPECT_EQ(CreateNewFile(dir_ / "OUT/0000FFFE.BSY", g), kDosAccessDenied);
}

// Both a.pkt and A.pkt exist. An exact match wins. "A.PKT" matches neither exactly, so the first
// match in byte order is taken: 'A' sorts before 'a', giving A.pkt.
TEST_F(PlatformFile, OpenTakesTheExactCaseFirstElseAnyCase) {
  test::WriteText(dir_ / "out/A.pkt", "exact");
  struct Case {
    std::string path;
    std::string host;
  };
  const Case kCases[] = {
      {dir_ / "out/A.pkt", dir_ / "out/A.pkt"},  {dir_ / "out/a.pkt", dir_ / "out/a.pkt"},
      {dir_ / "out/A.PKT", dir_ / "out/A.pkt"},  // first in byte order
      {dir_ / "OUT/b.pkt", dir_ / "out/b.pkt"},  {dir_ / "out//./B.pkt", dir_ / "out/b.pkt"},
      {dir_ / "out\\b.pkt", dir_ / "out/b.pkt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    File f;
    ASSERT_EQ(OpenFile(c.path, Access::kRead, f), 0);
    EXPECT_EQ(f.host_path, c.host);
    File g;
    ASSERT_EQ(OpenAppend(c.path, g), 0);
    EXPECT_EQ(g.host_path, c.host);
  }
  File f;
  EXPECT_EQ(OpenFile(dir_ / "out/c.pkt", Access::kRead, f), kDosFileNotFound);
  // A path component that is a file, not a directory, gives 3.
  EXPECT_EQ(OpenFile(dir_ / "out/a.pkt/c.pkt", Access::kRead, f), kDosPathNotFound);
  EXPECT_EQ(OpenAppend(dir_ / "gone/a.pkt", f), kDosPathNotFound);
}

// Every function that opens or creates refuses a directory with 5, in any letter case. None of
// them truncates the directory or replaces it.
TEST_F(PlatformFile, ADirectoryIsNeverOpenedAsAFile) {
  fs::create_directories(dir_ / "out/sub");
  File f;
  EXPECT_EQ(OpenFile(dir_ / "OUT/SUB", Access::kRead, f), kDosAccessDenied);
  EXPECT_EQ(OpenFile(dir_ / "out/sub", Access::kWrite, f), kDosAccessDenied);
  EXPECT_EQ(OpenFile(dir_ / "out/Sub", Access::kReadWrite, f), kDosAccessDenied);
  EXPECT_EQ(OpenAppend(dir_ / "out/sub", f), kDosAccessDenied);
  EXPECT_EQ(CreateFile(dir_ / "out/SUB", f), kDosAccessDenied);
  EXPECT_EQ(CreateNewFile(dir_ / "out/sub", f), kDosAccessDenied);
  EXPECT_EQ(CreateNewFileIn(dir_ / "out", "sub", f), kDosAccessDenied);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(fs::is_directory(dir_ / "out/sub"));
}

TEST_F(PlatformFile, CreateNewInAResolvedDirectoryRefusesTheExactName) {
  std::string out;
  // Gives the host path "out" for "OUT"; CreateNewFileIn expects such an already resolved
  // directory.
  ASSERT_TRUE(ResolveDirectory(dir_ / "OUT", out));
  File f;
  EXPECT_EQ(CreateNewFileIn(out, "b.pkt", f), kDosAccessDenied);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(test::ReadText(dir_ / "out/b.pkt"), "BB");
  ASSERT_EQ(CreateNewFileIn(out, "7.msg", f), 0);
  EXPECT_EQ(f.host_path, dir_ / "out/7.msg");
  ASSERT_EQ(WriteFile(f, "new", 3), 0);
  ASSERT_EQ(CloseFile(f), 0);
  File g;
  // The second create of the same number fails, and the first writer's "new" stays.
  EXPECT_EQ(CreateNewFileIn(out, "7.msg", g), kDosAccessDenied);
  EXPECT_EQ(test::ReadText(dir_ / "out/7.msg"), "new");
  // A dangling link is an entry of that name too.
  ASSERT_EQ(symlink("gone", (dir_ / "out/8.msg").c_str()), 0);
  EXPECT_EQ(CreateNewFileIn(out, "8.msg", g), kDosAccessDenied);
  // The name is taken exactly as given: no other letter case is looked for.
  ASSERT_EQ(CreateNewFileIn(out, "B.PKT", g), 0);
  ASSERT_EQ(CloseFile(g), 0);
  EXPECT_EQ(test::ReadText(dir_ / "out/b.pkt"), "BB");
  EXPECT_EQ(test::ReadText(dir_ / "out/B.PKT"), "");
}

// A missing directory, a file in the directory's place, and any name that is not one component all
// give 3. The last case has an embedded NUL: a six-byte string with '\0' at index 1.
TEST_F(PlatformFile, CreateNewInAMissingDirectoryOrWithAPath) {
  File f;
  EXPECT_EQ(CreateNewFileIn(dir_ / "nowhere", "1.msg", f), kDosPathNotFound);
  EXPECT_EQ(CreateNewFileIn(dir_ / "out/a.pkt", "1.msg", f), kDosPathNotFound);  // not a directory
  for (const char* name : {"", ".", "..", "../1.msg", "x\\1.msg", "x/1.msg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateNewFileIn(dir_ / "out", name, f), kDosPathNotFound);
  }
  EXPECT_EQ(CreateNewFileIn(dir_ / "out", std::string("1\0.msg", 6), f), kDosPathNotFound);
  // None of the refused names left an entry behind.
  EXPECT_EQ(test::ListDir(dir_ / "out"), (std::vector<std::string>{"a.pkt", "b.pkt"}));
}

TEST_F(PlatformFile, AppendWritesAtTheEnd) {
  File f;
  ASSERT_EQ(OpenAppend(dir_ / "out/A.pkt", f), 0);
  // The seek moves the position, but O_APPEND still sends the write to the end, giving "AAAAxy".
  ASSERT_EQ(SeekFile(f, 0), 0);
  ASSERT_EQ(WriteFile(f, "xy", 2), 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(test::ReadText(dir_ / "out/a.pkt"), "AAAAxy");
}

// Each refused rename must leave both a.pkt and b.pkt as they were. That includes a target that
// exists only in another letter case.
TEST_F(PlatformFile, RenameNeverReplaces) {
  struct Case {
    std::string from;
    std::string to;
    int code;
  };
  const Case kCases[] = {
      {dir_ / "out/a.pkt", dir_ / "out/b.pkt", kDosAccessDenied},
      {dir_ / "out/a.pkt", dir_ / "OUT/B.PKT", kDosAccessDenied},
      {dir_ / "out/c.pkt", dir_ / "out/d.pkt", kDosFileNotFound},
      {dir_ / "gone/c.pkt", dir_ / "out/d.pkt", kDosPathNotFound},
      {dir_ / "out/a.pkt", dir_ / "gone/d.pkt", kDosPathNotFound},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_EQ(RenameFile(c.from, c.to), c.code);
    EXPECT_EQ(test::ReadText(dir_ / "out/a.pkt"), "AAAA");
    EXPECT_EQ(test::ReadText(dir_ / "out/b.pkt"), "BB");
  }
  // The source is found in another case, and the target takes the name exactly as given.
  ASSERT_EQ(RenameFile(dir_ / "OUT/A.PKT", dir_ / "out/Z_0M80G0.003"), 0);
  EXPECT_EQ(test::ListDir(dir_ / "out"), (std::vector<std::string>{"Z_0M80G0.003", "b.pkt"}));
  // A rename that only changes the case is no clash with itself.
  ASSERT_EQ(RenameFile(dir_ / "out/b.pkt", dir_ / "out/B.PKT"), 0);
  EXPECT_EQ(test::ListDir(dir_ / "out"), (std::vector<std::string>{"B.PKT", "Z_0M80G0.003"}));
}

// ReplaceFile puts the source in the target's place (found in any case,
// keeping its case); LinkFile gives the file a second name, never one that
// exists, and fails as a file system without hard links would.
TEST_F(PlatformFile, ReplaceTakesTheTargetsPlaceAndLinkAddsAName) {
  // The source OUT/A.PKT resolves to a.pkt. The target B.PKT resolves to b.pkt, which keeps its
  // lower-case name and now holds "AAAA".
  ASSERT_EQ(ReplaceFile(dir_ / "OUT/A.PKT", dir_ / "out/B.PKT"), 0);
  EXPECT_EQ(test::ListDir(dir_ / "out"), std::vector<std::string>{"b.pkt"});
  EXPECT_EQ(test::ReadText(dir_ / "out/b.pkt"), "AAAA");
  // a.pkt is gone after the replace, so this gives 2.
  EXPECT_EQ(ReplaceFile(dir_ / "out/a.pkt", dir_ / "out/b.pkt"), kDosFileNotFound);
  EXPECT_EQ(ReplaceFile(dir_ / "out/b.pkt", dir_ / "gone/b.pkt"), kDosPathNotFound);

  ASSERT_EQ(LinkFile(dir_ / "out/B.pkt", dir_ / "out/c.pkt"), 0);
  EXPECT_EQ(test::ReadText(dir_ / "out/c.pkt"), "AAAA");
  struct stat b;
  struct stat c;
  ASSERT_EQ(stat((dir_ / "out/b.pkt").c_str(), &b), 0);
  ASSERT_EQ(stat((dir_ / "out/c.pkt").c_str(), &c), 0);
  // Equal inode numbers show that c.pkt is a second name of the same file, not a copy.
  EXPECT_EQ(b.st_ino, c.st_ino);
  // The target C.PKT matches c.pkt in another case, so this gives 5.
  EXPECT_EQ(LinkFile(dir_ / "out/b.pkt", dir_ / "OUT/C.PKT"), kDosAccessDenied);
  EXPECT_EQ(LinkFile(dir_ / "out/x.pkt", dir_ / "out/y.pkt"), kDosFileNotFound);
  // links_fail makes LinkFile fail as it would on a file system with no hard links: 5 here, and no
  // d.pkt is made.
  faults_->links_fail = true;
  EXPECT_EQ(LinkFile(dir_ / "out/b.pkt", dir_ / "out/d.pkt"), kDosAccessDenied);
  EXPECT_EQ(test::ListDir(dir_ / "out"), (std::vector<std::string>{"b.pkt", "c.pkt"}));
}

TEST_F(PlatformFile, RenameAcrossFileSystemsIsNotSameDevice) {
  struct stat a;
  struct stat b;
  // /dev/shm serves as the second file system only when its device differs from the temporary
  // directory's; otherwise the test is skipped.
  if (stat("/dev/shm", &b) != 0 || stat(dir_.path().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  std::string target = "/dev/shm/tovak-plat-" + std::to_string(getpid()) + ".pkt";
  // A rename across devices gives 17. The source stays, and no target is made.
  EXPECT_EQ(RenameFile(dir_ / "out/a.pkt", target), kDosNotSameDevice);
  EXPECT_TRUE(test::Exists(dir_ / "out/a.pkt"));
  EXPECT_FALSE(test::Exists(target));
}

TEST_F(PlatformFile, DeleteAndDirectories) {
  // Delete finds the name in any case. A second delete gives 2, and a missing directory gives 3.
  EXPECT_EQ(DeleteFile(dir_ / "OUT/A.PKT"), 0);
  EXPECT_FALSE(test::Exists(dir_ / "out/a.pkt"));
  EXPECT_EQ(DeleteFile(dir_ / "out/a.pkt"), kDosFileNotFound);
  EXPECT_EQ(DeleteFile(dir_ / "gone/a.pkt"), kDosPathNotFound);
  EXPECT_EQ(MakeDirectory(dir_ / "OUT/Sub"), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "out/Sub"));
  // SUB matches the Sub just made, so this gives 5.
  EXPECT_EQ(MakeDirectory(dir_ / "out/SUB"), kDosAccessDenied);
  EXPECT_EQ(MakeDirectory(dir_ / "gone/sub"), kDosPathNotFound);
  // A directory that is not empty cannot be removed, which gives 5.
  EXPECT_EQ(RemoveDirectory(dir_ / "out"), kDosAccessDenied);  // not empty
  EXPECT_EQ(RemoveDirectory(dir_ / "out/sub"), 0);
  EXPECT_FALSE(test::Exists(dir_ / "out/Sub"));
}

// A directory made like another gets its mode whatever the umask (group
// write, set-group-id) and its owner and group (tests run as root).
TEST_F(PlatformFile, MakeDirectoryLikeAnotherCopiesModeAndOwner) {
  // 02770 is set-group-id plus rwx for owner and group. The chown to other ids needs root.
  ASSERT_EQ(chmod((dir_ / "out").c_str(), 02770), 0);
  ASSERT_EQ(chown((dir_ / "out").c_str(), 4321, 8765), 0);
  // A umask of 022 would strip group write from a plain mkdir. The check below shows the model's
  // 02770 arrives anyway.
  const mode_t umask_before = umask(022);
  EXPECT_EQ(MakeDirectoryLike(dir_ / "out.003", dir_ / "OUT/"), 0);
  umask(umask_before);
  struct stat made {};
  ASSERT_EQ(stat((dir_ / "out.003").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 02770u);
  EXPECT_EQ(made.st_uid, 4321u);
  EXPECT_EQ(made.st_gid, 8765u);

  // OUT.003 matches out.003, made just above, so this gives 5.
  EXPECT_EQ(MakeDirectoryLike(dir_ / "OUT.003", dir_ / "out"), kDosAccessDenied);  // there already
  EXPECT_EQ(MakeDirectoryLike(dir_ / "out.004", dir_ / "gone"), kDosPathNotFound);
  // A model that is a file, not a directory, gives 3.
  EXPECT_EQ(MakeDirectoryLike(dir_ / "out.004", dir_ / "out/a.pkt"), kDosPathNotFound);  // no directory
  EXPECT_EQ(MakeDirectoryLike(dir_ / "gone/out.004", dir_ / "out"), kDosPathNotFound);
  EXPECT_FALSE(test::Exists(dir_ / "out.004"));
}

// Trace with a budget of 10: "0123" fits, leaving 6. The next 8 bytes write "456789", then give
// disk full. With nothing left, one more byte gives disk full, while a write of zero bytes still
// succeeds.
TEST_F(PlatformFile, WriteBudgetRunsOutWithDiskFull) {
  File f;
  ASSERT_EQ(CreateFile(dir_ / "out/full.pkt", f), 0);
  faults_->write_budget = 10;
  EXPECT_EQ(WriteFile(f, "0123", 4), 0);
  EXPECT_EQ(WriteFile(f, "45678901", 8), kDosDiskFull);
  EXPECT_EQ(WriteFile(f, "x", 1), kDosDiskFull);
  EXPECT_EQ(WriteFile(f, "", 0), 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(test::ReadText(dir_ / "out/full.pkt"), "0123456789");
}

// The kernel copy from the source's position: a count, the rest, past the
// end, nothing; a write budget that runs out copies what fits and says disk
// full; a destination opened for appending is left to the caller with both
// positions untouched.
TEST_F(PlatformFile, CopyFileRangeCopiesFromThePositionsAndKeepsTheBudget) {
  // Each case starts from "0123456789" read from offset 2 and "xx" written at offset 2, its end.
  // copied is the number of bytes moved; target is the text the destination must hold afterwards.
  struct Case {
    const char* what;
    int64_t count;
    int64_t budget;
    bool append;
    int rc;
    int64_t copied;
    const char* target;
  };
  const Case kCases[] = {
      {"a count", 4, -1, false, 0, 4, "xx2345"},
      {"the rest", -1, -1, false, 0, 8, "xx23456789"},
      {"past the end", 20, -1, false, 0, 8, "xx23456789"},
      {"nothing", 0, -1, false, 0, 0, "xx"},
      {"budget runs out", -1, 5, false, kDosDiskFull, 5, "xx23456"},
      {"budget exactly enough", 8, 8, false, 0, 8, "xx23456789"},
      {"append-only target", -1, -1, true, kCopyRangeUnsupported, 0, "xx"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::WriteText(dir_ / "out/from.dat", "0123456789");
    test::WriteText(dir_ / "out/to.dat", "xx");
    File from;
    File to;
    ASSERT_EQ(OpenFile(dir_ / "out/from.dat", Access::kRead, from), 0);
    ASSERT_EQ(SeekFile(from, 2), 0);
    if (c.append) {
      ASSERT_EQ(OpenAppend(dir_ / "out/to.dat", to), 0);
    } else {
      ASSERT_EQ(OpenFile(dir_ / "out/to.dat", Access::kReadWrite, to), 0);
    }
    ASSERT_EQ(SeekFile(to, 2), 0);
    // -1 means no budget. It is reset right after the call so the checks below and the next case
    // write freely.
    faults_->write_budget = c.budget;
    int64_t copied = -1;
    EXPECT_EQ(CopyFileRange(from, to, c.count, copied), c.rc);
    faults_->write_budget = -1;
    EXPECT_EQ(copied, c.copied);
    int64_t at = -1;
    ASSERT_EQ(TellFile(from, at), 0);
    // Both positions move by exactly what was copied: by 0 when nothing was copied.
    EXPECT_EQ(at, 2 + c.copied);
    ASSERT_EQ(TellFile(to, at), 0);
    EXPECT_EQ(at, 2 + c.copied);
    ASSERT_EQ(CloseFile(to), 0);
    ASSERT_EQ(CloseFile(from), 0);
    EXPECT_EQ(test::ReadText(dir_ / "out/to.dat"), c.target);
  }
}

// A delete or rename whose name ends as the test says fails with the
// injected code and leaves the file; any other goes through.
TEST_F(PlatformFile, InjectedDeleteAndRenameFailures) {
  // delete_fails_on and rename_fails_on strike names that end with the given text. "/b.pkt"
  // therefore never strikes a.pkt, and c.pkt is struck in no case.
  struct Case {
    const char* name;
    const char* delete_fails_on;
    const char* rename_fails_on;
    int delete_code, rename_code;
  };
  const Case kCases[] = {
      {"no fault", "", "", 0, 0},
      {"this name cannot be deleted", "/a.pkt", "", kDosAccessDenied, 0},
      {"this name cannot be renamed", "", "/a.pkt", 0, kDosAccessDenied},
      {"another name fails", "/b.pkt", "/b.pkt", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::WriteText(dir_ / "out/a.pkt", "AAAA");
    test::WriteText(dir_ / "out/c.pkt", "CC");
    faults_->delete_fails_on = c.delete_fails_on;
    faults_->rename_fails_on = c.rename_fails_on;
    EXPECT_EQ(RenameFile(dir_ / "out/a.pkt", dir_ / "out/z.pkt"), c.rename_code);
    EXPECT_EQ(test::Exists(dir_ / "out/a.pkt"), c.rename_code != 0);
    if (c.rename_code == 0) {
      // Moves the file back so the delete below finds a.pkt.
      ASSERT_EQ(RenameFile(dir_ / "out/z.pkt", dir_ / "out/a.pkt"), 0);
    }
    EXPECT_EQ(DeleteFile(dir_ / "out/a.pkt"), c.delete_code);
    EXPECT_EQ(test::Exists(dir_ / "out/a.pkt"), c.delete_code != 0);
    EXPECT_EQ(DeleteFile(dir_ / "out/c.pkt"), 0);
    // Clears every fault, so the next case starts without one.
    faults_.Clear();
  }
  test::WriteText(dir_ / "out/a.pkt", "AAAA");
  // fail_error replaces the default code 5 with the given one. "a.pkt", which has no slash, still
  // matches the end of the path.
  faults_->fail_error = 19;  // write protected
  faults_->delete_fails_on = "a.pkt";
  EXPECT_EQ(DeleteFile(dir_ / "out/a.pkt"), 19);
  EXPECT_TRUE(test::Exists(dir_ / "out/a.pkt"));
}

// Every failed operation notes the file it was about, with its code; a
// later success leaves the note, and a code other than the noted one finds
// no file. Injected faults: a directory in which nothing may be made, a
// file that cannot be read.
TEST_F(PlatformFile, FailureNotesTheFile) {
  // Nothing may be made in ro. Reads of b.pkt fail even though opening it succeeds.
  fs::create_directories(dir_ / "ro");
  faults_->create_fails_in = dir_ / "ro";
  faults_->read_fails_on = "/b.pkt";
  File readable;
  ASSERT_EQ(OpenFile(dir_ / "out/b.pkt", Access::kRead, readable), 0);
  char buf[4];
  struct Case {
    const char* name;
    std::function<int()> operation;
    int code;
    std::string file;
  };
  const Case kCases[] = {
      {"open of a missing name",
       [&] {
         File f;
         return OpenFile(dir_ / "out/none.pkt", Access::kRead, f);
       },
       kDosFileNotFound, dir_ / "out/none.pkt"},
      {"create in a missing directory",
       [&] {
         File f;
         return CreateFile(dir_ / "gone/x.pkt", f);
       },
       kDosPathNotFound, dir_ / "gone/x.pkt"},
      {"create in a directory without write access",
       [&] {
         File f;
         return CreateNewFile(dir_ / "ro/x.pkt", f);
       },
       kDosAccessDenied, dir_ / "ro/x.pkt"},
      {"create of a name in such a directory",
       [&] {
         File f;
         return CreateNewFileIn(dir_ / "ro", "y.pkt", f);
       },
       kDosAccessDenied, dir_ / "ro/y.pkt"},
      {"directory made in it", [&] { return MakeDirectory(dir_ / "ro/sub"); }, kDosAccessDenied,
       dir_ / "ro/sub"},
      {"directory made in it like another", [&] { return MakeDirectoryLike(dir_ / "ro/sub", dir_ / "out"); },
       kDosAccessDenied, dir_ / "ro/sub"},
      {"rename into it", [&] { return RenameFile(dir_ / "out/a.pkt", dir_ / "ro/a.pkt"); }, kDosAccessDenied,
       dir_ / "out/a.pkt" + " -> " + dir_ / "ro/a.pkt"},
      {"read of an unreadable file", [&] { return ReadExact(readable, buf, 2); }, kDosAccessDenied,
       readable.host_path},
      {"read past the end",
       [&] {
         File f;
         (void)OpenFile(dir_ / "out/a.pkt", Access::kRead, f);
         // Reads all four bytes of "AAAA", so the one-byte read after them gives 100. If the first
         // read fails, -2 is returned, which no case expects.
         return ReadExact(f, buf, 4) == 0 ? ReadExact(f, buf, 1) : -2;
       },
       kDosReadPastEof, dir_ / "out/a.pkt"},
      {"delete of a missing name", [&] { return DeleteFile(dir_ / "out/none.pkt"); }, kDosFileNotFound,
       dir_ / "out/none.pkt"},
      {"search of a missing directory",
       [&] {
         std::vector<DirEntry> e;
         // The note for a failed search names the directory part, "gone/", not the pattern.
         return FindFiles(dir_ / "gone/*.pkt", kAttrAnyFile, e);
       },
       kDosPathNotFound, dir_ / "gone/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no note, so the note checked below can only come from this operation.
    ForgetFailedPath();
    EXPECT_EQ(c.operation(), c.code);
    EXPECT_EQ(FailedPath(c.code), c.file);
    // Asks with a code different from c.code: kDosHardwareFailure, or kDosDiskFull when c.code is
    // kDosHardwareFailure. A code other than the one noted finds no file.
    EXPECT_EQ(FailedPath(c.code == kDosHardwareFailure ? kDosDiskFull : kDosHardwareFailure), "");
    File made;
    // A later success leaves the note in place.
    ASSERT_EQ(CreateFile(dir_ / "out/made.pkt", made), 0);  // a success keeps the note
    ASSERT_EQ(CloseFile(made), 0);
    EXPECT_EQ(FailedPath(c.code), c.file);
  }
  ForgetFailedPath();
  EXPECT_EQ(FailedPath(kDosFileNotFound), "");
  // Reading and making files elsewhere still works.
  File other;
  // The injected faults strike only ro and b.pkt, so other reads still work.
  ASSERT_EQ(OpenFile(dir_ / "out/a.pkt", Access::kRead, other), 0);
  EXPECT_EQ(ReadExact(other, buf, 4), 0);
  EXPECT_FALSE(test::Exists(dir_ / "ro/x.pkt"));
  EXPECT_TRUE(test::Exists(dir_ / "out/a.pkt"));
}

TEST_F(PlatformFile, FreeSpace) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir_.path().c_str(), &vfs), 0);
  // The free bytes as statvfs gives them: blocks available to this user times the fragment size.
  const uint64_t real = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // The path does not exist below out, so the figure comes from out, the nearest existing
  // directory.
  const int64_t got = FreeSpace(dir_ / "OUT/not/yet/made.pkt");  // nearest existing: out
  ASSERT_GE(got, 0);
  if (real > 2147483647u) {
    EXPECT_EQ(got, 2147483647);  // more than 2 GiB free never reads as short of space
  } else {
    // Free space can change between the two calls; a drop of up to 1 MiB is allowed.
    EXPECT_GT(got, static_cast<int64_t>(real) - 1048576);
    EXPECT_LE(got, 2147483647);
  }
  // A drive letter with no TOVAK_DRIVE_Q variable is an invalid drive, which gives -1.
  EXPECT_EQ(FreeSpace("Q:\\OUT"), -1);  // no TOVAK_DRIVE_Q: invalid drive
  setenv("TOVAK_DRIVE_Q", dir_.path().c_str(), 1);
  EXPECT_GE(FreeSpace("Q:\\OUT\\x"), 0);
  // An injected figure replaces the real one. An injected -1 is returned as -1.
  faults_->free_space = 1234;
  EXPECT_EQ(FreeSpace(dir_ / "out"), 1234);
  faults_->free_space = -1;
  EXPECT_EQ(FreeSpace(dir_ / "out"), -1);
}

// A create error, a write budget and a free-space figure strike every file,
// or, with only_in, the files in that directory and below it alone (a
// directory whose name only begins the same is another), or that one file.
TEST_F(PlatformFile, InjectedFaultsOfOneDirectory) {
  // only_in strikes that directory and everything below it, or just one file. The outer directory
  // checks that a name that only begins like "out" is not struck.
  fs::create_directories(dir_ / "out/sub");
  fs::create_directories(dir_ / "outer");
  struct Case {
    const char* only_in;
    const char* file;
    bool struck;
  };
  const Case kCases[] = {
      {"", "outer/x.msg", true},         {"/out", "out/x.msg", true},        {"/out", "out/sub/x.msg", true},
      {"/out/", "out/x.msg", true},      {"/out", "outer/x.msg", false},     {"/out/sub", "out/x.msg", false},
      {"/out/x.msg", "out/x.msg", true}, {"/out/x.msg", "out/y.msg", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.only_in) + " " + c.file);
    faults_.Clear();
    // A non-empty only_in is made absolute under the temporary directory; an empty one strikes
    // every file.
    faults_->only_in = *c.only_in != 0 ? dir_.path() + c.only_in : "";
    const std::string path = dir_ / c.file;
    faults_->create_error = kDosTooManyOpenFiles;
    File f;
    EXPECT_EQ(CreateNewFile(path, f), c.struck ? kDosTooManyOpenFiles : 0);
    EXPECT_EQ(OpenOrCreateFile(path, f), c.struck ? kDosTooManyOpenFiles : 0);
    // A struck create leaves no file. Otherwise CreateNewFile made it and OpenOrCreateFile then
    // opened it.
    EXPECT_EQ(test::Exists(path), !c.struck);
    faults_->create_error = 0;
    // The create error is lifted first so the file exists for the write and free-space checks.
    ASSERT_EQ(CreateFile(path, f), 0);
    faults_->write_budget = 2;
    // A budget of 2 lets "ab" through and then reports disk full, but only when the file is
    // struck.
    EXPECT_EQ(WriteFile(f, "abcd", 4), c.struck ? kDosDiskFull : 0);
    faults_->free_space = 77;
    EXPECT_EQ(FreeSpace(path) == 77, c.struck);
    EXPECT_EQ(FreeSpaceOf(f) == 77, c.struck);
    ASSERT_EQ(CloseFile(f), 0);
    EXPECT_EQ(test::ReadText(path), c.struck ? "ab" : "abcd");
    // Deleted so that CreateNewFile in the next case does not find the name taken.
    ASSERT_EQ(DeleteFile(path), 0);
  }
}

TEST_F(PlatformFile, CurrentDirectory) {
  // Puts the old current directory back when the test ends.
  test::ScopedChdir restore(dir_.path());
  // "OUT" is relative to the current directory and resolved in any case.
  ASSERT_EQ(ChangeDirectory("OUT"), 0);
  EXPECT_EQ(fs::path(CurrentDirectory()), fs::canonical(dir_ / "out"));
  EXPECT_NE(CurrentDirectory().back(), '/');
  // A failed change gives 3 and leaves the current directory where it was.
  EXPECT_EQ(ChangeDirectory("nowhere"), kDosPathNotFound);
  EXPECT_EQ(fs::path(CurrentDirectory()), fs::canonical(dir_ / "out"));
}

TEST_F(PlatformFile, OwnerOfAFileOrADirectoryInAnyLetterCase) {
  bool mine = false;
  std::string owner;
  ASSERT_EQ(OwnedByThisUser(dir_ / "OUT/A.PKT", mine, owner), 0);
  EXPECT_TRUE(mine);
  const struct passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(owner, me->pw_name);
  // A trailing slash names the directory itself, which is looked at as well.
  ASSERT_EQ(OwnedByThisUser(dir_ / "out/", mine, owner), 0);
  EXPECT_TRUE(mine);
  EXPECT_EQ(OwnedByThisUser(dir_ / "out/none", mine, owner), kDosFileNotFound);
  EXPECT_EQ(OwnedByThisUser(dir_ / "none/a.pkt", mine, owner), kDosPathNotFound);
  // Only root can give files to another user, so the rest runs only as root.
  if (geteuid() != 0) return;  // only root gives files away
  ASSERT_EQ(chown((dir_ / "out/b.pkt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(OwnedByThisUser(dir_ / "out/b.pkt", mine, owner), 0);
  EXPECT_FALSE(mine);
  const struct passwd* other = getpwuid(65534);
  // The owner is named by user name when the user database has one, else by number.
  EXPECT_EQ(owner, other != nullptr ? std::string(other->pw_name) : std::string("65534"));
  // The number is checked only when no user has it.
  ASSERT_EQ(chown((dir_ / "out/b.pkt").c_str(), 64999, 64999), 0);  // a number no user has
  ASSERT_EQ(OwnedByThisUser(dir_ / "out/b.pkt", mine, owner), 0);
  if (getpwuid(64999) == nullptr) {
    EXPECT_EQ(owner, "64999");
  }
}

TEST_F(PlatformFile, MovedFileKeepsItsDescriptor) {
  File f;
  ASSERT_EQ(OpenFile(dir_ / "out/a.pkt", Access::kReadWrite, f), 0);
  File g(std::move(f));
  // The moved-from File is closed: its descriptor went to g.
  EXPECT_FALSE(f.IsOpen());
  ASSERT_TRUE(g.IsOpen());
  char buf[4];
  EXPECT_EQ(ReadExact(g, buf, 4), 0);
  size_t got = 0;
  // Reading through the moved-from File gives 6, as for a File that was never opened.
  EXPECT_EQ(ReadFile(f, buf, 1, got), kDosInvalidHandle);
}

}  // namespace
}  // namespace tovak::platform
