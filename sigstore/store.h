// The signature store: a disk-resident B-tree in one file of fixed-length
// records that maps short binary keys (message signatures) to one signed
// 32-bit value each (the day a signature was last seen). tovak keeps it open
// for a whole run; compress reads one store and builds another with the same
// code, so both programs produce and accept the same files.
//
// File format (all integers little-endian, int32 signed). Records of
// R = 50 * KeyLength + 455 bytes (1055 with the key length 12 used here),
// numbered from 0; the record count is the file size divided by R.
//   Record 0, the header:
//     0  4 FreeHead      first record of the free chain, -1 when empty
//     4  4 FreeCount     records in the free chain
//     8  4 RootPage      record number of the root page, 0 = empty tree
//    12  2 RecordLength  R, checked at open
//    14 .. zero bytes
//   A page record:
//     0  1 ItemCount     1..50 (the root 1..50, other pages 25..50)
//     1  4 LeftChild     page of the keys below item 1, 0 in a leaf
//     5 + 21*(i-1)       item i, i = 1..50 (items above ItemCount: leftovers)
//   An item (KeyLength + 9 bytes, 21 here):
//     0  4 Data          the value stored with the key
//     4  4 RightChild    page of the keys between this item and the next
//     8  1 key length    0..12
//     9 12 Key           key bytes (bytes past the key length: leftovers)
//   A free record: bytes 0..3 the next free record (-1 ends the chain).
// Keys compare byte by byte as unsigned values; a key that is a prefix of
// another is the smaller one.
//
// Pages are kept in one shared LRU cache for all open stores. A dirty page
// may be written back when it is evicted between flushes, and a flush writes
// several pages and then the header; a process killed in between would leave
// pages and header out of step. So every overwrite of a record that existed
// at the last flush first saves the record's old image in a rollback journal
// beside the store (the store's name + ".jnl"); a completed flush empties the
// journal, StoreClose deletes it, and StoreOpen rolls a leftover journal
// back when it is the store's own (its header ties it to the store's size
// and header record and checksums its entries). The store file's format does not change.
//
// Between flushes a store may keep a redo log beside it (the store's name +
// ".rdo", StoreStartRedoLog): StoreAdd and StoreDelete note what they
// change, and StoreCommit appends one checksummed record of those changes
// and the caller's resume point (an opaque text, for tovak the packet and
// offset reached) in one write. Every kStoreCheckpointRecords records, and
// at a flush or close, the pages are checkpointed through the journal and
// the log starts again with one record holding just the resume point (or
// is emptied when there is none). StoreOpen replays a log it finds onto the
// store as the last flush left it (a change that is already there is
// skipped, so a log replayed twice does no harm; a record cut off by a kill
// and whatever follows it is ignored), checkpoints, and gives the last
// resume point in RedoResume. Log layout (integers little-endian):
//   0  4 "TKRD"
//   4  4 length of the whole record in bytes
//   8  4 sequence number, one more than the record before
//  12  2 length n of the resume point (low 14 bits; bit 15: a mark,
//        bit 14: unsettled), then its n bytes
//  ..    changes, each 'A' (added), key length, key, data (int32)
//        or 'D' (deleted), key length, key
//  -4  4 CRC-32 of every byte before it
//
// Globals owned here: g_sigstore (the result of the last operation, the
// error number and file of the last failed file step, whether the journal
// is kept) and the page cache with its work record.
//
// Errors: a failed file step sets g_sigstore.status and ends the run at once
// (EndRun) with raw code = status below 1000, status - 751 otherwise:
// DOS codes as platform/errors.h gives them, 100 read past end of file (also
// a child page number outside the file), 101 disk full, 103 file not open,
// 251 key length above 12, 253 record length differs at open or a damaged
// page (item count outside 1..50, a tree deeper than any the file can hold),
// 254 no memory for the cache.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/file.h"

namespace tovak {

constexpr int kMaxKeyLen = 12;
constexpr int kPageCapacity = 50;
constexpr int kMinItems = 25;
// The key length every store of this system is created and opened with.
constexpr int kStoreKeyLength = 12;
// Record length for a key length: 50 * k + 455.
constexpr int32_t StoreRecordLength(int key_length) { return 50 * key_length + 455; }
constexpr int32_t kStoreRecordLength = StoreRecordLength(kStoreKeyLength);  // 1055
// Depth of the remembered cursor path and the deepest tree the code walks.
// A tree of depth d holds at least 2 * 26^(d-2) pages, so no file of at
// most 2^31 records holds a tree deeper than 9 levels; a deeper walk means
// a damaged file (a page that points back at itself).
constexpr int kStorePathLevels = 16;
// Pages held in memory for all open stores together, made as they are first
// needed. The cache is not visible in the file; 32768 pages (about 40 MB at
// most) hold a whole store of a million signatures, so a lookup reads
// nothing from the file once the store has been walked.
constexpr size_t kStoreCacheSlots = 32768;
// The smallest cache the algorithms work with (they hold up to three pages
// at a time).
constexpr size_t kStoreMinCacheSlots = 5;
// Records of the redo log between two checkpoints.
constexpr int32_t kStoreCheckpointRecords = 4096;
// Bytes of changes noted without a record that make StoreAdd or StoreDelete
// checkpoint at once (a long walk of deletions keeps no list that long).
constexpr size_t kStoreMaxPendingChanges = 256 * 1024;
// The redo log's name beside the store.
constexpr std::string_view kRedoLogSuffix = ".rdo";
// The files compress makes beside a node's store while it rebuilds it: the
// new store, and the old one kept as a backup.
constexpr std::string_view kRebuiltStoreName = "TK_dups.new";
constexpr std::string_view kStoreBackupName = "TK_Dups.Bak";

namespace storefmt {
constexpr size_t kFreeHead = 0;
constexpr size_t kFreeCount = 4;
constexpr size_t kRootPage = 8;
constexpr size_t kRecordLength = 12;
constexpr size_t kHeaderSize = 14;
static_assert(kRecordLength + 2 == kHeaderSize);

constexpr size_t kItemCount = 0;
constexpr size_t kLeftChild = 1;
constexpr size_t kItems = 5;
constexpr size_t kItemData = 0;
constexpr size_t kItemRightChild = 4;
constexpr size_t kItemKeyLength = 8;
constexpr size_t kItemKey = 9;
// Size of an item for a key length k.
constexpr size_t ItemSize(int key_length) { return static_cast<size_t>(key_length) + 9; }
static_assert(kItems + kPageCapacity * ItemSize(kStoreKeyLength) == kStoreRecordLength);
}  // namespace storefmt

// One item of a page in its widened in-memory form.
struct StoreItem {
  int32_t Data = 0;
  int32_t RightChild = 0;
  uint8_t KeyLength = 0;
  std::array<uint8_t, kMaxKeyLen> Key{};
};

// A page image. Items are numbered 1..50 as in the file; Items[0] is unused.
struct StorePage {
  uint8_t ItemCount = 0;
  int32_t LeftChild = 0;
  std::array<StoreItem, kPageCapacity + 1> Items{};
};

struct StorePathEntry {
  int32_t PageNo = 0;
  int32_t ItemNo = 0;
};

// An open store: the file, the header copy, the record count, the key
// settings, the root and the cursor; the rest is the
// cache identity and the rollback journal. An open store must stay where it
// is (the cache points at it) until StoreClose.
struct SignatureStore {
  platform::File DataFile;
  std::string FileName;
  // Copy of the header.
  int32_t FreeHead = -1;
  int32_t FreeCount = 0;
  int32_t RootPage = 0;
  uint16_t RecordLength = 0;
  // Records in the file, including records allocated but not yet written.
  int32_t RecordCount = 0;
  bool AllowDuplicates = false;
  uint8_t KeyLength = 0;
  // The current root, copied into RootPage at a flush or close.
  int32_t Root = 0;
  // The cursor: PathDepth 0 means before the first key; Path[1..PathDepth].
  int32_t PathDepth = 0;
  std::array<StorePathEntry, kStorePathLevels + 1> Path{};

  // Identifies this store's pages in the shared cache; 0 when not open.
  uint32_t CacheId = 0;
  // The header bytes as they are on disk (a flush that changes nothing
  // writes nothing).
  std::array<uint8_t, storefmt::kHeaderSize> DiskHeader{};
  // Record 0 as it is on disk, all R bytes (the journal's old image of the
  // header record); empty until the store is created or opened.
  std::vector<uint8_t> DiskRecord0;
  // Rollback journal of the writes since the last flush.
  platform::File Journal;
  bool JournalActive = false;    // the journal holds images of this flush's writes
  bool JournalUnsynced = false;  // written since its last sync
  int32_t EpochRecords = 0;      // records in the file at the last flush
  std::unordered_set<int32_t> Journaled;
  // What StoreOpen found of a journal left by a killed process: -1 none;
  // else the number of record images it put back (records the process
  // added are cut off as well).
  int32_t RolledBackImages = -1;
  // A journal StoreOpen found but did not apply (not whole, or made for
  // another store or another state of this one): the name it was set aside
  // under and why; both empty when none was.
  std::string SetAsideJournal;
  std::string SetAsideReason;
  // The journal of this flush: the store's size and the checksum of its
  // header record when it was begun, the checksum of the header record the
  // flush writes last (once known), and the entry bytes written so far with
  // their checksum.
  int64_t JournalStoreSize = 0;
  uint32_t JournalStoreCrc = 0;
  bool JournalNewHeaderSet = false;
  uint32_t JournalNewHeaderCrc = 0;
  uint32_t JournalLength = 0;
  uint32_t JournalCrc = 0;
  uint32_t JournalSequence = 0;  // of the header last written

  // Keys are added in ascending order (compress): a full page split by a
  // key after all of its own keeps 49 items, and StoreClose evens out the
  // last page of each level so that it holds at least 25. Set after
  // StoreCreate.
  bool AppendInOrder = false;

  // The redo log, open from StoreStartRedoLog to the close.
  platform::File RedoLog;
  bool RedoActive = false;
  std::vector<uint8_t> RedoPending;                   // changes since the last record, encoded
  size_t RedoLastDelete = SIZE_MAX;                   // where the last note is a deletion
  std::string RedoResume;                             // the resume point of the next record
  std::string RedoWrittenResume;                      // the resume point in the log's last record
  uint32_t RedoSequence = 0;                          // of the log's last record (0: none)
  int32_t RedoRecords = 0;                            // records since the last checkpoint
  int32_t CheckpointEvery = kStoreCheckpointRecords;  // tests make it smaller
  std::vector<uint8_t> RedoBuffer;                    // the record being written
  bool RedoUnsettled = false;                         // the next record is flagged unsettled
  bool RedoLastIsMark = true;                         // the log's last record is a mark (or none)
  // Asked at open about the records after the log's last mark, given their
  // resume points in order: gives how many of them (from the first) are
  // kept; the rest are dropped, their changes never applied. It runs before
  // anything of the log is applied and may run again on the same records
  // when the opening is cut off. Unset: the records are kept up to the
  // first one flagged unsettled.
  std::function<size_t(const std::vector<std::string_view>&)> SettleRecords;
  // Run before the redo log is checkpointed (StoreFlush, StoreClose with a
  // log): whatever the records so far stand for must be settled by then.
  std::function<void()> BeforeCheckpoint;
  // What StoreOpen found of a redo log: -1 none; else the records replayed,
  // the changes they held that were not yet in the store, and the bytes
  // after the last whole record (a record cut off by a kill) left unread.
  int32_t ReplayedRecords = -1;
  int32_t ReplayedChanges = 0;
  int64_t ReplayIgnoredBytes = 0;
  // Records after the last mark that SettleRecords (or the unsettled flag)
  // left out.
  int32_t ReplayDroppedRecords = 0;
};

// The flags of the signature store layer in one object, g_sigstore. One
// assignment, g_sigstore = SigstoreState{}, resets them.
struct SigstoreState {
  bool ok = true;       // StoreOK: the result of the last operation
  uint16_t status = 0;  // StoreStatus: error number of the last file step
  // Benchmarks switch the journal off to measure its cost.
  bool use_journal = true;
  // The file (the store or its journal) whose step failed when a store
  // error last ended the run, or that StoreOpen could not open; empty
  // otherwise. The exit handler names it in its report.
  std::string error_file;
};
extern SigstoreState g_sigstore;

// Run once before any other store operation (and again by tests to start
// from an empty cache): sets g_sigstore.ok true and g_sigstore.status 0, allocates
// and empties the page cache of `cache_slots` pages (at least 5) and the work
// record. Ends the run with 254 when the memory cannot be had. Pages of
// stores still open are forgotten, not written.
void StoreInit(size_t cache_slots = kStoreCacheSlots);

// Creates (or truncates) the file and writes an empty header; removes a
// journal and a redo log left beside that name. g_sigstore.ok true. Ends the run: 251 for a key
// length above 12, the DOS code when the file cannot be created or written.
void StoreCreate(SignatureStore& store, std::string_view file_name, int key_length, bool allow_duplicates);

// Opens an existing store; rolls back a journal left by a killed process
// when it is whole and made for this store in the state it is in; any other
// journal is renamed to the first free name of the journal's name + ".bad",
// ".bad1", ... and not applied (SetAsideJournal, SetAsideReason). Then
// replays a redo log left beside it and checkpoints (ReplayedRecords,
// ReplayedChanges, ReplayIgnoredBytes; RedoResume is the last resume point
// it held): the log is then one record holding that resume point, or gone
// when there is none.
// Returns g_sigstore.ok: false (g_sigstore.status = the DOS code, nothing else
// done) when the file cannot be opened. Ends the run: 251 for a key length
// above 12, 100 when the file is shorter than its header record (whatever
// the bytes it has say), 253 when the header's RecordLength is not R, DOS
// codes for failed reads and writes.
bool StoreOpen(SignatureStore& store, std::string_view file_name, int key_length, bool allow_duplicates);

// True when the file is a store its writer closed: a header of this key
// length's record length, a whole number of records, no journal beside it,
// and a root page unless it is the header alone. A store cut off while it
// was built holds pages under a header that still says it is empty. Reads
// the header only; never ends the run (a file that cannot be read: false).
bool StoreFileWhole(std::string_view file_name, int key_length);

// Writes back the store's dirty pages and the header, removes the journal,
// checkpoints the redo log (removed when no resume point is set, else left
// holding it), closes the files and drops the store's pages from the cache. Ends the run
// on a failed write (103 when the store is not open). After a store error
// has ended the run (the exit handler closing up) it writes nothing and
// only closes the files: the store then opens as it was at its last flush.
void StoreClose(SignatureStore& store);

// Writes back the store's dirty pages and the header with write() (no
// fsync: a killed process loses nothing flushed), then empties the journal.
// After a store error it writes nothing and ends the run again with that
// error.
// The store stays open; its pages stay cached, now clean. With a redo log
// this is a checkpoint: the log then holds one record with the resume point
// (or nothing when there is none). Ends the run on a failed write.
void StoreFlush(SignatureStore& store);

// Keeps a redo log for the store from now on (created, or continued after
// the record StoreOpen left). Ends the run when it cannot be created.
void StoreStartRedoLog(SignatureStore& store);

// The resume point that the next record carries (empty: none), and whether
// that record is unsettled: it stands for work not yet all on disk, which a
// later mark (StoreMark, a checkpoint) settles. A log opened without
// SettleRecords keeps no unsettled record after its last mark.
void StoreSetResume(SignatureStore& store, std::string_view resume, bool unsettled = false);

// Writes a mark into the redo log: every record before it is settled. The
// mark carries the last record's resume point and no changes (changes noted
// since stay pending). Nothing when the last record is a mark already, when
// there is no log, or after a store error. Ends the run on a failed write.
void StoreMark(SignatureStore& store);

// Closes the store as a store error does: nothing more is written; the
// redo log stays as it is for the next opening to replay, and the journal
// rolls back any page written since the last flush.
void StoreAbandon(SignatureStore& store);

// Makes the changes since the last commit and the resume point durable
// against a killed process: one record appended to the redo log in one
// write, nothing written when neither changed; a checkpoint every
// CheckpointEvery records. Without a redo log it is StoreFlush.
// Ends the run on a failed write.
void StoreCommit(SignatureStore& store);

// Looks a key up (cut to the store's key length). Returns g_sigstore.ok: true
// with `data` set when present. Leaves the cursor just before the key's
// place, for StoreNext.
bool StoreFind(SignatureStore& store, int32_t& data, std::string_view key);

// Positions on the first key >= `key` and returns it in `key` with its data.
// Returns g_sigstore.ok: false when every key is smaller.
bool StoreSearch(SignatureStore& store, int32_t& data, std::string& key);

// Moves the cursor to the next key in ascending order and returns it.
// Returns g_sigstore.ok: false at the end (the cursor is then before the first
// key again).
bool StoreNext(SignatureStore& store, int32_t& data, std::string& key);

// Sets the cursor before the first key.
void StoreRewind(SignatureStore& store);

// Inserts the pair. Returns g_sigstore.ok: false (nothing changed) when the key
// is present. Resets the cursor.
bool StoreAdd(SignatureStore& store, int32_t data, std::string_view key);

// Removes the key and gives its data. Returns g_sigstore.ok: false when the key
// is absent. Resets the cursor. With duplicates allowed, `data` selects
// which of equal keys goes.
bool StoreDelete(SignatureStore& store, int32_t& data, std::string_view key);

}  // namespace tovak
