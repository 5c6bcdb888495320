// Fatal ends, the exit handler and the recovery file. Every end of a run —
// normal, Fatal, a run-time error (a failed file operation the caller does
// not test itself), a signature store error, the user's Ctrl-Break — arrives
// at ExitHandler exactly once as a raw code (0 normal, 1..207 run-time error,
// 207+c Fatal with code c, 249..254 store errors, 255 user abort). The
// handler reports the error, closes the signature store, saves the
// CrashRecord as the recovery file when a packet was being tossed (so the
// next run resumes it at the interrupted message), writes the list file of
// areas that received mail, logs the end line and gives the process exit
// code. Fatal is declared in run/fatal.h. Owns g_crash_record and
// g_store_open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/fatal.h"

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

extern CrashRecord g_crash_record;

// True once the signature store has been opened by LoadConfiguration; the
// exit handler then closes it.
extern bool g_store_open;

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

// The text of a raw code ("File access denied", "Configuration Error",
// "--->> User Abort <<---", ...); "Error undefined in Tovak Error Handler"
// for an unlisted code.
std::string ErrorMessageText(int raw_code);

// Ends the run with raw code 255 when the user asked for a break (SIGINT,
// SIGTERM, SIGHUP); called at safe points between messages and files.
void CheckBreak();

// Finishes the run that ended with raw_code (at: number of the failing
// operation of a run-time error, 0 when unknown) and returns the process
// exit code: 1 for raw 1..207, raw-207 for 208..254, 255 for 255, and for a
// normal end 0, 4 (netmail tossed), 5 (echomail tossed) or 6 (both). Logs
// the error texts at level 1, appends the error report TK_ERROR.LOG for
// run-time errors, releases the current message, closes the signature
// store, deletes BbsPath + "X.$$$", writes the recovery file when
// InProgress, appends the tags of areas still marked ReceivedMail to the
// list file, empties the area table and logs the run-complete line. Runs to
// its end whatever fails inside it: a log line or list file that cannot be
// written is lost; a recovery file that cannot be written is reported as a
// run-time error and makes the exit code 1. Never throws RunEnd.
int ExitHandler(int raw_code, uint32_t at);

}  // namespace tovak
