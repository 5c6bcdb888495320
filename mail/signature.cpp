// Message signatures (CRC-16/XMODEM field checksums) and the duplicate test
// against the signature store (g_mail.store).
#include "mail/signature.h"

#include <algorithm>
#include <cstdint>

#include "common/files.h"
#include "common/run_end.h"
#include "common/sha256.h"
#include "common/text.h"
#include "formats/message.h"
#include "formats/msgtext.h"
#include "mail/redo.h"
#include "mail/state.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "sigstore/store.h"

namespace tovak {

namespace {

constexpr size_t kMaxChecksumBytes = 79;
// "DD Mon YY HH:MM" of a normalised date.
constexpr size_t kDateToTheMinute = 15;

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) : (crc << 1);
    table[i] = static_cast<uint16_t>(crc & 0xFFFFu);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

void PutChecksum(uint8_t* at, uint16_t crc) {
  at[0] = static_cast<uint8_t>(crc >> 8);
  at[1] = static_cast<uint8_t>(crc & 0xFFu);
}

// A header field up to its first zero byte (at most n bytes), then a zero.
void AddField(Sha256& sha, const uint8_t* field, size_t n) {
  size_t length = 0;
  while (length < n && field[length] != 0) ++length;
  sha.Update(field, length);
  sha.Update(uint8_t{0});
}

bool IsBlankAtLineEnd(uint8_t c) { return c == ' ' || c == '\t' || c == kSoftCr; }

// The text lines that stay the same on a message's way: control lines and
// empty lines left out, each line without its trailing blanks, one CR
// after each.
void AddTextLines(Sha256& sha, const Message& m) {
  constexpr std::string_view kSeenBy = "SEEN-BY:";
  const uint8_t* text = m.Text;
  const size_t length = m.TextLength;
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != kCr && text[end] != kLf) ++end;
    size_t last = end;
    while (last > at && IsBlankAtLineEnd(text[last - 1])) --last;
    const std::string_view line(reinterpret_cast<const char*>(text) + at, last - at);
    if (!line.empty() && line[0] != static_cast<char>(kCtrlA) && !line.starts_with(kSeenBy)) {
      sha.Update(line);
      sha.Update(kCr);
    }
    at = end + 1;
  }
}

int32_t Today() { return TodayNumber(); }

}  // namespace

uint16_t FieldChecksum(const uint8_t* field, size_t n) {
  uint16_t crc = 0;
  const size_t limit = n < kMaxChecksumBytes ? n : kMaxChecksumBytes;
  for (size_t i = 0; i < limit && field[i] != 0; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ field[i]) & 0xFFu]);
  }
  return crc;
}

uint16_t FieldChecksum(std::string_view field) {
  return FieldChecksum(reinterpret_cast<const uint8_t*>(field.data()), field.size());
}

std::string MessageMsgId(const Message& m) {
  constexpr std::string_view kMsgId = "MSGID:";
  const auto* text = reinterpret_cast<const char*>(m.Text);
  const std::string_view all(text, m.TextLength);
  size_t at = 0;
  while (at < all.size()) {
    size_t end = at;
    while (end < all.size() && all[end] != '\r' && all[end] != '\n') ++end;
    const std::string_view line = all.substr(at, end - at);
    if (line.size() > kMsgId.size() && line[0] == static_cast<char>(kCtrlA) &&
        UpperCase(line.substr(1, kMsgId.size())) == kMsgId) {
      std::string_view id = line.substr(1 + kMsgId.size());
      while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
      while (!id.empty() && IsBlankAtLineEnd(static_cast<uint8_t>(id.back()))) id.remove_suffix(1);
      return std::string(id);
    }
    at = end + 1;
  }
  return {};
}

Signature MakeSignature(std::string_view area_tag, const Message& message) {
  const MessageHeader& h = message.Header;
  Signature signature{};
  const uint16_t area = FieldChecksum(area_tag);
  PutChecksum(&signature.Earlier[0], area);
  PutChecksum(&signature.Earlier[2], FieldChecksum(h.DateTime.data(), 15));
  PutChecksum(&signature.Earlier[4], FieldChecksum(h.FromUserName.data(), 36));
  PutChecksum(&signature.Earlier[6], FieldChecksum(h.ToUserName.data(), 36));
  PutChecksum(&signature.Earlier[8], FieldChecksum(h.Subject.data(), 72));

  Sha256 sha;
  // The date as the packet reader normalises it: the export writes two
  // blanks before the time, and its copies come back with one.
  const std::string date = NormaliseMessageDateText(HeaderText(h.DateTime)).substr(0, kDateToTheMinute);
  sha.Update(date);
  sha.Update(uint8_t{0});
  AddField(sha, h.FromUserName.data(), h.FromUserName.size());
  AddField(sha, h.ToUserName.data(), h.ToUserName.size());
  AddField(sha, h.Subject.data(), h.Subject.size());
  const std::string msgid = MessageMsgId(message);
  if (!msgid.empty()) {
    sha.Update(uint8_t{'M'});
    sha.Update(msgid);
  } else {
    sha.Update(uint8_t{'T'});
    AddTextLines(sha, message);
  }
  const Sha256Digest digest = sha.Finish();
  PutChecksum(&signature.Key[0], area);
  std::copy(digest.begin(), digest.begin() + (kSignatureSize - 2), signature.Key.begin() + 2);
  return signature;
}

std::string SignatureKey(const Signature& signature) {
  return std::string(reinterpret_cast<const char*>(signature.Key.data()), signature.Key.size());
}

std::string EarlierSignatureKey(const Signature& signature) {
  return std::string(reinterpret_cast<const char*>(signature.Earlier.data()), signature.Earlier.size());
}

SeenAs LookUpSignature(const Signature& signature) {
  const std::string key = SignatureKey(signature);
  int32_t data = 0;
  SeenAs seen = SeenAs::kNew;
  if (StoreFind(g_mail.store, data, key)) {
    StoreDelete(g_mail.store, data, key);
    seen = SeenAs::kSeen;
  } else if (StoreFind(g_mail.store, data, EarlierSignatureKey(signature))) {
    seen = SeenAs::kEarlier;
  } else {
    return SeenAs::kNew;
  }
  StoreAdd(g_mail.store, Today(), key);
  if (!g_mail.packet_commits) StoreCommit(g_mail.store);
  return seen;
}

bool SignatureSeen(const Signature& signature) { return LookUpSignature(signature) != SeenAs::kNew; }

void RecordSignature(const Signature& signature) {
  StoreAdd(g_mail.store, Today(), SignatureKey(signature));
  if (!g_mail.packet_commits) StoreCommit(g_mail.store);
}

PacketCommits::PacketCommits() {
  g_mail.packet_commits = true;
  // With a redo log every message's record says where its copies end, so
  // the appends can be gathered.
  if (g_mail.store_open && g_mail.store.RedoActive) {
    g_outbound.work_packets.Gather(true);
    g_node.note_message_files = true;
    g_node.message_files.clear();
  }
}

PacketCommits::~PacketCommits() {
  g_mail.packet_commits = false;
  // What is still gathered is written by the next settle or close.
  g_outbound.work_packets.Gather(false);
  g_node.note_message_files = false;
  // The files noted since the last commit stay: after a run that ends on a
  // message it could not store, they are the copies the exit handler takes
  // back (TakeBackUnsentMessage).
}

void CommitPacketMessage(const PacketResume* resume) {
  if (!g_mail.store_open) return;
  std::vector<WorkPacketCopy>& copies = g_mail.commit_copies;
  std::vector<MessageFileMade>& files = g_mail.commit_files;
  std::string& text = g_mail.commit_text;
  g_outbound.work_packets.TakeCopies(copies);
  files.clear();
  files.swap(g_node.message_files);
  bool encoded =
      !g_outbound.work_packets.TakeSettleNext() && EncodeCommitRecordTo(text, resume, {}, copies, files);
  if (!encoded) {
    // Settled: every copy so far is written first, so that no recovery
    // has anything of this record to undo; and made durable with the
    // message's files, which the record then no longer lists.
    g_outbound.work_packets.FlushDurably();
    copies.clear();
    files.clear();
    encoded = EncodeCommitRecordTo(text, resume, {}, copies, files);
    if (!encoded) text = resume != nullptr ? EncodePacketResume(*resume) : std::string();
  }
  StoreSetResume(g_mail.store, text, !copies.empty());
  StoreCommit(g_mail.store);
}

void ClearResumePoint() {
  if (g_mail.store_open) StoreSetResume(g_mail.store, {});
}

bool DeferPacketErase(const std::string& path) {
  if (!g_mail.store_open || !g_mail.store.RedoActive) return false;
  PacketResume packet;
  if (!PacketIdentity(path, packet.PacketSize, packet.PacketCrc)) return false;
  packet.Record.PktName = path;
  g_mail.tossed_packets.push_back(std::move(packet));
  int64_t bytes = 0;
  for (const PacketResume& waiting : g_mail.tossed_packets) bytes += waiting.PacketSize;
  if (g_mail.tossed_packets.size() >= kTossedPacketsPerSync || bytes >= kTossedBytesPerSync)
    EndTossedPacketGroup();
  return true;
}

void EndTossedPacketGroup() {
  // The settle mark erases them (InstallStoreHooks).
  if (!g_mail.tossed_packets.empty()) g_outbound.work_packets.SettleBetweenMessages();
}

bool RecordSignatureIfMissing(const Signature& signature) {
  const std::string key = SignatureKey(signature);
  int32_t data = 0;
  if (StoreFind(g_mail.store, data, key)) return false;
  if (StoreFind(g_mail.store, data, EarlierSignatureKey(signature))) return false;
  StoreAdd(g_mail.store, Today(), key);
  if (!g_mail.packet_commits) StoreCommit(g_mail.store);
  return true;
}

namespace {

// Erases the packets waiting, once what was tossed from them is durable (a
// sync, unless no file's content was written since the last one). One that
// is no longer the file that was tossed is left alone.
void EraseTossedPackets() {
  if (g_mail.tossed_packets.empty()) return;
  if (platform::ContentWrittenSinceSync()) SyncWrites();
  std::vector<PacketResume> packets;
  packets.swap(g_mail.tossed_packets);
  for (const PacketResume& packet : packets) {
    if (IsSamePacket(packet)) CheckDos(platform::DeleteFile(packet.Record.PktName), TK_AT);
  }
}

// The store's hooks: a kill's unsettled records are sorted out at open, and
// whatever is gathered is written before a checkpoint makes the records so
// far part of the store; settling the work packets marks the log.
void InstallStoreHooks() {
  g_mail.store.SettleRecords = SettleStoppedToss;
  // A checkpoint empties the redo log: the packets waiting to be erased
  // are erased before their records go.
  g_mail.store.BeforeCheckpoint = [] {
    g_outbound.work_packets.Flush();
    EraseTossedPackets();
  };
  g_outbound.work_packets.SetSettleMark([] {
    if (!g_mail.store_open) return;
    // The messages and copies of the records before a mark are trusted by
    // the next opening without a look: they are made durable first, or a
    // power cut could keep the mark and lose them. The packets tossed
    // whole go before the mark; a stop in between leaves records that
    // name packets no longer there.
    if (g_mail.store.RedoActive && !g_mail.store.RedoLastIsMark && platform::ContentWrittenSinceSync())
      SyncWrites();
    EraseTossedPackets();
    StoreMark(g_mail.store);
  });
}

// A store that is missing, or an empty file, beside the rebuilt store or the
// backup of a compress was lost by a compress that was stopped (or taken
// away by hand): starting an empty store would take every echomail seen
// before for new. The rebuilt store is put in its place when it is whole;
// otherwise the run stops and says which file to restore. False when no
// such file is there.
bool TakeRebuiltStore(const std::string& name) {
  const std::string rebuilt = g_node.settings.IvrelPath + std::string(kRebuiltStoreName);
  const std::string backup = g_node.settings.IvrelPath + std::string(kStoreBackupName);
  const bool has_rebuilt = platform::FileSizeOf(rebuilt) >= 0;
  const bool has_backup = platform::FileSizeOf(backup) >= 0;
  if (!has_rebuilt && !has_backup) return false;
  if (has_rebuilt && StoreFileWhole(rebuilt, kStoreKeyLength)) {
    CheckDos(platform::ReplaceFile(rebuilt, name), TK_AT);
    Log(1, "Signature file " + name + " missing - the whole store " + rebuilt +
               " left by a stopped compress put in its place");
    return true;
  }
  if (has_backup) {
    Log(1, "Signature file " + name + " missing - restore the store from " + backup + " (rename it to " +
               name + "), or delete " + backup + " to start an empty store");
  } else {
    Log(1, "Signature file " + name + " missing - " + rebuilt +
               " was cut off while compress built it: restore the store from a copy, or delete " + rebuilt +
               " to start an empty store");
  }
  EndRun(platform::kDosFileNotFound, TK_AT, name);
}

}  // namespace

void OpenSignatureStore() {
  InstallStoreHooks();
  std::string name = g_node.settings.IvrelPath + std::string(kSignatureFileName);
  bool exists = FileExists(name);
  if (!exists || platform::FileSizeOf(name) == 0) {
    if (TakeRebuiltStore(name)) exists = true;
  }
  // An empty file is a store whose creation was cut off (the run was killed
  // before the header was written): it holds no signature, and opening it
  // would fail on every run from now on. It is created afresh.
  if (exists && platform::FileSizeOf(name) == 0) {
    Log(4, "Signature file " + name + " is empty - created afresh");
    exists = false;
  }
  if (exists) {
    // A store that exists but cannot be opened would fail at the first
    // duplicate test; end the run here with the DOS code instead.
    if (!StoreOpen(g_mail.store, name, kStoreKeyLength, false)) EndRun(g_sigstore.status, TK_AT);
    // A journal beside the store was left by a run that was killed: the
    // store is back at that run's last flush.
    if (!g_mail.store.SetAsideJournal.empty()) {
      Log(1, "Journal " + name + ".jnl is not this signature file's own (" + g_mail.store.SetAsideReason +
                 ") - not applied, set aside as " + g_mail.store.SetAsideJournal);
    }
    if (g_mail.store.RolledBackImages >= 0) {
      Log(3, "Signature file " + name + " recovered from the journal of an interrupted run (" +
                 LongToText(g_mail.store.RolledBackImages) + " records put back)");
    }
    const SignatureStore& s = g_mail.store;
    if (s.ReplayedRecords >= 0) {
      // A redo log beside the store: the last run did not close it.
      g_mail.redo_found = true;
      CommitRecord last;
      (void)DecodeCommitRecord(s.RedoResume, last);  // one it cannot read holds no resume point
      g_mail.resume_at_open = last.Resume;
      std::string line = "Signature file " + name + " brought up to date from its redo log (" +
                         LongToText(s.ReplayedRecords) + " records, " + LongToText(s.ReplayedChanges) +
                         " changes replayed";
      if (s.ReplayIgnoredBytes > 0)
        line += ", " + LongToText(static_cast<int32_t>(std::min<int64_t>(s.ReplayIgnoredBytes, INT32_MAX))) +
                " bytes of a record cut off ignored";
      Log(3, line + ")");
    }
  } else {
    StoreCreate(g_mail.store, name, kStoreKeyLength, false);
  }
  StoreStartRedoLog(g_mail.store);
  g_mail.store_open = true;
}

}  // namespace tovak
