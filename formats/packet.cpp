// Packet files; see packet.h.
#include "formats/packet.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/control.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"

namespace tovak {

namespace {

// The largest text with its zero, and the whole buffer.
constexpr size_t kTextRoom = kMessageTextBufferSize;
constexpr size_t kCapacity = kPacketReadBufferSize;
// A message starting at or after this offset may lack the room for its
// fixed part and a text behind it.
constexpr size_t kCompactFrom = kCapacity - kTextRoom - 256;

// Moves the unread bytes to the front of the buffer.
void Compact(PacketReader& r) {
  if (r.Position == 0) return;
  std::memmove(r.Buffer.data(), r.Buffer.data() + r.Position, r.Filled - r.Position);
  r.Filled = static_cast<uint16_t>(r.Filled - r.Position);
  r.Position = 0;
}

// Reads as much as fits behind the buffered bytes (nothing at the end of the
// file or in a full buffer). Nothing moves.
void ReadMore(PacketReader& r) {
  if (r.Filled >= kCapacity) return;
  size_t got = 0;
  CheckDos(platform::ReadFile(r.File, r.Buffer.data() + r.Filled, kCapacity - r.Filled, got), TK_AT);
  r.Filled = static_cast<uint16_t>(r.Filled + got);
  r.FileOffset += static_cast<int64_t>(got);
}

// ReadMore, after starting a buffer that is used up again at its front, or
// moving the unread bytes of a full one there.
void Refill(PacketReader& r) {
  if (r.Position == r.Filled) {
    r.Position = 0;
    r.Filled = 0;
  } else if (r.Filled == kCapacity) {
    Compact(r);
  }
  ReadMore(r);
}

size_t Buffered(const PacketReader& r) { return static_cast<size_t>(r.Filled - r.Position); }

bool ShortPacket() {
  Log(4, "Short Packet");
  return false;
}

uint16_t TakeWord(PacketReader& r) {
  uint16_t w = GetU16LE(r.Buffer.data() + r.Position);
  r.Position = static_cast<uint16_t>(r.Position + 2);
  return w;
}

// Takes a zero-terminated string into its header field, cut to the field
// (the last byte always stays zero). The bytes are consumed as they are
// scanned, so a string of any length passes through the buffer. False when
// the data ends before the zero.
template <size_t N>
bool TakeString(PacketReader& r, std::array<uint8_t, N>& field) {
  size_t n = 0;
  while (true) {
    // The buffered bytes up to the zero (or all of them) at once.
    const uint8_t* const from = r.Buffer.data() + r.Position;
    const size_t buffered = static_cast<size_t>(r.Filled - r.Position);
    const auto* zero = static_cast<const uint8_t*>(std::memchr(from, 0, buffered));
    const size_t length = zero != nullptr ? static_cast<size_t>(zero - from) : buffered;
    const size_t kept = std::min(length, N - 1 - n);
    if (kept > 0) std::memcpy(field.data() + n, from, kept);
    n += kept;
    r.Position = static_cast<uint16_t>(r.Position + length);
    if (zero != nullptr) {
      ++r.Position;
      std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), uint8_t{0});
      return true;
    }
    Refill(r);
    if (r.Filled == 0) return false;
  }
}

}  // namespace

void EncodePacketHeader(const PacketHeader& h, uint8_t* out) {
  using namespace pkthdr;
  PutI16LE(out + kOrigNode, h.OrigNode);
  PutI16LE(out + kDestNode, h.DestNode);
  PutU16LE(out + kYear, h.Year);
  PutU16LE(out + kMonth, h.Month);
  PutU16LE(out + kDay, h.Day);
  PutU16LE(out + kHour, h.Hour);
  PutU16LE(out + kMinute, h.Minute);
  PutU16LE(out + kSecond, h.Second);
  PutU16LE(out + kBaud, h.Baud);
  PutU16LE(out + kPacketType, h.PacketType);
  PutI16LE(out + kOrigNet, h.OrigNet);
  PutI16LE(out + kDestNet, h.DestNet);
  out[kProductCode] = h.ProductCode;
  out[kRevision] = h.Revision;
  std::copy(h.Password.begin(), h.Password.end(), out + kPassword);
  PutI16LE(out + kOrigZone, h.OrigZone);
  PutI16LE(out + kDestZone, h.DestZone);
  PutI16LE(out + kOrigPoint, h.OrigPoint);
  PutI16LE(out + kDestPoint, h.DestPoint);
  std::copy(h.Fill.begin(), h.Fill.end(), out + kFill);
}

void DecodePacketHeader(const uint8_t* in, PacketHeader& h) {
  using namespace pkthdr;
  h.OrigNode = GetI16LE(in + kOrigNode);
  h.DestNode = GetI16LE(in + kDestNode);
  h.Year = GetU16LE(in + kYear);
  h.Month = GetU16LE(in + kMonth);
  h.Day = GetU16LE(in + kDay);
  h.Hour = GetU16LE(in + kHour);
  h.Minute = GetU16LE(in + kMinute);
  h.Second = GetU16LE(in + kSecond);
  h.Baud = GetU16LE(in + kBaud);
  h.PacketType = GetU16LE(in + kPacketType);
  h.OrigNet = GetI16LE(in + kOrigNet);
  h.DestNet = GetI16LE(in + kDestNet);
  h.ProductCode = in[kProductCode];
  h.Revision = in[kRevision];
  std::copy(in + kPassword, in + kPassword + 8, h.Password.begin());
  h.OrigZone = GetI16LE(in + kOrigZone);
  h.DestZone = GetI16LE(in + kDestZone);
  h.OrigPoint = GetI16LE(in + kOrigPoint);
  h.DestPoint = GetI16LE(in + kDestPoint);
  std::copy(in + kFill, in + kFill + 16, h.Fill.begin());
}

bool IsTypePlusHeader(const uint8_t* in) {
  const uint16_t capability = GetU16LE(in + pkthdr2::kCapabilityWord);
  const uint16_t copy = GetU16LE(in + pkthdr2::kCapabilityCopy);
  const auto swapped = static_cast<uint16_t>((copy >> 8) | (copy << 8));
  return (capability & 1) != 0 && capability == swapped;
}

int16_t PacketDestPoint(const uint8_t* in) {
  return IsTypePlusHeader(in) ? GetI16LE(in + pkthdr2::kDestPoint) : int16_t{0};
}

void EncodeTypePlusHeader(const PacketHeader& h, int16_t aux_net, uint8_t* out) {
  EncodePacketHeader(h, out);
  std::fill(out + pkthdr::kOrigPoint, out + kPacketHeaderSize, uint8_t{0});
  PutI16LE(out + pkthdr2::kAuxNet, aux_net);
  PutU16LE(out + pkthdr2::kCapabilityCopy,
           static_cast<uint16_t>((kCapabilityTypePlus >> 8) | (kCapabilityTypePlus << 8)));
  PutU16LE(out + pkthdr2::kCapabilityWord, kCapabilityTypePlus);
  PutI16LE(out + pkthdr2::kOrigZone, h.OrigZone);
  PutI16LE(out + pkthdr2::kDestZone, h.DestZone);
  PutI16LE(out + pkthdr2::kOrigPoint, h.OrigPoint);
  PutI16LE(out + pkthdr2::kDestPoint, h.DestPoint);
}

void ReadPacketHeader(const uint8_t* in, PacketHeader& h) {
  DecodePacketHeader(in, h);
  if (IsTypePlusHeader(in)) {
    h.OrigZone = GetI16LE(in + pkthdr2::kOrigZone);
    h.DestZone = GetI16LE(in + pkthdr2::kDestZone);
    h.OrigPoint = GetI16LE(in + pkthdr2::kOrigPoint);
    h.DestPoint = GetI16LE(in + pkthdr2::kDestPoint);
    if (h.OrigNet == -1) h.OrigNet = GetI16LE(in + pkthdr2::kAuxNet);
    return;
  }
  if (h.ProductCode != kOwnProductCode) {
    h.OrigZone = 0;
    h.DestZone = 0;
    h.OrigPoint = 0;
    h.DestPoint = 0;
  }
}

void StartPacketReader(PacketReader& r, int64_t offset) {
  CheckDos(platform::SeekFile(r.File, offset), TK_AT);
  r.Position = 0;
  r.Filled = 0;
  r.FileOffset = offset;
  r.AtEnd = false;
  r.BadMessageType = false;
}

namespace {

// The end word: the reader is left at the file's end.
void GoToEnd(PacketReader& r) {
  int64_t size = 0;
  CheckDos(platform::FileSize(r.File, size), TK_AT);
  CheckDos(platform::SeekFile(r.File, size), TK_AT);
  r.FileOffset = size;
  r.Position = r.Filled;
  r.AtEnd = true;
}

// The fixed words and the four strings of a packed message's header, after
// its type word. False when the packet ends inside them.
bool TakeHeader(PacketReader& r, MessageHeader& h) {
  if (Buffered(r) < 12) Refill(r);
  if (Buffered(r) < 12) return false;
  h.OrigNode = static_cast<int16_t>(TakeWord(r));
  h.DestNode = static_cast<int16_t>(TakeWord(r));
  h.OrigNet = static_cast<int16_t>(TakeWord(r));
  h.DestNet = static_cast<int16_t>(TakeWord(r));
  h.Attribute = TakeWord(r);
  h.Cost = TakeWord(r);
  return TakeString(r, h.DateTime) && TakeString(r, h.ToUserName) && TakeString(r, h.FromUserName) &&
         TakeString(r, h.Subject);
}

// A text longer than a message held in memory (starting at start in the
// buffer, scanned up to scanned without its zero): the rest is read past up
// to and including its zero, and where the text lies in the file is given
// with the message's header (LongTextOffset, LongTextLength; no text).
bool PassLongText(PacketReader& r, Message& m, size_t start, size_t scanned, uint32_t& next_offset) {
  const int64_t text_offset = r.FileOffset - static_cast<int64_t>(r.Filled - start);
  r.Position = static_cast<uint16_t>(scanned);
  while (true) {
    if (r.Position == r.Filled) {
      Refill(r);
      if (r.Filled == 0) return ShortPacket();
    }
    const void* end = std::memchr(r.Buffer.data() + r.Position, 0, r.Filled - r.Position);
    if (end != nullptr) {
      r.Position = static_cast<uint16_t>(static_cast<const uint8_t*>(end) - r.Buffer.data() + 1);
      break;
    }
    r.Position = r.Filled;
  }
  next_offset = static_cast<uint32_t>(r.FileOffset - static_cast<int64_t>(Buffered(r)));
  r.LongTextOffset = text_offset;
  r.LongTextLength = static_cast<int64_t>(next_offset) - 1 - text_offset;
  m.TextLength = 0;
  return true;
}

}  // namespace

bool ReadPackedMessage(PacketReader& r, Message& m, uint32_t& next_offset) {
  ResetMessage(m);
  r.LongTextOffset = 0;
  r.LongTextLength = 0;
  // Near the end: what is left moves to the front, so that the fixed
  // words are whole in the buffer and a text has room behind it.
  if (r.Position >= kCompactFrom) Compact(r);
  m.Text = r.Buffer.data() + r.Position;
  if (Buffered(r) < 2) Refill(r);
  if (Buffered(r) < 2) return ShortPacket();
  uint16_t type = TakeWord(r);
  if (type == 0) {
    GoToEnd(r);
    return false;
  }
  if (type != kPacketType2) {
    Log(4, "Packet Version incorrect in message. (" + LongToText(type) + ")");
    platform::CloseQuietly(r.File);  // only read
    r.Position = r.Filled = 0;
    r.BadMessageType = true;
    return false;
  }
  if (!TakeHeader(r, m.Header)) return ShortPacket();

  // The text stays where it is read, as the message's text: it must find
  // its zero within 15360 bytes, and that room must lie behind its start.
  if (r.Position + kTextRoom > kCapacity) Compact(r);
  const size_t start = r.Position;
  size_t scanned = start;
  const uint8_t* zero = nullptr;
  while (true) {
    const size_t limit = std::min<size_t>(r.Filled, start + kTextRoom);
    zero = static_cast<const uint8_t*>(std::memchr(r.Buffer.data() + scanned, 0, limit - scanned));
    if (zero != nullptr) break;
    scanned = limit;
    if (limit == start + kTextRoom) break;
    const size_t before = r.Filled;
    ReadMore(r);                    // the text's start stays where it is
    if (r.Filled == before) break;  // end of file
  }
  if (zero == nullptr) return PassLongText(r, m, start, scanned, next_offset);
  m.Text = r.Buffer.data() + start;
  const size_t length = static_cast<size_t>(zero - m.Text);
  m.TextLength = static_cast<uint16_t>(length);
  r.Position = static_cast<uint16_t>(start + length + 1);
  next_offset = static_cast<uint32_t>(r.FileOffset - static_cast<int64_t>(Buffered(r)));
  g_node.pending_msg_size = static_cast<int16_t>(length + 1);
  return true;
}

}  // namespace tovak
