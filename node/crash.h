// The crash record: the packet being tossed and the offset of the message
// about to be read, kept current by the inbound scan and saved by the exit
// handler as the recovery file, so that a run that ends in the middle of a
// packet is resumed at that message by the next run. Also the two ways the
// run ends from deep inside on purpose: Fatal and a user break. g_node.crash
// is part of the node's run state (node/state.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace tovak {

// The packet being tossed and the offset reached; also the recovery file's
// record. On disk, 262 bytes, little-endian:
//   offset   0  size 256  PktName      length byte (0..255) + 255 characters
//   offset 256  size   4  PktOffset    signed 32-bit offset of the next message
//   offset 260  size   1  InProgress   1 while a packet is being tossed
//   offset 261  size   1  CheckOrigin  1: refuse messages claiming an own origin
constexpr size_t kCrashRecordSize = 262;
constexpr size_t kCrashPktName = 0;
constexpr size_t kCrashPktNameCapacity = 255;
constexpr size_t kCrashPktOffset = 256;
constexpr size_t kCrashInProgress = 260;
constexpr size_t kCrashCheckOrigin = 261;
static_assert(kCrashCheckOrigin + 1 == kCrashRecordSize);

struct CrashRecord {
  std::string PktName;  // full path of the packet, up to 255 characters
  int32_t PktOffset = 0;
  bool InProgress = false;
  bool CheckOrigin = true;
};

// Name of the recovery file in IvrelPath and of the error report in the
// current directory.
constexpr std::string_view kRecoveryFileName = "Tovak.CRF";
constexpr std::string_view kErrorReportName = "TK_ERROR.LOG";

// Exact 262 bytes of a record (a PktName longer than 255 is cut).
std::array<uint8_t, kCrashRecordSize> EncodeCrashRecord(const CrashRecord& record);
// Reads a record from 262 bytes; InProgress and CheckOrigin are true for any
// non-zero byte.
CrashRecord DecodeCrashRecord(const uint8_t* bytes);

// Reads the recovery file at path into record: true when one whole record
// was read. Never ends the run; the caller deletes the file either way.
bool ReadRecoveryFile(std::string_view path, CrashRecord& record);

// The resume point of the packet being tossed, carried by the signature
// store's redo log in the record of every message committed from a packet,
// so that a run stopped without its exit handler (killed, a power cut) is
// resumed by the next one just after the last message it stored, as the
// recovery file does after an orderly stop. Record.PktOffset is the offset
// of the next message; the packet's size and the CRC-32 of its first
// kResumeCheckBytes bytes tell that the file at PktName is still the packet
// that was being read. On disk: the 262-byte crash record, the size
// (int64) and the CRC (uint32), 274 bytes.
struct PacketResume {
  CrashRecord Record;
  int64_t PacketSize = 0;
  uint32_t PacketCrc = 0;
};
constexpr size_t kPacketResumeSize = kCrashRecordSize + 12;
constexpr size_t kResumeCheckBytes = 1024;

std::string EncodePacketResume(const PacketResume& resume);
// False when the bytes are not a resume point of this form.
bool DecodePacketResume(std::string_view bytes, PacketResume& resume);
// The size and the CRC of the first kResumeCheckBytes bytes of an open
// file, read without moving its position; false when they cannot be read.
bool PacketIdentity(platform::File& file, int64_t& size, uint32_t& crc);
// The same of the file at path; false when it cannot be opened or read.
bool PacketIdentity(std::string_view path, int64_t& size, uint32_t& crc);
// Whether the file at resume.Record.PktName is still the packet the resume
// point names (its size and CRC).
bool IsSamePacket(const PacketResume& resume);

// Ends the run with raw code 255 when the user asked for a break (SIGINT,
// SIGTERM, SIGHUP), or as a run-time error when a line of the console or
// the log file could not be written (EndRunOnLogFailure); called at safe
// points between messages and files.
void CheckBreak();

// Makes everything the run wrote so far durable (platform::Sync) before a
// step that cannot be undone and relies on it: erasing a tossed packet,
// an unpacked archive, a work packet moved or archived, marking a message
// sent. A sync that fails ends the run as a run-time error (nothing is
// erased on a disk that did not take the data). Nothing when the syncs are
// turned off (NOSYNC).
void SyncWrites();

// Logs text at level `code` and ends the run with raw code 207 + code
// (2: configuration or setup error, 3: insufficient disk space).
[[noreturn]] void Fatal(uint8_t code, std::string_view text);

// One step of reading the configuration: a line of a file, a parameter, one
// test of the settings. In a run it is just called: a configuration error
// ends the run. During a configuration check (g_config_check of
// node/log.h) the problems it logs are kept with `where` (the file and line
// being read, or empty) in front, and a configuration error (Fatal with
// code 2) ends only this step, so that the check goes on to name every
// problem.
void ConfigStep(std::string_view where, const std::function<void()>& step);

}  // namespace tovak
