// Packet bytes: the header of a new packet, the bytes of a packed message,
// the own address presented to a destination, and the walk that finds
// where a packet's whole messages end. The work packets they are appended
// to are written by the work-packet writer (outbound/workpackets.h). Owns no
// globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "formats/message.h"
#include "platform/file.h"

namespace tovak {

// Writes a fresh 58-byte header for the destination at the file's position:
// origin from ChooseOwnAddress, the clock (month 0-based), PacketType 2,
// ProductCode 0x35, Revision 1, the password from the password file. A
// packet to an own point with no point net (IsOwnPoint), one from an own
// point address with no point net, and with TYPE2PLUS every packet, gets a
// type 2+ header
// (EncodeTypePlusHeader); when the origin is a point its net is written -1
// and its real net goes into the auxiliary word. Write errors end the run.
void WritePacketHeader(platform::File& file, int16_t zone, int16_t net, int16_t node, int16_t point);

// Appends the packed message (without packet header or end word) to out.
void AppendPackedBytes(const Message& message, std::string& out);

// The 58 bytes WritePacketHeader writes.
std::string NewPacketHeaderBytes(int16_t zone, int16_t net, int16_t node, int16_t point);

// The offset where the whole packed messages of a packet's bytes end,
// reading from offset 58: the first offset at which no whole type-2 message
// begins (an end word, a message cut short, bytes of any other kind, or the
// end). 0 when the bytes hold less than a header.
int64_t PackedMessagesEnd(const std::vector<uint8_t>& bytes);
// The same for the first `size` bytes of an open file, read in pieces of
// 64 KiB (a packet of any size is walked in bounded memory). Leaves the
// position undefined. Read errors end the run.
int64_t PackedMessagesEndOf(platform::File& file, int64_t size);

// After a failed write that began at `start`: cuts the file back to start
// (deleting it when it was new, start 0 and delete_when_new), logs the cut
// at level 2 with the file's name and ends the run with rc.
[[noreturn]] void CutBackAfterFailedWrite(std::string_view path, platform::File& file, int64_t start, int rc,
                                          uint32_t at, bool delete_when_new = true);

// Offsets of the address words in packed bytes.
constexpr size_t kPackedOrigNode = 2;
constexpr size_t kPackedDestNode = 4;
constexpr size_t kPackedOrigNet = 6;
constexpr size_t kPackedDestNet = 8;

// The own address presented to destination: the first own address of its
// zone, then the first of its zone and net (keeping the first one's
// PointNet), and one of its very node wins with its point; the primary own
// address when no own address is in that zone.
NetAddress ChooseOwnAddress(const NetAddress& destination);

}  // namespace tovak
