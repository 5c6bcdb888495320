// Tests of the compress program: a store built from random adds and deletes
// comes out with the same keys and data in the same order, no free records
// and 25 items in every page but the last of each level; the backup option;
// a missing store; an empty store; a damaged store's exit code; and the real
// binary's exit codes.
#include "tools/compress/compress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "sigstore/store.h"
#include "tests/support/clock_testing.h"
#include "tests/support/store_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

// The store's entries, in key order, are the model's keys with their data.
void ExpectEntriesOf(const test::CheckedStore& store, const std::map<std::string, int32_t>& model) {
  ASSERT_EQ(store.entries.size(), model.size());
  size_t i = 0;
  for (const auto& [key, data] : model) {
    EXPECT_EQ(store.entries[i].first, key);
    EXPECT_EQ(store.entries[i].second, data);
    ++i;
  }
}

struct Output {
  int code = -1;
  std::string text;
};

// Compress writing to a file that it takes for a terminal, or for what it
// is.
Output Compress(const std::vector<std::string>& args, bool terminal = true) {
  std::FILE* out = std::tmpfile();
  Output result;
  result.code = RunCompress(args, out, terminal);
  std::rewind(out);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) result.text.append(buffer, n);
  std::fclose(out);
  return result;
}

std::string KeyOf(uint32_t i) {
  std::string k = "K" + std::to_string(i * 7919u % 100003u);
  k.resize(12, '.');
  return k;
}

// Every page but the last two of each level holds 49 signatures, those two
// at least 25 (the root at least one).
void ExpectFullPages(const test::CheckedStore& store) {
  for (size_t level = 0; level < store.level_counts.size(); ++level) {
    const auto& counts = store.level_counts[level];
    for (size_t p = 0; p < counts.size(); ++p) {
      if (p + 2 < counts.size()) {
        EXPECT_EQ(counts[p], 49) << "level " << level << " page " << p;
      } else {
        EXPECT_GE(counts[p], counts.size() == 1 ? 1 : 25) << "level " << level << " page " << p;
      }
    }
  }
}

class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override { StoreInit(); }
  void TearDown() override { StoreInit(); }

  // A store shaped by random adds and deletes, so that it has free records
  // and half-empty pages.
  std::map<std::string, int32_t> BuildStore(uint32_t adds, uint32_t seed, bool thin_out = false) {
    std::map<std::string, int32_t> model;
    SignatureStore s;
    StoreCreate(s, dir_ / "TK_Dups.Sig", 12, false);
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < adds; ++i) {
      const std::string key = KeyOf(static_cast<uint32_t>(rng() % (adds * 2)));
      const int32_t data = static_cast<int32_t>(rng() % 40000);
      if (StoreAdd(s, data, key)) model.emplace(key, data);
      if (rng() % 4 == 0 && !model.empty()) {
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        int32_t old = 0;
        EXPECT_TRUE(StoreDelete(s, old, it->first));
        model.erase(it);
      }
    }
    // Deleting most keys merges pages and fills the free chain.
    for (auto it = model.begin(); thin_out && it != model.end();) {
      int32_t old = 0;
      if (rng() % 3 == 0) {
        ++it;
        continue;
      }
      EXPECT_TRUE(StoreDelete(s, old, it->first));
      it = model.erase(it);
    }
    StoreClose(s);
    return model;
  }

  test::TempDir dir_;
};

TEST_F(CompressTest, CopiesEverySignatureInOrderIntoFullPages) {
  const auto model = BuildStore(9000, 5, true);
  const auto old_bytes = test::ReadBytes(dir_ / "TK_Dups.Sig");
  const test::CheckedStore before = test::CheckStoreFile(dir_ / "TK_Dups.Sig");
  ASSERT_TRUE(before.ok) << before.error;
  ASSERT_GT(before.FreeCount, 0);

  test::ScopedChdir cd(dir_.path());
  const Output out = Compress({});
  EXPECT_EQ(out.code, 0);

  const test::CheckedStore after = test::CheckStoreFile(dir_ / "TK_Dups.Sig");
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.FreeHead, -1);
  EXPECT_EQ(after.FreeCount, 0);
  ExpectEntriesOf(after, model);
  EXPECT_GE(after.depth, 2);
  ExpectFullPages(after);
  EXPECT_LT(test::ReadBytes(dir_ / "TK_Dups.Sig").size(), old_bytes.size());
  EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Bak"), old_bytes);
  EXPECT_EQ(test::ListDir(dir_.path()),
            (std::vector<std::string>{"TK_Dups.Bak", "TK_Dups.Lck", "TK_Dups.Sig"}));

  // Banner, then the progress counter counting every signature (the
  // output taken for a terminal).
  EXPECT_EQ(out.text.rfind(
                "Compress;  Program to compress the Tovak 1.1x signature file\n           Version 1.01\n", 0),
            0u);
  char last[32];
  std::snprintf(last, sizeof last, "\rSignature:%8zu", model.size());
  EXPECT_TRUE(out.text.ends_with(last));
  EXPECT_NE(out.text.find("\n\n\rSignature:       1\rSignature:       2"), std::string::npos);
}

// A store left with a redo log by a run that was stopped: compress replays
// the log, so the new store holds the committed signatures too; the log is
// left holding the run's resume point alone, for the next run.
TEST_F(CompressTest, ARedoLogLeftByAStoppedRunIsReplayedFirst) {
  auto model = BuildStore(500, 9);
  const std::string path = dir_ / "TK_Dups.Sig";
  {
    SignatureStore s;
    ASSERT_TRUE(StoreOpen(s, path, 12, false));
    StoreStartRedoLog(s);
    for (uint32_t i = 0; i < 30; ++i) {
      const std::string key = "redo" + std::to_string(i);
      StoreAdd(s, 77, key);
      model[key] = 77;
      StoreSetResume(s, "packet at " + std::to_string(i));
      StoreCommit(s);
    }
    // Stopped here: the store file has none of the 30, the log has them all.
    StoreInit();
  }
  ASSERT_EQ(test::CheckStoreFile(path).entries.size(), model.size() - 30);

  test::ScopedChdir cd(dir_.path());
  const Output out = Compress({"B"});
  EXPECT_EQ(out.code, 0);
  EXPECT_NE(
      out.text.find("Redo log TK_Dups.Sig.rdo of an interrupted run replayed (30 records, 30 changes)\n"),
      std::string::npos)
      << out.text;
  const test::CheckedStore after = test::CheckStoreFile(path);
  ASSERT_TRUE(after.ok) << after.error;
  ExpectEntriesOf(after, model);
  SignatureStore s;
  StoreInit();
  ASSERT_TRUE(StoreOpen(s, path, 12, false));
  EXPECT_EQ(s.ReplayedChanges, 0);
  EXPECT_EQ(s.RedoResume, "packet at 29");
  StoreClose(s);
}

// A toss stopped with messages whose copies were still gathered leaves
// unsettled records after the log's last mark. compress cannot tell which
// of them reached the disk: it leaves them all out and says so, and the log
// keeps the resume point before them, so the next toss takes those
// messages again instead of losing them.
TEST_F(CompressTest, UnsettledRecordsOfAStoppedTossAreLeftOut) {
  auto model = BuildStore(200, 4);
  const std::string path = dir_ / "TK_Dups.Sig";
  {
    SignatureStore s;
    ASSERT_TRUE(StoreOpen(s, path, 12, false));
    StoreStartRedoLog(s);
    for (uint32_t i = 0; i < 10; ++i) {
      const std::string key = "gathered" + std::to_string(i);
      StoreAdd(s, 77, key);
      if (i < 4) model[key] = 77;
      StoreSetResume(s, "packet at " + std::to_string(i), true);
      StoreCommit(s);
      if (i == 3) StoreMark(s);  // the copies of the first four written
    }
    StoreInit();
  }
  test::ScopedChdir cd(dir_.path());
  const Output out = Compress({"B"});
  EXPECT_EQ(out.code, 0);
  EXPECT_NE(out.text.find("6 records of messages the stopped run had not finished writing left out\n"),
            std::string::npos)
      << out.text;
  const test::CheckedStore after = test::CheckStoreFile(path);
  ASSERT_TRUE(after.ok) << after.error;
  ExpectEntriesOf(after, model);
  SignatureStore s;
  StoreInit();
  ASSERT_TRUE(StoreOpen(s, path, 12, false));
  EXPECT_EQ(s.RedoResume, "packet at 3");
  StoreClose(s);
}

TEST_F(CompressTest, TheFirstParameterChoosesWhetherTheBackupStays) {
  struct Case {
    std::vector<std::string> args;
    bool delete_backup;
  };
  const Case kCases[] = {
      {{}, false},         {{"b"}, true},   {{"B"}, true},   {{"Backup"}, true},
      {{"X", "B"}, false}, {{"xb"}, false}, {{"/B"}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::remove((dir_ / "TK_Dups.Bak").c_str());
    const auto model = BuildStore(300, 9);
    test::ScopedChdir cd(dir_.path());
    const Output out = Compress(c.args);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.text.find("Deleting Backups when finished\n") != std::string::npos, c.delete_backup);
    EXPECT_EQ(test::Exists(dir_ / "TK_Dups.Bak"), !c.delete_backup);
    EXPECT_EQ(test::CheckStoreFile(dir_ / "TK_Dups.Sig").entries.size(), model.size());
  }
}

TEST_F(CompressTest, RunningTwiceKeepsOnlyTheNewestBackup) {
  BuildStore(500, 3);
  test::ScopedChdir cd(dir_.path());
  ASSERT_EQ(Compress({}).code, 0);
  const auto first = test::ReadBytes(dir_ / "TK_Dups.Sig");
  ASSERT_EQ(Compress({}).code, 0);
  EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Bak"), first);
  EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Sig"), first);  // already compact: same bytes again
  EXPECT_EQ(test::ListDir(dir_.path()),
            (std::vector<std::string>{"TK_Dups.Bak", "TK_Dups.Lck", "TK_Dups.Sig"}));
}

// The backup is the old store itself under a second name; on a file system
// without hard links, a copy of it.
TEST_F(CompressTest, TheBackupIsTheOldStoreUnderASecondNameOrACopy) {
  for (bool links_fail : {false, true}) {
    SCOPED_TRACE(links_fail ? "copied" : "linked");
    std::remove((dir_ / "TK_Dups.Bak").c_str());
    BuildStore(2000, 11, true);
    const auto old_bytes = test::ReadBytes(dir_ / "TK_Dups.Sig");
    struct stat old_file;
    ASSERT_EQ(stat((dir_ / "TK_Dups.Sig").c_str(), &old_file), 0);
    test::ScopedChdir cd(dir_.path());
    const Output out = [&] {
      test::InjectedFaults faults;
      faults->links_fail = links_fail;
      return Compress({});
    }();
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Bak"), old_bytes);
    struct stat backup;
    ASSERT_EQ(stat((dir_ / "TK_Dups.Bak").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_ino == old_file.st_ino, !links_fail);
    EXPECT_NE(test::ReadBytes(dir_ / "TK_Dups.Sig"), old_bytes);
  }
}

TEST_F(CompressTest, AMissingStoreRingsAndEndsWithCode1) {
  test::WriteText(dir_ / "other.txt", "x");
  test::ScopedChdir cd(dir_.path());
  const Output out = Compress({"B"});
  EXPECT_EQ(out.code, 1);
  EXPECT_TRUE(
      out.text.ends_with("Deleting Backups when finished\n\aSignature file not in current directory\n"));
  EXPECT_EQ(test::ListDir(dir_.path()), std::vector<std::string>{"other.txt"});
}

TEST_F(CompressTest, AnEmptyStoreGivesAnEmptyStoreOfOneRecord) {
  {
    SignatureStore s;
    StoreCreate(s, dir_ / "TK_Dups.Sig", 12, false);
    StoreClose(s);
  }
  const auto old_bytes = test::ReadBytes(dir_ / "TK_Dups.Sig");
  test::ScopedChdir cd(dir_.path());
  const Output out = Compress({});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Sig"), old_bytes);
  EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Bak"), old_bytes);
  EXPECT_EQ(out.text.find("Signature:"), std::string::npos);
}

TEST_F(CompressTest, AStoreErrorEndsWithItsCodeAndLeavesTheStore) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  };
  // A store of key length 2 (records of 555 bytes): its header and one
  // page are longer than one record of 1055 bytes; its header alone is not.
  std::vector<uint8_t> other_length(2 * 555, 0);
  other_length[0] = other_length[1] = other_length[2] = other_length[3] = 0xFF;
  other_length[12] = 555 & 0xFF;
  other_length[13] = 555 >> 8;
  const std::vector<uint8_t> other_header_only(other_length.begin(), other_length.begin() + 555);
  const Case kCases[] = {
      {"record length of another key length", other_length, 253},
      {"header record cut short", other_header_only, 100},
      {"empty file", {}, 100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::WriteBytes(dir_ / "TK_Dups.Sig", c.bytes);
    test::ScopedChdir cd(dir_.path());
    const Output out = Compress({});
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Sig"), c.bytes);
    EXPECT_FALSE(test::Exists(dir_ / "TK_Dups.Bak"));
    EXPECT_TRUE(out.text.ends_with("\n\n"));  // the banner's empty line, then nothing
  }
}

// A damaged store whose walk gives one key twice: the new store refuses the
// second copy.
TEST_F(CompressTest, ASignatureTheNewStoreRefusesEndsWithCode3) {
  constexpr size_t kR = 1055;
  std::vector<uint8_t> file(4 * kR, 0);
  auto put32 = [&](size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  };
  auto item = [&](size_t record, int32_t right, char key) {
    const size_t at = record * kR;
    file[at] = 1;
    put32(at + 5 + 4, right);
    file[at + 5 + 8] = 1;
    file[at + 5 + 9] = static_cast<uint8_t>(key);
  };
  put32(0, -1);
  put32(8, 3);
  file[12] = kR & 0xFF;
  file[13] = kR >> 8;
  item(1, 0, 'k');
  item(2, 0, 'k');
  item(3, 2, 'm');
  put32(3 * kR + 1, 1);  // root's LeftChild
  test::WriteBytes(dir_ / "TK_Dups.Sig", file);
  test::ScopedChdir cd(dir_.path());
  const Output out = Compress({});
  EXPECT_EQ(out.code, 3);
  EXPECT_TRUE(
      out.text.ends_with("\rSignature:       3\n\aUnable to continue to add to new file. - Disk Full?\n"));
  EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Sig"), file);
  // The new store and its journal are gone with the stop.
  // The run lock stays beside the store by design.
  EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"TK_Dups.Lck", "TK_Dups.Sig"}));
}

// A disk that fills during the copy: compress ends with the write error's
// code and leaves the old store alone, and nothing else.
TEST_F(CompressTest, ADiskThatFillsDuringTheCopyLeavesOnlyTheOldStore) {
  BuildStore(3000, 7);
  const auto old_bytes = test::ReadBytes(dir_ / "TK_Dups.Sig");
  test::ScopedChdir cd(dir_.path());
  for (int64_t budget : {int64_t{0}, int64_t{5000}, int64_t{40000}}) {
    SCOPED_TRACE(budget);
    const Output out = [&] {
      test::InjectedFaults faults;
      faults->write_budget = budget;
      return Compress({});
    }();
    EXPECT_EQ(out.code, 3);
    EXPECT_TRUE(out.text.ends_with("\n\aUnable to continue to add to new file. - Disk Full?\n")) << out.text;
    EXPECT_EQ(test::ReadBytes(dir_ / "TK_Dups.Sig"), old_bytes);
    // The run lock stays beside the store by design.
    EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"TK_Dups.Lck", "TK_Dups.Sig"}));
  }
}

// A store built by adding signatures in no order, none deleted: the copy
// holds them in full pages, so it is smaller, never larger.
TEST_F(CompressTest, AStoreWithNothingToRemoveDoesNotGrow) {
  const auto model = BuildStore(20000, 21);
  const int64_t before = static_cast<int64_t>(test::ReadBytes(dir_ / "TK_Dups.Sig").size());
  test::ScopedChdir cd(dir_.path());
  ASSERT_EQ(Compress({"B"}).code, 0);
  const test::CheckedStore after = test::CheckStoreFile(dir_ / "TK_Dups.Sig");
  ASSERT_TRUE(after.ok) << after.error;
  ExpectEntriesOf(after, model);
  ExpectFullPages(after);
  const int64_t size = static_cast<int64_t>(test::ReadBytes(dir_ / "TK_Dups.Sig").size());
  EXPECT_LT(size, before);
  // 49 signatures a page: the leaves and a page or two above them.
  EXPECT_LE(size / 1055, static_cast<int64_t>(model.size()) / 49 + 5);
}

// Signatures added to and deleted from the rebuilt store keep it a sound
// tree, as in any other store.
TEST_F(CompressTest, TheRebuiltStoreTakesNewAndDeletedSignatures) {
  auto model = BuildStore(6000, 13);
  test::ScopedChdir cd(dir_.path());
  ASSERT_EQ(Compress({"B"}).code, 0);
  SignatureStore s;
  StoreInit();
  ASSERT_TRUE(StoreOpen(s, "TK_Dups.Sig", 12, false));
  std::mt19937 rng(17);
  for (int i = 0; i < 6000; ++i) {
    const std::string key = KeyOf(static_cast<uint32_t>(rng() % 20000));
    int32_t old = 0;
    if (model.count(key) != 0) {
      ASSERT_TRUE(StoreDelete(s, old, key));
      model.erase(key);
    } else {
      ASSERT_TRUE(StoreAdd(s, 5, key));
      model.emplace(key, 5);
    }
  }
  StoreClose(s);
  const test::CheckedStore after = test::CheckStoreFile(dir_ / "TK_Dups.Sig");
  ASSERT_TRUE(after.ok) << after.error;
  ExpectEntriesOf(after, model);
}

// Taken for a terminal, compress counts every signature on one line with
// carriage returns; to a file or a pipe it gives the count once.
TEST_F(CompressTest, TheRunningCountGoesOnlyToATerminal) {
  const auto model = BuildStore(400, 2);
  test::ScopedChdir cd(dir_.path());
  const Output to_file = Compress({"B"}, false);
  EXPECT_EQ(to_file.code, 0);
  EXPECT_EQ(to_file.text.find('\r'), std::string::npos);
  char once[32];
  std::snprintf(once, sizeof once, "\nSignature:%8zu\n", model.size());
  EXPECT_TRUE(to_file.text.ends_with(once)) << to_file.text;
  EXPECT_EQ(to_file.text.find("Signature:"), to_file.text.rfind("Signature:"));
  const Output to_terminal = Compress({"B"}, true);
  EXPECT_EQ(to_terminal.code, 0);
  EXPECT_EQ(std::count(to_terminal.text.begin(), to_terminal.text.end(), '\r'),
            static_cast<std::ptrdiff_t>(model.size()));
}

TEST_F(CompressTest, TheProgramEndsWithTheseExitCodes) {
  test::RunResult missing = test::RunIn(dir_.path(), COMPRESS_BINARY, {});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("\aSignature file not in current directory"), std::string::npos);
  const auto model = BuildStore(200, 1);
  test::RunResult done = test::RunIn(dir_.path(), COMPRESS_BINARY, {"b"});
  EXPECT_EQ(done.exit_code, 0);
  // Its output is no terminal: the count once, no carriage return.
  EXPECT_EQ(done.output.find('\r'), std::string::npos) << done.output;
  EXPECT_NE(done.output.find("Signature:" + std::string(8 - std::to_string(model.size()).size(), ' ') +
                             std::to_string(model.size()) + "\n"),
            std::string::npos)
      << done.output;
  EXPECT_EQ(test::CheckStoreFile(dir_ / "TK_Dups.Sig").entries.size(), model.size());
  EXPECT_FALSE(test::Exists(dir_ / "TK_Dups.Bak"));
}

}  // namespace
}  // namespace tovak
