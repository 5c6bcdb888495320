// Message signatures and the duplicate test. A signature is a 12-byte
// store key:
//   0  2 CRC-16/XMODEM of the area tag, high byte first
//   2 10 the first ten bytes of the SHA-256 of the message's identity
// The area checksum comes first so that all signatures of one area lie
// together in the store's key order; the maintenance walk, the traffic
// report and compress rely on that. The identity is what stays the same on
// every path a message takes and tells two messages apart: the date to the
// minute (DD Mon YY HH:MM, the first 15 characters of DateTime normalised
// as the packet reader normalises it), the sender, the addressee and the
// subject, each up to its first zero byte and followed by a zero byte; then 'M' and the message's MSGID (the
// rest of its first ^AMSGID: line, blanks at both ends taken off) or, for a message without one, 'T' and its
// text lines other than control lines (^A lines, SEEN-BY lines; the origin line, SEEN-BY and PATH are split
// off before), each without the blanks, tabs and soft CRs at its end and followed by one CR, empty lines left
// out (so CR, LF or CR LF line ends give one signature).
//
// Stores written before hold 10-byte keys of an earlier form: the CRC-16s
// of the tag, of the date to the minute, the sender, the addressee and the
// subject. Messages that share area, minute, sender and addressee differed
// there only by a 16-bit subject checksum, and distinct mail was dropped.
// Those keys are still looked up, never written: a message found under its
// earlier key is a duplicate (and gets its key of today's form), and the
// earlier keys leave the store by the ordinary retention.
//
// The store keeps with each signature the day number of the run on which
// it was last seen. Works on g_mail.store (mail/state.h), the store tovak
// keeps open from configuration to the exit handler; g_mail.store_open
// says whether it is open. The node's run lock is in node/runlock.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/state.h"
#include "node/crash.h"
#include "platform/file.h"
#include "sigstore/store.h"

namespace tovak {

struct Message;  // formats/message.h

constexpr size_t kSignatureSize = 12;
constexpr size_t kEarlierSignatureSize = 10;
static_assert(kSignatureSize <= static_cast<size_t>(kStoreKeyLength));

// A message's signature in both forms: Key, written and looked up; Earlier,
// only looked up (the form of stores written before).
struct Signature {
  std::array<uint8_t, kSignatureSize> Key{};
  std::array<uint8_t, kEarlierSignatureSize> Earlier{};
  bool operator==(const Signature&) const = default;
};

// The file name of the store in its directory.
constexpr std::string_view kSignatureFileName = "TK_Dups.Sig";

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final
// inversion) of the first min(n, 79) bytes of a field, stopping before its
// first zero byte. "123456789" gives 0x31C3.
uint16_t FieldChecksum(const uint8_t* field, size_t n);
uint16_t FieldChecksum(std::string_view field);

// The signature of a message in an area, as the top of this file says.
// Earlier: checksums of the tag (all of it), DateTime (15 bytes),
// FromUserName (36), ToUserName (36), Subject (72). The message's control
// lines must be split off its text (SplitControlLines) before.
Signature MakeSignature(std::string_view area_tag, const Message& message);

// The signature as a store key (12 bytes), and its earlier form (10).
std::string SignatureKey(const Signature& signature);
std::string EarlierSignatureKey(const Signature& signature);

// The MSGID of the message: the rest of its first ^AMSGID: line (letter
// case of the keyword not minded), blanks at both ends taken off; empty
// when it has none.
std::string MessageMsgId(const Message& message);

// How the duplicate test found a message.
enum class SeenAs {
  kNew,      // in neither form
  kSeen,     // under its key
  kEarlier,  // under its earlier key only
};

// The duplicate test's look-up in g_mail.store. Found under its key, the
// key's day is renewed to today (deleted, added again with today's day
// number); found under its earlier key only, its key is added with
// today's day number (the earlier key is left to age out). Either change
// is committed as RecordSignature says. Store errors end the run
// (store.h).
SeenAs LookUpSignature(const Signature& signature);
// LookUpSignature(signature) != SeenAs::kNew.
bool SignatureSeen(const Signature& signature);

// Records a new signature with today's day number and commits it (store.h:
// one record in the redo log), except while a packet's messages are read,
// whose reader commits each message (CommitPacketMessage). Store errors end
// the run (store.h).
void RecordSignature(const Signature& signature);

// Records the signature as RecordSignature does unless the store holds it
// already in either form; true when it was recorded.
bool RecordSignatureIfMissing(const Signature& signature);

// While one lives, the duplicate test leaves the commit to the packet
// reader (and, with a redo log, the message files made are noted for each
// message's record: g_node.message_files, emptied by each commit).
struct PacketCommits {
  PacketCommits();
  ~PacketCommits();
  PacketCommits(const PacketCommits&) = delete;
  PacketCommits& operator=(const PacketCommits&) = delete;
};

// Commits what the message just dispatched from a packet changed in the
// store, with the packet's resume point (none: nullptr), in one write.
// Nothing when the store is not open.
void CommitPacketMessage(const PacketResume* resume);

// The packet is finished: the next record carries no resume point.
void ClearResumePoint();

// Packets tossed whole are erased in groups, one sync for a group: the
// erasure of a packet waits until the messages tossed from it are durable.
// While a redo log holds their records (the next opening, after a stop of
// any kind, erases the packets the records show were tossed whole and are
// still the same files), DeferPacketErase notes the packet at path and
// gives true; the group ends (EndTossedPacketGroup) once it holds
// kTossedPacketsPerSync packets or kTossedBytesPerSync bytes. Without a
// redo log, or when the packet cannot be read to tell it again later, it
// gives false and the caller erases the packet at once.
constexpr size_t kTossedPacketsPerSync = 16;
constexpr int64_t kTossedBytesPerSync = 4 * 1024 * 1024;
bool DeferPacketErase(const std::string& path);
// Ends the group: every copy gathered is written, the writes are made
// durable, the packets waiting are erased (each only while it is still the
// file that was tossed) and the redo log is marked. Any other mark of the
// log (a work packet sent, a checkpoint) ends the group too.
void EndTossedPacketGroup();

// Opens the signature store that stays open until the exit handler closes
// it: IvrelPath + "TK_Dups.Sig", created when it does not exist (or when it
// is an empty file left by a creation that was cut off, with a level-4
// line), but never while compress's rebuilt store "TK_dups.new" or backup
// "TK_Dups.Bak" lies beside it: a whole rebuilt store is put in its place
// (level-1 line); else the run ends as a run-time error 2 naming the store,
// after a level-1 line that says which file to restore. Replays a redo log a stopped run left (level-3 line;
// sets g_mail.redo_found and resume_at_open) and keeps a redo log from now on. Sets g_mail.store_open. A
// store that exists but cannot be opened ends the run with its DOS code; store errors end it as store.h says.
void OpenSignatureStore();

}  // namespace tovak
