// The signature store: record I/O, the free chain, the shared LRU page cache,
// the rollback journal, and the B-tree operations (find, search, walk, add
// with the split at 25, delete with predecessor replacement, borrow, merge
// and root collapse). Owns g_store_ok, g_store_status, g_store_use_journal
// and the page cache with its work record (file-local).
#include "sigstore/store.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/codec.h"
#include "common/run_end.h"

namespace tovak {

bool g_store_ok = true;
uint16_t g_store_status = 0;
bool g_store_use_journal = true;
std::string g_store_error_file;

namespace {

constexpr uint16_t kStatusReadPastEof = 100;
constexpr uint16_t kStatusNotOpen = 103;
constexpr uint16_t kStatusKeyTooLong = 1002;
constexpr uint16_t kStatusBadRecordLength = 1004;
constexpr uint16_t kStatusNoMemory = 1005;
// A damaged page is reported like a file of another page layout.
constexpr uint16_t kStatusDamaged = 1004;

constexpr size_t kMaxRecordLength = static_cast<size_t>(kStoreRecordLength);

// Journal layout (integers little-endian): two header slots of 48 bytes,
//   0 "TKSK"
//   4 R (int32)
//   8 records in the store at the last flush (int32)
//  12 the store file's size in bytes when the journal was begun (int64)
//  20 CRC-32 of the store's record 0 (all R bytes) when it was begun
//  24 1 when the next field is set, else 0
//  28 CRC-32 of the new record 0 that the flush writes last
//  32 bytes of entries covered by the next field (int32)
//  36 CRC-32 of those entry bytes
//  40 sequence number of this header (uint32)
//  44 CRC-32 of slot bytes 0..43
// then entries of (record number int32, the record's old image of R bytes);
// the first is always record 0. Entries are appended first and a new header
// covering them is written afterwards, into the slot its sequence number
// names (even: the first, odd: the second), both before the store file is
// touched. The valid slot of the higher number is the journal's header; a
// header write cut off leaves the other slot, and bytes past the covered
// length are an append cut off by a kill.
constexpr uint8_t kJournalMagic[4] = {'T', 'K', 'S', 'K'};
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

PageCache g_cache;

uint64_t CacheKey(uint32_t id, int32_t page_no) {
  return (static_cast<uint64_t>(id) << 32) | static_cast<uint32_t>(page_no);
}

[[noreturn]] void EndWithStatus(uint16_t status, uint32_t at, std::string_view file) {
  g_store_status = status;
  g_store_error_file = std::string(file);
  g_cache.Failed = true;
  EndRun(status < 1000 ? status : status - 751, at);
}

void CheckStatus(int code, uint32_t at, std::string_view file) {
  if (code != 0) EndWithStatus(static_cast<uint16_t>(code), at, file);
}

size_t RecordSize(const SignatureStore& store) { return store.RecordLength; }
int64_t RecordOffset(const SignatureStore& store, int32_t n) {
  return static_cast<int64_t>(n) * static_cast<int64_t>(store.RecordLength);
}

// ---- Page images -------------------------------------------------------

void DecodePage(const uint8_t* p, int key_length, StorePage& page) {
  page.ItemCount = p[storefmt::kItemCount];
  page.LeftChild = GetI32LE(p + storefmt::kLeftChild);
  const size_t item_size = storefmt::ItemSize(key_length);
  for (int i = 1; i <= kPageCapacity; ++i) {
    const uint8_t* q = p + storefmt::kItems + item_size * static_cast<size_t>(i - 1);
    StoreItem& item = page.Items[i];
    item.Data = GetI32LE(q + storefmt::kItemData);
    item.RightChild = GetI32LE(q + storefmt::kItemRightChild);
    // A length byte above the key field (a damaged page) is read as the
    // whole field, never past it.
    item.KeyLength = std::min<uint8_t>(q[storefmt::kItemKeyLength], static_cast<uint8_t>(key_length));
    std::memcpy(item.Key.data(), q + storefmt::kItemKey, static_cast<size_t>(key_length));
  }
}

void EncodePage(const StorePage& page, int key_length, uint8_t* p) {
  p[storefmt::kItemCount] = page.ItemCount;
  PutI32LE(p + storefmt::kLeftChild, page.LeftChild);
  const size_t item_size = storefmt::ItemSize(key_length);
  for (int i = 1; i <= kPageCapacity; ++i) {
    uint8_t* q = p + storefmt::kItems + item_size * static_cast<size_t>(i - 1);
    const StoreItem& item = page.Items[i];
    PutI32LE(q + storefmt::kItemData, item.Data);
    PutI32LE(q + storefmt::kItemRightChild, item.RightChild);
    q[storefmt::kItemKeyLength] = item.KeyLength;
    std::memcpy(q + storefmt::kItemKey, item.Key.data(), static_cast<size_t>(key_length));
  }
}

void EncodeHeader(const SignatureStore& store, uint8_t* p) {
  PutI32LE(p + storefmt::kFreeHead, store.FreeHead);
  PutI32LE(p + storefmt::kFreeCount, store.FreeCount);
  PutI32LE(p + storefmt::kRootPage, store.RootPage);
  PutU16LE(p + storefmt::kRecordLength, store.RecordLength);
}

// ---- Raw record I/O ----------------------------------------------------

void ReadRecord(SignatureStore& store, int32_t n, uint8_t* buffer) {
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  CheckStatus(platform::SeekFile(store.DataFile, RecordOffset(store, n)), TK_AT, store.FileName);
  CheckStatus(platform::ReadExact(store.DataFile, buffer, RecordSize(store)), TK_AT, store.FileName);
}

void WriteRecordRaw(SignatureStore& store, int32_t n, const uint8_t* buffer) {
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  CheckStatus(platform::SeekFile(store.DataFile, RecordOffset(store, n)), TK_AT, store.FileName);
  CheckStatus(platform::WriteFile(store.DataFile, buffer, RecordSize(store)), TK_AT, store.FileName);
  if (n == 0) store.DiskRecord0.assign(buffer, buffer + RecordSize(store));
}

// ---- Rollback journal ----------------------------------------------------
//
// The journal is tied to the store it was made for: its header holds the
// store's size and the checksum of the store's header record when it was
// begun (and of the header record the flush is about to write), and a
// checksum of its entries. A journal that is not whole, or whose store is not
// in a state the journal's own run could have left, is never applied: it is
// set aside under a free name (the journal's name + ".bad", ".bad1", ...).

std::string JournalName(std::string_view store_name) { return std::string(store_name) + ".jnl"; }

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// CRC-32 of the bytes, continuing from `crc` (0 to start).
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

void EncodeJournalHeader(const SignatureStore& store, uint8_t* h) {
  std::memcpy(h, kJournalMagic, 4);
  PutI32LE(h + 4, store.RecordLength);
  PutI32LE(h + 8, store.EpochRecords);
  PutI32LE(h + 12, static_cast<int32_t>(store.JournalStoreSize & 0xFFFFFFFF));
  PutI32LE(h + 16, static_cast<int32_t>(store.JournalStoreSize >> 32));
  PutI32LE(h + 20, static_cast<int32_t>(store.JournalStoreCrc));
  PutI32LE(h + 24, store.JournalNewHeaderSet ? 1 : 0);
  PutI32LE(h + 28, static_cast<int32_t>(store.JournalNewHeaderCrc));
  PutI32LE(h + 32, static_cast<int32_t>(store.JournalLength));
  PutI32LE(h + 36, static_cast<int32_t>(store.JournalCrc));
  PutI32LE(h + 40, static_cast<int32_t>(store.JournalSequence));
  PutI32LE(h + 44, static_cast<int32_t>(Crc32(h, 44)));
}

// Adds record n's image as it is on disk to the journal bytes about to be
// written, unless it was saved since the last flush or did not exist then.
// The header record is taken from its copy in memory.
void SaveOldImage(SignatureStore& store, int32_t n) {
  if (n >= store.EpochRecords || store.Journaled.count(n) != 0) return;
  std::vector<uint8_t>& pending = g_cache.JournalPending;
  const size_t at = pending.size();
  pending.resize(at + 4 + RecordSize(store));
  uint8_t* entry = pending.data() + at;
  PutI32LE(entry, n);
  if (n == 0 && store.DiskRecord0.size() == RecordSize(store)) {
    std::memcpy(entry + 4, store.DiskRecord0.data(), RecordSize(store));
  } else {
    ReadRecord(store, n, entry + 4);
  }
  store.Journaled.insert(n);
}

// Called before every write of `buffer` as record n of the store file. The
// first write after a flush starts the journal: its header (covering
// nothing yet) and the old header record. New entries are appended in one
// write, then the header is rewritten to cover them; only then is the store
// file touched. Before the header record is written (the last write of a
// flush) the header also names the new header record.
void JournalBeforeWrite(SignatureStore& store, int32_t n, const uint8_t* buffer) {
  if (!g_store_use_journal) return;
  const std::string name = JournalName(store.FileName);
  std::vector<uint8_t>& pending = g_cache.JournalPending;
  pending.clear();
  size_t skip = 0;  // bytes of `pending` that are not entries
  if (!store.JournalActive) {
    if (store.Journal.IsOpen()) {
      CheckStatus(platform::SeekFile(store.Journal, 0), TK_AT, name);
    } else {
      CheckStatus(platform::CreateFile(name, store.Journal), TK_AT, name);
    }
    store.JournalActive = true;
    CheckStatus(platform::FileSize(store.DataFile, store.JournalStoreSize), TK_AT, store.FileName);
    store.JournalStoreCrc = store.DiskRecord0.size() == RecordSize(store)
                                ? Crc32(store.DiskRecord0.data(), store.DiskRecord0.size())
                                : 0;
    store.JournalNewHeaderSet = false;
    store.JournalNewHeaderCrc = 0;
    store.JournalLength = 0;
    store.JournalCrc = 0;
    store.JournalSequence = 0;
    pending.assign(kJournalHeaderSize, 0);
    EncodeJournalHeader(store, pending.data());
    skip = kJournalHeaderSize;
    store.Journaled.clear();
    SaveOldImage(store, 0);
  }
  SaveOldImage(store, n);
  bool header_changed = pending.size() > skip;
  if (n == 0) {
    store.JournalNewHeaderSet = true;
    store.JournalNewHeaderCrc = Crc32(buffer, RecordSize(store));
    header_changed = true;
  }
  if (!pending.empty())
    CheckStatus(platform::WriteFile(store.Journal, pending.data(), pending.size()), TK_AT, name);
  if (header_changed) {
    store.JournalCrc = Crc32(pending.data() + skip, pending.size() - skip, store.JournalCrc);
    store.JournalLength += static_cast<uint32_t>(pending.size() - skip);
    ++store.JournalSequence;
    uint8_t head[kJournalSlotSize];
    EncodeJournalHeader(store, head);
    CheckStatus(platform::SeekFile(store.Journal,
                                   static_cast<int64_t>((store.JournalSequence % 2) * kJournalSlotSize)),
                TK_AT, name);
    CheckStatus(platform::WriteFile(store.Journal, head, sizeof head), TK_AT, name);
    CheckStatus(
        platform::SeekFile(store.Journal, static_cast<int64_t>(kJournalHeaderSize + store.JournalLength)),
        TK_AT, name);
  }
  pending.clear();
}

void WriteRecord(SignatureStore& store, int32_t n, const uint8_t* buffer) {
  JournalBeforeWrite(store, n, buffer);
  WriteRecordRaw(store, n, buffer);
}

// The end of a completed flush: the store file now holds the new state, so
// the journal is emptied (an empty journal rolls nothing back); it stays
// open for the next flush and is deleted when the store is closed.
void CommitJournal(SignatureStore& store, bool closing) {
  const std::string name = JournalName(store.FileName);
  if (store.JournalActive) {
    CheckStatus(platform::SeekFile(store.Journal, 0), TK_AT, name);
    CheckStatus(platform::TruncateFile(store.Journal), TK_AT, name);
    store.JournalActive = false;
  }
  if (closing && store.Journal.IsOpen()) {
    CheckStatus(platform::CloseFile(store.Journal), TK_AT, name);
    CheckStatus(platform::DeleteFile(name), TK_AT, name);
  }
  store.Journaled.clear();
  store.EpochRecords = store.RecordCount;
}

// Why a journal found at open is not applied; empty when it may be.
std::string CheckJournal(SignatureStore& store, platform::File& journal, const std::string& name,
                         const uint8_t* head, size_t got, int32_t& records, uint32_t& length) {
  const uint8_t* best = nullptr;
  for (size_t slot = 0; slot < 2; ++slot) {
    const uint8_t* h = head + slot * kJournalSlotSize;
    if (got < (slot + 1) * kJournalSlotSize || std::memcmp(h, kJournalMagic, 4) != 0 ||
        static_cast<uint32_t>(GetI32LE(h + 44)) != Crc32(h, 44))
      continue;
    if (best == nullptr ||
        static_cast<uint32_t>(GetI32LE(h + 40)) > static_cast<uint32_t>(GetI32LE(best + 40)))
      best = h;
  }
  if (best == nullptr) {
    if (got < kJournalSlotSize) return "shorter than its header";
    return std::memcmp(head, kJournalMagic, 4) == 0 ? "header checksum fails" : "not a journal of this form";
  }
  head = best;
  if (GetI32LE(head + 4) != store.RecordLength) return "made for another record length";
  records = GetI32LE(head + 8);
  const int64_t begun_size = static_cast<int64_t>(static_cast<uint32_t>(GetI32LE(head + 12))) |
                             static_cast<int64_t>(GetI32LE(head + 16)) << 32;
  length = static_cast<uint32_t>(GetI32LE(head + 32));
  const size_t entry_size = 4 + RecordSize(store);
  if (records < 1 || length % entry_size != 0) return "header is not one this store writes";
  // The entries: whole, and as their checksum says.
  int64_t journal_size = 0;
  CheckStatus(platform::FileSize(journal, journal_size), TK_AT, name);
  if (journal_size < static_cast<int64_t>(kJournalHeaderSize + length)) return "cut short";
  uint32_t crc = 0;
  uint8_t* entry = g_cache.JournalBuffer.data();
  for (uint32_t done = 0; done < length; done += static_cast<uint32_t>(entry_size)) {
    CheckStatus(platform::ReadExact(journal, entry, entry_size), TK_AT, name);
    const int32_t n = GetI32LE(entry);
    if (n < 0 || n >= records) return "names a record outside the store";
    crc = Crc32(entry, entry_size, crc);
  }
  if (crc != static_cast<uint32_t>(GetI32LE(head + 36))) return "entries checksum fails";
  // The store: no smaller than when the journal was begun, its header record
  // the one it had then or the one the interrupted flush was writing.
  int64_t size = 0;
  CheckStatus(platform::FileSize(store.DataFile, size), TK_AT, store.FileName);
  if (size < begun_size || begun_size < static_cast<int64_t>(records) * store.RecordLength)
    return "store is not the one it was made for (size)";
  uint8_t* record0 = g_cache.WorkRecord.data();
  CheckStatus(platform::SeekFile(store.DataFile, 0), TK_AT, store.FileName);
  CheckStatus(platform::ReadExact(store.DataFile, record0, RecordSize(store)), TK_AT, store.FileName);
  const uint32_t now = Crc32(record0, RecordSize(store));
  const bool is_old = now == static_cast<uint32_t>(GetI32LE(head + 20));
  const bool is_new = GetI32LE(head + 24) == 1 && now == static_cast<uint32_t>(GetI32LE(head + 28));
  if (!is_old && !is_new) return "store is not the one it was made for (header record)";
  return {};
}

// Renames a journal that is not applied to the first free name of
// name.bad, name.bad1, name.bad2, ... (RenameFile never replaces a file).
std::string SetJournalAside(const std::string& name) {
  for (int i = 0;; ++i) {
    const std::string to = name + ".bad" + (i == 0 ? std::string() : std::to_string(i));
    if (platform::EntryExists(to)) continue;
    const int rc = platform::RenameFile(name, to);
    if (rc == 0) return to;
    if (!platform::EntryExists(to)) CheckStatus(rc, TK_AT, name);
  }
}

// Puts back the images saved by a process that was killed before its flush
// completed, and cuts off the records it added - when the journal is this
// store's own; otherwise sets it aside, applying nothing.
void RollBack(SignatureStore& store) {
  const std::string name = JournalName(store.FileName);
  platform::File journal;
  store.RolledBackImages = -1;
  store.SetAsideJournal.clear();
  store.SetAsideReason.clear();
  if (platform::OpenFile(name, platform::Access::kRead, journal) != 0) return;
  store.RolledBackImages = 0;
  int64_t journal_size = 0;
  CheckStatus(platform::FileSize(journal, journal_size), TK_AT, name);
  if (journal_size == 0) {
    // Emptied by a completed flush: nothing to put back.
    CheckStatus(platform::CloseFile(journal), TK_AT, name);
    CheckStatus(platform::DeleteFile(name), TK_AT, name);
    return;
  }
  uint8_t head[kJournalHeaderSize];
  size_t got = 0;
  CheckStatus(platform::ReadFile(journal, head, sizeof head, got), TK_AT, name);
  int32_t records = 0;
  uint32_t length = 0;
  const std::string refusal = CheckJournal(store, journal, name, head, got, records, length);
  if (!refusal.empty()) {
    CheckStatus(platform::CloseFile(journal), TK_AT, name);
    store.SetAsideReason = refusal;
    store.SetAsideJournal = SetJournalAside(name);
    store.RolledBackImages = -1;
    return;
  }
  CheckStatus(platform::SeekFile(journal, static_cast<int64_t>(kJournalHeaderSize)), TK_AT, name);
  const size_t entry_size = 4 + RecordSize(store);
  uint8_t* entry = g_cache.JournalBuffer.data();
  for (uint32_t done = 0; done < length; done += static_cast<uint32_t>(entry_size)) {
    CheckStatus(platform::ReadExact(journal, entry, entry_size), TK_AT, name);
    WriteRecordRaw(store, GetI32LE(entry), entry + 4);
    ++store.RolledBackImages;
  }
  CheckStatus(platform::SeekFile(store.DataFile, RecordOffset(store, records)), TK_AT, store.FileName);
  CheckStatus(platform::TruncateFile(store.DataFile), TK_AT, store.FileName);
  CheckStatus(platform::CloseFile(journal), TK_AT, name);
  CheckStatus(platform::DeleteFile(name), TK_AT, name);
}

// ---- Page cache ----------------------------------------------------------

void Unlink(int32_t s) {
  CacheSlot& slot = g_cache.Slots[s];
  if (slot.Prev >= 0)
    g_cache.Slots[slot.Prev].Next = slot.Next;
  else
    g_cache.Head = slot.Next;
  if (slot.Next >= 0)
    g_cache.Slots[slot.Next].Prev = slot.Prev;
  else
    g_cache.Tail = slot.Prev;
  slot.Prev = slot.Next = -1;
}

void PushMostRecent(int32_t s) {
  CacheSlot& slot = g_cache.Slots[s];
  slot.Prev = g_cache.Tail;
  slot.Next = -1;
  if (g_cache.Tail >= 0)
    g_cache.Slots[g_cache.Tail].Next = s;
  else
    g_cache.Head = s;
  g_cache.Tail = s;
}

void PushLeastRecent(int32_t s) {
  CacheSlot& slot = g_cache.Slots[s];
  slot.Next = g_cache.Head;
  slot.Prev = -1;
  if (g_cache.Head >= 0)
    g_cache.Slots[g_cache.Head].Prev = s;
  else
    g_cache.Tail = s;
  g_cache.Head = s;
}

void Touch(int32_t s) {
  if (g_cache.Tail == s) return;
  Unlink(s);
  PushMostRecent(s);
}

void WritePage(CacheSlot& slot) {
  SignatureStore& owner = *slot.Owner;
  EncodePage(slot.Page, owner.KeyLength, g_cache.PageBuffer.data());
  WriteRecord(owner, slot.PageNo, g_cache.PageBuffer.data());
  slot.Dirty = false;
}

void FreeSlot(int32_t s) {
  CacheSlot& slot = g_cache.Slots[s];
  if (slot.Owner != nullptr) g_cache.Index.erase(CacheKey(slot.OwnerId, slot.PageNo));
  slot.Owner = nullptr;
  slot.OwnerId = 0;
  slot.PageNo = 0;
  slot.Dirty = false;
}

// A free slot: a slot not in use at the least recently used end, a new one
// while the cache is below its capacity, else the least recently used page,
// written back when dirty.
int32_t TakeSlot() {
  int32_t s = g_cache.Head;
  if (s >= 0 && g_cache.Slots[s].Owner == nullptr) return s;
  if (g_cache.Slots.size() < g_cache.Capacity) {
    g_cache.Slots.emplace_back();
    s = static_cast<int32_t>(g_cache.Slots.size() - 1);
    PushLeastRecent(s);
    return s;
  }
  CacheSlot& slot = g_cache.Slots[s];
  if (slot.Owner != nullptr && slot.Dirty) WritePage(slot);
  FreeSlot(s);
  return s;
}

void Claim(SignatureStore& store, int32_t s, int32_t page_no) {
  CacheSlot& slot = g_cache.Slots[s];
  slot.Owner = &store;
  slot.OwnerId = store.CacheId;
  slot.PageNo = page_no;
  slot.Dirty = false;
  g_cache.Index[CacheKey(store.CacheId, page_no)] = s;
  Touch(s);
}

int32_t GetPage(SignatureStore& store, int32_t page_no) {
  auto found = g_cache.Index.find(CacheKey(store.CacheId, page_no));
  if (found != g_cache.Index.end()) {
    Touch(found->second);
    return found->second;
  }
  // A child number outside the file is a page that cannot be read.
  if (page_no < 1 || page_no >= store.RecordCount) EndWithStatus(kStatusReadPastEof, TK_AT, store.FileName);
  const int32_t s = TakeSlot();
  ReadRecord(store, page_no, g_cache.PageBuffer.data());
  StorePage& page = g_cache.Slots[s].Page;
  DecodePage(g_cache.PageBuffer.data(), store.KeyLength, page);
  if (page.ItemCount < 1 || page.ItemCount > kPageCapacity)
    EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
  Claim(store, s, page_no);
  return s;
}

StorePage& PageOf(int32_t s) { return g_cache.Slots[s].Page; }
void MarkChanged(int32_t s) {
  CacheSlot& slot = g_cache.Slots[s];
  slot.Dirty = true;
  if (slot.Listed) return;
  slot.Listed = true;
  g_cache.DirtySlots.push_back(s);
}

int32_t AllocateRecord(SignatureStore& store) {
  if (store.FreeHead == -1) return store.RecordCount++;
  const int32_t n = store.FreeHead;
  if (n < 1 || n >= store.RecordCount) EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
  ReadRecord(store, n, g_cache.WorkRecord.data());
  store.FreeHead = GetI32LE(g_cache.WorkRecord.data());
  --store.FreeCount;
  return n;
}

int32_t NewPage(SignatureStore& store) {
  const int32_t s = TakeSlot();
  const int32_t n = AllocateRecord(store);
  Claim(store, s, n);
  return s;
}

// Gives the page's record to the free chain and frees its slot.
void ReturnPage(SignatureStore& store, int32_t s) {
  const int32_t n = g_cache.Slots[s].PageNo;
  PutI32LE(g_cache.WorkRecord.data(), store.FreeHead);
  WriteRecord(store, n, g_cache.WorkRecord.data());
  store.FreeHead = n;
  ++store.FreeCount;
  FreeSlot(s);
  Unlink(s);
  PushLeastRecent(s);
}

// Writes back the store's dirty pages in record order; `drop` also frees
// its slots.
void WriteBackPages(SignatureStore& store, bool drop) {
  std::vector<std::pair<int32_t, int32_t>> dirty;  // (page, slot)
  std::vector<int32_t> others;
  for (int32_t s : g_cache.DirtySlots) {
    CacheSlot& slot = g_cache.Slots[s];
    if (slot.Dirty && slot.Owner != &store) {
      others.push_back(s);
      continue;
    }
    slot.Listed = false;
    if (slot.Dirty) dirty.emplace_back(slot.PageNo, s);
  }
  std::sort(dirty.begin(), dirty.end());
  for (const auto& entry : dirty) WritePage(g_cache.Slots[entry.second]);
  g_cache.DirtySlots = std::move(others);
  if (drop) {
    for (size_t s = 0; s < g_cache.Slots.size(); ++s) {
      if (g_cache.Slots[s].Owner == &store) {
        FreeSlot(static_cast<int32_t>(s));
        Unlink(static_cast<int32_t>(s));
        PushLeastRecent(static_cast<int32_t>(s));
      }
    }
  }
}

void WriteHeader(SignatureStore& store) {
  store.RootPage = store.Root;
  uint8_t* work = g_cache.WorkRecord.data();
  std::memset(work, 0, RecordSize(store));
  EncodeHeader(store, work);
  if (std::memcmp(work, store.DiskHeader.data(), storefmt::kHeaderSize) == 0) return;
  WriteRecord(store, 0, work);
  std::memcpy(store.DiskHeader.data(), work, storefmt::kHeaderSize);
}

// ---- Keys ----------------------------------------------------------------

struct Key {
  const uint8_t* Bytes;
  size_t Length;
};

Key CutKey(const SignatureStore& store, std::string_view key) {
  return Key{reinterpret_cast<const uint8_t*>(key.data()), std::min<size_t>(key.size(), store.KeyLength)};
}

int CompareBytes(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  const size_t n = std::min(a_len, b_len);
  const int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a_len == b_len) return 0;
  return a_len < b_len ? -1 : 1;
}

// Compares the searched key (and, with duplicates allowed, its data) with
// an item.
int CompareItem(const SignatureStore& store, Key key, int32_t data, const StoreItem& item) {
  int c = CompareBytes(key.Bytes, key.Length, item.Key.data(), item.KeyLength);
  if (c == 0 && store.AllowDuplicates) c = data < item.Data ? -1 : (data > item.Data ? 1 : 0);
  return c;
}

StoreItem MakeItem(Key key, int32_t data) {
  StoreItem item;
  item.Data = data;
  item.RightChild = 0;
  item.KeyLength = static_cast<uint8_t>(key.Length);
  if (key.Length > 0) std::memcpy(item.Key.data(), key.Bytes, key.Length);
  return item;
}

std::string ItemKey(const StoreItem& item) {
  return std::string(reinterpret_cast<const char*>(item.Key.data()), item.KeyLength);
}

int32_t ChildAt(const StorePage& page, int32_t i) {
  if (i <= 0) return page.LeftChild;
  return page.Items[std::min<int32_t>(i, kPageCapacity)].RightChild;
}

struct SearchResult {
  int32_t l = 1, r = 0, k = 0;
  bool found = false;
};

SearchResult SearchPage(const SignatureStore& store, const StorePage& page, Key key, int32_t data) {
  SearchResult res;
  res.l = 1;
  res.r = page.ItemCount;
  do {
    res.k = (res.l + res.r) / 2;
    const int c = CompareItem(store, key, data, page.Items[res.k]);
    if (c <= 0) res.r = res.k - 1;
    if (c >= 0) res.l = res.k + 1;
  } while (res.r >= res.l);
  res.found = res.l - res.r > 1;
  return res;
}

void CheckDepth(const SignatureStore& store, int depth) {
  if (depth > kStorePathLevels) EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
}

// ---- Find and walk -------------------------------------------------------

bool Locate(SignatureStore& store, Key key, int32_t& data) {
  g_store_ok = false;
  store.PathDepth = 0;
  int32_t p = store.Root;
  bool found = false;
  while (p != 0 && !found) {
    CheckDepth(store, store.PathDepth + 1);
    ++store.PathDepth;
    store.Path[store.PathDepth].PageNo = p;
    const StorePage& page = PageOf(GetPage(store, p));
    SearchResult res = SearchPage(store, page, key, 0);
    if (res.found) {
      data = page.Items[res.k].Data;
      res.r = res.k;
      found = true;
    }
    p = ChildAt(page, res.r);
    store.Path[store.PathDepth].ItemNo = res.r;
  }
  if (!found && store.PathDepth > 0) {
    while (store.PathDepth > 1 && store.Path[store.PathDepth].ItemNo == 0) --store.PathDepth;
    if (store.Path[store.PathDepth].ItemNo == 0) store.PathDepth = 0;
  }
  g_store_ok = found;
  return found;
}

// ---- Add -----------------------------------------------------------------

struct AddState {
  bool Pending = false;
  StoreItem Item;
};

// Inserts the pending item after position r of page s, splitting a full
// page: the middle item goes up as the new pending item.
void InsertPending(SignatureStore& store, int32_t s, int32_t r, AddState& st) {
  StorePage& page = PageOf(s);
  if (page.ItemCount < kPageCapacity) {
    for (int32_t i = page.ItemCount; i >= r + 1; --i) page.Items[i + 1] = page.Items[i];
    page.Items[r + 1] = st.Item;
    ++page.ItemCount;
    st.Pending = false;
    MarkChanged(s);
    return;
  }
  const int32_t ns = NewPage(store);  // page s was just used: it stays cached
  StorePage& right = PageOf(ns);
  StoreItem up;
  if (r <= kMinItems) {
    if (r == kMinItems) {
      up = st.Item;
    } else {
      up = page.Items[kMinItems];
      for (int32_t i = kMinItems - 1; i >= r + 1; --i) page.Items[i + 1] = page.Items[i];
      page.Items[r + 1] = st.Item;
    }
    for (int32_t i = 1; i <= kMinItems; ++i) right.Items[i] = page.Items[i + kMinItems];
  } else {
    r -= kMinItems;
    up = page.Items[kMinItems + 1];
    for (int32_t i = 1; i <= r - 1; ++i) right.Items[i] = page.Items[i + kMinItems + 1];
    right.Items[r] = st.Item;
    for (int32_t i = r + 1; i <= kMinItems; ++i) right.Items[i] = page.Items[i + kMinItems];
  }
  page.ItemCount = kMinItems;
  right.ItemCount = kMinItems;
  right.LeftChild = up.RightChild;
  up.RightChild = g_cache.Slots[ns].PageNo;
  st.Item = up;
  MarkChanged(ns);
  MarkChanged(s);
}

void AddAt(SignatureStore& store, int32_t page_no, Key key, int32_t data, AddState& st, int depth) {
  if (page_no == 0) {
    st.Pending = true;
    st.Item = MakeItem(key, data);
    return;
  }
  CheckDepth(store, depth);
  int32_t s = GetPage(store, page_no);
  const SearchResult res = SearchPage(store, PageOf(s), key, data);
  if (res.found) {
    g_store_ok = false;
    st.Pending = false;
    return;
  }
  AddAt(store, ChildAt(PageOf(s), res.r), key, data, st, depth + 1);
  if (!st.Pending) return;
  s = GetPage(store, page_no);  // the descent may have evicted it
  InsertPending(store, s, res.r, st);
}

// ---- Delete --------------------------------------------------------------

// Repairs child page `child_no` (24 items) at pointer position r of its
// parent, borrowing from or merging with a sibling.
void Underflow(SignatureStore& store, int32_t parent_no, int32_t child_no, int32_t r, bool& too_small) {
  const int32_t ps = GetPage(store, parent_no);
  const int32_t cs = GetPage(store, child_no);
  StorePage& parent = PageOf(ps);
  StorePage& child = PageOf(cs);
  if (r < parent.ItemCount) {
    const int32_t s_no = parent.Items[r + 1].RightChild;
    const int32_t ss = GetPage(store, s_no);  // three slots in a row: none evicts another
    StorePage& sib = PageOf(ss);
    const int32_t m = sib.ItemCount;
    const int32_t k = (m - 24) / 2;
    child.Items[25] = parent.Items[r + 1];
    child.Items[25].RightChild = sib.LeftChild;
    if (k > 0) {
      for (int32_t i = 1; i <= k - 1; ++i) child.Items[25 + i] = sib.Items[i];
      parent.Items[r + 1] = sib.Items[k];
      parent.Items[r + 1].RightChild = s_no;
      sib.LeftChild = sib.Items[k].RightChild;
      for (int32_t i = 1; i <= m - k; ++i) sib.Items[i] = sib.Items[i + k];
      sib.ItemCount = static_cast<uint8_t>(m - k);
      child.ItemCount = static_cast<uint8_t>(24 + k);
      too_small = false;
      MarkChanged(ss);
    } else {
      for (int32_t i = 1; i <= 25; ++i) child.Items[25 + i] = sib.Items[i];
      for (int32_t i = r + 1; i <= parent.ItemCount - 1; ++i) parent.Items[i] = parent.Items[i + 1];
      child.ItemCount = kPageCapacity;
      --parent.ItemCount;
      ReturnPage(store, ss);
      too_small = parent.ItemCount < kMinItems;
    }
    MarkChanged(cs);
  } else {
    if (r < 1) EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
    const int32_t s_no = ChildAt(parent, r - 1);
    const int32_t ss = GetPage(store, s_no);
    StorePage& sib = PageOf(ss);
    const int32_t m = sib.ItemCount;
    const int32_t k = (m - 24) / 2;
    if (k > 0) {
      for (int32_t i = 24; i >= 1; --i) child.Items[i + k] = child.Items[i];
      child.Items[k] = parent.Items[r];
      child.Items[k].RightChild = child.LeftChild;
      for (int32_t i = 1; i <= k - 1; ++i) child.Items[i] = sib.Items[m - k + 1 + i];
      child.LeftChild = sib.Items[m - k + 1].RightChild;
      parent.Items[r] = sib.Items[m - k + 1];
      parent.Items[r].RightChild = child_no;
      sib.ItemCount = static_cast<uint8_t>(m - k);
      child.ItemCount = static_cast<uint8_t>(24 + k);
      too_small = false;
      MarkChanged(cs);
      // The sibling lost items too: written back like the child, or its old
      // item count would come back from the file.
      MarkChanged(ss);
    } else {
      sib.Items[m + 1] = parent.Items[r];
      sib.Items[m + 1].RightChild = child.LeftChild;
      for (int32_t i = 1; i <= 24; ++i) sib.Items[m + 1 + i] = child.Items[i];
      sib.ItemCount = kPageCapacity;
      --parent.ItemCount;
      ReturnPage(store, cs);
      too_small = parent.ItemCount < kMinItems;
      MarkChanged(ss);
    }
  }
  MarkChanged(ps);
}

// Replaces item k of page found_no by the largest key of the subtree c.
void ReplaceByPredecessor(SignatureStore& store, int32_t c, int32_t found_no, int32_t k, bool& too_small,
                          int depth) {
  CheckDepth(store, depth);
  const int32_t cs = GetPage(store, c);
  const int32_t count = PageOf(cs).ItemCount;
  const int32_t q = PageOf(cs).Items[count].RightChild;
  if (q != 0) {
    ReplaceByPredecessor(store, q, found_no, k, too_small, depth + 1);
    if (too_small) Underflow(store, c, q, count, too_small);
    return;
  }
  const int32_t fs = GetPage(store, found_no);
  StorePage& leaf = PageOf(cs);
  StorePage& found = PageOf(fs);
  StoreItem last = leaf.Items[count];
  last.RightChild = found.Items[k].RightChild;
  found.Items[k] = last;
  --leaf.ItemCount;
  too_small = leaf.ItemCount < kMinItems;
  MarkChanged(cs);
  MarkChanged(fs);
}

void DeleteAt(SignatureStore& store, int32_t page_no, Key key, int32_t& data, bool& too_small, int depth) {
  if (page_no == 0) {
    g_store_ok = false;
    too_small = false;
    return;
  }
  CheckDepth(store, depth);
  const int32_t s = GetPage(store, page_no);
  const SearchResult res = SearchPage(store, PageOf(s), key, data);
  const int32_t c = ChildAt(PageOf(s), res.r);
  if (!res.found) {
    DeleteAt(store, c, key, data, too_small, depth + 1);
    if (too_small) Underflow(store, page_no, c, res.r, too_small);
    return;
  }
  StorePage& page = PageOf(s);
  data = page.Items[res.k].Data;
  if (c == 0) {
    --page.ItemCount;
    too_small = page.ItemCount < kMinItems;
    for (int32_t i = res.k; i <= page.ItemCount; ++i) page.Items[i] = page.Items[i + 1];
    MarkChanged(s);
    return;
  }
  ReplaceByPredecessor(store, c, page_no, res.k, too_small, depth + 1);
  if (too_small) Underflow(store, page_no, c, res.r, too_small);
}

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
}

void RequireCache() {
  if (g_cache.Capacity == 0) StoreInit();
}

}  // namespace

// ---- Interface -----------------------------------------------------------

int CompareStoreKeys(std::string_view a, std::string_view b) {
  return CompareBytes(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                      reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

void StoreInit(size_t cache_slots) {
  g_store_ok = true;
  g_store_status = 0;
  g_store_error_file.clear();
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
  g_store_ok = true;
}

bool StoreOpen(SignatureStore& store, std::string_view file_name, int key_length, bool allow_duplicates) {
  RequireCache();
  const int rc = platform::OpenFile(file_name, platform::Access::kReadWrite, store.DataFile);
  if (rc != 0) {
    g_store_status = static_cast<uint16_t>(rc);
    g_store_error_file = std::string(file_name);
    g_store_ok = false;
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
  g_store_ok = true;
  return true;
}

void StoreFlush(SignatureStore& store) {
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  if (g_cache.Failed) EndWithStatus(g_store_status, TK_AT, g_store_error_file);
  WriteBackPages(store, false);
  WriteHeader(store);
  CommitJournal(store, false);
}

void StoreClose(SignatureStore& store) {
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  if (g_cache.Failed) {
    // After a store error nothing more is written: the file keeps the last
    // flush, and the journal left beside it rolls back any page written
    // since when the store is opened next.
    for (size_t s = 0; s < g_cache.Slots.size(); ++s) {
      if (g_cache.Slots[s].Owner == &store) FreeSlot(static_cast<int32_t>(s));
    }
    platform::CloseQuietly(store.Journal);  // a store dropped after an error
    platform::CloseQuietly(store.DataFile);
    store.CacheId = 0;
    store.PathDepth = 0;
    return;
  }
  WriteBackPages(store, true);
  WriteHeader(store);
  CommitJournal(store, true);
  CheckStatus(platform::CloseFile(store.DataFile), TK_AT, store.FileName);
  store.CacheId = 0;
  store.PathDepth = 0;
}

bool StoreFind(SignatureStore& store, int32_t& data, std::string_view key) {
  return Locate(store, CutKey(store, key), data);
}

bool StoreNext(SignatureStore& store, int32_t& data, std::string& key) {
  int32_t p;
  if (store.PathDepth > 0) {
    const StorePathEntry& at = store.Path[store.PathDepth];
    p = ChildAt(PageOf(GetPage(store, at.PageNo)), at.ItemNo);
  } else {
    p = store.Root;
  }
  while (p != 0) {
    CheckDepth(store, store.PathDepth + 1);
    ++store.PathDepth;
    store.Path[store.PathDepth] = StorePathEntry{p, 0};
    p = PageOf(GetPage(store, p)).LeftChild;
  }
  if (store.PathDepth > 0) {
    int32_t s = GetPage(store, store.Path[store.PathDepth].PageNo);
    while (store.PathDepth > 1 && store.Path[store.PathDepth].ItemNo == PageOf(s).ItemCount) {
      --store.PathDepth;
      s = GetPage(store, store.Path[store.PathDepth].PageNo);
    }
    StorePathEntry& at = store.Path[store.PathDepth];
    if (at.ItemNo < PageOf(s).ItemCount) {
      ++at.ItemNo;
      const StoreItem& item = PageOf(s).Items[at.ItemNo];
      key = ItemKey(item);
      data = item.Data;
    } else {
      store.PathDepth = 0;
    }
  }
  g_store_ok = store.PathDepth != 0;
  return g_store_ok;
}

bool StoreSearch(SignatureStore& store, int32_t& data, std::string& key) {
  if (key.size() > store.KeyLength) key.resize(store.KeyLength);
  if (Locate(store, CutKey(store, key), data)) return true;
  return StoreNext(store, data, key);
}

void StoreRewind(SignatureStore& store) { store.PathDepth = 0; }

bool StoreAdd(SignatureStore& store, int32_t data, std::string_view key) {
  g_store_ok = true;
  AddState st;
  AddAt(store, store.Root, CutKey(store, key), data, st, 1);
  if (st.Pending) {
    const int32_t s = NewPage(store);
    StorePage& root = PageOf(s);
    root.ItemCount = 1;
    root.LeftChild = store.Root;
    root.Items[1] = st.Item;
    MarkChanged(s);
    store.Root = g_cache.Slots[s].PageNo;
  }
  store.PathDepth = 0;
  return g_store_ok;
}

bool StoreDelete(SignatureStore& store, int32_t& data, std::string_view key) {
  g_store_ok = true;
  bool too_small = false;
  DeleteAt(store, store.Root, CutKey(store, key), data, too_small, 1);
  if (too_small && store.Root != 0) {
    const int32_t s = GetPage(store, store.Root);
    if (PageOf(s).ItemCount == 0) {
      store.Root = PageOf(s).LeftChild;
      ReturnPage(store, s);
    }
  }
  store.PathDepth = 0;
  return g_store_ok;
}

}  // namespace tovak
