// Tests of the signature store: exact bytes of new files, splits and the
// free chain; search and walk; random operations against std::map with the
// file's invariants checked from its bytes; trees of four and five levels;
// damaged files; and crash safety (a write cut off at every point of a
// flush, and a child process killed at random points of a long run).
#include "sigstore/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "platform/faults.h"
#include "platform/test_hooks.h"
#include "tests/support/clock_testing.h"
#include "tests/support/kill_points.h"
#include "tests/support/store_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using test::CheckedStore;
using test::CheckStoreFile;
using Model = std::map<std::string, int32_t>;

constexpr size_t kR = 1055;

// A 12-byte key whose order is the order of i.
std::string KeyOf(uint32_t i) {
  std::string k(12, '\0');
  k[0] = static_cast<char>(i >> 24);
  k[1] = static_cast<char>(i >> 16);
  k[2] = static_cast<char>(i >> 8);
  k[3] = static_cast<char>(i);
  for (int j = 4; j < 12; ++j) k[j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
  return k;
}

int32_t Le32(const std::vector<uint8_t>& b, size_t at) { return test::LeI32(b, at); }

// The key bytes of item i (1-based) of record n.
std::string ItemKeyAt(const std::vector<uint8_t>& b, size_t n, int i) {
  const size_t item = n * kR + 5 + 21 * static_cast<size_t>(i - 1);
  return std::string(reinterpret_cast<const char*>(&b[item + 9]), b[item + 8]);
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreInit();
    g_sigstore.use_journal = true;
  }
  void TearDown() override {
    g_sigstore.use_journal = true;
    StoreInit();
  }
  std::string Path() const { return dir_ / "TK_Dups.Sig"; }
  void ExpectMatches(const CheckedStore& c, const Model& model) {
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_EQ(c.entries.size(), model.size());
    size_t i = 0;
    for (const auto& [k, v] : model) {
      ASSERT_EQ(c.entries[i].first, k) << "entry " << i;
      ASSERT_EQ(c.entries[i].second, v) << "entry " << i;
      ++i;
    }
  }
  test::InjectedFaults faults_;
  test::TempDir dir_;
};

// ---- Exact file format ----------------------------------------------------

TEST_F(StoreTest, NewFileIsOneHeaderRecord) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  EXPECT_TRUE(g_sigstore.ok);
  StoreClose(s);
  std::vector<uint8_t> expected(kR, 0);
  expected[0] = expected[1] = expected[2] = expected[3] = 0xFF;  // FreeHead -1
  expected[12] = 0x1F;                                           // 1055 = 0x041F
  expected[13] = 0x04;
  EXPECT_EQ(test::ReadBytes(Path()), expected);
  EXPECT_FALSE(test::Exists(Path() + ".jnl"));
}

TEST_F(StoreTest, FirstKeyMakesRecordOneTheRootLeafAfterAFlush) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  ASSERT_TRUE(StoreAdd(s, 0x01020304, "ABC"));
  // Before the flush the header on disk still shows an empty tree.
  EXPECT_EQ(Le32(test::ReadBytes(Path()), 8), 0);
  StoreFlush(s);
  const auto b = test::ReadBytes(Path());
  ASSERT_EQ(b.size(), 2 * kR);
  EXPECT_EQ(Le32(b, 0), -1);
  EXPECT_EQ(Le32(b, 4), 0);
  EXPECT_EQ(Le32(b, 8), 1);
  EXPECT_EQ(b[kR], 1);            // ItemCount
  EXPECT_EQ(Le32(b, kR + 1), 0);  // LeftChild
  EXPECT_EQ(Le32(b, kR + 5), 0x01020304);
  EXPECT_EQ(Le32(b, kR + 9), 0);  // RightChild
  EXPECT_EQ(ItemKeyAt(b, 1, 1), "ABC");
  StoreClose(s);
}

TEST_F(StoreTest, FiftyOneAscendingKeysSplitIntoTwoLeavesAndARoot) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  for (uint32_t i = 1; i <= 51; ++i) ASSERT_TRUE(StoreAdd(s, static_cast<int32_t>(i), KeyOf(i)));
  StoreClose(s);
  const auto b = test::ReadBytes(Path());
  ASSERT_EQ(b.size(), 4 * kR);
  EXPECT_EQ(Le32(b, 8), 3);  // the new root
  // Root: one item, the 26th key, between the old root (1) and the new leaf (2).
  EXPECT_EQ(b[3 * kR], 1);
  EXPECT_EQ(Le32(b, 3 * kR + 1), 1);
  EXPECT_EQ(ItemKeyAt(b, 3, 1), KeyOf(26));
  EXPECT_EQ(Le32(b, 3 * kR + 5), 26);
  EXPECT_EQ(Le32(b, 3 * kR + 9), 2);
  EXPECT_EQ(b[1 * kR], 25);
  EXPECT_EQ(b[2 * kR], 25);
  EXPECT_EQ(Le32(b, kR + 1), 0);
  EXPECT_EQ(Le32(b, 2 * kR + 1), 0);
  for (int i = 1; i <= 25; ++i) {
    EXPECT_EQ(ItemKeyAt(b, 1, i), KeyOf(static_cast<uint32_t>(i)));
    EXPECT_EQ(ItemKeyAt(b, 2, i), KeyOf(static_cast<uint32_t>(26 + i)));
  }
}

TEST_F(StoreTest, DeletingEveryKeyFreesEveryPageAndTheNextAddReusesTheLastFreed) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  Model model;
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < 600; ++i) StoreAdd(s, static_cast<int32_t>(i), KeyOf(i * 3));
  StoreFlush(s);
  const int64_t records = static_cast<int64_t>(test::ReadBytes(Path()).size() / kR);
  std::vector<uint32_t> order(600);
  for (uint32_t i = 0; i < 600; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (uint32_t i : order) {
    int32_t data = -1;
    ASSERT_TRUE(StoreDelete(s, data, KeyOf(i * 3)));
    EXPECT_EQ(data, static_cast<int32_t>(i));
  }
  StoreFlush(s);
  auto b = test::ReadBytes(Path());
  EXPECT_EQ(static_cast<int64_t>(b.size() / kR), records);
  EXPECT_EQ(Le32(b, 8), 0);
  EXPECT_EQ(Le32(b, 4), records - 1);
  const int32_t last_freed = Le32(b, 0);
  CheckedStore c = CheckStoreFile(Path());
  EXPECT_TRUE(c.ok) << c.error;
  ASSERT_TRUE(StoreAdd(s, 5, "X"));
  StoreClose(s);
  b = test::ReadBytes(Path());
  EXPECT_EQ(Le32(b, 8), last_freed);
  EXPECT_EQ(Le32(b, 4), records - 2);
}

TEST_F(StoreTest, AddingAPresentKeyChangesNothing) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  for (uint32_t i = 0; i < 120; ++i) StoreAdd(s, static_cast<int32_t>(i), KeyOf(i));
  StoreFlush(s);
  const auto before = test::ReadBytes(Path());
  EXPECT_FALSE(StoreAdd(s, 999, KeyOf(77)));
  EXPECT_FALSE(g_sigstore.ok);
  StoreFlush(s);
  EXPECT_EQ(test::ReadBytes(Path()), before);
  int32_t data = 0;
  ASSERT_TRUE(StoreFind(s, data, KeyOf(77)));
  EXPECT_EQ(data, 77);
  StoreClose(s);
}

// ---- Search, walk and key order ------------------------------------------

TEST_F(StoreTest, SearchFindsTheFirstKeyNotBelowAndWalkReturnsAllInOrder) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  // Keys of mixed lengths: a prefix sorts before its extensions; bytes
  // compare unsigned.
  const std::vector<std::string> keys = {
      "B", "BA", "BB", "C", std::string("\x80", 1), std::string("\xFF\x01", 2)};
  for (size_t i = 0; i < keys.size(); ++i) StoreAdd(s, static_cast<int32_t>(i), keys[i]);
  for (uint32_t i = 0; i < 200; ++i) StoreAdd(s, static_cast<int32_t>(100 + i), "D" + KeyOf(i).substr(0, 8));
  struct Case {
    std::string key;
    bool ok;
    std::string found;
  };
  const Case kCases[] = {
      {"A", true, "B"},
      {"B", true, "B"},
      {std::string("B\0", 2), true, "BA"},
      {"BAA", true, "BB"},
      {"BZ", true, "C"},
      {std::string("\x7F", 1), true, std::string("\x80", 1)},
      {std::string("\xFF\x02", 2), false, ""},
      {std::string("\xFF", 1), true, std::string("\xFF\x01", 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    std::string key = c.key;
    int32_t data = -1;
    EXPECT_EQ(StoreSearch(s, data, key), c.ok);
    if (c.ok) {
      EXPECT_EQ(key, c.found);
    }
  }
  // Search then Next continues in order.
  std::string key = "BZ";
  int32_t data = 0;
  ASSERT_TRUE(StoreSearch(s, data, key));
  ASSERT_TRUE(StoreNext(s, data, key));
  EXPECT_EQ(key, "D" + KeyOf(0).substr(0, 8));

  std::vector<std::string> walked;
  StoreRewind(s);
  while (StoreNext(s, data, key)) walked.push_back(key);
  EXPECT_EQ(walked.size(), keys.size() + 200);
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  EXPECT_EQ(std::adjacent_find(walked.begin(), walked.end()), walked.end());
  StoreClose(s);
}

TEST_F(StoreTest, KeysAreCutToTheKeyLength) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  ASSERT_TRUE(StoreAdd(s, 1, "ABCDEFGHIJKLMN"));
  int32_t data = 0;
  EXPECT_TRUE(StoreFind(s, data, "ABCDEFGHIJKL"));
  EXPECT_FALSE(StoreAdd(s, 2, "ABCDEFGHIJKLXY"));
  std::string key;
  StoreRewind(s);
  ASSERT_TRUE(StoreNext(s, data, key));
  EXPECT_EQ(key, "ABCDEFGHIJKL");
  StoreClose(s);
}

TEST_F(StoreTest, DuplicateKeysAreOrderedByData) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, true);
  for (int32_t d : {30, 10, 20}) ASSERT_TRUE(StoreAdd(s, d, "SAME"));
  EXPECT_FALSE(StoreAdd(s, 20, "SAME"));
  int32_t data = 20;
  ASSERT_TRUE(StoreDelete(s, data, "SAME"));
  std::vector<int32_t> seen;
  std::string key;
  StoreRewind(s);
  while (StoreNext(s, data, key)) seen.push_back(data);
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 30}));
  StoreClose(s);
}

// ---- Random operations against a model -----------------------------------

class StoreModelTest : public StoreTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(StoreModelTest, RandomOperationsKeepTheInvariants) {
  StoreInit(GetParam());
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  Model model;
  std::mt19937 rng(12345);
  constexpr uint32_t kKeys = 8000;
  int max_depth = 0;
  for (int step = 0; step < 5000; ++step) {
    SCOPED_TRACE(step);
    const uint32_t op = static_cast<uint32_t>(rng() % 100);
    std::string key = KeyOf(static_cast<uint32_t>(rng() % kKeys));
    // Insert-heavy first, delete-heavy later: the tree grows to three
    // levels and shrinks back to two.
    const uint32_t add_share = step < 3000 ? 90 : 20;
    if (op < add_share) {
      const int32_t data = static_cast<int32_t>(rng());
      const bool added = model.emplace(key, data).second;
      ASSERT_EQ(StoreAdd(s, data, key), added);
    } else if (op < 90) {
      // Mostly keys that are there.
      if (!model.empty() && rng() % 5 != 0) key = std::next(model.begin(), rng() % model.size())->first;
      int32_t data = 0;
      auto it = model.find(key);
      ASSERT_EQ(StoreDelete(s, data, key), it != model.end());
      if (it != model.end()) {
        EXPECT_EQ(data, it->second);
        model.erase(it);
      }
    } else if (op < 97) {
      int32_t data = 0;
      auto it = model.find(key);
      ASSERT_EQ(StoreFind(s, data, key), it != model.end());
      if (it != model.end()) {
        EXPECT_EQ(data, it->second);
      }
    } else {
      std::string k = key;
      int32_t data = 0;
      auto it = model.lower_bound(key);
      ASSERT_EQ(StoreSearch(s, data, k), it != model.end());
      // Walk a few steps on from there.
      for (int n = 0; n < 5 && it != model.end(); ++n, ++it) {
        if (n > 0) {
          ASSERT_TRUE(StoreNext(s, data, k));
        }
        ASSERT_EQ(k, it->first);
        ASSERT_EQ(data, it->second);
      }
    }
    if (step % 500 == 250) {
      // Close and open again: the file alone must carry the state.
      StoreClose(s);
      ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
    } else {
      StoreFlush(s);
    }
    const CheckedStore c = CheckStoreFile(Path());
    ExpectMatches(c, model);
    max_depth = std::max(max_depth, c.depth);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(max_depth, 3);
  EXPECT_LE(CheckStoreFile(Path()).depth, 2);
  // A full ordered walk.
  StoreRewind(s);
  int32_t data = 0;
  std::string key;
  auto it = model.begin();
  while (StoreNext(s, data, key)) {
    ASSERT_NE(it, model.end());
    EXPECT_EQ(key, it->first);
    ++it;
  }
  EXPECT_EQ(it, model.end());
  StoreClose(s);
}

INSTANTIATE_TEST_SUITE_P(CacheSizes, StoreModelTest, ::testing::Values(size_t{5}, kStoreCacheSlots));

// Trees of four and five levels: ascending keys fill pages to 25, so 10^5
// keys make four levels and 9.2 * 10^5 five. Then random operations
// (delete-heavy, so pages borrow and merge on every level) against a model,
// with the invariants checked from the file now and then.
struct DeepCase {
  uint32_t keys;
  int depth;
};

class StoreDeepTest : public StoreTest, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(StoreDeepTest, RandomOperationsOnADeepTree) {
  const DeepCase param = GetParam();
  StoreInit(256);
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  // present[i]: data of KeyOf(i), or -1. Stored keys are even numbers first.
  std::vector<int32_t> present(2 * param.keys, -1);
  for (uint32_t i = 0; i < param.keys; ++i) {
    StoreAdd(s, static_cast<int32_t>(i), KeyOf(2 * i));
    present[2 * i] = static_cast<int32_t>(i);
  }
  StoreFlush(s);
  CheckedStore c = CheckStoreFile(Path());
  ASSERT_TRUE(c.ok) << c.error;
  ASSERT_EQ(c.depth, param.depth);
  ASSERT_EQ(c.entries.size(), param.keys);

  std::mt19937 rng(99);
  for (int step = 0; step < 6000; ++step) {
    // Deletes cluster in one region so that pages there underflow.
    const uint32_t i = static_cast<uint32_t>(rng() % 4000) + (step % 2 ? 0 : param.keys / 2);
    const std::string key = KeyOf(i);
    const uint32_t op = static_cast<uint32_t>(rng() % 10);
    int32_t data = 0;
    if (op < 2) {
      ASSERT_EQ(StoreAdd(s, step, key), present[i] < 0);
      if (present[i] < 0) present[i] = step;
    } else if (op < 8) {
      ASSERT_EQ(StoreDelete(s, data, key), present[i] >= 0);
      if (present[i] >= 0) {
        EXPECT_EQ(data, present[i]);
      }
      present[i] = -1;
    } else {
      ASSERT_EQ(StoreFind(s, data, key), present[i] >= 0);
      if (present[i] >= 0) {
        EXPECT_EQ(data, present[i]);
      }
    }
    if (step % 2000 == 1999) {
      StoreFlush(s);
      c = CheckStoreFile(Path());
      ASSERT_TRUE(c.ok) << c.error;
      size_t n = 0;
      for (uint32_t k = 0; k < present.size(); ++k) {
        if (present[k] < 0) continue;
        ASSERT_LT(n, c.entries.size());
        ASSERT_EQ(c.entries[n].first, KeyOf(k));
        ASSERT_EQ(c.entries[n].second, present[k]);
        ++n;
      }
      ASSERT_EQ(n, c.entries.size());
    }
  }
  StoreClose(s);
}

INSTANTIATE_TEST_SUITE_P(Depths, StoreDeepTest, ::testing::Values(DeepCase{100000, 4}, DeepCase{920000, 5}),
                         [](const ::testing::TestParamInfo<DeepCase>& tp) {
                           return "Depth" + std::to_string(tp.param.depth);
                         });

// ---- Damaged and foreign files --------------------------------------------

std::vector<uint8_t> Header(int32_t free_head, int32_t free_count, int32_t root, uint16_t length) {
  std::vector<uint8_t> b(kR, 0);
  auto put = [&](size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  };
  put(0, free_head);
  put(4, free_count);
  put(8, root);
  b[12] = static_cast<uint8_t>(length);
  b[13] = static_cast<uint8_t>(length >> 8);
  return b;
}

// A leaf or inner page with `count` items of one-byte keys 'a', 'b', ...
std::vector<uint8_t> Page(uint8_t count, int32_t left, int32_t right) {
  std::vector<uint8_t> b(kR, 0);
  b[0] = count;
  for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(left) >> (8 * i));
  for (int i = 1; i <= std::min<int>(count, 50); ++i) {
    const size_t item = 5 + 21 * static_cast<size_t>(i - 1);
    for (int j = 0; j < 4; ++j)
      b[item + 4 + j] = static_cast<uint8_t>(static_cast<uint32_t>(right) >> (8 * j));
    b[item + 8] = 1;
    b[item + 9] = static_cast<uint8_t>('a' + i);
  }
  return b;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(StoreTest, DamagedFilesEndTheRunWithTheirCode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  };
  const Case kCases[] = {
      {"empty file", {}, 100},
      {"cut inside the header", Cut(Header(-1, 0, 0, 1055), 10), 100},
      {"record length of another key length", Header(-1, 0, 0, 555), 253},
      {"record length zero", Header(-1, 0, 0, 0), 253},
      {"header cut short of a record", Cut(Header(-1, 0, 0, 1055), 500), 100},
      {"header of another record length cut short", Cut(Header(-1, 0, 0, 555), 500), 100},
      {"zero header cut short", std::vector<uint8_t>(20, 0), 100},
      {"root past the end", Header(-1, 0, 5, 1055), 100},
      {"negative root", Header(-1, 0, -7, 1055), 100},
      {"page cut short", Join({Header(-1, 0, 1, 1055), std::vector<uint8_t>(600, 1)}), 100},
      {"item count zero", Join({Header(-1, 0, 1, 1055), Page(0, 0, 0)}), 253},
      {"item count above 50", Join({Header(-1, 0, 1, 1055), Page(51, 0, 0)}), 253},
      {"item count 255", Join({Header(-1, 0, 1, 1055), Page(255, 0, 0)}), 253},
      {"child past the end", Join({Header(-1, 0, 1, 1055), Page(3, 99, 99)}), 100},
      {"page that is its own child", Join({Header(-1, 0, 1, 1055), Page(3, 1, 1)}), 253},
      {"free head past the end", Join({Header(40, 1, 1, 1055), Page(50, 0, 0)}), 253},
      {"free head at the header", Join({Header(0, 1, 1, 1055), Page(50, 0, 0)}), 253},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StoreInit(5);
    test::WriteBytes(Path(), c.bytes);
    int code = 0;
    SignatureStore s;
    try {
      ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
      // Work the tree every way until something gives.
      int32_t data = 0;
      std::string key;
      StoreFind(s, data, "zz");
      StoreRewind(s);
      for (int i = 0; i < 200 && StoreNext(s, data, key); ++i) {
      }
      for (int i = 0; i < 60; ++i) StoreAdd(s, i, "k" + std::to_string(i));
      StoreFlush(s);
    } catch (const RunEnd& end) {
      code = end.raw_code;
    }
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(StoreTest, OpenAndCreateFailures) {
  SignatureStore s;
  EXPECT_FALSE(StoreOpen(s, dir_ / "missing.sig", 12, false));
  EXPECT_FALSE(g_sigstore.ok);
  EXPECT_EQ(g_sigstore.status, 2);
  int code = 0;
  try {
    StoreCreate(s, Path(), 13, false);
  } catch (const RunEnd& end) {
    code = end.raw_code;
  }
  EXPECT_EQ(code, 251);
  EXPECT_FALSE(test::Exists(Path()));
  code = 0;
  try {
    StoreCreate(s, dir_ / "no-such-dir/TK_Dups.Sig", 12, false);
  } catch (const RunEnd& end) {
    code = end.raw_code;
  }
  EXPECT_EQ(code, 3);
}

TEST_F(StoreTest, FullDiskEndsTheRunWithCode101) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  faults_->write_budget = 3000;
  int code = 0;
  try {
    for (uint32_t i = 0; i < 200; ++i) {
      StoreAdd(s, 1, KeyOf(i));
      StoreFlush(s);
    }
  } catch (const RunEnd& end) {
    code = end.raw_code;
  }
  EXPECT_EQ(code, 101);
  EXPECT_EQ(g_sigstore.status, 101);
}

// ---- Crash safety --------------------------------------------------------

// Applies a batch of adds and deletes to the store and the model.
void ApplyBatch(SignatureStore& s, Model* model, uint32_t seed, int ops) {
  std::mt19937 rng(seed);
  for (int i = 0; i < ops; ++i) {
    const std::string key = KeyOf(static_cast<uint32_t>(rng() % 1500));
    const int32_t data = static_cast<int32_t>(seed * 1000 + static_cast<uint32_t>(i));
    int32_t old = 0;
    if (rng() % 3 != 0) {
      StoreAdd(s, data, key);
      if (model) model->emplace(key, data);
    } else {
      StoreDelete(s, old, key);
      if (model) model->erase(key);
    }
  }
}

// A write cut off after every n bytes of a batch and its flush (a full disk,
// or the file as a killed process leaves it), followed by the exit handler's
// close, opens as the state of the last flush.
TEST_F(StoreTest, AWriteCutOffAnywhereRollsBackToTheLastFlush) {
  for (size_t slots : {size_t{5}, kStoreCacheSlots}) {
    SCOPED_TRACE(slots);
    StoreInit(slots);
    Model before;
    {
      SignatureStore s;
      StoreCreate(s, Path(), 12, false);
      ApplyBatch(s, &before, 1, 1500);
      StoreClose(s);
    }
    const auto flushed = test::ReadBytes(Path());
    Model after = before;
    // How many bytes the batch and its flush write.
    int64_t total = 0;
    {
      StoreInit(slots);
      SignatureStore s;
      ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
      faults_->write_budget = int64_t{1} << 40;
      ApplyBatch(s, &after, 2, 400);
      StoreFlush(s);
      total = (int64_t{1} << 40) - faults_->write_budget;
      faults_->write_budget = -1;
      StoreClose(s);
      ExpectMatches(CheckStoreFile(Path()), after);
    }
    ASSERT_GT(total, 0);
    int cuts = 0;
    for (int64_t cut = 0; cut < total; cut += 1 + total / 90, ++cuts) {
      SCOPED_TRACE(cut);
      test::WriteBytes(Path(), flushed);
      StoreInit(slots);
      {
        SignatureStore s;
        ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
        faults_->write_budget = cut;
        int code = 0;
        try {
          ApplyBatch(s, nullptr, 2, 400);
          StoreFlush(s);
        } catch (const RunEnd& end) {
          code = end.raw_code;
        }
        faults_->write_budget = -1;
        ASSERT_EQ(code, 101);
        // The exit handler closes the store: nothing half done is written.
        StoreClose(s);
        StoreInit(slots);
      }
      SignatureStore s;
      ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
      StoreClose(s);
      ExpectMatches(CheckStoreFile(Path()), before);
      EXPECT_FALSE(test::Exists(Path() + ".jnl"));
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(cuts, 80);
  }
}

TEST_F(StoreTest, AStoreOpenedAgainWithoutACloseJournalsIntoTheFileBesideIt) {
  Model before;
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  ApplyBatch(s, &before, 1, 300);
  StoreFlush(s);  // the journal stays open, emptied
  // Opened again without a close; opening removes the empty journal file.
  ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
  faults_->write_budget = 3000;  // the flush is cut off in its first store write
  int code = 0;
  try {
    ApplyBatch(s, nullptr, 2, 300);
    StoreFlush(s);
  } catch (const RunEnd& end) {
    code = end.raw_code;
  }
  faults_->write_budget = -1;
  ASSERT_EQ(code, 101);
  // The old images went to a journal that the next opening finds.
  EXPECT_TRUE(test::Exists(Path() + ".jnl"));
  StoreClose(s);
  StoreInit();
  SignatureStore t;
  ASSERT_TRUE(StoreOpen(t, Path(), 12, false));
  StoreClose(t);
  ExpectMatches(CheckStoreFile(Path()), before);
}

// A journal as a process killed in its flush leaves it: the store is made
// with `seed`'s batch and flushed; a second batch's flush is cut off after
// `budget` bytes. Gives the store's bytes at the first flush (`flushed`),
// the store file after the cut (`killed`) and the journal.
struct KilledFlush {
  std::vector<uint8_t> flushed, killed, journal;
};
KilledFlush KillAFlush(const std::string& path, uint32_t seed, int ops, int64_t budget) {
  KilledFlush k;
  StoreInit();
  {
    SignatureStore s;
    StoreCreate(s, path, 12, false);
    ApplyBatch(s, nullptr, seed, ops);
    StoreClose(s);
  }
  k.flushed = test::ReadBytes(path);
  SignatureStore s;
  if (!StoreOpen(s, path, 12, false)) return k;
  ApplyBatch(s, nullptr, seed + 1, 400);
  {
    test::InjectedFaults faults;
    faults->write_budget = budget;
    try {
      StoreFlush(s);
    } catch (const RunEnd&) {
    }
  }
  StoreInit();  // killed: the store is dropped, not closed
  k.killed = test::ReadBytes(path);
  k.journal = test::ReadBytes(path + ".jnl");
  std::remove((path + ".jnl").c_str());
  return k;
}

// A journal that is not the store's own, or not whole, is never applied:
// the store opens as it is, and the journal is set aside under a free name
// (never deleted, never reused). The store's own journal rolls back.
TEST_F(StoreTest, OnlyTheStoresOwnWholeJournalIsRolledBack) {
  const std::string other = dir_ / "other.Sig";
  // Cut off far into the flush: the journal holds many images and several
  // store pages have been written.
  const KilledFlush own = KillAFlush(Path(), 1, 1200, 20000);
  ASSERT_GT(own.journal.size(), 5 * kR);
  ASSERT_NE(own.killed, own.flushed);
  const KilledFlush foreign = KillAFlush(other, 7, 900, 20000);
  ASSERT_GT(foreign.journal.size(), 5 * kR);
  const KilledFlush older = KillAFlush(other, 1, 600, 20000);  // the same store, an older backup
  std::vector<uint8_t> damaged = own.journal;
  damaged[damaged.size() / 2] ^= 0x10;
  const std::vector<uint8_t> cut(own.journal.begin(),
                                 own.journal.begin() + static_cast<long>(own.journal.size() / 2));
  struct Case {
    const char* name;
    const std::vector<uint8_t>& store;
    const std::vector<uint8_t>& journal;
    bool applied;
  };
  const Case kCases[] = {
      {"its own journal", own.killed, own.journal, true},
      {"a journal copied from another node's store", own.flushed, foreign.journal, false},
      {"a journal copied from another node beside a killed store", own.killed, foreign.journal, false},
      {"a journal beside a restored older backup", older.flushed, own.journal, false},
      {"a journal with a damaged record", own.killed, damaged, false},
      {"a journal cut short", own.killed, cut, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* bad : {".jnl.bad", ".jnl.bad1", ".jnl.bad2"}) std::remove((Path() + bad).c_str());
    test::WriteBytes(Path() + ".jnl.bad", {'x'});  // a name taken: the next free one is used
    test::WriteBytes(Path(), c.store);
    test::WriteBytes(Path() + ".jnl", c.journal);
    StoreInit();
    SignatureStore s;
    ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
    StoreClose(s);
    EXPECT_FALSE(test::Exists(Path() + ".jnl"));
    if (c.applied) {
      EXPECT_EQ(test::ReadBytes(Path()), own.flushed);
      EXPECT_TRUE(s.SetAsideJournal.empty());
      EXPECT_FALSE(test::Exists(Path() + ".jnl.bad1"));
      continue;
    }
    // Nothing applied: the file is as it was (a close of an unchanged store
    // writes nothing), and the journal is kept whole under the next name.
    EXPECT_EQ(test::ReadBytes(Path()), c.store);
    EXPECT_EQ(s.SetAsideJournal, Path() + ".jnl.bad1");
    EXPECT_FALSE(s.SetAsideReason.empty());
    EXPECT_EQ(test::ReadBytes(Path() + ".jnl.bad1"), c.journal);
    EXPECT_EQ(test::ReadBytes(Path() + ".jnl.bad"), std::vector<uint8_t>{'x'});
    // A store that was whole stays whole.
    if (&c.store != &own.killed) {
      EXPECT_TRUE(CheckStoreFile(Path()).ok);
    }
  }
}

// A store error names the file whose step failed: the journal when it
// cannot be made, the store when it cannot be opened.
TEST_F(StoreTest, AStoreErrorNamesTheFile) {
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  ApplyBatch(s, nullptr, 1, 300);
  StoreFlush(s);
  ApplyBatch(s, nullptr, 2, 50);
  StoreClose(s);
  ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
  ApplyBatch(s, nullptr, 3, 50);
  ::mkdir((Path() + ".jnl").c_str(), 0755);  // the journal cannot be created
  int code = 0;
  try {
    StoreFlush(s);
  } catch (const RunEnd& end) {
    code = end.raw_code;
  }
  EXPECT_NE(code, 0);
  EXPECT_EQ(g_sigstore.error_file, Path() + ".jnl");
  StoreClose(s);
  ::rmdir((Path() + ".jnl").c_str());
  StoreInit();
  SignatureStore t;
  EXPECT_FALSE(StoreOpen(t, dir_ / "missing.Sig", 12, false));
  EXPECT_EQ(g_sigstore.error_file, dir_ / "missing.Sig");
}

// ---- Redo log ------------------------------------------------------------

// A store with a redo log, copied as a killed process leaves it (the store
// file as the last checkpoint wrote it, the log as far as it got), opens
// with every whole record replayed: a record cut off at the end is
// ignored, a log replayed onto a store that already holds its changes
// changes nothing, and the last resume point is given back.
TEST_F(StoreTest, ARedoLogIsReplayedAtOpenUpToItsLastWholeRecord) {
  const std::string redo = Path() + ".rdo";
  const std::string copy = (dir_ / "copy.Sig");
  Model model;
  {
    SignatureStore s;
    StoreCreate(s, Path(), 12, false);
    for (uint32_t i = 0; i < 100; ++i) {
      StoreAdd(s, 1, KeyOf(i));
      model[KeyOf(i)] = 1;
    }
    StoreClose(s);
  }
  SignatureStore s;
  ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
  EXPECT_EQ(s.ReplayedRecords, -1);
  StoreStartRedoLog(s);
  // Nothing changed and no resume point: no record.
  StoreCommit(s);
  EXPECT_EQ(test::ReadBytes(redo).size(), 0u);
  std::vector<size_t> ends;  // log size after each record
  std::vector<Model> states;
  for (uint32_t n = 1; n <= 10; ++n) {
    int32_t old = 0;
    StoreDelete(s, old, KeyOf(n));  // renewed, as a duplicate is
    StoreAdd(s, static_cast<int32_t>(n + 1), KeyOf(n));
    StoreAdd(s, static_cast<int32_t>(n), KeyOf(1000 + n));
    StoreDelete(s, old, KeyOf(50 + n));
    model[KeyOf(n)] = static_cast<int32_t>(n + 1);
    model[KeyOf(1000 + n)] = static_cast<int32_t>(n);
    model.erase(KeyOf(50 + n));
    StoreSetResume(s, "at " + std::to_string(n));
    StoreCommit(s);
    ends.push_back(test::ReadBytes(redo).size());
    states.push_back(model);
  }
  // Same resume point, nothing changed: nothing written.
  StoreCommit(s);
  EXPECT_EQ(test::ReadBytes(redo).size(), ends.back());
  // The files as a kill leaves them: the store (pages given back to the
  // free chain were written since the checkpoint), its journal and the log.
  const auto store_bytes = test::ReadBytes(Path());
  const auto journal_bytes = test::ReadBytes(Path() + ".jnl");
  const auto log_bytes = test::ReadBytes(redo);
  StoreInit();

  struct Case {
    size_t log_size;
    int records;
  };
  for (const Case& c : std::vector<Case>{{log_bytes.size(), 10},
                                         {log_bytes.size() - 3, 9},
                                         {ends[4] + 1, 5},
                                         {ends[0], 1},
                                         {ends[0] - 1, 0}}) {
    SCOPED_TRACE(c.log_size);
    test::WriteBytes(copy, store_bytes);
    test::WriteBytes(copy + ".jnl", journal_bytes);
    test::WriteBytes(copy + ".rdo", std::vector<uint8_t>(log_bytes.begin(), log_bytes.begin() + c.log_size));
    StoreInit();
    SignatureStore t;
    ASSERT_TRUE(StoreOpen(t, copy, 12, false));
    EXPECT_EQ(t.ReplayedRecords, c.records);
    EXPECT_EQ(t.ReplayIgnoredBytes, static_cast<int64_t>(c.log_size - (c.records ? ends[c.records - 1] : 0)));
    EXPECT_EQ(t.RedoResume, c.records ? "at " + std::to_string(c.records) : "");
    // Replayed and checkpointed: the log holds the resume point alone, or
    // is gone.
    EXPECT_EQ(test::Exists(copy + ".rdo"), c.records > 0);
    StoreClose(t);
    ExpectMatches(
        CheckStoreFile(copy), c.records ? states[static_cast<size_t>(c.records) - 1] : [&] {
          Model m;
          for (uint32_t i = 0; i < 100; ++i) m[KeyOf(i)] = 1;
          return m;
        }());
    if (c.records == 10) {
      // The whole log again onto the store that holds it: no change.
      test::WriteBytes(copy + ".rdo", log_bytes);
      StoreInit();
      SignatureStore u;
      ASSERT_TRUE(StoreOpen(u, copy, 12, false));
      EXPECT_EQ(u.ReplayedRecords, 10);
      EXPECT_EQ(u.ReplayedChanges, 0);
      StoreClose(u);
      ExpectMatches(CheckStoreFile(copy), states.back());
    }
  }
  // The open store goes on: a close with a resume point leaves the log with
  // that point alone; the next opening continues it; a close without one
  // removes it.
  StoreInit();
  ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
  EXPECT_EQ(s.RedoResume, "at 10");
  ExpectMatches(CheckStoreFile(Path()), states.back());
  StoreStartRedoLog(s);
  StoreAdd(s, 7, KeyOf(2000));
  StoreSetResume(s, "at 11");
  StoreCommit(s);
  StoreClose(s);
  ASSERT_TRUE(test::Exists(redo));
  StoreInit();
  ASSERT_TRUE(StoreOpen(s, Path(), 12, false));
  EXPECT_EQ(s.RedoResume, "at 11");
  EXPECT_EQ(s.ReplayedChanges, 0);
  StoreStartRedoLog(s);
  StoreSetResume(s, "");
  StoreClose(s);
  EXPECT_FALSE(test::Exists(redo));
  // A new store of the same name never replays an old log.
  test::WriteBytes(redo, log_bytes);
  StoreCreate(s, Path(), 12, false);
  EXPECT_FALSE(test::Exists(redo));
  StoreClose(s);
}

// Every CheckpointEvery commits the pages are written and the log starts
// again with the resume point alone; a long run of changes without a
// commit is checkpointed too, so the notes never grow past their bound.
// A mark settles every record before it. The records after the last mark
// are the caller's to keep or drop at the next opening (SettleRecords, given
// their resume points); with nobody to ask, an unsettled record and all
// after it are dropped. A dropped record's changes never reach the store,
// and the resume point is the last kept record's (the mark's when none is).
TEST_F(StoreTest, RecordsAfterTheLastMarkAreKeptAsFarAsTheCallerSays) {
  const std::string redo = Path() + ".rdo";
  const std::string copy = (dir_ / "copy.Sig");
  {
    SignatureStore s;
    StoreCreate(s, Path(), 12, false);
    StoreStartRedoLog(s);
    StoreMark(s);
    EXPECT_EQ(test::ReadBytes(redo).size(), 0u) << "no record to mark";
    auto commit = [&](uint32_t key, const std::string& resume, bool unsettled) {
      StoreAdd(s, 1, KeyOf(key));
      StoreSetResume(s, resume, unsettled);
      StoreCommit(s);
    };
    commit(1, "r1", false);
    commit(2, "r2", true);
    StoreAdd(s, 1, KeyOf(99));  // pending at the mark: stays out of it
    StoreMark(s);
    const size_t marked = test::ReadBytes(redo).size();
    StoreMark(s);
    EXPECT_EQ(test::ReadBytes(redo).size(), marked) << "a mark after a mark writes nothing";
    commit(3, "r3", true);
    commit(4, "r4", true);
    commit(5, "r5", false);
  }
  const auto store_bytes = test::ReadBytes(Path());
  const auto journal_bytes = test::ReadBytes(Path() + ".jnl");
  const auto log_bytes = test::ReadBytes(redo);
  StoreInit();

  struct Case {
    int hook_keeps;  // -1: no hook
    std::vector<uint32_t> present;
    std::string resume;
    int dropped;
  };
  for (const Case& c : std::vector<Case>{{3, {1, 2, 3, 4, 5, 99}, "r5", 0},
                                         {2, {1, 2, 3, 4, 99}, "r4", 1},
                                         {0, {1, 2}, "r2", 3},
                                         {7, {1, 2, 3, 4, 5, 99}, "r5", 0},
                                         {-1, {1, 2}, "r2", 3}}) {
    SCOPED_TRACE(c.hook_keeps);
    test::WriteBytes(copy, store_bytes);
    test::WriteBytes(copy + ".jnl", journal_bytes);
    test::WriteBytes(copy + ".rdo", log_bytes);
    StoreInit();
    SignatureStore t;
    std::vector<std::string> asked;
    int calls = 0;
    if (c.hook_keeps >= 0) {
      t.SettleRecords = [&](const std::vector<std::string_view>& resumes) {
        ++calls;
        asked.assign(resumes.begin(), resumes.end());
        return static_cast<size_t>(c.hook_keeps);
      };
    }
    ASSERT_TRUE(StoreOpen(t, copy, 12, false));
    if (c.hook_keeps >= 0) {
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(asked, (std::vector<std::string>{"r3", "r4", "r5"}));
    }
    EXPECT_EQ(t.RedoResume, c.resume);
    EXPECT_EQ(t.ReplayDroppedRecords, c.dropped);
    for (uint32_t key : {1u, 2u, 3u, 4u, 5u, 99u}) {
      int32_t data = 0;
      const bool want = std::find(c.present.begin(), c.present.end(), key) != c.present.end();
      EXPECT_EQ(StoreFind(t, data, KeyOf(key)), want) << key;
    }
    StoreClose(t);
    // The log left holds the resume point as a mark: the next opening has
    // nothing to ask about.
    StoreInit();
    SignatureStore again;
    calls = 0;
    again.SettleRecords = [&](const std::vector<std::string_view>&) {
      ++calls;
      return size_t{0};
    };
    ASSERT_TRUE(StoreOpen(again, copy, 12, false));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(again.RedoResume, c.resume);
    StoreClose(again);
  }
}

TEST_F(StoreTest, TheRedoLogIsCheckpointed) {
  const std::string redo = Path() + ".rdo";
  SignatureStore s;
  StoreCreate(s, Path(), 12, false);
  s.CheckpointEvery = 8;
  StoreStartRedoLog(s);
  Model model;
  size_t largest = 0;
  for (uint32_t n = 1; n <= 20; ++n) {
    StoreAdd(s, static_cast<int32_t>(n), KeyOf(n));
    model[KeyOf(n)] = static_cast<int32_t>(n);
    StoreSetResume(s, "r" + std::to_string(n));
    StoreCommit(s);
    largest = std::max(largest, test::ReadBytes(redo).size());
    if (n % 8 == 0) {
      // Just checkpointed: the store file alone holds every change.
      ExpectMatches(CheckStoreFile(Path()), model);
      EXPECT_LT(test::ReadBytes(redo).size(), largest);
    }
  }
  for (uint32_t n = 100; n < 100 + 20000; ++n) {
    StoreAdd(s, 1, KeyOf(n));
    model[KeyOf(n)] = 1;
    EXPECT_LE(s.RedoPending.size(), kStoreMaxPendingChanges);
  }
  StoreClose(s);
  ExpectMatches(CheckStoreFile(Path()), model);
  EXPECT_TRUE(test::Exists(redo));  // the resume point "r20" stays
}

// How the child makes its changes durable.
enum class Durability {
  kFlush,           // a flush through the rollback journal
  kFlushNoJournal,  // a flush without it (what the journal is for)
  kRedoLog,         // a commit to the redo log, checkpointed every 40 records
};

// The resume point the child commits with its n-th commit.
std::string ResumeAt(int32_t n) { return n == 0 ? std::string() : "commit " + std::to_string(n); }

// One child run: opens the store, works through `ops` adds and deletes from
// its seed with a flush (or commit) after every 1..12 of them, and writes
// the number of each completed flush to the acknowledgement file.
[[noreturn]] void ChildRun(const std::string& path, const std::string& acks, uint32_t seed, size_t slots,
                           Durability durability) {
  int code = 0;
  try {
    StoreInit(slots);
    g_sigstore.use_journal = durability != Durability::kFlushNoJournal;
    const int fd = ::open(acks.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    SignatureStore s;
    if (!StoreOpen(s, path, 12, false)) _exit(90);
    if (durability == Durability::kRedoLog) {
      s.CheckpointEvery = 40;
      StoreStartRedoLog(s);
    }
    std::mt19937 rng(seed);
    int32_t flushes = 0;
    for (int i = 0; i < 200000; ++i) {
      const std::string key = KeyOf(static_cast<uint32_t>(rng() % 1500));
      const auto what = static_cast<uint32_t>(rng());
      int32_t old = 0;
      if (what % 3 != 0) {
        StoreAdd(s, static_cast<int32_t>(seed * 1000000 + static_cast<uint32_t>(i)), key);
      } else {
        StoreDelete(s, old, key);
      }
      if ((what >> 8) % 12 == 0) {
        if (durability == Durability::kRedoLog) {
          StoreSetResume(s, ResumeAt(flushes + 1));
          StoreCommit(s);
        } else {
          StoreFlush(s);
        }
        ++flushes;
        if (::pwrite(fd, &flushes, sizeof flushes, 0) != sizeof flushes) _exit(91);
      }
    }
  } catch (const RunEnd& end) {
    code = 100 + end.raw_code % 100;
  }
  _exit(code);
}

// The states the child passes through at flushes `from` and `from` + 1,
// replayed on a model (the state before its first flush counts as flush 0).
std::vector<Model> FlushStates(const Model& start, uint32_t seed, int32_t from) {
  std::vector<Model> states;
  Model m = start;
  int32_t flushes = 0;
  if (from == 0) states.push_back(m);
  std::mt19937 rng(seed);
  for (int i = 0; i < 200000 && flushes <= from; ++i) {
    const std::string key = KeyOf(static_cast<uint32_t>(rng() % 1500));
    const auto what = static_cast<uint32_t>(rng());
    if (what % 3 != 0) {
      m.emplace(key, static_cast<int32_t>(seed * 1000000 + static_cast<uint32_t>(i)));
    } else {
      m.erase(key);
    }
    if ((what >> 8) % 12 == 0) {
      ++flushes;
      if (flushes == from || flushes == from + 1) states.push_back(m);
    }
  }
  return states;
}

struct KillResult {
  int kills = 0;
  int damaged = 0;
  int broken = 0;  // does not open or breaks an invariant
  std::string first_damage;
  std::string first_broken;
};

// The operations over which the kills of KillRepeatedly are spread: a few
// hundred flushes of a child run.
constexpr int64_t kKillSpan = 1200;

// Child runs one after the other on one store, each killed at its operation
// points[run] (writes, files made, cut and deleted), the store checked
// after each.
KillResult KillRepeatedly(const std::string& dir, Durability durability, const std::vector<int64_t>& points) {
  const int runs = static_cast<int>(points.size());
  KillResult result;
  const std::string path = dir + "/TK_Dups.Sig";
  const std::string acks = dir + "/acks";
  {
    StoreInit();
    SignatureStore s;
    StoreCreate(s, path, 12, false);
    StoreClose(s);
  }
  Model model;
  std::string last_resume;
  for (int run = 0; run < runs; ++run) {
    const uint32_t seed = 100 + static_cast<uint32_t>(run);
    const size_t slots = run % 2 ? kStoreCacheSlots : 5;
    std::remove(acks.c_str());
    const pid_t child = fork();
    if (child == 0) {
      platform::g_test_hooks.operations = platform::OperationCount{};
      platform::g_test_hooks.operations.stop_at = points[static_cast<size_t>(run)];
      platform::g_test_hooks.operations.stop_signal = SIGKILL;
      ChildRun(path, acks, seed, slots, durability);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++result.kills;
    int32_t acked = 0;
    const auto ack_bytes = test::ReadBytes(acks);
    if (ack_bytes.size() == 4) std::memcpy(&acked, ack_bytes.data(), 4);

    std::string damage;
    std::string resume;
    try {
      StoreInit();
      SignatureStore s;
      if (!StoreOpen(s, path, 12, false)) {
        damage = "store does not open";
      } else {
        resume = s.RedoResume;
        StoreClose(s);
      }
    } catch (const RunEnd& end) {
      damage = "opening ends the run with " + std::to_string(end.raw_code);
    }
    const CheckedStore c = CheckStoreFile(path);
    if (damage.empty() && !c.ok) damage = c.error;
    const std::vector<Model> states = FlushStates(model, seed, acked);
    bool matched = false;
    // The kill fell after flush `acked` was acknowledged, or between the
    // end of the next flush and its acknowledgement.
    for (size_t f = 0; damage.empty() && f < states.size(); ++f) {
      const Model& m = states[f];
      if (m.size() == c.entries.size() &&
          std::equal(m.begin(), m.end(), c.entries.begin(), [](const auto& a, const auto& b) {
            return a.first == b.first && a.second == b.second;
          })) {
        // With the redo log the resume point is the one committed with
        // that state (before its first commit, the one the last run left).
        const int32_t n = acked + static_cast<int32_t>(f);
        if (durability == Durability::kRedoLog && resume != (n == 0 ? last_resume : ResumeAt(n))) continue;
        matched = true;
        model = m;
      }
    }
    if (matched) last_resume = resume;
    if (damage.empty() && !matched)
      damage =
          "content (or resume point \"" + resume + "\") is not the state of flush " + std::to_string(acked);
    if (!damage.empty()) {
      if (!matched && (c.ok == false || damage.find("content") == std::string::npos)) {
        ++result.broken;
        if (result.first_broken.empty()) result.first_broken = "run " + std::to_string(run) + ": " + damage;
      }
      ++result.damaged;
      if (result.first_damage.empty()) result.first_damage = "run " + std::to_string(run) + ": " + damage;
      // Start the next run from a fresh store.
      StoreInit();
      SignatureStore s;
      StoreCreate(s, path, 12, false);
      StoreClose(s);
      model.clear();
      last_resume.clear();
    }
  }
  StoreInit();
  return result;
}

TEST_F(StoreTest, AProcessKilledAnywhereLeavesEveryFlushedSignature) {
  const std::vector<int64_t> points = test::SpreadPoints(1, kKillSpan, 200);
  const KillResult r = KillRepeatedly(dir_.path(), Durability::kFlush, points);
  EXPECT_EQ(r.kills, static_cast<int>(points.size()));
  EXPECT_EQ(r.damaged, 0) << r.first_damage;
  test::ReportKillPoints("StoreTest.AProcessKilledAnywhereLeavesEveryFlushedSignature", points.size(),
                         kKillSpan);
}

// The same kills with a commit to the redo log in place of each flush (and
// a checkpoint every 40 commits): the store opens with every committed
// change and the resume point committed with it.
TEST_F(StoreTest, AProcessKilledAnywhereLeavesEveryCommittedChangeAndItsResumePoint) {
  const std::vector<int64_t> points = test::SpreadPoints(1, kKillSpan, 200);
  const KillResult r = KillRepeatedly(dir_.path(), Durability::kRedoLog, points);
  EXPECT_EQ(r.kills, static_cast<int>(points.size()));
  EXPECT_EQ(r.damaged, 0) << r.first_damage;
  test::ReportKillPoints("StoreTest.AProcessKilledAnywhereLeavesEveryCommittedChangeAndItsResumePoint",
                         points.size(), kKillSpan);
}

// Shows what the journal is for, and that the kill points above land inside
// flushes: without the journal the same kills damage the store.
TEST_F(StoreTest, WithoutTheJournalKillsDamageTheStore) {
  const std::vector<int64_t> points = test::SpreadPoints(1, kKillSpan, 40);
  const KillResult r = KillRepeatedly(dir_.path(), Durability::kFlushNoJournal, points);
  std::printf("kills %d, damaged %d (broken %d), first: %s; first broken: %s\n", r.kills, r.damaged, r.broken,
              r.first_damage.c_str(), r.first_broken.c_str());
  EXPECT_EQ(r.kills, static_cast<int>(points.size()));
  EXPECT_GT(r.damaged, 0);
  test::ReportKillPoints("StoreTest.WithoutTheJournalKillsDamageTheStore", points.size(), kKillSpan);
}

}  // namespace
}  // namespace tovak
