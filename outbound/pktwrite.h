// Writing packets: the header of a new packet and the packed messages
// appended to a destination's work packet, with the own address presented
// to that destination. Owns no globals.
#pragma once

#include <cstdint>
#include <string>

#include "common/address.h"
#include "formats/message.h"
#include "platform/file.h"

namespace tovak {

// Writes a fresh 58-byte header for the destination at the file's position:
// origin from ChooseOwnAddress, the clock (month 0-based), PacketType 2,
// ProductCode 0x35, Revision 1, the password from the password file. Write
// errors end the run.
void WritePacketHeader(platform::File& file, int16_t zone, int16_t net, int16_t node, int16_t point);

// Appends message as a packed message to the work packet of its destination
// in ArchivePath (flavour kFlavourCrash or kFlavourHold, any other value
// means PktFlavour), writing a packet header first when the work packet is
// new or empty. Attribute bits received, sent, in transit, orphan,
// kill-sent, local and hold are cleared; addresses go in their written form.
// Can end the run (disk space, file errors).
void AppendPackedMessage(const Message& message, uint8_t flavour);

// Appends the packed message (without packet header or end word) to out.
void AppendPackedBytes(const Message& message, std::string& out);

// The own address presented to destination: the first own address of its
// zone, then the first of its zone and net (keeping the first one's
// PointNet), and one of its very node wins with its point; the primary own
// address when no own address is in that zone.
NetAddress ChooseOwnAddress(const NetAddress& destination);

}  // namespace tovak
