// Control lines in message text; see control.h.
#include "formats/control.h"

#include <cstring>
#include <span>
#include <string_view>

#include "common/bounded.h"
#include "common/text.h"
#include "formats/msgtext.h"
#include "formats/seenby.h"
#include "node/areas.h"
#include "node/mapping.h"
#include "node/settings.h"
#include "node/state.h"

namespace tovak {

namespace {

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// True when the bytes at pos (1-based) are word, compared after upper-casing.
bool KeywordAt(const Message& m, size_t pos, std::string_view word) {
  if (pos < 1 || pos + word.size() - 1 > m.TextLength) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (Upper(m.Text[pos - 1 + k]) != static_cast<uint8_t>(word[k])) return false;
  }
  return true;
}

bool IsAddressByte(uint8_t c) { return (c >= '0' && c <= '9') || c == '.' || c == '/' || c == ':'; }

// Takes one INTL address at i: the first byte there and every following
// address byte.
std::string TakeIntlAddress(const Message& m, size_t& i) {
  size_t len = m.TextLength;
  if (i > len) return {};
  size_t begin = i;
  ++i;
  while (i <= len && IsAddressByte(m.Text[i - 1])) ++i;
  return std::string(reinterpret_cast<const char*>(m.Text) + begin - 1, i - begin);
}

int16_t FirstOwnZone() {
  return g_node.settings.OwnAddresses.empty() ? 0 : g_node.settings.OwnAddresses.front().Zone;
}

// Reads the INTL line whose ^A is at i (its destination, then its origin
// address) and deletes it from the text with its line ends.
void TakeIntlLine(Message& m, size_t i, NetAddress& dest, NetAddress& orig) {
  const size_t len = m.TextLength;
  size_t j = i + 5;
  while (j <= len && (m.Text[j - 1] == ' ' || m.Text[j - 1] == ':' || IsSoftCrAt(m, j))) ++j;
  dest = ParseAddress(TakeIntlAddress(m, j));
  while (j <= len && (m.Text[j - 1] == ' ' || IsSoftCrAt(m, j))) ++j;
  orig = ParseAddress(TakeIntlAddress(m, j));
  while (j <= len && !IsLineEndAt(m, j)) ++j;
  while (j <= len && IsLineEndAt(m, j)) ++j;
  DeleteText(m, static_cast<uint16_t>(i), static_cast<uint16_t>(j));
}

// An accepted INTL line gives both zones, nets and nodes; its points only
// when above 0 (FMPT and TOPT give them otherwise).
void TakeIntlAddresses(Message& m, const NetAddress& dest, const NetAddress& orig) {
  m.Orig.Zone = orig.Zone;
  m.Orig.Net = orig.Net;
  m.Orig.Node = orig.Node;
  if (orig.Point > 0) m.Orig.Point = orig.Point;
  m.Dest.Zone = dest.Zone;
  m.Dest.Net = dest.Net;
  m.Dest.Node = dest.Node;
  if (dest.Point > 0) m.Dest.Point = dest.Point;
}

// The text has content when an examined byte (the positions the control
// lines are looked for at: all but the last of a longer text) is not a
// blank, a tab, a line end or the ^A that begins a control line; the text
// of a control line is content. Mostly decided by the first bytes.
bool HasContent(const Message& m) {
  const size_t len = m.TextLength;
  const size_t last = len <= 1 ? len : len - 1;
  for (size_t k = 1; k <= last; ++k) {
    const uint8_t c = m.Text[k - 1];
    if (c == ' ' || c == '\t' || IsLineEndAt(m, k)) continue;
    if (c == kCtrlA && (k == 1 || IsLineEndAt(m, k - 1))) continue;
    return true;
  }
  return false;
}

// The zones of a message without an accepted INTL line: echomail is for the
// zone its destination has among the own addresses and from the zone its
// sender has among the area's downlinks; netmail from an own address is in
// that address's zone, any other in its destination's zone among the own
// addresses, both ends alike. The first own zone when none is found.
void GuessZones(Message& m, const AreaRecord* area, bool netmail) {
  const AddressList& own = g_node.settings.OwnAddresses;
  const int16_t first_zone = FirstOwnZone();
  if (!netmail) {
    m.Dest.Zone = ZoneOf(m.Dest.Net, m.Dest.Node, m.Dest.Point, own, first_zone);
    m.Orig.Zone = area != nullptr
                      ? ZoneOf(m.Orig.Net, m.Orig.Node, m.Orig.Point, area->Downlinks, m.Dest.Zone)
                      : m.Dest.Zone;
  } else if (AddressListContains(0, m.Orig.Net, m.Orig.Node, m.Orig.Point, own)) {
    m.Orig.Zone = ZoneOf(m.Orig.Net, m.Orig.Node, m.Orig.Point, own, first_zone);
    m.Dest.Zone = m.Orig.Zone;
  } else {
    m.Dest.Zone = ZoneOf(m.Dest.Net, m.Dest.Node, m.Dest.Point, own, first_zone);
    m.Orig.Zone = m.Dest.Zone;
  }
}

}  // namespace

void TakeAreaLine(Message& m) {
  m.AreaTag.clear();
  size_t len = m.TextLength;
  if (len < 7) return;
  size_t i = 1;
  size_t found = 0;  // position of the "A" of AREA:
  size_t line_start = 0;
  while (i <= len) {
    while (i <= len && (m.Text[i - 1] == ' ' || IsLineEndAt(m, i))) ++i;
    if (i > len) break;
    bool control = false;
    line_start = i;
    if (m.Text[i - 1] == kCtrlA) {
      control = true;
      ++i;
    }
    if (KeywordAt(m, i, "AREA:")) {
      found = i;
      break;
    }
    if (!control) break;
    while (i <= len && m.Text[i - 1] != 0 && !IsLineEndAt(m, i)) ++i;
    while (i <= len && IsLineEndAt(m, i)) ++i;
  }
  if (found == 0) return;
  size_t tag_begin = found + 5;
  size_t end = tag_begin;
  while (end <= len && !IsLineEndAt(m, end) && m.Text[end - 1] != 0) ++end;
  size_t tag_len = std::min<size_t>(end - tag_begin, 21);
  std::string tag(reinterpret_cast<const char*>(m.Text) + tag_begin - 1, tag_len);
  m.AreaTag = Bounded(UpperCase(Trim(tag)), kMaxAreaTag);
  // The line goes with its line end and every CR, LF and soft CR after it.
  while (end <= len && IsLineEndAt(m, end)) ++end;
  DeleteText(m, static_cast<uint16_t>(line_start), static_cast<uint16_t>(end));
}

int16_t ZoneOf(int16_t net, int16_t node, int16_t point, const AddressList& list, int16_t default_zone) {
  if (!AddressListContains(0, net, node, point, list)) return default_zone;
  for (const NetAddress& e : list) {
    if ((e.Net == net && e.Node == node) || (e.PointNet == net && e.Point == node)) return e.Zone;
  }
  return default_zone;
}

void DecodeAddresses(Message& m, const AreaRecord* area) {
  const MessageHeader& h = m.Header;
  m.Orig.Zone = 0;
  m.Orig.Net = h.OrigNet;
  m.Orig.Node = h.OrigNode;
  m.Orig.Point = 0;
  m.Orig.PointNet = 0;
  m.Dest.Zone = 0;
  m.Dest.Net = h.DestNet;
  m.Dest.Node = h.DestNode;
  m.Dest.Point = 0;
  m.Dest.PointNet = 0;
  if (m.TextLength == 0) {
    MapAddress(m.Orig);
    MapAddress(m.Dest);
    return;
  }

  const AddressList& own = g_node.settings.OwnAddresses;
  bool netmail = m.AreaTag.empty();
  bool intl_accepted = false;
  // Control lines are ^A at the start of a line (position 1 or after a line
  // end). The last byte is never taken for one (a control line needs more
  // than one byte); the first always is. The ^A bytes are found with memchr:
  // the bytes between them need no look.
  size_t i = 1;
  while (m.TextLength > 0) {
    const size_t len = m.TextLength;
    const size_t last = len == 1 ? 1 : len - 1;  // the last position examined
    if (i > last) break;
    const void* found = std::memchr(m.Text + i - 1, kCtrlA, last - i + 1);
    if (found == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(found) - m.Text) + 1;
    if (i > 1 && !IsLineEndAt(m, i - 1)) {
      ++i;
      continue;
    }
    if (KeywordAt(m, i + 1, "FMPT") || KeywordAt(m, i + 1, "TOPT")) {
      bool from = KeywordAt(m, i + 1, "FMPT");
      uint16_t pos = static_cast<uint16_t>(i);
      int16_t number = TakeControlNumber(m, pos);
      if (netmail) (from ? m.Orig : m.Dest).Point = number;
      continue;  // the byte now at i is examined next; still at a line start
    }
    if (KeywordAt(m, i + 1, "INTL")) {
      NetAddress dest;
      NetAddress orig;
      TakeIntlLine(m, i, dest, orig);
      if (netmail || AddressListContains(orig.Zone, orig.Net, orig.Node, orig.Point, own) ||
          AddressListContains(dest.Zone, dest.Net, dest.Node, dest.Point, own)) {
        intl_accepted = true;
        TakeIntlAddresses(m, dest, orig);
      }
      continue;
    }
    ++i;  // any other ^A line stays
  }
  const bool has_content = HasContent(m);
  if (!intl_accepted) GuessZones(m, area, netmail);
  MapAddress(m.Orig);
  MapAddress(m.Dest);
  if (!has_content) m.TextLength = 0;
}

AreaRecord* CompleteReadMessage(Message& m) {
  TakeAreaLine(m);
  AreaRecord* area = FindArea(m.AreaTag);
  DecodeAddresses(m, area);
  NormaliseMessageDate(std::span<uint8_t, kMessageDateSize>(m.Header.DateTime));
  return area;
}

void SplitControlLines(Message& m, bool export_mode) {
  if (!m.OriginLine.empty()) return;
  uint16_t b = FindOriginLine(m);
  int16_t zone = m.Dest.Zone;
  if (b > 0) {
    size_t len = m.TextLength;
    size_t e = b + 1;
    while (e <= len && m.Text[e - 1] != kCr && !IsSoftCrAt(m, e)) ++e;
    // The line keeps a CR at its end, also when it was cut to fit the
    // 255-byte field, so the lines written after it stay lines of their own.
    size_t body = std::min<size_t>((e <= len ? e : len + 1) - b, kMaxMessageOriginLine - 1);
    if (e <= len) m.Text[e - 1] = kCr;
    m.OriginLine.assign(reinterpret_cast<const char*>(m.Text) + b - 1, body);
    m.OriginLine.push_back('\r');
    if (!export_mode) {
      uint16_t from = static_cast<uint16_t>(std::min<size_t>(e, len));
      uint16_t seen = FindLineStart(m, kSeenByRead, from);
      uint16_t path;
      if (seen > 0) {
        ReadAddressLines(m, kSeenByRead, seen, m.SeenBy, zone);
        path = FindLineStart(m, kPathRead, seen);
      } else {
        path = FindLineStart(m, kPathRead, from);
      }
      ReadAddressLines(m, kPathRead, path, m.Path, zone);
    }
    m.TextLength = static_cast<uint16_t>(b - 1);
    return;
  }
  if (export_mode) return;
  uint16_t seen = FindLineStart(m, kSeenByRead, 1);
  ReadAddressLines(m, kSeenByRead, seen, m.SeenBy, zone);
  uint16_t path = FindLineStart(m, kPathRead, seen > 0 ? seen : 1);
  ReadAddressLines(m, kPathRead, path, m.Path, zone);
  if (seen > 0) m.TextLength = static_cast<uint16_t>(seen - 1);
}

void AppendMessageText(const Message& m, bool netmail_dir, std::string& out) {
  AppendMessageText(m, m.Orig, m.Dest, netmail_dir, out);
}

void AppendMessageText(const Message& m, const NetAddress& orig, const NetAddress& dest, bool netmail_dir,
                       std::string& out) {
  int16_t first_zone = FirstOwnZone();
  // Built by appending piece by piece (no temporaries of operator+).
  auto intl = [&]() {
    out += "\x01INTL ";
    out += IntToText(dest.Zone);
    out += ':';
    out += IntToText(dest.Net);
    out += '/';
    out += IntToText(dest.Node);
    out += ' ';
    out += IntToText(orig.Zone);
    out += ':';
    out += IntToText(orig.Net);
    out += '/';
    out += IntToText(orig.Node);
    out += '\r';
  };
  if (!m.AreaTag.empty()) {
    out += "AREA:";
    out += m.AreaTag;
    out += '\r';
    if (netmail_dir && dest.Zone != first_zone) intl();
  } else if (!(first_zone == dest.Zone && first_zone == orig.Zone)) {
    intl();
  }
  if (orig.Point > 0) {
    out +=
        "\x01"
        "FMPT ";
    out += IntToText(orig.Point);
    out += '\r';
  }
  if (dest.Point > 0) {
    out += "\x01TOPT ";
    out += IntToText(dest.Point);
    out += '\r';
  }
  out.append(reinterpret_cast<const char*>(m.Text), m.TextLength);
  if (!m.TrailerLines.empty()) {
    out += m.TrailerLines;
    out += "\r\n";
  }
  out += m.OriginLine;
  WriteAddressLines(out, kSeenByWrite, m.SeenBy, orig.Zone, dest.Zone, dest.Net);
  WriteAddressLines(out, kPathWrite, m.Path, orig.Zone, dest.Zone, dest.Net);
  out.push_back('\0');
}

}  // namespace tovak
