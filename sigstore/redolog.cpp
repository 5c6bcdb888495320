// The signature store's redo log: the changes made since the last
// checkpoint, one checksummed record per commit, each with the caller's
// resume point; replayed onto the store when it is opened after a process
// was killed. The layout is in store.h.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/codec.h"
#include "common/run_end.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "sigstore/store.h"
#include "sigstore/store_impl.h"

namespace tovak {

using namespace sigstore_detail;

namespace {

constexpr uint8_t kRedoMagic[4] = {'T', 'K', 'R', 'D'};
constexpr size_t kRedoHead = 14;                    // magic, length, sequence, resume length
constexpr size_t kRedoMinRecord = kRedoHead + 4;    // and the checksum
constexpr size_t kRedoMaxResume = 0x3FFF;           // the resume length's low 14 bits
constexpr uint16_t kRedoMarkBit = 0x8000;           // of the resume length: a mark
constexpr uint16_t kRedoUnsettledBit = 0x4000;      // of the resume length: unsettled
constexpr int64_t kRedoMaxRead = int64_t{1} << 30;  // more is no log this store wrote
constexpr uint8_t kChangeAdded = 'A';
constexpr uint8_t kChangeDeleted = 'D';

// Builds the record of the pending changes (or none) and a resume point in
// store.RedoBuffer under the next sequence number: a mark, or a record
// flagged unsettled as the caller asked, or a plain one.
void BuildRecord(SignatureStore& store, bool with_changes, const std::string& resume, bool mark) {
  std::vector<uint8_t>& b = store.RedoBuffer;
  const size_t resume_size = std::min(resume.size(), kRedoMaxResume);
  uint16_t flags = 0;
  if (mark) {
    flags = kRedoMarkBit;
  } else if (store.RedoUnsettled) {
    flags = kRedoUnsettledBit;
  }
  const size_t changes = with_changes ? store.RedoPending.size() : 0;
  const size_t length = kRedoMinRecord + resume_size + changes;
  b.resize(length);
  std::memcpy(b.data(), kRedoMagic, 4);
  PutU32LE(b.data() + 4, static_cast<uint32_t>(length));
  PutU32LE(b.data() + 8, store.RedoSequence + 1);
  PutU16LE(b.data() + 12, static_cast<uint16_t>(resume_size | flags));
  if (resume_size > 0) std::memcpy(b.data() + kRedoHead, resume.data(), resume_size);
  if (changes > 0) std::memcpy(b.data() + kRedoHead + resume_size, store.RedoPending.data(), changes);
  PutU32LE(b.data() + length - 4, Crc32(b.data(), length - 4));
}

// Appends the record in store.RedoBuffer to the open log; the log's name
// is only formed for a failure's report.
void WriteRecordToLog(SignatureStore& store, uint32_t at) {
  const int status = platform::WriteFile(store.RedoLog, store.RedoBuffer.data(), store.RedoBuffer.size());
  if (status != 0) CheckStatus(status, at, RedoLogName(store.FileName));
}

void RecordWritten(SignatureStore& store, bool with_changes, bool mark) {
  ++store.RedoSequence;
  store.RedoWrittenResume = store.RedoResume;
  store.RedoLastIsMark = mark;
  if (with_changes) store.RedoPending.clear();
}

// The log after a checkpoint: one record with the resume point and no
// changes, a mark (everything before it is in the store), or nothing when
// there is no resume point. The record goes over
// the old log's start before the rest is cut off; a kill in between leaves
// old records after it whose sequence numbers do not follow on, which a
// replay does not read.
void RestartLog(SignatureStore& store, platform::File& log, const std::string& name) {
  CheckStatus(platform::SeekFile(log, 0), TK_AT, name);
  if (!store.RedoResume.empty()) {
    BuildRecord(store, false, store.RedoResume, true);
    CheckStatus(platform::WriteFile(log, store.RedoBuffer.data(), store.RedoBuffer.size()), TK_AT, name);
    RecordWritten(store, false, true);
  } else {
    store.RedoWrittenResume.clear();
    store.RedoLastIsMark = true;
  }
  CheckStatus(platform::TruncateFile(log), TK_AT, name);
  store.RedoRecords = 0;
}

// One change of a record, checked before anything is applied.
struct Change {
  uint8_t Kind = 0;
  std::string Key;
  int32_t Data = 0;
};

bool ParseChanges(const SignatureStore& store, const uint8_t* p, size_t n, std::vector<Change>& out) {
  out.clear();
  size_t at = 0;
  while (at < n) {
    Change c;
    c.Kind = p[at];
    if ((c.Kind != kChangeAdded && c.Kind != kChangeDeleted) || at + 2 > n) return false;
    const size_t key_length = p[at + 1];
    if (key_length > store.KeyLength) return false;
    const size_t size = 2 + key_length + (c.Kind == kChangeAdded ? 4 : 0);
    if (at + size > n) return false;
    c.Key.assign(reinterpret_cast<const char*>(p + at + 2), key_length);
    if (c.Kind == kChangeAdded) c.Data = GetI32LE(p + at + 2 + key_length);
    out.push_back(std::move(c));
    at += size;
  }
  return true;
}

// Applies one change so that the key ends as the change left it, whatever
// the store holds: a change that is already there changes nothing.
bool ApplyChange(SignatureStore& store, const Change& c) {
  int32_t data = 0;
  const bool present = StoreFind(store, data, c.Key);
  if (c.Kind == kChangeDeleted) {
    if (present) StoreDelete(store, data, c.Key);
    return present;
  }
  if (present && data == c.Data) return false;
  if (present) StoreDelete(store, data, c.Key);
  StoreAdd(store, c.Data, c.Key);
  return true;
}

void NoteChange(SignatureStore& store, uint8_t kind, std::string_view key, int32_t data) {
  std::vector<uint8_t>& p = store.RedoPending;
  const size_t key_length = std::min<size_t>(key.size(), store.KeyLength);
  // A key deleted and added again (a duplicate's renewed day) is one
  // change: its new data.
  if (kind == kChangeAdded && store.RedoLastDelete < p.size() &&
      p.size() - store.RedoLastDelete == 2 + key_length && p[store.RedoLastDelete] == kChangeDeleted &&
      p[store.RedoLastDelete + 1] == key_length &&
      std::memcmp(p.data() + store.RedoLastDelete + 2, key.data(), key_length) == 0) {
    p.resize(store.RedoLastDelete);
  }
  const size_t at = p.size();
  store.RedoLastDelete = kind == kChangeDeleted ? at : SIZE_MAX;
  p.resize(at + 2 + key_length + (kind == kChangeAdded ? 4 : 0));
  p[at] = kind;
  p[at + 1] = static_cast<uint8_t>(key_length);
  if (key_length > 0) std::memcpy(p.data() + at + 2, key.data(), key_length);
  if (kind == kChangeAdded) PutI32LE(p.data() + at + 2 + key_length, data);
}

// A whole record of the redo log as read: where it starts in the bytes read,
// its length, sequence number, the size of its resume point and its mark
// and unsettled bits.
struct RedoRecord {
  size_t Start = 0;
  size_t Length = 0;
  uint32_t Sequence = 0;
  size_t ResumeSize = 0;
  bool Mark = false;
  bool Unsettled = false;
};

// The whole records of the log's bytes from their start: each with its
// magic, a length that fits, its checksum, the next sequence number and
// changes that parse. Stops at the first that is not; at is left at its
// start (the end of the last whole record).
std::vector<RedoRecord> WholeRecords(const SignatureStore& store, const std::vector<uint8_t>& bytes,
                                     size_t& at, std::vector<Change>& changes) {
  std::vector<RedoRecord> records;
  while (bytes.size() - at >= kRedoMinRecord) {
    const uint8_t* r = bytes.data() + at;
    if (std::memcmp(r, kRedoMagic, 4) != 0) break;
    const size_t length = GetU32LE(r + 4);
    if (length < kRedoMinRecord || length > bytes.size() - at) break;
    if (Crc32(r, length - 4) != GetU32LE(r + length - 4)) break;
    const uint32_t sequence = GetU32LE(r + 8);
    if (!records.empty() && sequence != records.back().Sequence + 1) break;
    const uint16_t resume_word = GetU16LE(r + 12);
    const size_t resume_size = resume_word & kRedoMaxResume;
    if (kRedoHead + resume_size > length - 4) break;
    if (!ParseChanges(store, r + kRedoHead + resume_size, length - 4 - kRedoHead - resume_size, changes))
      break;
    records.push_back(RedoRecord{at, length, sequence, resume_size, (resume_word & kRedoMarkBit) != 0,
                                 (resume_word & kRedoUnsettledBit) != 0});
    at += length;
  }
  return records;
}

// How many of the records are replayed: all up to the last mark, and of
// those after it as many as the store's SettleRecords says (given their
// resume points); without SettleRecords those before the first unsettled
// one.
size_t RecordsKept(SignatureStore& store, const std::vector<uint8_t>& bytes,
                   const std::vector<RedoRecord>& records) {
  size_t first_after_mark = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].Mark) first_after_mark = i + 1;
  }
  if (first_after_mark >= records.size()) return records.size();
  if (store.SettleRecords) {
    std::vector<std::string_view> resumes;
    for (size_t i = first_after_mark; i < records.size(); ++i) {
      resumes.emplace_back(reinterpret_cast<const char*>(bytes.data() + records[i].Start + kRedoHead),
                           records[i].ResumeSize);
    }
    return first_after_mark + std::min(store.SettleRecords(resumes), resumes.size());
  }
  // Nobody to ask: an unsettled record and everything after it stay out of
  // the store.
  size_t kept = first_after_mark;
  while (kept < records.size() && !records[kept].Unsettled) ++kept;
  return kept;
}

}  // namespace

namespace sigstore_detail {

std::string RedoLogName(std::string_view store_name) {
  return std::string(store_name) + std::string(kRedoLogSuffix);
}

void NoteAdd(SignatureStore& store, std::string_view key, int32_t data) {
  if (!store.RedoActive) return;
  NoteChange(store, kChangeAdded, key, data);
  if (store.RedoPending.size() > kStoreMaxPendingChanges) StoreFlush(store);
}

void NoteDelete(SignatureStore& store, std::string_view key) {
  if (!store.RedoActive) return;
  NoteChange(store, kChangeDeleted, key, 0);
  if (store.RedoPending.size() > kStoreMaxPendingChanges) StoreFlush(store);
}

void ReplayRedoLog(SignatureStore& store) {
  const std::string name = RedoLogName(store.FileName);
  store.ReplayedRecords = -1;
  store.ReplayedChanges = 0;
  store.ReplayIgnoredBytes = 0;
  store.ReplayDroppedRecords = 0;
  store.RedoSequence = 0;
  store.RedoResume.clear();
  store.RedoWrittenResume.clear();
  platform::File log;
  if (platform::OpenFile(name, platform::Access::kReadWrite, log) != 0) return;
  int64_t size = 0;
  CheckStatus(platform::FileSize(log, size), TK_AT, name);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, kRedoMaxRead)));
  if (!bytes.empty()) CheckStatus(platform::ReadExact(log, bytes.data(), bytes.size()), TK_AT, name);
  store.ReplayedRecords = 0;
  // First the whole records, checked; then the caller's word on those after
  // the last mark; then the changes of the records kept.
  size_t at = 0;
  std::vector<Change> changes;
  const std::vector<RedoRecord> records = WholeRecords(store, bytes, at, changes);
  const size_t kept = RecordsKept(store, bytes, records);
  for (size_t i = 0; i < kept; ++i) {
    const RedoRecord& record = records[i];
    const uint8_t* r = bytes.data() + record.Start;
    ParseChanges(store, r + kRedoHead + record.ResumeSize, record.Length - 4 - kRedoHead - record.ResumeSize,
                 changes);
    for (const Change& c : changes) store.ReplayedChanges += ApplyChange(store, c) ? 1 : 0;
    store.RedoResume.assign(reinterpret_cast<const char*>(r + kRedoHead), record.ResumeSize);
    store.RedoSequence = record.Sequence;
    ++store.ReplayedRecords;
  }
  store.ReplayDroppedRecords = static_cast<int32_t>(records.size() - kept);
  store.ReplayIgnoredBytes = size - static_cast<int64_t>(at);
  // The store now holds what the log said: checkpointed before the log is
  // started again, so that a kill from here on finds one or the other.
  WriteBackPages(store, false);
  WriteHeader(store);
  CommitJournal(store, false);
  if (store.RedoResume.empty()) {
    CheckStatus(platform::CloseFile(log), TK_AT, name);
    CheckStatus(platform::DeleteFile(name), TK_AT, name);
    store.RedoSequence = 0;
    return;
  }
  RestartLog(store, log, name);
  CheckStatus(platform::CloseFile(log), TK_AT, name);
}

void CheckpointRedoLog(SignatureStore& store) {
  if (!store.RedoActive) return;
  store.RedoUnsettled = false;
  store.RedoPending.clear();  // the flush wrote them into the store
  RestartLog(store, store.RedoLog, RedoLogName(store.FileName));
}

void CloseRedoLog(SignatureStore& store) {
  if (!store.RedoActive) return;
  const std::string name = RedoLogName(store.FileName);
  store.RedoActive = false;
  CheckStatus(platform::CloseFile(store.RedoLog), TK_AT, name);
  if (store.RedoSequence == 0 || store.RedoWrittenResume.empty())
    CheckStatus(platform::DeleteFile(name), TK_AT, name);
}

}  // namespace sigstore_detail

void StoreStartRedoLog(SignatureStore& store) {
  if (!store.DataFile.IsOpen()) EndWithStatus(kStatusNotOpen, TK_AT, store.FileName);
  if (store.RedoActive) return;
  const std::string name = RedoLogName(store.FileName);
  // The record StoreOpen left is continued; anything else is no log of
  // this store's present state.
  if (store.RedoSequence > 0 && platform::OpenFile(name, platform::Access::kReadWrite, store.RedoLog) == 0) {
    int64_t size = 0;
    CheckStatus(platform::FileSize(store.RedoLog, size), TK_AT, name);
    CheckStatus(platform::SeekFile(store.RedoLog, size), TK_AT, name);
  } else {
    CheckStatus(platform::CreateFile(name, store.RedoLog), TK_AT, name);
    store.RedoSequence = 0;
    store.RedoWrittenResume.clear();
  }
  // The log on the disk from the start: after a power cut the next run
  // finds it, and with it that this run was stopped.
  CheckStatus(platform::Sync(), TK_AT, name);
  store.RedoActive = true;
  store.RedoRecords = 0;
  store.RedoPending.clear();
  store.RedoLastIsMark = store.RedoSequence == 0;
}

void StoreSetResume(SignatureStore& store, std::string_view resume, bool unsettled) {
  store.RedoResume.assign(resume);
  store.RedoUnsettled = unsettled;
}

void StoreMark(SignatureStore& store) {
  if (!store.RedoActive || g_cache.Failed || store.RedoLastIsMark) return;
  BuildRecord(store, false, store.RedoWrittenResume, true);
  WriteRecordToLog(store, TK_AT);
  ++store.RedoSequence;
  store.RedoLastIsMark = true;
}

void StoreCommit(SignatureStore& store) {
  if (!store.RedoActive) {
    StoreFlush(store);
    return;
  }
  if (g_cache.Failed) EndWithStatus(g_sigstore.status, TK_AT, g_sigstore.error_file);
  if (store.RedoPending.empty() && store.RedoResume == store.RedoWrittenResume) return;
  BuildRecord(store, true, store.RedoResume, false);
  WriteRecordToLog(store, TK_AT);
  RecordWritten(store, true, false);
  if (++store.RedoRecords >= store.CheckpointEvery) StoreFlush(store);
}

}  // namespace tovak
