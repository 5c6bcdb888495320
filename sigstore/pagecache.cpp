// The signature store's records and page cache: record reads and writes,
// page images packed to and widened from the file's item size, the shared
// LRU cache of pages of every open store, the free chain, and the write-back
// of dirty pages and the header at a flush.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/codec.h"
#include "common/run_end.h"
#include "platform/file.h"
#include "sigstore/store.h"
#include "sigstore/store_impl.h"

namespace tovak::sigstore_detail {

// One cache is shared by every open store; Index maps a store's CacheId and a page number to a
// slot, and Slots form one least-recently-used list across all stores.
PageCache g_cache;

namespace {

// The store id fills the high 32 bits and the page number's bits the low 32, so id 3 and page 5
// give 0x0000000300000005.
uint64_t CacheKey(uint32_t id, int32_t page_no) {
  return (static_cast<uint64_t>(id) << 32) | static_cast<uint32_t>(page_no);
}

}  // namespace

// Sets Failed so that later commits and marks refuse to write. Statuses below 1000 pass to EndRun
// unchanged and higher ones are lowered by 751, so 1001 becomes 250.
[[noreturn]] void EndWithStatus(uint16_t status, uint32_t at, std::string_view file) {
  g_sigstore.status = status;
  g_sigstore.error_file = std::string(file);
  g_cache.Failed = true;
  EndRun(status < 1000 ? status : status - 751, at);
}

void CheckStatus(int code, uint32_t at, std::string_view file) {
  if (code != 0) EndWithStatus(static_cast<uint16_t>(code), at, file);
}

// ---- Page images -------------------------------------------------------

void DecodePage(const uint8_t* p, int key_length, StorePage& page) {
  // Items are numbered from 1, and item i sits at kItems + item_size * (i - 1). Every one of the
  // kPageCapacity items is decoded, not only the first ItemCount.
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
    // The whole key field is copied, including bytes past KeyLength, so a page written back keeps
    // them.
    std::memcpy(item.Key.data(), q + storefmt::kItemKey, static_cast<size_t>(key_length));
  }
}

// Mirrors DecodePage and writes all kPageCapacity items, including unused ones, so a decoded page
// encodes to the same layout.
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

// Fills only the header fields; WriteHeader zeroes the rest of the record first.
void EncodeHeader(const SignatureStore& store, uint8_t* p) {
  PutI32LE(p + storefmt::kFreeHead, store.FreeHead);
  PutI32LE(p + storefmt::kFreeCount, store.FreeCount);
  PutI32LE(p + storefmt::kRootPage, store.RootPage);
  PutU16LE(p + storefmt::kRecordLength, store.RecordLength);
}

// ---- Raw record I/O ----------------------------------------------------

void ReadRecord(SignatureStore& store, int32_t n, uint8_t* buffer) {
  // Reads exactly one record at the record's offset; any failure ends the run.
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  CheckStatus(platform::ReadExactAt(store.DataFile, buffer, RecordSize(store), RecordOffset(store, n)), TK_AT,
              store.FileName);
}

void WriteRecordRaw(SignatureStore& store, int32_t n, const uint8_t* buffer) {
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  CheckStatus(platform::WriteFileAt(store.DataFile, buffer, RecordSize(store), RecordOffset(store, n)), TK_AT,
              store.FileName);
  // Keeps the bytes of record 0 as they now stand on the disk.
  if (n == 0) store.DiskRecord0.assign(buffer, buffer + RecordSize(store));
}
// ---- Page cache ----------------------------------------------------------

namespace {

// Head is the least recently used slot and Tail the most recent, with -1 for none. The slot's own
// links are reset so it can be pushed again.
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

// The slot must already be unlinked.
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

// Puts a slot that is no longer in use where TakeSlot looks first.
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

// Clears Dirty but not Listed, so the slot stays in DirtySlots until the next WriteBackPages drops
// it.
void WritePage(CacheSlot& slot) {
  SignatureStore& owner = *slot.Owner;
  EncodePage(slot.Page, owner.KeyLength, g_cache.PageBuffer.data());
  WriteRecord(owner, slot.PageNo, g_cache.PageBuffer.data());
  slot.Dirty = false;
}

}  // namespace

// Leaves the slot's place in the list to the caller. A slot still in DirtySlots is no longer
// dirty, so WriteBackPages removes it from the list.
void FreeSlot(int32_t s) {
  CacheSlot& slot = g_cache.Slots[s];
  if (slot.Owner != nullptr) g_cache.Index.erase(CacheKey(slot.OwnerId, slot.PageNo));
  slot.Owner = nullptr;
  slot.OwnerId = 0;
  slot.PageNo = 0;
  slot.Dirty = false;
}

namespace {

// A free slot: a slot not in use at the least recently used end, a new one
// while the cache is below its capacity, else the least recently used page,
// written back when dirty.
int32_t TakeSlot() {
  int32_t s = g_cache.Head;
  if (s >= 0 && g_cache.Slots[s].Owner == nullptr) return s;
  // A new slot goes to the least recent end; Claim then moves it to the most recent.
  if (g_cache.Slots.size() < g_cache.Capacity) {
    g_cache.Slots.emplace_back();
    s = static_cast<int32_t>(g_cache.Slots.size() - 1);
    PushLeastRecent(s);
    return s;
  }
  CacheSlot& slot = g_cache.Slots[s];
  // A dirty page is written before its slot is reused, so its changes are not lost.
  if (slot.Owner != nullptr && slot.Dirty) WritePage(slot);
  FreeSlot(s);
  return s;
}

// Binds the slot without touching its page contents: GetPage decodes into them first, and NewPage
// leaves whatever the slot held before.
void Claim(SignatureStore& store, int32_t s, int32_t page_no) {
  CacheSlot& slot = g_cache.Slots[s];
  slot.Owner = &store;
  slot.OwnerId = store.CacheId;
  slot.PageNo = page_no;
  slot.Dirty = false;
  g_cache.Index[CacheKey(store.CacheId, page_no)] = s;
  Touch(s);
}

}  // namespace

// Returns a slot index, not a page. The slot can be evicted by a later TakeSlot once it becomes
// least recent.
int32_t GetPage(SignatureStore& store, int32_t page_no) {
  auto found = g_cache.Index.find(CacheKey(store.CacheId, page_no));
  if (found != g_cache.Index.end()) {
    Touch(found->second);
    return found->second;
  }
  // A child number outside the file is a page that cannot be read.
  if (page_no < 1 || page_no >= store.RecordCount) EndWithStatus(kStatusReadPastEof, TK_AT, store.FileName);
  // The slot is taken before the read; if the read fails or the page is damaged, the run ends with
  // the slot unclaimed.
  const int32_t s = TakeSlot();
  ReadRecord(store, page_no, g_cache.PageBuffer.data());
  StorePage& page = g_cache.Slots[s].Page;
  DecodePage(g_cache.PageBuffer.data(), store.KeyLength, page);
  // A stored page holds between 1 and kPageCapacity items; any other count means a damaged page.
  if (page.ItemCount < 1 || page.ItemCount > kPageCapacity)
    EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
  Claim(store, s, page_no);
  return s;
}

// Listed keeps each slot in DirtySlots at most once.
void MarkChanged(int32_t s) {
  CacheSlot& slot = g_cache.Slots[s];
  slot.Dirty = true;
  if (slot.Listed) return;
  slot.Listed = true;
  g_cache.DirtySlots.push_back(s);
}

namespace {

// In a free record, the first four bytes hold the number of the next free record, and -1 ends the
// chain. With an empty chain and RecordCount 10, this returns 10 and RecordCount becomes 11; if
// record 4 heads the chain and starts with 7, it returns 4 and FreeHead becomes 7.
int32_t AllocateRecord(SignatureStore& store) {
  if (store.FreeHead == -1) return store.RecordCount++;
  const int32_t n = store.FreeHead;
  // A chain head outside 1..RecordCount-1 means the file is damaged.
  if (n < 1 || n >= store.RecordCount) EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
  ReadRecord(store, n, g_cache.WorkRecord.data());
  store.FreeHead = GetI32LE(g_cache.WorkRecord.data());
  --store.FreeCount;
  return n;
}

}  // namespace

// The page is neither cleared nor marked changed here; the caller fills it and calls MarkChanged.
int32_t NewPage(SignatureStore& store) {
  const int32_t s = TakeSlot();
  const int32_t n = AllocateRecord(store);
  Claim(store, s, n);
  return s;
}

// Gives the page's record to the free chain and frees its slot.
void ReturnPage(SignatureStore& store, int32_t s) {
  // The chain link is written to the record at once. Any unsaved changes in the slot are dropped,
  // because FreeSlot clears Dirty.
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
  // Dirty slots of other stores stay listed. This store's slots, and those no longer dirty, leave
  // the list. The pages are sorted by number and handed to JournalRecords before any is written.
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
  std::vector<int32_t> pages;
  pages.reserve(dirty.size());
  for (const auto& entry : dirty) pages.push_back(entry.first);
  JournalRecords(store, pages);
  for (const auto& entry : dirty) WritePage(g_cache.Slots[entry.second]);
  g_cache.DirtySlots = std::move(others);
  // Every slot of the store is released, dirty or not; dirty ones were written above.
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

// Record 0 is rebuilt zero-padded and compared with DiskHeader over the header bytes. It is
// written only when something changed, and DiskHeader then follows.
void WriteHeader(SignatureStore& store) {
  store.RootPage = store.Root;
  uint8_t* work = g_cache.WorkRecord.data();
  std::memset(work, 0, RecordSize(store));
  EncodeHeader(store, work);
  if (std::memcmp(work, store.DiskHeader.data(), storefmt::kHeaderSize) == 0) return;
  WriteRecord(store, 0, work);
  std::memcpy(store.DiskHeader.data(), work, storefmt::kHeaderSize);
}

}  // namespace tovak::sigstore_detail
