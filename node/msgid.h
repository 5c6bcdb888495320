// MSGID serials of the messages written on this system. A MSGID names the
// system that wrote a message and a serial that system never gives twice
// (for at least three years, peers expect), and peers drop a second message
// of the same MSGID as a duplicate: a serial given twice loses mail.
//
// The serials come from the serial file beside the signature store
// (kMsgIdSerialName): eight hexadecimal digits and a line end, the next
// serial not yet given. A process reserves a block of serials under the
// file's kernel lock (platform/lock.h): it reads the file, takes the block
// from there (or from the clock, see below), writes the block's end back,
// makes it durable (unless NOSYNC) and only then lets the lock go and hands
// the serials out. Every block therefore lies above every block reserved
// before it, whichever process reserved it: two runs, a run and tovak-post,
// or two tovak-posts at once never share a serial. A block is never below
// the clock (seconds since 1970, the usual time-based serial): a serial
// file lost or damaged starts again from the clock, not from 0, and gives
// no serial of the recent past again unless more serials than seconds were
// given. Serials are 32-bit and go round after 2^32 of them. Owns no
// globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

// The serial file, in the directory of the signature store.
constexpr std::string_view kMsgIdSerialName = "TK_MsgId.Ser";

// What a reservation found in the serial file.
enum class SerialFile {
  kFound,    // a serial
  kNew,      // no file, or an empty one (made now)
  kDamaged,  // something else: written afresh
};

// Reserves `count` (at least 1) serials in the serial file of directory
// (path form, ending in a separator, or empty for the current directory):
// first is the first of them, the others follow it. `found` says what the
// file held. 0, or the DOS code of the file step that failed (nothing is
// reserved then).
[[nodiscard]] int ReserveMsgIdSerials(const std::string& directory, uint32_t count, uint32_t& first,
                                      SerialFile& found);

// The serials a run holds: the rest of its last block, and the size of
// that block (a run reserves blocks of growing size: few syncs for a large
// export, few serials left unused by a small one).
struct MsgIdSerials {
  uint32_t next = 0;
  uint32_t left = 0;
  uint32_t block = 0;
};

// The size of the block a run reserves after one of `block` serials.
constexpr uint32_t kFirstMsgIdBlock = 16;
constexpr uint32_t kLargestMsgIdBlock = 65536;
constexpr uint32_t NextMsgIdBlock(uint32_t block) {
  return block == 0 ? kFirstMsgIdBlock : (block >= kLargestMsgIdBlock ? kLargestMsgIdBlock : 2 * block);
}

// "^AMSGID: <address> <serial>" and a CR: the serial as eight lower-case
// hexadecimal digits.
std::string MsgIdLine(std::string_view address, uint32_t serial);

}  // namespace tovak
