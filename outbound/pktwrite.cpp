// The packet writer; see pktwrite.h.
#include "outbound/pktwrite.h"

#include <string>

#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/control.h"
#include "formats/msgdir.h"
#include "formats/packet.h"
#include "node/log.h"
#include "node/password.h"
#include "node/settings.h"
#include "outbound/names.h"
#include "platform/clock.h"

namespace tovak {

namespace {

// A header field as a packed message's string: at most N-1 bytes and the
// zero, the longest a peer reads (a stored field filled to its last byte
// without a zero would otherwise give a string one byte too long, and the
// peer sets the whole packet aside).
template <size_t N>
void PutString(std::string& out, const std::array<uint8_t, N>& field) {
  std::string text = HeaderText(field);
  if (text.size() > N - 1) text.resize(N - 1);
  out += text;
  out.push_back('\0');
}

void PutWord(std::string& out, uint16_t w) {
  out.push_back(static_cast<char>(w & 0xFF));
  out.push_back(static_cast<char>(w >> 8));
}

}  // namespace

NetAddress ChooseOwnAddress(const NetAddress& d) {
  const AddressList& own = g_settings.OwnAddresses;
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

void WritePacketHeader(platform::File& file, int16_t zone, int16_t net, int16_t node, int16_t point) {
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
  EncodePacketHeader(h, raw);
  CheckDos(platform::WriteFile(file, raw, sizeof raw), TK_AT);
}

void AppendPackedBytes(const Message& message, std::string& out) {
  Message copy = message;
  AddressesForWriting(copy);
  const MessageHeader& h = copy.Header;
  uint16_t attribute = h.Attribute;
  for (int bit :
       {kAttrReceived, kAttrSent, kAttrInTransit, kAttrOrphan, kAttrKillSent, kAttrLocal, kAttrHold}) {
    SetAttr(attribute, bit, false);
  }
  PutWord(out, kPacketType2);
  PutWord(out, static_cast<uint16_t>(copy.Orig.Node));
  PutWord(out, static_cast<uint16_t>(copy.Dest.Node));
  PutWord(out, static_cast<uint16_t>(copy.Orig.Net));
  PutWord(out, static_cast<uint16_t>(copy.Dest.Net));
  PutWord(out, attribute);
  PutWord(out, h.Cost);
  PutString(out, h.DateTime);
  PutString(out, h.ToUserName);
  PutString(out, h.FromUserName);
  PutString(out, h.Subject);
  AppendMessageText(copy, false, out);
}

void AppendPackedMessage(const Message& message, uint8_t flavour) {
  // Only the addresses are needed here, converted for the wire.
  Message addresses;
  addresses.Orig = message.Orig;
  addresses.Dest = message.Dest;
  AddressesForWriting(addresses);
  if (flavour != kFlavourCrash && flavour != kFlavourHold) flavour = g_settings.PktFlavour;
  const NetAddress& d = addresses.Dest;
  std::string path = g_settings.ArchivePath + WorkPacketName(d.Zone, d.Net, d.Node, flavour);
  platform::File file;
  const int64_t size = OpenForWriting(path, file);
  if (size > 0) {
    CheckDos(platform::SeekFile(file, size), TK_AT);
  } else {
    WritePacketHeader(file, d.Zone, d.Net, d.Node, d.Point);
  }
  std::string out;
  out.reserve(message.TextLength + 1024);
  // AppendPackedBytes converts the addresses itself (the conversion must
  // happen once), so it gets the message as it stands.
  AppendPackedBytes(message, out);
  CheckDos(platform::WriteFile(file, out.data(), out.size()), TK_AT);
  CheckDos(platform::CloseFile(file), TK_AT);
}

}  // namespace tovak
