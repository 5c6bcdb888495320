// The signature store's life: init, create, open (with the roll-back of a
// journal and the replay of a redo log a killed process left), flush and
// close. Owns g_sigstore; the page cache is pagecache.cpp's, the B-tree
// operations btree.cpp's.
#include "sigstore/store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/codec.h"
#include "common/run_end.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "sigstore/store_impl.h"

namespace tovak {

SigstoreState g_sigstore;

using namespace sigstore_detail;

namespace {

void OpenFields(SignatureStore& store, std::string_view file_name, int key_length, bool allow_duplicates) {
  // Pages a store object held before (it was dropped without a close after
  // an error) do not belong to the file it opens now.
  for (size_t s = 0; s < g_cache.Slots.size(); ++s) {
    if (g_cache.Slots[s].Owner == &store) FreeSlot(static_cast<int32_t>(s));
  }
  store.FileName = std::string(file_name);
  store.KeyLength = static_cast<uint8_t>(key_length);
  store.AllowDuplicates = allow_duplicates;
  store.RecordLength = static_cast<uint16_t>(StoreRecordLength(key_length));
  store.PathDepth = 0;
  store.CacheId = g_cache.NextId++;
  if (g_cache.NextId == 0) g_cache.NextId = 1;
  store.Journaled.clear();
  store.JournalActive = false;
  store.DiskRecord0.clear();
  // A journal this object still holds open (it was not closed) is about to
  // be rolled back and removed by name; writing on into that descriptor
  // would put the old images where no later opening finds them.
  platform::CloseQuietly(store.Journal);
  platform::CloseQuietly(store.RedoLog);
  store.RedoActive = false;
  store.RedoPending.clear();
  store.RedoResume.clear();
  store.RedoWrittenResume.clear();
  store.RedoSequence = 0;
  store.RedoRecords = 0;
  store.ReplayedRecords = -1;
  store.ReplayedChanges = 0;
  store.ReplayIgnoredBytes = 0;
  store.ReplayDroppedRecords = 0;
  store.RedoUnsettled = false;
  store.RedoLastIsMark = true;
  store.AppendInOrder = false;
}

void RequireCache() {
  if (g_cache.Capacity == 0) StoreInit();
}

}  // namespace

// ---- Interface -----------------------------------------------------------

void StoreInit(size_t cache_slots) {
  g_sigstore.ok = true;
  g_sigstore.status = 0;
  g_sigstore.error_file.clear();
  cache_slots = std::max(cache_slots, kStoreMinCacheSlots);
  try {
    g_cache = PageCache{};
    g_cache.Capacity = cache_slots;
    g_cache.WorkRecord.assign(kMaxRecordLength, 0);
    g_cache.PageBuffer.assign(kMaxRecordLength, 0);
    g_cache.JournalBuffer.assign(kMaxRecordLength + 4, 0);
    g_cache.JournalPending.reserve(kJournalHeaderSize + 2 * (kMaxRecordLength + 4));
  } catch (const std::bad_alloc&) {
    EndWithStatus(kStatusNoMemory, TK_AT, "");
  }
}

void StoreCreate(SignatureStore& store, std::string_view file_name, int key_length, bool allow_duplicates) {
  RequireCache();
  if (key_length > kMaxKeyLen || key_length < 0) EndWithStatus(kStatusKeyTooLong, TK_AT, file_name);
  OpenFields(store, file_name, key_length, allow_duplicates);
  // A journal left by an earlier file of this name must never be rolled
  // back onto the new one.
  const std::string journal = JournalName(file_name);
  if (platform::FileSizeOf(journal) >= 0) CheckStatus(platform::DeleteFile(journal), TK_AT, journal);
  // Nor the changes logged for it replayed.
  const std::string redo = RedoLogName(file_name);
  if (platform::FileSizeOf(redo) >= 0) CheckStatus(platform::DeleteFile(redo), TK_AT, redo);
  CheckStatus(platform::CreateFile(file_name, store.DataFile), TK_AT, file_name);
  store.FreeHead = -1;
  store.FreeCount = 0;
  store.RootPage = 0;
  uint8_t* work = g_cache.WorkRecord.data();
  std::memset(work, 0, RecordSize(store));
  EncodeHeader(store, work);
  WriteRecordRaw(store, 0, work);
  std::memcpy(store.DiskHeader.data(), work, storefmt::kHeaderSize);
  store.RecordCount = 1;
  store.EpochRecords = 1;
  store.Root = 0;
  store.PathDepth = 0;
  g_sigstore.ok = true;
}

bool StoreOpen(SignatureStore& store, std::string_view file_name, int key_length, bool allow_duplicates) {
  RequireCache();
  const int rc = platform::OpenFile(file_name, platform::Access::kReadWrite, store.DataFile);
  if (rc != 0) {
    g_sigstore.status = static_cast<uint16_t>(rc);
    g_sigstore.error_file = std::string(file_name);
    g_sigstore.ok = false;
    return false;
  }
  if (key_length > kMaxKeyLen || key_length < 0) EndWithStatus(kStatusKeyTooLong, TK_AT, file_name);
  OpenFields(store, file_name, key_length, allow_duplicates);
  RollBack(store);
  // The header: a file too short for it cannot be a store.
  uint8_t* work = g_cache.WorkRecord.data();
  std::memset(work, 0, RecordSize(store));
  CheckStatus(platform::SeekFile(store.DataFile, 0), TK_AT, store.FileName);
  size_t got = 0;
  CheckStatus(platform::ReadFile(store.DataFile, work, RecordSize(store), got), TK_AT, store.FileName);
  if (got < storefmt::kHeaderSize) EndWithStatus(kStatusReadPastEof, TK_AT, store.FileName);
  store.FreeHead = GetI32LE(work + storefmt::kFreeHead);
  store.FreeCount = GetI32LE(work + storefmt::kFreeCount);
  store.RootPage = GetI32LE(work + storefmt::kRootPage);
  const uint16_t on_disk_length = GetU16LE(work + storefmt::kRecordLength);
  std::memcpy(store.DiskHeader.data(), work, storefmt::kHeaderSize);
  int64_t size = 0;
  CheckStatus(platform::FileSize(store.DataFile, size), TK_AT, store.FileName);
  const int64_t records = size / store.RecordLength;
  if (records > INT32_MAX) EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
  store.RecordCount = static_cast<int32_t>(records);
  // A header record cut short is a read past the end, as every other short
  // record read is, whatever its record-length bytes say.
  if (got < RecordSize(store)) EndWithStatus(kStatusReadPastEof, TK_AT, store.FileName);
  if (on_disk_length != store.RecordLength) EndWithStatus(kStatusBadRecordLength, TK_AT, store.FileName);
  store.DiskRecord0.assign(work, work + RecordSize(store));
  store.EpochRecords = store.RecordCount;
  store.Root = store.RootPage;
  store.PathDepth = 0;
  ReplayRedoLog(store);
  store.PathDepth = 0;
  g_sigstore.ok = true;
  return true;
}

bool StoreFileWhole(std::string_view file_name, int key_length) {
  if (platform::FileSizeOf(JournalName(file_name)) >= 0) return false;
  platform::File file;
  if (platform::OpenFile(file_name, platform::Access::kRead, file) != 0) return false;
  const int32_t length = StoreRecordLength(key_length);
  std::vector<uint8_t> header(storefmt::kHeaderSize);
  int64_t size = 0;
  const bool read =
      platform::ReadExact(file, header.data(), header.size()) == 0 && platform::FileSize(file, size) == 0;
  platform::CloseQuietly(file);  // only read
  if (!read || size < length || size % length != 0) return false;
  if (GetU16LE(header.data() + storefmt::kRecordLength) != length) return false;
  return GetI32LE(header.data() + storefmt::kRootPage) != 0 || size == length;
}

void StoreFlush(SignatureStore& store) {
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  if (g_cache.Failed) EndWithStatus(g_sigstore.status, TK_AT, g_sigstore.error_file);
  if (store.RedoActive && store.BeforeCheckpoint) store.BeforeCheckpoint();
  // Every message the store's new state vouches for is on the disk first.
  CheckStatus(platform::Sync(), TK_AT, store.FileName);
  WriteBackPages(store, false);
  WriteHeader(store);
  CommitJournal(store, false);
  CheckpointRedoLog(store);
}

void StoreAbandon(SignatureStore& store) {
  for (size_t s = 0; s < g_cache.Slots.size(); ++s) {
    if (g_cache.Slots[s].Owner == &store) FreeSlot(static_cast<int32_t>(s));
  }
  platform::CloseQuietly(store.Journal);  // a store dropped after an error
  platform::CloseQuietly(store.RedoLog);  // its records replay at the next opening
  store.RedoActive = false;
  platform::CloseQuietly(store.DataFile);
  store.CacheId = 0;
  store.PathDepth = 0;
}

void StoreClose(SignatureStore& store) {
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  if (g_cache.Failed) {
    // After a store error nothing more is written: the file keeps the last
    // flush, and the journal left beside it rolls back any page written
    // since when the store is opened next.
    StoreAbandon(store);
    return;
  }
  if (store.RedoActive && store.BeforeCheckpoint) store.BeforeCheckpoint();
  CheckStatus(platform::Sync(), TK_AT, store.FileName);
  if (store.AppendInOrder) FillRightEdge(store);
  WriteBackPages(store, true);
  WriteHeader(store);
  CommitJournal(store, true);
  CheckpointRedoLog(store);
  CloseRedoLog(store);
  CheckStatus(platform::CloseFile(store.DataFile), TK_AT, store.FileName);
  store.CacheId = 0;
  store.PathDepth = 0;
}
}  // namespace tovak
