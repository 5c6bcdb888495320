// The toss's redo records: what the signature store's redo log carries for
// each message committed from a packet, beyond the store's own changes, and
// the recovery that reads it back after a stop without the exit handler.
// The record text holds the packet's resume point (node/crash.h
// PacketResume, encoded), the packed copies the message appended to work
// packets while appends were gathered (outbound/workpackets.h: each work
// packet's path and its size before and after the copy) and the message
// files it created. Owns no globals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "node/crash.h"
#include "node/state.h"
#include "outbound/state.h"

namespace tovak {

struct CommitRecord {
  std::string Resume;  // the packet's resume point, empty when none
  std::vector<WorkPacketCopy> Copies;
  std::vector<MessageFileMade> MessageFiles;
};

// The most copies and message files one record holds; a message with more
// is written settled (its copies written first, none listed).
constexpr size_t kCommitRecordMaxItems = 255;
// The longest record text (the store's resume point holds 16383 bytes).
constexpr size_t kCommitRecordMaxSize = 16000;

// The record text, or empty when it would exceed kCommitRecordMaxItems or
// kCommitRecordMaxSize. Layout (little-endian; a text is its length in 16
// bits and its bytes): "TKC1"; the resume point: 1 and a PacketResume's
// fields (the packet's name as a text, the offset in 32 bits, a byte with
// bit 0 InProgress and bit 1 CheckOrigin, the size in 64 bits, the CRC in
// 32), or 0 and the bytes as a text; the number of copies (8 bits), each
// the path as a text and the sizes before and after (64 bits each); then
// the number of message files (8 bits), each its path as a text and its
// size (64 bits).
std::string EncodeCommitRecord(const CommitRecord& record);
// The same text formed in out (its room used again) from the parts: the
// packet's resume point when there is one, else resume's bytes as given.
// False when the text would be too long or hold too many items.
bool EncodeCommitRecordTo(std::string& out, const PacketResume* packet, std::string_view resume,
                          const std::vector<WorkPacketCopy>& copies,
                          const std::vector<MessageFileMade>& files);
// Reads a record text. A text that does not begin with "TKC1" is a resume
// point alone (as older logs hold). False when the text begins so but is
// not whole.
bool DecodeCommitRecord(std::string_view text, CommitRecord& record);

// The signature store's SettleRecords hook, given the record texts after
// the redo log's last mark (every record before it is on disk with all it
// stands for). The first record with a copy the work packet on disk does
// not reach (it is shorter than the size after the copy) was cut off by the
// stop with the records after it: their work packets are cut back to where
// those copies began, every work packet the kept records wrote is cut back
// to where their last copy ended (bytes after it belong to the message in
// flight), and the message files of the dropped records are removed (one
// that is no longer the size the record says is another program's by now
// and is left, with a level-2 line); a
// level-3 line says how many messages were undone. Gives the number of
// records kept. File errors end the run; run again, it does the same.
size_t SettleStoppedToss(const std::vector<std::string_view>& texts);

// Removes message files a run made for mail that is tossed again: each one
// still there, unless it is a symbolic link or no longer the size it was
// made with (another program's file by now, left alone with a level-2
// line). File errors end the run.
void RemoveMessageFilesMade(const std::vector<MessageFileMade>& files);

}  // namespace tovak
