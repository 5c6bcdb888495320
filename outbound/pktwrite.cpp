// Packet bytes; see pktwrite.h.
#include "outbound/pktwrite.h"

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/codec.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/control.h"
#include "formats/msgdir.h"
#include "formats/packet.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/password.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/flow.h"
#include "outbound/names.h"
#include "outbound/state.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

// A header field as a packed message's string: at most N-1 bytes and the
// zero, the longest a peer reads (a stored field filled to its last byte
// without a zero would otherwise give a string one byte too long, and the
// peer sets the whole packet aside).
template <size_t N>
void PutString(std::string& out, const std::array<uint8_t, N>& field) {
  size_t n = 0;
  while (n < N - 1 && field[n] != 0) ++n;
  out.append(reinterpret_cast<const char*>(field.data()), n);
  out.push_back('\0');
}

}  // namespace

NetAddress ChooseOwnAddress(const NetAddress& d) {
  const AddressList& own = g_node.settings.OwnAddresses;
  NetAddress result;
  bool zone_found = false;
  bool net_found = false;
  for (const NetAddress& a : own) {
    if (a.Zone != d.Zone) continue;
    if (!zone_found) {
      result = a;
      zone_found = true;
    }
    if (a.Net != d.Net) continue;
    if (!net_found) {
      result.Zone = a.Zone;
      result.Net = a.Net;
      result.Node = a.Node;
      result.Point = a.Point;
      net_found = true;
    }
    if (a.Node == d.Node) {
      result.Zone = d.Zone;
      result.Net = d.Net;
      result.Node = d.Node;
      result.Point = a.Point;
      result.PointNet = a.PointNet;
      return result;
    }
  }
  if (!zone_found && !own.empty()) result = own.front();
  return result;
}

std::string NewPacketHeaderBytes(int16_t zone, int16_t net, int16_t node, int16_t point) {
  NetAddress dest;
  dest.Zone = zone;
  dest.Net = net;
  dest.Node = node;
  dest.Point = point;
  NetAddress own = ChooseOwnAddress(dest);
  platform::LocalTime now = platform::Now();
  PacketHeader h;
  h.OrigNode = own.Node;
  h.DestNode = node;
  h.Year = static_cast<uint16_t>(now.Year);
  h.Month = static_cast<uint16_t>(now.Month - 1);
  h.Day = static_cast<uint16_t>(now.Day);
  h.Hour = static_cast<uint16_t>(now.Hour);
  h.Minute = static_cast<uint16_t>(now.Minute);
  h.Second = static_cast<uint16_t>(now.Second);
  h.Baud = 0;
  h.PacketType = kPacketType2;
  h.OrigNet = own.Net;
  h.DestNet = net;
  h.ProductCode = kOwnProductCode;
  h.Revision = 1;
  h.Password = PasswordFor(zone, net, node, point);
  h.OrigZone = own.Zone;
  h.DestZone = zone;
  h.OrigPoint = own.Point;
  h.DestPoint = point;
  uint8_t raw[kPacketHeaderSize];
  // A point with no point net is known only by the type 2+ fields, to the
  // mailer and to its software: a packet to one of this system's points, or
  // from this system as such a point, carries them.
  const bool from_point = own.Point != 0 && own.PointNet == 0;
  if (IsOwnPoint(dest) || from_point || g_node.settings.TypePlusHeaders) {
    int16_t aux_net = 0;
    if (own.Point != 0) {
      // A point's packet: net -1, its real net in the auxiliary word.
      aux_net = own.Net;
      h.OrigNet = -1;
    }
    EncodeTypePlusHeader(h, aux_net, raw);
  } else {
    EncodePacketHeader(h, raw);
  }
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw);
}

void WritePacketHeader(platform::File& file, int16_t zone, int16_t net, int16_t node, int16_t point) {
  const std::string raw = NewPacketHeaderBytes(zone, net, node, point);
  CheckDos(platform::WriteFile(file, raw.data(), raw.size()), TK_AT);
}

namespace {

// Walks the packed messages of a packet piece by piece from offset 58: a
// message is the type word 2, six more words, then the date, the two names,
// the subject and the text, each ended by a zero byte. `end` is the offset
// after the last whole message seen; the walk stops for good at bytes that
// cannot begin a message (an end word, any other kind).
struct PackedWalk {
  static constexpr int kFixedBytes = static_cast<int>(kPackedFixedSize);
  static constexpr int kStrings = 5;
  int64_t end = kPacketHeaderSize;
  int64_t offset = kPacketHeaderSize;  // of the next byte fed
  int fixed = 0;                       // fixed bytes of the current message seen
  int strings = 0;                     // its strings ended so far
  bool stopped = false;

  void Feed(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && !stopped) {
      if (fixed < kFixedBytes) {
        if ((fixed == 0 && p[i] != 2) || (fixed == 1 && p[i] != 0)) {
          stopped = true;
          break;
        }
        ++i;
        ++fixed;
        continue;
      }
      const void* zero = std::memchr(p + i, 0, n - i);
      if (zero == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) + 1;
      if (++strings == kStrings) {
        end = offset + static_cast<int64_t>(i);
        fixed = 0;
        strings = 0;
      }
    }
    offset += static_cast<int64_t>(n);
  }
};

}  // namespace

int64_t PackedMessagesEnd(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kPacketHeaderSize) return 0;
  PackedWalk walk;
  walk.Feed(bytes.data() + kPacketHeaderSize, bytes.size() - kPacketHeaderSize);
  return walk.end;
}

int64_t PackedMessagesEndOf(platform::File& file, int64_t size) {
  if (size < static_cast<int64_t>(kPacketHeaderSize)) return 0;
  constexpr size_t kPiece = 65536;
  std::vector<uint8_t> piece(kPiece);
  CheckDos(platform::SeekFile(file, kPacketHeaderSize), TK_AT);
  PackedWalk walk;
  int64_t left = size - static_cast<int64_t>(kPacketHeaderSize);
  while (left > 0 && !walk.stopped) {
    const size_t want = left < static_cast<int64_t>(kPiece) ? static_cast<size_t>(left) : kPiece;
    CheckDos(platform::ReadExact(file, piece.data(), want), TK_AT);
    walk.Feed(piece.data(), want);
    left -= static_cast<int64_t>(want);
  }
  return walk.end;
}

void CutBackAfterFailedWrite(std::string_view path, platform::File& file, int64_t start, int rc, uint32_t at,
                             bool delete_when_new) {
  const bool cut = platform::TruncateFileTo(file, start) == platform::kDosOk;
  platform::CloseQuietly(file);  // the failed write is reported below
  if (start == 0 && delete_when_new) {
    const int error = platform::DeleteFile(path);
    if (error == platform::kDosOk) {
      Log(2, "Write to " + std::string(path) + " failed - the new file is removed");
    } else {
      Log(2, "Write to " + std::string(path) + " failed and the new file could not be removed - DOS error " +
                 std::to_string(error));
    }
  } else if (cut) {
    Log(2, "Write to " + std::string(path) + " failed - cut back to " +
               LongToText(static_cast<int32_t>(start)) + " bytes");
  } else {
    Log(2, "Write to " + std::string(path) + " failed and it could not be cut back to " +
               LongToText(static_cast<int32_t>(start)) + " bytes");
  }
  EndRun(rc, at, std::string(path));
}

void AppendPackedBytes(const Message& message, std::string& out) {
  NetAddress orig = message.Orig;
  NetAddress dest = message.Dest;
  AddressesForWriting(orig, dest);
  const MessageHeader& h = message.Header;
  uint16_t attribute = h.Attribute;
  for (int bit :
       {kAttrReceived, kAttrSent, kAttrInTransit, kAttrOrphan, kAttrKillSent, kAttrLocal, kAttrHold}) {
    SetAttr(attribute, bit, false);
  }
  uint8_t words[kPackedFixedSize];  // the seven words before the date
  PutU16LE(words, kPacketType2);
  PutU16LE(words + kPackedOrigNode, static_cast<uint16_t>(orig.Node));
  PutU16LE(words + kPackedDestNode, static_cast<uint16_t>(dest.Node));
  PutU16LE(words + kPackedOrigNet, static_cast<uint16_t>(orig.Net));
  PutU16LE(words + kPackedDestNet, static_cast<uint16_t>(dest.Net));
  PutU16LE(words + 10, attribute);
  PutU16LE(words + 12, h.Cost);
  out.append(reinterpret_cast<const char*>(words), sizeof words);
  PutString(out, h.DateTime);
  PutString(out, h.ToUserName);
  PutString(out, h.FromUserName);
  PutString(out, h.Subject);
  AppendMessageText(message, orig, dest, false, out);
}

}  // namespace tovak
