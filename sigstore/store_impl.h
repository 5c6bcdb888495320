// What the parts of the signature store share and nobody else sees: the
// error statuses, the one page cache of all open stores with its work
// buffers, record I/O, the rollback journal's entry points and the page
// operations the B-tree code works with. The parts:
//   pagecache.cpp  record I/O, page images, the LRU page cache, the free chain
//   journal.cpp    the rollback journal (old images saved before a write)
//   redolog.cpp    the redo log (one record per commit)
//   btree.cpp      find, search, walk, add and delete
//   store.cpp      init, create, open, flush and close
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sigstore/store.h"

namespace tovak::sigstore_detail {

constexpr uint16_t kStatusReadPastEof = 100;
constexpr uint16_t kStatusNotOpen = 103;
constexpr uint16_t kStatusKeyTooLong = 1002;
constexpr uint16_t kStatusBadRecordLength = 1004;
constexpr uint16_t kStatusNoMemory = 1005;
// A damaged page is reported like a file of another page layout.
constexpr uint16_t kStatusDamaged = 1004;

constexpr size_t kMaxRecordLength = static_cast<size_t>(kStoreRecordLength);

// The journal begins with two header slots (journal.cpp has the layout).
constexpr size_t kJournalSlotSize = 48;
constexpr size_t kJournalHeaderSize = 2 * kJournalSlotSize;

struct CacheSlot {
  StorePage Page;
  SignatureStore* Owner = nullptr;
  uint32_t OwnerId = 0;  // the owner's CacheId when the page was taken
  int32_t PageNo = 0;
  bool Dirty = false;
  bool Listed = false;  // in PageCache::DirtySlots
  int32_t Prev = -1;    // towards the least recently used end
  int32_t Next = -1;    // towards the most recently used end
};

// Slots are made as pages are first needed, up to Capacity; a deque keeps
// every slot where it is while more are made.
struct PageCache {
  std::deque<CacheSlot> Slots;
  size_t Capacity = 0;
  // Every dirty slot, once (and slots written or freed since they were
  // listed, until the next flush passes over them).
  std::vector<int32_t> DirtySlots;
  int32_t Head = -1;  // least recently used
  int32_t Tail = -1;  // most recently used
  std::unordered_map<uint64_t, int32_t> Index;
  std::vector<uint8_t> WorkRecord;  // header and free-chain records
  std::vector<uint8_t> PageBuffer;  // packed page images on their way to or from disk
  std::vector<uint8_t> JournalBuffer;
  // Journal bytes gathered for one write: the header and the old images
  // saved before one store write go to the journal together.
  std::vector<uint8_t> JournalPending;
  uint32_t NextId = 1;
  // A store error ended the run part-way through an operation: the pages in
  // memory may be half changed and must not reach the file.
  bool Failed = false;
};

extern PageCache g_cache;

// ---- Errors and records (pagecache.cpp) -----------------------------------

// Sets g_sigstore.status and g_sigstore.error_file and ends the run with the
// status's raw code (status below 1000: itself, else status - 751).
[[noreturn]] void EndWithStatus(uint16_t status, uint32_t at, std::string_view file);
// Ends the run when a file step gave a DOS code.
void CheckStatus(int code, uint32_t at, std::string_view file);

inline size_t RecordSize(const SignatureStore& store) { return store.RecordLength; }
inline int64_t RecordOffset(const SignatureStore& store, int32_t n) {
  return static_cast<int64_t>(n) * static_cast<int64_t>(store.RecordLength);
}

void DecodePage(const uint8_t* p, int key_length, StorePage& page);
void EncodePage(const StorePage& page, int key_length, uint8_t* p);
void EncodeHeader(const SignatureStore& store, uint8_t* p);

void ReadRecord(SignatureStore& store, int32_t n, uint8_t* buffer);
// Writes record n without the journal (creation and roll-back).
void WriteRecordRaw(SignatureStore& store, int32_t n, const uint8_t* buffer);

// ---- The page cache (pagecache.cpp) ---------------------------------------

// The slot that holds page n of the store, read in when it is not cached.
int32_t GetPage(SignatureStore& store, int32_t page_no);
inline StorePage& PageOf(int32_t s) { return g_cache.Slots[s].Page; }
void MarkChanged(int32_t s);
// A slot for a new page: a record from the free chain or a new one.
int32_t NewPage(SignatureStore& store);
// Gives the page's record to the free chain and frees its slot.
void ReturnPage(SignatureStore& store, int32_t s);
// Frees a slot without writing it.
void FreeSlot(int32_t s);
// Writes back the store's dirty pages in record order; `drop` also frees
// its slots.
void WriteBackPages(SignatureStore& store, bool drop);
// Writes the header record when it differs from the one on disk.
void WriteHeader(SignatureStore& store);

// ---- The B-tree (btree.cpp) -----------------------------------------------

// After keys were added in ascending order (AppendInOrder): the last page
// of each level, which may hold fewer than 25 items, takes items from its
// left neighbour through their parent until it holds 25.
void FillRightEdge(SignatureStore& store);

// ---- The rollback journal (journal.cpp) -----------------------------------

std::string JournalName(std::string_view store_name);
// Writes record n through the journal: the old image is saved first.
void WriteRecord(SignatureStore& store, int32_t n, const uint8_t* buffer);
// Saves the old images of records (none is the header record) in the
// journal and makes them durable with one sync, before a flush writes them.
void JournalRecords(SignatureStore& store, const std::vector<int32_t>& records);
// The end of a completed flush: the journal is emptied (and deleted when
// closing).
void CommitJournal(SignatureStore& store, bool closing);
// At open: rolls a journal left by a killed process back, or sets it aside.
void RollBack(SignatureStore& store);

// ---- The redo log (redolog.cpp) -------------------------------------------

std::string RedoLogName(std::string_view store_name);
// Notes a change StoreAdd or StoreDelete made, for the next record; a long
// list of notes is checkpointed at once.
void NoteAdd(SignatureStore& store, std::string_view key, int32_t data);
void NoteDelete(SignatureStore& store, std::string_view key);
// At open, after the roll-back: applies the records of a redo log left
// beside the store, checkpoints, and leaves the log holding only the last
// resume point (or removes it when there is none).
void ReplayRedoLog(SignatureStore& store);
// After a flush: the log starts again with the resume point alone.
void CheckpointRedoLog(SignatureStore& store);
// At close, after the checkpoint: closes the log, removed when it holds no
// resume point.
void CloseRedoLog(SignatureStore& store);

}  // namespace tovak::sigstore_detail
