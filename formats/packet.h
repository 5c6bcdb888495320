// Packet files (type 2): the 58-byte packet header, packed messages and the
// zero end word. The packet reader pulls packed messages one by one through
// the one 15360-byte text buffer into a Message; the writer appends a
// message to the work packet of its destination, giving an empty work packet
// a fresh header first; ChooseOwnAddress picks which own address a packet
// claims to come from. Strings longer than their header fields are cut to
// the field and zero-terminated. Owns no globals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "formats/message.h"
#include "platform/file.h"

namespace tovak {

constexpr size_t kPacketHeaderSize = 58;
constexpr uint8_t kOwnProductCode = 0x35;
constexpr uint16_t kPacketType2 = 2;  // the only packet and message type
// Fixed part of a packed message: MessageType and six words.
constexpr size_t kPackedFixedSize = 14;

// Packet header, 58 bytes:
//  0 2 OrigNode   2 2 DestNode    4 2 Year    6 2 Month (0 = January)
//  8 2 Day       10 2 Hour       12 2 Minute 14 2 Second
// 16 2 Baud      18 2 PacketType 20 2 OrigNet 22 2 DestNet
// 24 1 ProductCode 25 1 Revision 26 8 Password
// 34 2 OrigZone  36 2 DestZone   38 2 OrigPoint 40 2 DestPoint
// 42 16 Fill
struct PacketHeader {
  int16_t OrigNode = 0;
  int16_t DestNode = 0;
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Baud = 0;
  uint16_t PacketType = 0;
  int16_t OrigNet = 0;
  int16_t DestNet = 0;
  uint8_t ProductCode = 0;
  uint8_t Revision = 0;
  std::array<uint8_t, 8> Password{};
  int16_t OrigZone = 0;
  int16_t DestZone = 0;
  int16_t OrigPoint = 0;
  int16_t DestPoint = 0;
  std::array<uint8_t, 16> Fill{};
};

namespace pkthdr {
constexpr size_t kOrigNode = 0;
constexpr size_t kDestNode = 2;
constexpr size_t kYear = 4;
constexpr size_t kMonth = 6;
constexpr size_t kDay = 8;
constexpr size_t kHour = 10;
constexpr size_t kMinute = 12;
constexpr size_t kSecond = 14;
constexpr size_t kBaud = 16;
constexpr size_t kPacketType = 18;
constexpr size_t kOrigNet = 20;
constexpr size_t kDestNet = 22;
constexpr size_t kProductCode = 24;
constexpr size_t kRevision = 25;
constexpr size_t kPassword = 26;
constexpr size_t kOrigZone = 34;
constexpr size_t kDestZone = 36;
constexpr size_t kOrigPoint = 38;
constexpr size_t kDestPoint = 40;
constexpr size_t kFill = 42;
static_assert(kFill + 16 == kPacketHeaderSize);
}  // namespace pkthdr

// The type 2+ header: the same first 38 bytes (zones at 34 and 36 too), then
//  38 2 AuxNet (a point's real net when OrigNet is -1)
//  40 2 the capability word byte-swapped    42 1 product code, high byte
//  43 1 minor revision  44 2 capability word (bit 0: type 2+)
//  46 2 OrigZone  48 2 DestZone  50 2 OrigPoint  52 2 DestPoint
//  54 4 product data
// Its words at 38 and 40 are where the plain header keeps its point words,
// which a type 2+ header therefore leaves out.
namespace pkthdr2 {
constexpr size_t kAuxNet = 38;
constexpr size_t kCapabilityCopy = 40;
constexpr size_t kProductHigh = 42;
constexpr size_t kRevisionMinor = 43;
constexpr size_t kCapabilityWord = 44;
constexpr size_t kOrigZone = 46;
constexpr size_t kDestZone = 48;
constexpr size_t kOrigPoint = 50;
constexpr size_t kDestPoint = 52;
constexpr size_t kProductData = 54;
static_assert(kProductData + 4 == kPacketHeaderSize);
}  // namespace pkthdr2
// The capability word of a type 2+ header this system writes.
constexpr uint16_t kCapabilityTypePlus = 0x0001;

// The 58 bytes exactly as they stand.
void EncodePacketHeader(const PacketHeader& header, uint8_t* out);
void DecodePacketHeader(const uint8_t* in, PacketHeader& header);
// True when the bytes are a valid type 2+ header: bit 0 of the capability
// word set and the word equal to its byte-swapped copy.
bool IsTypePlusHeader(const uint8_t* in);
// The point a packet is for as the outbound files it: the DestPoint of a
// valid type 2+ header, else 0 (a plain header's point word, written for a
// point of a point net, never chose where a packet goes).
int16_t PacketDestPoint(const uint8_t* in);
// The 58 bytes of a type 2+ header: the header's words up to the zones at
// 34 and 36 as EncodePacketHeader writes them, then aux_net, the capability
// word kCapabilityTypePlus and its copy, the zones again and the points
// (OrigPoint, DestPoint) in the type 2+ places; the rest zero.
void EncodeTypePlusHeader(const PacketHeader& header, int16_t aux_net, uint8_t* out);
// Decodes a header as the system reads it. A valid type 2+ header
// (IsTypePlusHeader) gives its zones and points from the type 2+ fields,
// and an OrigNet of -1 is replaced by AuxNet (a point's real net). Otherwise,
// in a packet that another program made (ProductCode not kOwnProductCode)
// the zone and point words are taken as 0, since only this system's packets
// are trusted to fill them.
void ReadPacketHeader(const uint8_t* in, PacketHeader& header);

// Reads one packet. Open File and position it (StartPacketReader) before the
// first ReadPackedMessage. The reader owns its buffer, which is also the text
// of the message read last: finish with a message before reading the next,
// and before the reader goes.
// Its buffer holds four texts of the largest size and the fixed part of a
// packed message besides: a message's text is kept where it was read, and
// the unread bytes (at most a text and the fixed part) move to the front
// only once the room behind the next message could be less than a text and
// the fixed part, so that most of what is read never moves. (Its positions
// are 16-bit.)
constexpr size_t kPacketReadBufferSize = 4 * kMessageTextBufferSize + 256;
static_assert(kPacketReadBufferSize <= 0xFFFF);
struct PacketReader {
  platform::File File;
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(kPacketReadBufferSize);
  uint16_t Position = 0;        // next unread byte in Buffer
  uint16_t Filled = 0;          // valid bytes in Buffer
  int64_t FileOffset = 0;       // file position just after the buffered bytes
  bool AtEnd = false;           // the end word was read
  bool BadMessageType = false;  // a MessageType other than 0 or 2 was found
  // The message read last had a text longer than kMessageTextBufferSize - 1
  // bytes (LongTextLength > 0): its text, without its zero, lies in File at
  // LongTextOffset.
  int64_t LongTextOffset = 0;
  int64_t LongTextLength = 0;
};

// Seeks the open packet to offset (just after the header, or a resume
// offset) and empties the buffer. A seek error ends the run (run-time error).
void StartPacketReader(PacketReader& reader, int64_t offset);

// Reads the next packed message into message (ResetMessage first; header
// fields from the packed header, strings cut to their fields; Text points
// into the reader's buffer, with room for 15360 bytes behind it) and sets g_node.pending_msg_size. True when
// a message was read, also for a message whose text did not fit the buffer: its header is read, TextLength is
// 0 and LongTextOffset and LongTextLength tell where its text lies in the file (reading goes on after its
// zero). next_offset becomes the file offset just after the text's zero. False when nothing more is to be
// read: the end word (AtEnd set), "Short Packet" (level 4) when the data ends inside a message, or a
// MessageType other than 0 and 2 ("Packet Version incorrect in message. (N)", level 4): then the file is
// closed and BadMessageType set, and the caller moves the packet aside as a bad packet (kind "Pkt") and keeps
// it from being erased. Read errors end the run.
bool ReadPackedMessage(PacketReader& reader, Message& message, uint32_t& next_offset);

}  // namespace tovak
