// Tests of path texts and case-insensitive resolution: either separator,
// upper-cased configured paths reaching lower-case directories, exact case
// winning, drive letters through TOVAK_DRIVE_X, names for new files; the
// index of a directory's names never hiding what another program or the
// platform itself changed, and short names found without reading the
// directory.
#include "platform/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/test_hooks.h"
#include "tests/support/test_util.h"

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

TEST_F(PlatformPath, ACachedDirectoryIsNeverAStaleAnswer) {
  const std::string text = dir_ / "X/NETMAIL/";
  std::string host;
  ASSERT_TRUE(ResolveDirectory(text, host));
  EXPECT_EQ(host, dir_ / "x/netmail");
  ASSERT_TRUE(ResolveExisting(dir_ / "X/NETMAIL/1.MSG", host));
  EXPECT_EQ(host, dir_ / "x/netmail/1.msg");
  // Renamed to another letter case behind the cache's back.
  fs::rename(dir_ / "x/netmail", dir_ / "x/NetMail");
  ASSERT_TRUE(ResolveDirectory(text, host));
  EXPECT_EQ(host, dir_ / "x/NetMail");
  ASSERT_TRUE(ResolveExisting(dir_ / "X/NETMAIL/1.MSG", host));
  EXPECT_EQ(host, dir_ / "x/NetMail/1.msg");
  // Moved away, another directory of the name made: the new one is found.
  fs::rename(dir_ / "x/NetMail", dir_ / "x/old");
  fs::create_directories(dir_ / "x/netMAIL");
  ASSERT_TRUE(ResolveDirectory(text, host));
  EXPECT_EQ(host, dir_ / "x/netMAIL");
  EXPECT_FALSE(ResolveExisting(dir_ / "X/NETMAIL/1.MSG", host));
  std::string created;
  ASSERT_TRUE(ResolveForCreate(dir_ / "X/NETMAIL/2.msg", created));
  EXPECT_EQ(created, dir_ / "x/netMAIL/2.msg");
  // Replaced by a file of the same name: no longer a directory.
  fs::remove(dir_ / "x/netMAIL");
  test::WriteText(dir_ / "x/netMAIL", "f");
  EXPECT_FALSE(ResolveDirectory(text, host));
  EXPECT_FALSE(DirectoryExists(text));
  EXPECT_FALSE(ResolveForCreate(dir_ / "X/NETMAIL/2.msg", created));
  // Removed: it does not exist, whatever was cached.
  fs::remove(dir_ / "x/netMAIL");
  EXPECT_FALSE(ResolveDirectory(text, host));
  EXPECT_FALSE(ResolveExisting(dir_ / "X/NETMAIL/1.MSG", host));
  // A parent renamed to another case, the directory kept.
  fs::rename(dir_ / "x/old", dir_ / "x/netmail");
  ASSERT_TRUE(ResolveDirectory(text, host));
  fs::rename(dir_ / "x", dir_ / "X");
  ASSERT_TRUE(ResolveDirectory(text, host));
  EXPECT_EQ(host, dir_ / "X/netmail");
  ASSERT_TRUE(ResolveExisting(dir_ / "X/NETMAIL/1.MSG", host));
  EXPECT_EQ(host, dir_ / "X/netmail/1.msg");
}

TEST_F(PlatformPath, ACachedDirectoryKeepsTheTextItWasFoundBy) {
  // Two path texts that differ only in case may name different directories:
  // each keeps the answer the exact case of its own components gives.
  fs::create_directories(dir_ / "Ab/deep");
  fs::create_directories(dir_ / "aB/deep");
  std::string host;
  ASSERT_TRUE(ResolveDirectory(dir_ / "aB/DEEP", host));
  EXPECT_EQ(host, dir_ / "aB/deep");
  ASSERT_TRUE(ResolveDirectory(dir_ / "Ab/DEEP", host));
  EXPECT_EQ(host, dir_ / "Ab/deep");
  ASSERT_TRUE(ResolveDirectory(dir_ / "aB/DEEP", host));
  EXPECT_EQ(host, dir_ / "aB/deep");
  // The exact case made later wins over the cached answer.
  fs::create_directories(dir_ / "aB/DEEP");
  ASSERT_TRUE(ResolveDirectory(dir_ / "aB/DEEP", host));
  EXPECT_EQ(host, dir_ / "aB/DEEP");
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

// The name index, with a settle time short enough for tests (still longer
// than the kernel's clock tick, so that a change after the index was read
// always gives the directory other times).
class PlatformNameIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPathCache();
    g_test_hooks.name_index = NameIndexTuning{};
    g_test_hooks.name_index.settle_ns = 20'000'000;
  }
  void TearDown() override {
    ClearPathCache();
    g_test_hooks.name_index = NameIndexTuning{};
  }
  // Waits until the directories written so far have settled.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
  // The on-disk name `name` resolves to in `dir`, or "-" when it does not.
  static std::string Found(const std::string& dir, const std::string& name) {
    std::string host;
    if (!ResolveExisting(dir + "/" + name, host)) return "-";
    return fs::path(host).filename().string();
  }
  test::TempDir dir_;
};

TEST_F(PlatformNameIndex, ASettledDirectoryIsReadOnce) {
  const std::string area = dir_ / "area";
  fs::create_directories(area);
  for (const char* name : {"BadPkt.000", "Tovak.log", "0000fffe.pkt"})
    test::WriteText(area + "/" + name, "x");
  Settle();
  EXPECT_EQ(Found(area, "BADPKT.000"), "BadPkt.000");
  EXPECT_EQ(g_test_hooks.name_index.directory_reads, 1);
  EXPECT_EQ(Found(area, "TOVAK.LOG"), "Tovak.log");
  EXPECT_EQ(Found(area, "0000FFFE.PKT"), "0000fffe.pkt");
  EXPECT_EQ(Found(area, "MISSING.NAME"), "-");
  EXPECT_EQ(Found(area, "1.MSG"), "-");
  EXPECT_EQ(g_test_hooks.name_index.directory_reads, 1);
  ClearPathCache();
  EXPECT_EQ(Found(area, "TOVAK.LOG"), "Tovak.log");
  EXPECT_EQ(g_test_hooks.name_index.directory_reads, 2);
}

TEST_F(PlatformNameIndex, ChangesBehindItsBackAreSeen) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;  // made by "another program"
    const char* name;
    const char* found;  // on-disk name, "-" for none
  };
  const Case kCases[] = {
      {"created", [](const std::string& d) { test::WriteText(d + "/TK_Dups.Sig", "x"); }, "tk_dups.sig",
       "TK_Dups.Sig"},
      {"created, short name", [](const std::string& d) { test::WriteText(d + "/7.MsG", "x"); }, "7.msg",
       "7.MsG"},
      {"deleted", [](const std::string& d) { fs::remove(d + "/BadPkt.000"); }, "BADPKT.000", "-"},
      {"deleted, short name", [](const std::string& d) { fs::remove(d + "/1.msg"); }, "1.MSG", "-"},
      {"renamed away", [](const std::string& d) { fs::rename(d + "/BadPkt.000", d + "/BadPkt.001"); },
       "badpkt.000", "-"},
      {"renamed to", [](const std::string& d) { fs::rename(d + "/BadPkt.000", d + "/BadPkt.001"); },
       "badpkt.001", "BadPkt.001"},
      {"renamed to another case",
       [](const std::string& d) { fs::rename(d + "/BadPkt.000", d + "/BADPKT.000"); }, "badpkt.000",
       "BADPKT.000"},
      {"same name in a case sorting first",
       [](const std::string& d) { test::WriteText(d + "/BADPKT.000", "x"); }, "badpkt.000", "BADPKT.000"},
      {"same name in a case sorting last",
       [](const std::string& d) { test::WriteText(d + "/badpkt.000", "x"); }, "BADPKT.000", "BadPkt.000"},
      {"exact case wins", [](const std::string& d) { test::WriteText(d + "/BADPKT.000", "x"); }, "BadPkt.000",
       "BadPkt.000"},
      {"subdirectory created", [](const std::string& d) { fs::create_directories(d + "/Outbound"); },
       "OUTBOUND", "Outbound"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string area = dir_ / ("area" + std::to_string(n++));
    fs::create_directories(area);
    test::WriteText(area + "/BadPkt.000", "x");
    test::WriteText(area + "/1.msg", "x");
    Settle();
    ASSERT_EQ(Found(area, "PRIMING.NAME"), "-");  // reads and indexes the directory
    const int64_t reads = g_test_hooks.name_index.directory_reads;
    ASSERT_EQ(Found(area, "BADPKT.000"), "BadPkt.000");
    ASSERT_EQ(g_test_hooks.name_index.directory_reads, reads);  // answered by the index
    c.change(area);
    EXPECT_EQ(Found(area, c.name), c.found);
    std::string host;
    EXPECT_TRUE(ResolveForCreate(area + "/" + c.name, host));
    EXPECT_EQ(fs::path(host).filename().string(), std::string(c.found) == "-" ? c.name : c.found);
  }
}

TEST_F(PlatformNameIndex, ChangesThroughThePlatformAreSeenAtOnce) {
  const std::string area = dir_ / "area";
  fs::create_directories(area);
  test::WriteText(area + "/BadPkt.000", "x");
  Settle();
  ASSERT_EQ(Found(area, "PRIMING.NAME"), "-");
  File file;
  ASSERT_EQ(CreateFile(area + "/NewName.Pkt", file), kDosOk);
  ASSERT_EQ(CloseFile(file), kDosOk);
  EXPECT_EQ(Found(area, "NEWNAME.PKT"), "NewName.Pkt");
  EXPECT_EQ(CreateNewFile(area + "/newname.pkt", file), kDosAccessDenied);
  EXPECT_EQ(test::ListDir(area), (std::vector<std::string>{"BadPkt.000", "NewName.Pkt"}));

  Settle();
  ASSERT_EQ(Found(area, "PRIMING.NAME"), "-");
  ASSERT_EQ(RenameFile(area + "/NEWNAME.PKT", area + "/Other.Pkt"), kDosOk);
  EXPECT_EQ(Found(area, "NEWNAME.PKT"), "-");
  EXPECT_EQ(Found(area, "OTHER.PKT"), "Other.Pkt");

  Settle();
  ASSERT_EQ(Found(area, "PRIMING.NAME"), "-");
  ASSERT_EQ(DeleteFile(area + "/OTHER.PKT"), kDosOk);
  EXPECT_EQ(Found(area, "OTHER.PKT"), "-");
  EXPECT_EQ(CreateNewFile(area + "/OTHER.PKT", file), kDosOk);
  ASSERT_EQ(CloseFile(file), kDosOk);
  EXPECT_EQ(Found(area, "other.pkt"), "OTHER.PKT");

  Settle();
  ASSERT_EQ(Found(area, "PRIMING.NAME"), "-");
  ASSERT_EQ(MakeDirectory(area + "/SubDir"), kDosOk);
  EXPECT_EQ(Found(area, "SUBDIR"), "SubDir");
  Settle();
  ASSERT_EQ(Found(area, "PRIMING.NAME"), "-");
  ASSERT_EQ(RemoveDirectory(area + "/SUBDIR"), kDosOk);
  EXPECT_EQ(Found(area, "SUBDIR"), "-");
}

TEST_F(PlatformNameIndex, ShortNamesAreFoundWithoutReadingTheDirectory) {
  // A message area being written to never settles; its names ("123.msg")
  // have few letters and are found by trying each letter case.
  const std::string area = dir_ / "area";
  fs::create_directories(area);
  for (const char* name : {"1.msg", "1.MSG", "2.Msg", "B.Pkt", "3.msg.dir"})
    test::WriteText(area + "/" + name, "x");
  fs::create_symlink(area + "/nowhere", area + "/4.msg");
  struct Case {
    const char* name;
    const char* found;
  };
  const Case kCases[] = {
      {"1.msg", "1.msg"}, {"1.MSG", "1.MSG"}, {"1.Msg", "1.MSG"}, {"2.MSG", "2.Msg"},
      {"b.pkt", "B.Pkt"}, {"3.msg", "-"},     {"5.msg", "-"},     {"2.ms", "-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Found(area, c.name), c.found);
  }
  // A dangling link is an entry, as a directory read would show it: a new
  // file in another case is not made beside it.
  std::string host;
  ASSERT_TRUE(ResolveForCreate(area + "/4.MSG", host));
  EXPECT_EQ(host, area + "/4.msg");
  EXPECT_EQ(g_test_hooks.name_index.directory_reads, 0);
}

}  // namespace
}  // namespace tovak::platform
