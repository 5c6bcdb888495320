// Tests of path texts and case-insensitive resolution: either separator,
// upper-cased configured paths reaching lower-case directories, exact case
// winning, drive letters through TOVAK_DRIVE_X, names for new files.
#include "platform/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/test_util.h"

namespace tovak::platform {
namespace {

namespace fs = std::filesystem;

class PlatformPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPathCache();
    fs::create_directories(dir_ / "x/netmail");
    fs::create_directories(dir_ / "Ab");
    fs::create_directories(dir_ / "aB");
    test::WriteText(dir_ / "x/netmail/1.msg", "m");
    test::WriteText(dir_ / "x/netmail/0000fffe.pkt", "p");
  }
  void TearDown() override {
    unsetenv("TOVAK_DRIVE_Q");
    ClearPathCache();
  }
  test::TempDir dir_;
};

TEST_F(PlatformPath, ToHostSeparators) {
  EXPECT_EQ(ToHostSeparators("C:\\MAIL\\In/x"), "C:/MAIL/In/x");
  EXPECT_EQ(ToHostSeparators(""), "");
}

TEST_F(PlatformPath, SplitLast) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  const Case kCases[] = {
      {"a/b\\c.pkt", "a/b\\", "c.pkt"}, {"c.pkt", "", "c.pkt"}, {"a/b/", "a/b/", ""},
      {"Q:x.msg", "Q:", "x.msg"},       {"Q:\\x", "Q:\\", "x"}, {"/", "/", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string_view directory;
    std::string_view name;
    SplitLast(c.path, directory, name);
    EXPECT_EQ(directory, c.directory);
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(PlatformPath, ResolvesExistingNamesIgnoringCase) {
  struct Case {
    std::string path;
    bool exists;
    std::string host;
  };
  const std::string root = dir_.path();
  const Case kCases[] = {
      {root + "/X/NETMAIL/", true, root + "/x/netmail"},
      {root + "\\X\\NetMail\\1.MSG", true, root + "/x/netmail/1.msg"},
      {root + "/x/netmail/0000FFFE.Pkt", true, root + "/x/netmail/0000fffe.pkt"},
      {root + "/x/./NETMAIL/../netmail", true, root + "/x/netmail"},
      {root + "/AB", true, root + "/Ab"},  // no exact match: first in byte order
      {root + "/aB", true, root + "/aB"},  // exact case wins
      {root + "/Ab", true, root + "/Ab"},
      {root + "/x/netmail/2.msg", false, ""},
      {root + "/y/netmail", false, ""},
      {root + "/x/netmail/1.msg/z", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string host = "unchanged";
    EXPECT_EQ(ResolveExisting(c.path, host), c.exists);
    EXPECT_EQ(host, c.exists ? c.host : "unchanged");
  }
}

TEST_F(PlatformPath, RelativePathsStartAtTheCurrentDirectory) {
  test::ScopedChdir in(dir_.path());
  std::string host;
  ASSERT_TRUE(ResolveExisting("X\\NETMAIL", host));
  EXPECT_EQ(fs::path(host), fs::canonical(dir_ / "x/netmail"));
  ASSERT_TRUE(ResolveExisting("", host));
  EXPECT_EQ(fs::path(host), fs::canonical(dir_.path()));
}

TEST_F(PlatformPath, ExactCaseBeatsACachedResolution) {
  std::string host;
  ASSERT_TRUE(ResolveExisting(dir_ / "X/NETMAIL", host));
  EXPECT_EQ(host, dir_ / "x/netmail");
  fs::create_directories(dir_ / "X/NETMAIL");
  ASSERT_TRUE(ResolveExisting(dir_ / "X/NETMAIL", host));
  EXPECT_EQ(host, dir_ / "X/NETMAIL");
  fs::remove_all(dir_ / "X");
  fs::remove_all(dir_ / "x");
  EXPECT_FALSE(ResolveExisting(dir_ / "X/NETMAIL", host));
}

TEST_F(PlatformPath, DriveLettersGoThroughTheEnvironment) {
  std::string host;
  EXPECT_FALSE(ResolveExisting("Q:\\X\\NETMAIL", host));
  EXPECT_FALSE(DirectoryExists("Q:"));
  setenv("TOVAK_DRIVE_Q", dir_.path().c_str(), 1);
  for (const char* path : {"Q:\\X\\NETMAIL", "q:/x/netmail/", "Q:X\\NetMail"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(ResolveExisting(path, host));
    EXPECT_EQ(host, dir_ / "x/netmail");
  }
  EXPECT_TRUE(DirectoryExists("Q:"));
  EXPECT_TRUE(DirectoryExists("Q:\\x"));
  EXPECT_FALSE(DirectoryExists("Q:\\x\\netmail\\1.msg"));
}

TEST_F(PlatformPath, ResolveForCreate) {
  struct Case {
    std::string path;
    bool ok;
    std::string host;
  };
  const Case kCases[] = {
      {dir_ / "X/NETMAIL/BadPkt.000", true, dir_ / "x/netmail/BadPkt.000"},  // new: case as given
      {dir_ / "X/NETMAIL/1.MSG", true, dir_ / "x/netmail/1.msg"},            // existing: on-disk case
      {dir_ / "X/NETMAIL/", true, dir_ / "x/netmail"},
      {dir_ / "nowhere/new.pkt", false, ""},
      {dir_ / "x/netmail/1.msg/new.pkt", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::string host;
    EXPECT_EQ(ResolveForCreate(c.path, host), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
    }
  }
}

}  // namespace
}  // namespace tovak::platform
