// The signature store's rollback journal: before a record that existed at
// the last flush is overwritten, its old image is saved beside the store,
// so that a process killed part-way through a flush (or while pages were
// written back between flushes) leaves a store the next opening puts back
// as it was at that flush.
#include <cstring>
#include <string>
#include <vector>

#include "common/codec.h"
#include "common/run_end.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "sigstore/store.h"
#include "sigstore/store_impl.h"

namespace tovak::sigstore_detail {

namespace {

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

}  // namespace

// ---- Rollback journal ----------------------------------------------------
//
// The journal is tied to the store it was made for: its header holds the
// store's size and the checksum of the store's header record when it was
// begun (and of the header record the flush is about to write), and a
// checksum of its entries. A journal that is not whole, or whose store is not
// in a state the journal's own run could have left, is never applied: it is
// set aside under a free name (the journal's name + ".bad", ".bad1", ...).

std::string JournalName(std::string_view store_name) { return std::string(store_name) + ".jnl"; }

namespace {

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
  if (!g_sigstore.use_journal) return;
  const std::string name = JournalName(store.FileName);
  std::vector<uint8_t>& pending = g_cache.JournalPending;
  pending.clear();
  size_t skip = 0;  // bytes of `pending` that are not entries
  if (!store.JournalActive) {
    if (store.Journal.IsOpen()) {
      CheckStatus(platform::SeekFile(store.Journal, 0), TK_AT, name);
    } else {
      CheckStatus(platform::CreateFile(name, store.Journal), TK_AT, name);
      // Its name on the disk too: a flush of its data alone could leave a
      // journal no opening finds.
      CheckStatus(platform::Sync(), TK_AT, name);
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
  if (!pending.empty()) {
    CheckStatus(platform::WriteFile(store.Journal, pending.data(), pending.size()), TK_AT, name);
    store.JournalUnsynced = true;
  }
  if (header_changed) {
    store.JournalCrc = Crc32(pending.data() + skip, pending.size() - skip, store.JournalCrc);
    store.JournalLength += static_cast<uint32_t>(pending.size() - skip);
    ++store.JournalSequence;
    uint8_t head[kJournalSlotSize];
    EncodeJournalHeader(store, head);
    // Written in its slot; the position stays at the end of the entries.
    CheckStatus(platform::WriteFileAt(store.Journal, head, sizeof head,
                                      static_cast<int64_t>((store.JournalSequence % 2) * kJournalSlotSize)),
                TK_AT, name);
    store.JournalUnsynced = true;
  }
  pending.clear();
}

// The journal's images on the disk before the records they save are
// written over: a power cut in the middle of a flush leaves a journal that
// rolls every record written back.
void SyncJournal(SignatureStore& store) {
  if (!store.JournalUnsynced) return;
  CheckStatus(platform::SyncFileIfSyncing(store.Journal), TK_AT, JournalName(store.FileName));
  store.JournalUnsynced = false;
}

}  // namespace

void WriteRecord(SignatureStore& store, int32_t n, const uint8_t* buffer) {
  JournalBeforeWrite(store, n, buffer);
  SyncJournal(store);
  WriteRecordRaw(store, n, buffer);
}

void JournalRecords(SignatureStore& store, const std::vector<int32_t>& records) {
  for (int32_t n : records) {
    if (n != 0) JournalBeforeWrite(store, n, nullptr);
  }
  SyncJournal(store);
}

// The end of a completed flush: the store file now holds the new state, so
// the journal is emptied (an empty journal rolls nothing back); it stays
// open for the next flush and is deleted when the store is closed.
void CommitJournal(SignatureStore& store, bool closing) {
  const std::string name = JournalName(store.FileName);
  if (store.JournalActive) {
    // The records written on the disk before the journal lets them go, and
    // the journal empty on the disk before the redo log is started again.
    CheckStatus(platform::SyncFileIfSyncing(store.DataFile), TK_AT, store.FileName);
    CheckStatus(platform::SeekFile(store.Journal, 0), TK_AT, name);
    CheckStatus(platform::TruncateFile(store.Journal), TK_AT, name);
    store.JournalUnsynced = true;
    SyncJournal(store);
    store.JournalActive = false;
  }
  if (closing && store.Journal.IsOpen()) {
    CheckStatus(platform::CloseFile(store.Journal), TK_AT, name);
    CheckStatus(platform::DeleteFile(name), TK_AT, name);
  }
  store.Journaled.clear();
  store.EpochRecords = store.RecordCount;
}

namespace {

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

}  // namespace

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

}  // namespace tovak::sigstore_detail
