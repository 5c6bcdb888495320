// Message signatures and the duplicate test. A signature is 10 bytes: the
// CRC-16/XMODEM checksums (high byte first) of the area tag, of the first
// 15 bytes of the message date (DD Mon YY HH:MM, so the seconds do not
// count), of the sender, the addressee and the subject. The area checksum
// comes first so that all signatures of one area lie together in the
// store's key order; the maintenance walk relies on that. The store keeps
// with each signature the day number of the run on which it was last seen.
// Works on g_mail.store (mail/state.h), the store tovak keeps open from
// configuration to the exit handler; g_mail.store_open says whether it is
// open. The node's run lock is in node/runlock.h.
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

constexpr size_t kSignatureSize = 10;
using Signature = std::array<uint8_t, kSignatureSize>;

// The file name of the store in its directory.
constexpr std::string_view kSignatureFileName = "TK_Dups.Sig";

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final
// inversion) of the first min(n, 79) bytes of a field, stopping before its
// first zero byte. "123456789" gives 0x31C3.
uint16_t FieldChecksum(const uint8_t* field, size_t n);
uint16_t FieldChecksum(std::string_view field);

// The signature of a message in an area: checksums of the tag (all of it),
// DateTime (15 bytes), FromUserName (36), ToUserName (36), Subject (72).
Signature MakeSignature(std::string_view area_tag, const Message& message);

// The signature as a store key (10 bytes).
std::string SignatureKey(const Signature& signature);

// The duplicate test's look-up: true when g_mail.store holds the
// signature. Then the signature's day is renewed to today (deleted, added
// again with today's day number) and committed as RecordSignature says. Store errors end the
// run (store.h).
bool SignatureSeen(const Signature& signature);

// Records a new signature with today's day number and commits it (store.h:
// one record in the redo log), except while a packet's messages are read,
// whose reader commits each message (CommitPacketMessage). Store errors end
// the run (store.h).
void RecordSignature(const Signature& signature);

// Records the signature as RecordSignature does unless the store holds it
// already; true when it was recorded.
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
