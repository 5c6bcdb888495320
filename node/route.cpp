// The route table of netmail: reading ROUTE lines and their patterns,
// matching a destination, and the system a netmail message is packed for.
// See node/route.h. Owns no globals.
#include "node/route.h"

#include "common/text.h"
#include "node/settings.h"
#include "node/state.h"

namespace tovak {
namespace {

// Takes a number of 1 to 5 decimal digits worth at most 32767 off the front
// of text.
bool TakeNumber(std::string_view& text, int16_t& value) {
  // Every leading digit is counted, but only the first five are added up, so "123456" fails on
  // digits > 5 without overflowing number. "32768" fails on its value, and "000001" fails because
  // it has six digits.
  size_t digits = 0;
  int32_t number = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (digits < 5) number = number * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > 5 || number > 32767) return false;
  value = static_cast<int16_t>(number);
  text.remove_prefix(digits);
  return true;
}

// Takes the character c off the front of text when it is there.
bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool SameNode(const NetAddress& a, const NetAddress& b) {
  return a.Zone == b.Zone && a.Net == b.Net && a.Node == b.Node;
}

}  // namespace

bool ReadRoutePattern(std::string_view word, RoutePattern& pattern) {
  using Kind = RoutePattern::Kind;
  pattern = RoutePattern{};
  NetAddress& a = pattern.address;
  std::string_view text = word;
  if (text == "*") return true;
  int16_t number = 0;
  // This first number is the zone when a ':' follows it, and the net otherwise.
  if (!TakeNumber(text, number)) return false;
  if (TakeChar(text, ':')) {
    // Only the zone must be at least 1; net, node and point may be 0.
    if (number < 1) return false;
    a.Zone = number;
    pattern.kind = Kind::kZone;
    if (text == "*") return true;
    if (!TakeNumber(text, number)) return false;
  }
  if (!TakeChar(text, '/')) return false;
  a.Net = number;
  pattern.kind = Kind::kNet;
  if (text == "*") return true;
  if (!TakeNumber(text, a.Node)) return false;
  pattern.kind = Kind::kNode;
  if (text.empty()) return true;
  if (!TakeChar(text, '.')) return false;
  pattern.kind = Kind::kPoints;
  if (text == "*") return true;
  pattern.kind = Kind::kPoint;
  return TakeNumber(text, a.Point) && text.empty();
}

// Returns an empty string on success, or a message naming the word and the entry. Word 1 is the
// keyword, word 2 is the system to route through, and words 3 onwards are patterns.
std::string ReadRouteLine(std::string_view entry, RouteLine& line) {
  using Kind = RoutePattern::Kind;
  line = RouteLine{};
  line.entry = std::string(entry);
  const int count = WordCount(entry);
  if (count < 3) return "ROUTE needs the system to route through and at least one pattern: " + line.entry;
  const std::string via = WordAt(entry, 2);
  if (UpperCase(via) == "DIRECT") {
    line.direct = true;
  } else {
    RoutePattern node;
    // A node, or a point written as .0 such as 2:250/10.0, is accepted. 2:250/10.5 and 2:* are
    // refused.
    if (!ReadRoutePattern(via, node) ||
        !(node.kind == Kind::kNode || (node.kind == Kind::kPoint && node.address.Point == 0))) {
      return "ROUTE through " + via + ": not the address of a node (Z:N/F) or DIRECT: " + line.entry;
    }
    line.via = node.address;
  }
  for (int n = 3; n <= count; ++n) {
    const std::string word = WordAt(entry, n);
    RoutePattern& pattern = line.patterns.emplace_back();
    if (!ReadRoutePattern(word, pattern)) {
      return "ROUTE pattern " + word + " is none of *, Z:*, Z:N/*, Z:N/F, Z:N/F.* and Z:N/F.P: " + line.entry;
    }
  }
  return {};
}

// A zone still 0 was not written, so it gets the given zone. Without this, such patterns would
// match only destinations in zone 0.
void FinishRouteTable(RouteTable& table, int16_t zone) {
  for (RouteLine& line : table) {
    if (!line.direct && line.via.Zone == 0) line.via.Zone = zone;
    for (RoutePattern& pattern : line.patterns) {
      if (pattern.kind != RoutePattern::Kind::kAll && pattern.address.Zone == 0) pattern.address.Zone = zone;
    }
  }
}

bool RouteMatches(const RoutePattern& pattern, const NetAddress& dest) {
  using Kind = RoutePattern::Kind;
  const NetAddress& a = pattern.address;
  switch (pattern.kind) {
    case Kind::kAll:
      return true;
    case Kind::kZone:
      return dest.Zone == a.Zone;
    case Kind::kNet:
      return dest.Zone == a.Zone && dest.Net == a.Net;
    case Kind::kNode:
      return SameNode(dest, a);
    case Kind::kPoints:
      // Any point of the node matches, but the node itself (point 0) does not.
      return SameNode(dest, a) && dest.Point > 0;
    case Kind::kPoint:
      return SameNode(dest, a) && dest.Point == a.Point;
  }
  return false;
}

// The first line in table order that has any matching pattern wins, so an earlier "2:*" hides a
// later "2:250/10".
const RouteLine* FindRoute(const RouteTable& table, const NetAddress& dest) {
  for (const RouteLine& line : table) {
    for (const RoutePattern& pattern : line.patterns) {
      if (RouteMatches(pattern, dest)) return &line;
    }
  }
  return nullptr;
}

// Only own node addresses (point 0) count. A destination is their point when it has a point at
// that node, or when it is written in the point-net form: own 2:250/10 with point net 800 takes
// 2:800/5.
bool IsOwnPointOf(const AddressList& own, const NetAddress& dest) {
  for (const NetAddress& a : own) {
    if (a.Point != 0) continue;
    if (dest.Point > 0 && SameNode(dest, a)) return true;
    // A point written in the two-part form of the node's point net.
    if (a.PointNet > 0 && dest.Zone == a.Zone && dest.Net == a.PointNet) return true;
  }
  return false;
}

// The destination itself comes back, with routed false, when there are no routes or no matching
// line, when it is an own address or own point, or when the line is DIRECT. Otherwise it is packed
// for the line's system.
NetAddress NetmailVia(const NetAddress& dest, bool& routed) {
  routed = false;
  const Settings& s = g_node.settings;
  if (s.Routes.empty() || IsOwnAddress(dest) || IsOwnPointOf(s.OwnAddresses, dest)) return dest;
  const RouteLine* line = FindRoute(s.Routes, dest);
  // Routing through the destination's own node amounts to sending it directly, but only for the
  // node itself, not its points.
  if (line == nullptr || line->direct || (SameNode(dest, line->via) && dest.Point == 0)) return dest;
  routed = true;
  return line->via;
}

// Counts the ^AVia lines whose first full address is one of own.
int ViaLinesNaming(std::string_view text, const AddressList& own) {
  constexpr std::string_view kVia = "\x01Via";
  int count = 0;
  for (size_t at = text.find(kVia); at != std::string_view::npos; at = text.find(kVia, at + 1)) {
    // A match inside a line, not at its start, is skipped.
    if (at > 0 && text[at - 1] != '\r' && text[at - 1] != '\n') continue;
    const size_t end = text.find_first_of("\r\n", at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
    const int words = WordCount(line);
    // Word 1 is "^AVia". A leading "@" and any "@domain" suffix are removed, and the first word
    // with both ':' and '/' that is an address decides; the break ignores the words after it.
    for (int n = 2; n <= words; ++n) {
      std::string word = WordAt(line, n);
      if (word.starts_with('@')) word.erase(0, 1);
      const size_t domain = word.find('@');
      if (domain != std::string::npos) word.erase(domain);
      if (word.find(':') == std::string::npos || word.find('/') == std::string::npos || !IsAddressForm(word))
        continue;
      const NetAddress a = ParseAddress(word);
      if (AddressListContains(a.Zone, a.Net, a.Node, a.Point, own)) ++count;
      break;
    }
  }
  return count;
}

// The patterns are rebuilt in their canonical form with the zones as stored, followed by "direct"
// or "via Z:N/F". The point of the via system is not shown.
std::string RouteLineText(const RouteLine& line) {
  using Kind = RoutePattern::Kind;
  std::string text;
  for (const RoutePattern& pattern : line.patterns) {
    const NetAddress& a = pattern.address;
    if (!text.empty()) text += ' ';
    switch (pattern.kind) {
      case Kind::kAll:
        text += '*';
        break;
      case Kind::kZone:
        text += IntToText(a.Zone) + ":*";
        break;
      case Kind::kNet:
        text += IntToText(a.Zone) + ":" + IntToText(a.Net) + "/*";
        break;
      case Kind::kNode:
        text += AddressText(a.Zone, a.Net, a.Node);
        break;
      case Kind::kPoints:
        text += AddressText(a.Zone, a.Net, a.Node) + ".*";
        break;
      case Kind::kPoint:
        text += AddressText(a.Zone, a.Net, a.Node) + "." + IntToText(a.Point);
        break;
    }
  }
  if (line.direct) return text + " direct";
  return text + " via " + AddressText(line.via.Zone, line.via.Net, line.via.Node);
}

}  // namespace tovak
