// Tests of the file and directory helpers: message-number scans, existence
// tests with wildcards and case, moves by rename and by copy (with and
// without room, never over an existing file, a disk that fills half way),
// the data copy and the run-ending failures.
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/run_end.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "tests/support/clock_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;

// Raw code of the run end that `body` causes, or -1 when it returns.
int RunEndCode(const std::function<void()>& body) {
  // A run end reaches the test as a thrown RunEnd, so catching it here turns it into the DOS code
  // the run would end with; a body that returns normally gives -1 instead.
  try {
    body();
  } catch (const RunEnd& end) {
    return end.raw_code;
  }
  return -1;
}

// A linear congruential sequence from a fixed seed, keeping bits 16 to 23 of each state, so the
// same n always gives the same varied bytes and a copy can be compared byte for byte with its
// source.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

class FilesTest : public ::testing::Test {
 protected:
  // Each test starts with an empty path cache, so case-insensitive resolutions remembered from
  // another test's directory cannot answer for this one.
  void SetUp() override { platform::ClearPathCache(); }
  // The fault settings the tests change, write_budget and free_space, are set through faults_; a
  // write past the budget fails with 101.
  test::InjectedFaults faults_;
  test::TempDir dir_;
};

TEST_F(FilesTest, ScanMessageNumbers) {
  struct Case {
    const char* label;
    std::vector<std::string> names;  // a trailing "/" makes a directory
    int16_t highest, lowest, count;
  };
  // Traced through the scan: in "mixed", 0.MSG fails n > 0 and README is no number, leaving 1, 7
  // and 12. In "not messages", only 6.MSG survives: 40000 is above 32767, and the other names
  // either do not end in .msg or have no numeric stem.
  const Case kCases[] = {
      {"mixed", {"1.MSG", "7.MSG", "12.MSG", "0.MSG", "README.MSG"}, 12, 1, 3},
      {"empty", {}, 0, 0, 0},
      {"one", {"5.MSG"}, 5, 5, 1},
      {"either case", {"3.msg", "9.Msg", "4.MSG", "20.mSg"}, 20, 3, 4},
      {"not messages",
       {"4.txt", "8.MSG.bak", "x.msg", "-2.msg", "40000.msg", "1a.msg", "6.MSG", "readme"},
       6,
       6,
       1},
      {"stem before the first dot", {"2.5.msg", "11.msg"}, 11, 2, 2},
      {"upper bound", {"32767.msg", "2.msg"}, 32767, 2, 2},
  };
  // Each case gets its own directory named by its label, so files of earlier cases never count in
  // later ones.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string area = dir_ / c.label;
    fs::create_directories(area);
    for (const std::string& name : c.names) test::WriteText(area + "/" + name, "x");
    MessageNumbers numbers = ScanMessageNumbers(area + "/");
    EXPECT_EQ(numbers.Highest, c.highest);
    EXPECT_EQ(numbers.Lowest, c.lowest);
    EXPECT_EQ(numbers.Count, c.count);
    // The out-parameters start at -1 so the test shows that the second overload writes all three,
    // including the zeros of the empty case.
    int16_t high = -1, low = -1, count = -1;
    ScanMessageNumbers(area + "/", high, low, count);
    EXPECT_EQ(high, c.highest);
    EXPECT_EQ(low, c.lowest);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(FilesTest, ScanMessageNumbersPathForms) {
  fs::create_directories(dir_ / "echo/tech");
  test::WriteText(dir_ / "echo/tech/2.msg", "x");
  test::WriteText(dir_ / "echo/tech/9.msg", "x");
  // Backslashes, another case and a missing trailing separator must all reach the same directory;
  // for "Echo/Tech" the scan appends '/' before "*.MSG".
  for (const std::string& path : {dir_ / "ECHO\\TECH\\", dir_ / "Echo/Tech", dir_ / "echo/tech/"}) {
    SCOPED_TRACE(path);
    MessageNumbers numbers = ScanMessageNumbers(path);
    EXPECT_EQ(numbers.Highest, 9);
    EXPECT_EQ(numbers.Lowest, 2);
    EXPECT_EQ(numbers.Count, 2);
  }
  // A directory that does not exist makes the search fail, and the scan returns the default 0, 0,
  // 0 without ending the run.
  MessageNumbers missing = ScanMessageNumbers(dir_ / "echo/none/");
  EXPECT_EQ(missing.Highest, 0);
  EXPECT_EQ(missing.Lowest, 0);
  EXPECT_EQ(missing.Count, 0);
  // With the empty text the pattern is just "*.MSG", searched in the current directory.
  test::ScopedChdir in(dir_ / "echo/tech");
  EXPECT_EQ(ScanMessageNumbers("").Count, 2);
}

TEST_F(FilesTest, FileExists) {
  fs::create_directories(dir_ / "out/Sub");
  test::WriteText(dir_ / "out/a.pkt", "x");
  test::WriteText(dir_ / "out/Z_0M80G0.003", "x");
  struct Case {
    std::string path;
    bool exists;
  };
  const Case kCases[] = {
      {dir_ / "out/a.pkt", true},
      {dir_ / "OUT\\A.PKT", true},
      {dir_ / "out/*.Pkt", true},
      {dir_ / "out/?_*.*", true},
      {dir_ / "out/*.msg", false},
      {dir_ / "out/b.pkt", false},
      {dir_ / "out/sub", true},  // a directory's own path
      {dir_ / "OUT/SUB/", true},
      {dir_ / "out/sub/*.*", false},
      {dir_ / "nowhere/*.*", false},
      {dir_ / "nowhere/", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path), c.exists);
  }
}

TEST_F(FilesTest, DeleteFileOrEndRun) {
  test::WriteText(dir_ / "Bad.001", "x");
  DeleteFileOrEndRun(dir_ / "BAD.001");
  EXPECT_FALSE(test::Exists(dir_ / "Bad.001"));
  // The second delete of the same file gives 2 (not found). A file under a missing directory gives
  // 3 (path not found).
  EXPECT_EQ(RunEndCode([&] { DeleteFileOrEndRun(dir_ / "Bad.001"); }), 2);
  EXPECT_EQ(RunEndCode([&] { DeleteFileOrEndRun(dir_ / "gone/Bad.001"); }), 3);
}

// The source is at 3 and the destination at 2, so the five bytes DEFGH go after "xy". The source
// ends at 8 and the destination at 7, and the second copy from the end adds nothing.
TEST_F(FilesTest, CopyFileDataCopiesTheRestAndKeepsPositions) {
  test::WriteText(dir_ / "src", "ABCDEFGH");
  test::WriteText(dir_ / "dst", "xy");
  platform::File source;
  platform::File destination;
  ASSERT_EQ(platform::OpenFile(dir_ / "src", platform::Access::kRead, source), 0);
  ASSERT_EQ(platform::OpenFile(dir_ / "dst", platform::Access::kReadWrite, destination), 0);
  ASSERT_EQ(platform::SeekFile(source, 3), 0);
  ASSERT_EQ(platform::SeekFile(destination, 2), 0);
  CopyFileData(source, destination);
  int64_t at = 0;
  ASSERT_EQ(platform::TellFile(source, at), 0);
  EXPECT_EQ(at, 8);
  ASSERT_EQ(platform::TellFile(destination, at), 0);
  EXPECT_EQ(at, 7);
  CopyFileData(source, destination);  // source at its end: nothing more
  ASSERT_EQ(platform::CloseFile(destination), 0);
  EXPECT_EQ(test::ReadText(dir_ / "dst"), "xyDEFGH");
}

TEST_F(FilesTest, CopyFileBytesCopiesACountOrTheRest) {
  struct Case {
    int64_t count;
    const char* copied;
    int64_t source_after;
  };
  // The source starts at 2. A count of 3 gives CDE and leaves it at 5. Zero returns before
  // anything is copied, so it stays at 2. Both -1 and 100 copy the six remaining bytes and stop at
  // the end, at 8.
  const Case kCases[] = {
      {3, "CDE", 5}, {0, "", 2}, {-1, "CDEFGH", 8}, {100, "CDEFGH", 8},  // more than is there: the rest
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    test::WriteText(dir_ / "src", "ABCDEFGH");
    platform::File source;
    platform::File destination;
    ASSERT_EQ(platform::OpenFile(dir_ / "src", platform::Access::kRead, source), 0);
    ASSERT_EQ(platform::CreateFile(dir_ / "dst", destination), 0);
    ASSERT_EQ(platform::SeekFile(source, 2), 0);
    EXPECT_EQ(CopyFileBytes(source, destination, c.count), 0);
    int64_t at = 0;
    ASSERT_EQ(platform::TellFile(source, at), 0);
    EXPECT_EQ(at, c.source_after);
    EXPECT_EQ(SizeOf(destination), static_cast<int64_t>(std::string(c.copied).size()));
    ASSERT_EQ(platform::CloseFile(destination), 0);
    EXPECT_EQ(test::ReadText(dir_ / "dst"), c.copied);
  }
}

// A destination the kernel cannot copy into (opened for appending) gets
// the bytes through the buffer instead, a count as well as the rest.
TEST_F(FilesTest, CopyFileBytesCopiesWhereTheKernelCannot) {
  // An appending destination makes the kernel copy unsupported, so the bytes go through the buffer
  // loop. The count there is reduced by whatever the kernel had already copied.
  for (const int64_t count : {int64_t{3}, int64_t{-1}}) {
    SCOPED_TRACE(count);
    test::WriteText(dir_ / "src", "ABCDEFGH");
    test::WriteText(dir_ / "dst", "xy");
    platform::File source;
    platform::File destination;
    ASSERT_EQ(platform::OpenFile(dir_ / "src", platform::Access::kRead, source), 0);
    ASSERT_EQ(platform::OpenAppend(dir_ / "dst", destination), 0);
    ASSERT_EQ(platform::SeekFile(source, 2), 0);
    EXPECT_EQ(CopyFileBytes(source, destination, count), 0);
    ASSERT_EQ(platform::CloseFile(destination), 0);
    EXPECT_EQ(test::ReadText(dir_ / "dst"), count < 0 ? "xyCDEFGH" : "xyCDE");
  }
}

TEST_F(FilesTest, CopyFileBytesGivesTheFailureToTheCaller) {
  test::WriteBytes(dir_ / "src", Pattern(5000));
  platform::File source;
  platform::File destination;
  ASSERT_EQ(platform::OpenFile(dir_ / "src", platform::Access::kRead, source), 0);
  ASSERT_EQ(platform::CreateFile(dir_ / "dst", destination), 0);
  // 5000 bytes against a budget of 100 make a write fail with 101. CopyFileBytes hands that code
  // back, and RunEndCode's -1 shows the run was not ended.
  faults_->write_budget = 100;
  int rc = -1;
  EXPECT_EQ(RunEndCode([&] { rc = CopyFileBytes(source, destination); }), -1);  // the run goes on
  EXPECT_EQ(rc, 101);
}

TEST_F(FilesTest, CopyFileDataEndsTheRunOnAFullDisk) {
  test::WriteBytes(dir_ / "src", Pattern(5000));
  platform::File source;
  platform::File destination;
  ASSERT_EQ(platform::OpenFile(dir_ / "src", platform::Access::kRead, source), 0);
  ASSERT_EQ(platform::CreateFile(dir_ / "dst", destination), 0);
  // The same failure through CopyFileData goes to CheckDos and ends the run with 101.
  faults_->write_budget = 100;
  EXPECT_EQ(RunEndCode([&] { CopyFileData(source, destination); }), 101);
}

TEST_F(FilesTest, MoveByRename) {
  fs::create_directories(dir_ / "in");
  const std::vector<uint8_t> bytes = Pattern(3000);
  test::WriteBytes(dir_ / "in/0000fffe.pkt", bytes);
  // The source is named in another case than on disk. Afterwards the directory holds exactly the
  // new name with the old bytes.
  EXPECT_TRUE(MoveFile(dir_ / "IN/0000FFFE.PKT", dir_ / "in/Bad1.000"));
  EXPECT_EQ(test::ListDir(dir_ / "in"), std::vector<std::string>{"Bad1.000"});
  EXPECT_EQ(test::ReadBytes(dir_ / "in/Bad1.000"), bytes);
}

TEST_F(FilesTest, MoveNeverReplacesAnExistingFile) {
  test::WriteText(dir_ / "a.pkt", "new mail");
  test::WriteText(dir_ / "b.pkt", "old mail");
  // "B.PKT" resolves to the existing b.pkt, so the move gives false before opening anything, and
  // both files keep their contents.
  EXPECT_FALSE(MoveFile(dir_ / "a.pkt", dir_ / "B.PKT"));
  EXPECT_EQ(test::ReadText(dir_ / "a.pkt"), "new mail");
  EXPECT_EQ(test::ReadText(dir_ / "b.pkt"), "old mail");
}

TEST_F(FilesTest, MoveOfAMissingSourceEndsTheRun) {
  // The rename fails and no target exists, so opening the missing source ends the run with 2.
  EXPECT_EQ(RunEndCode([&] { MoveFile(dir_ / "none.pkt", dir_ / "b.pkt"); }), 2);
}

// The copy path needs a second file system: /dev/shm where it is one.
class FilesMoveAcross : public FilesTest {
 protected:
  // Only a target on another device makes the rename fail and forces the copy path, so the test is
  // skipped unless /dev/shm is a different, writable file system.
  void SetUp() override {
    FilesTest::SetUp();
    struct stat a;
    struct stat b;
    if (stat("/dev/shm", &b) != 0 || stat(dir_.path().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        access("/dev/shm", W_OK) != 0) {
      GTEST_SKIP() << "no second writable file system at hand";
    }
    // The process id keeps concurrent test runs out of each other's directory.
    other_ = "/dev/shm/tovak-files-" + std::to_string(getpid());
    fs::remove_all(other_);
    fs::create_directories(other_ + "/Outbound");
    // 200000 bytes need four passes of the 65535-byte buffer (three full ones and 3395 bytes).
    bytes_ = Pattern(200000);  // several copy buffers
    test::WriteBytes(dir_ / "0000fffe.pkt", bytes_);
  }
  void TearDown() override {
    if (!other_.empty()) fs::remove_all(other_);
    FilesTest::TearDown();
  }
  std::string other_;
  std::vector<uint8_t> bytes_;
};

TEST_F(FilesMoveAcross, CopiesAndDeletesTheSource) {
  EXPECT_TRUE(MoveFile(dir_ / "0000FFFE.PKT", other_ + "/OUTBOUND/00030002.out"));
  EXPECT_FALSE(test::Exists(dir_ / "0000fffe.pkt"));
  EXPECT_EQ(test::ListDir(other_ + "/Outbound"), std::vector<std::string>{"00030002.out"});
  EXPECT_EQ(test::ReadBytes(other_ + "/Outbound/00030002.out"), bytes_);
}

TEST_F(FilesMoveAcross, RoomIsCheckedFirst) {
  struct Case {
    int64_t free_space;
    bool moved;
  };
  // The move needs size < free space: 200000 against 200000, 100 or -1 refuses it, and only 200001
  // moves the file. A refused case leaves the source in place for the next case, so the moved
  // bytes are checked after the loop.
  const Case kCases[] = {
      {static_cast<int64_t>(200000), false},  // the size must be smaller than the room
      {static_cast<int64_t>(100), false},
      {-1, false},
      {static_cast<int64_t>(200001), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.free_space);
    faults_->free_space = c.free_space;
    EXPECT_EQ(MoveFile(dir_ / "0000fffe.pkt", other_ + "/Outbound/x.out"), c.moved);
    EXPECT_EQ(test::Exists(dir_ / "0000fffe.pkt"), !c.moved);
    EXPECT_EQ(test::ListDir(other_ + "/Outbound"),
              c.moved ? std::vector<std::string>{"x.out"} : std::vector<std::string>{});
  }
  EXPECT_EQ(test::ReadBytes(other_ + "/Outbound/x.out"), bytes_);
}

TEST_F(FilesMoveAcross, DiskFullHalfWayKeepsOnlyTheSource) {
  // A budget of 70000 lets the first 65535-byte write through and fails the next with 101; the
  // partial x.out is deleted before the run ends.
  faults_->write_budget = 70000;
  EXPECT_EQ(RunEndCode([&] { MoveFile(dir_ / "0000fffe.pkt", other_ + "/Outbound/x.out"); }), 101);
  EXPECT_EQ(test::ReadBytes(dir_ / "0000fffe.pkt"), bytes_);
  EXPECT_EQ(test::ListDir(other_ + "/Outbound"), std::vector<std::string>{});
}

TEST_F(FilesMoveAcross, MissingTargetDirectoryEndsTheRunAndKeepsTheSource) {
  // The target directory is missing, so the run ends with 3 (path not found) while the source
  // keeps all its bytes.
  EXPECT_EQ(RunEndCode([&] { MoveFile(dir_ / "0000fffe.pkt", other_ + "/none/x.out"); }), 3);
  EXPECT_EQ(test::ReadBytes(dir_ / "0000fffe.pkt"), bytes_);
}

}  // namespace
}  // namespace tovak
