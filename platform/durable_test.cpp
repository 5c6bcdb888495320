// Tests of the syncs: a sync flushes for real and is one counted operation;
// with the syncs off it is none; the file systems noted are those written
// on, each once.
#include "platform/durable.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/test_hooks.h"
#include "tests/support/test_util.h"

namespace tovak::platform {
namespace {

class Durable : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDurability();
    saved_ = g_test_hooks;
    g_test_hooks.skip_flush = false;  // the disk is asked to flush here
    g_test_hooks.operations = OperationCount{};
  }
  void TearDown() override {
    ResetDurability();
    g_test_hooks = saved_;
  }
  TestHooks saved_;
  test::TempDir dir_;
};

TEST_F(Durable, ASyncFlushesAndCountsOneOperationUnlessTheSyncsAreOff) {
  File file;
  ASSERT_EQ(CreateFile(dir_ / "a.msg", file), kDosOk);
  ASSERT_EQ(WriteFile(file, "mail", 4), kDosOk);
  const int64_t before = g_test_hooks.operations.counted;
  EXPECT_EQ(Sync(), kDosOk);
  EXPECT_EQ(SyncFileIfSyncing(file), kDosOk);
  EXPECT_EQ(g_test_hooks.operations.counted, before + 2);
  SetSyncs(false);
  EXPECT_FALSE(SyncsOn());
  EXPECT_EQ(Sync(), kDosOk);
  EXPECT_EQ(SyncFileIfSyncing(file), kDosOk);
  EXPECT_EQ(g_test_hooks.operations.counted, before + 2) << "no sync with the syncs off";
  ASSERT_EQ(CloseFile(file), kDosOk);
  EXPECT_EQ(SyncFileIfSyncing(file), kDosInvalidHandle);
  ResetDurability();
  EXPECT_TRUE(SyncsOn()) << "a new run syncs again";
}

TEST_F(Durable, ASyncAfterNothingChangedIsLeftOutAndOnlyContentCountsAsWritten) {
  File file;
  ASSERT_EQ(CreateFile(dir_ / "a.msg", file), kDosOk);
  ASSERT_EQ(WriteFile(file, "mail", 4), kDosOk);
  ASSERT_EQ(CloseFile(file), kDosOk);
  EXPECT_TRUE(ContentWrittenSinceSync());
  ASSERT_EQ(Sync(), kDosOk);
  EXPECT_FALSE(ContentWrittenSinceSync());
  const int64_t synced = g_test_hooks.operations.counted;
  EXPECT_EQ(Sync(), kDosOk);
  EXPECT_EQ(g_test_hooks.operations.counted, synced) << "nothing changed: no second sync";
  // A rename changes the disk (synced again) but writes no content.
  ASSERT_EQ(RenameFile(dir_ / "a.msg", dir_ / "b.msg"), kDosOk);
  EXPECT_FALSE(ContentWrittenSinceSync());
  ASSERT_EQ(Sync(), kDosOk);
  EXPECT_EQ(g_test_hooks.operations.counted, synced + 2) << "the rename and its sync";
  // A file made or written is content.
  ASSERT_EQ(CreateFile(dir_ / "c.msg", file), kDosOk);
  EXPECT_TRUE(ContentWrittenSinceSync());
  ASSERT_EQ(CloseFile(file), kDosOk);
}

}  // namespace
}  // namespace tovak::platform
