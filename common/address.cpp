// Network addresses and address lists (see common/address.h): reading
// addresses from text, comparing and searching them, and the hex and
// base-32 outbound names. Owns no globals.
#include "common/address.h"

#include <algorithm>

#include "common/bounded.h"
#include "common/text.h"

namespace tovak {
namespace {

// Characters [from, from + count) of s (0-based), or fewer when s is short.
std::string_view Part(std::string_view s, size_t from, size_t count) {
  if (from >= s.size()) return {};
  return s.substr(from, count);
}

char Base32Digit(int value) { return kBase32Digits[static_cast<size_t>(value & 31)]; }

int Base32Value(char c) {
  size_t pos = kBase32Digits.find(c);
  return (c != '\0' && pos != std::string_view::npos) ? static_cast<int>(pos) : 0;
}

// Takes a number of 1 to 5 decimal digits worth at most 32767 from the
// front of s, up to the first character that is not a digit.
bool TakeNumber(std::string_view& s) {
  size_t n = 0;
  int32_t value = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    value = value * 10 + (s[n] - '0');
    if (++n > 5) return false;
  }
  s.remove_prefix(n);
  return n > 0 && value <= 32767;
}

// Takes the separator c from the front of s.
bool TakeSeparator(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

bool IsAddressForm(std::string_view text) {
  std::string_view s = text;
  if (TakeSeparator(s, '.')) return TakeNumber(s) && s.empty();
  const size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    // zone:net/node: a zone comes only with a net.
    if (!TakeNumber(s) || !TakeSeparator(s, ':') || !TakeNumber(s) || !TakeSeparator(s, '/')) return false;
  } else if (s.find('/') < s.find('.')) {
    if (!TakeNumber(s) || !TakeSeparator(s, '/')) return false;
  }
  if (!TakeNumber(s)) return false;
  if (s.empty()) return true;
  if (!TakeSeparator(s, '.') || !TakeNumber(s)) return false;
  if (TakeSeparator(s, '/') && !TakeNumber(s)) return false;
  return s.empty();
}

void ParseAddress(std::string_view text, NetAddress& address) {
  std::string_view s = text.substr(0, std::min(text.size(), kMaxText));
  address.Zone = 0;
  address.Net = 0;
  address.Node = 0;
  address.Point = 0;
  address.PointNet = 0;

  // Zone: a colon that is neither the first nor the last character.
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < s.size()) {
    address.Zone = TextToInt(s.substr(0, colon));
    s = s.substr(colon + 1);
  }

  // Net: a slash that is not first and stands before the first dot.
  size_t slash = s.find('/');
  size_t dot = s.find('.');
  if (slash != std::string_view::npos && slash > 0 && (dot == std::string_view::npos || slash < dot)) {
    address.Net = TextToInt(s.substr(0, slash));
    s = s.substr(slash + 1);
  }

  // Node, then point or pointnet/point after the dot.
  dot = s.find('.');
  if (dot == std::string_view::npos) {
    address.Node = TextToInt(s);
    return;
  }
  address.Node = TextToInt(s.substr(0, dot));
  s = s.substr(dot + 1);
  size_t point_slash = s.find('/');
  if (point_slash != std::string_view::npos && point_slash > 0 && point_slash + 1 < s.size()) {
    address.PointNet = TextToInt(s.substr(0, point_slash));
    address.Point = TextToInt(s.substr(point_slash + 1));
  } else if (!s.empty()) {
    address.Point = TextToInt(s);
  }
}

NetAddress ParseAddress(std::string_view text) {
  NetAddress address;
  ParseAddress(text, address);
  return address;
}

void ParseNetNode(std::string_view text, int16_t& net, int16_t& node) {
  // Read as Trim gives it: cut to 255 characters.
  const std::string_view s = TrimView(text).substr(0, kMaxText);
  net = 0;
  node = 0;
  size_t slash = s.find('/');
  if (slash != std::string_view::npos && slash > 0 && slash + 1 < s.size()) {
    net = TextToInt(s.substr(0, slash));
    node = TextToInt(s.substr(slash + 1));
  }
}

bool AddressListContains(int16_t zone, int16_t net, int16_t node, int16_t point, const AddressList& list) {
  for (const NetAddress& e : list) {
    bool zone_ok = zone == 0 || e.Zone == zone;
    if (!zone_ok) continue;
    if (e.PointNet == net) {
      // Own point known by its two-part alias PointNet/Point.
      if (e.Point == node) return true;
    } else if (e.Net == net && e.Node == node && e.Point == point) {
      return true;
    }
  }
  return false;
}

std::string AddressText(int16_t zone, int16_t net, int16_t node) {
  return IntToText(zone) + ":" + IntToText(net) + "/" + IntToText(node);
}

std::string AddressText(int16_t zone, int16_t net, int16_t node, int16_t point) {
  return point == 0 ? AddressText(zone, net, node) : AddressText(zone, net, node) + "." + IntToText(point);
}

std::string FullAddressText(const NetAddress& a) {
  return AddressText(a.Zone, a.Net, a.Node) + "." + IntToText(a.Point);
}

std::string HexNetNodeName(int16_t net, int16_t node) {
  // The 16-bit pattern of each number, so net -1 reads FFFF.
  return HexWord(static_cast<uint16_t>(net)) + HexWord(static_cast<uint16_t>(node));
}

void ParseHexNetNodeName(std::string_view name, int16_t& net, int16_t& node) {
  net = static_cast<int16_t>(ParseHexWord(Part(name, 0, 4)));
  node = static_cast<int16_t>(ParseHexWord(Part(name, 4, 4)));
}

std::string HexZoneSuffix(int16_t zone) { return HexWord(static_cast<uint16_t>(zone)).substr(1); }

int16_t ParseHexZoneSuffix(std::string_view text) {
  std::string_view digits = Part(text, 0, 3);
  std::string word(4 - digits.size(), '0');
  word += digits;
  return static_cast<int16_t>(ParseHexWord(word));
}

namespace {

// The three digits of Base32Triplet, written at `at`.
void PutBase32Triplet(char* at, int32_t value) {
  const int v = static_cast<int>(value & 0x7FFF);
  at[0] = Base32Digit(v / 1024);
  at[1] = Base32Digit((v % 1024) / 32);
  at[2] = Base32Digit(v % 32);
}

}  // namespace

std::string Base32Triplet(int32_t value) {
  char out[3];
  PutBase32Triplet(out, value);
  return std::string(out, sizeof out);
}

int16_t ParseBase32Triplet(std::string_view text) {
  int value = 0;
  if (text.size() >= 1) value += 1024 * Base32Value(text[0]);
  if (text.size() >= 2) value += 32 * Base32Value(text[1]);
  if (text.size() >= 3) value += Base32Value(text[2]);
  return static_cast<int16_t>(value);  // at most 31 * 1057 = 32767
}

std::string WorkPacketName(int16_t zone, int16_t net, int16_t node, uint8_t flavour, int16_t point) {
  // Formed in place: a name is made for every packed copy.
  char name[16];
  name[0] = flavour == kFlavourCrash ? 'C' : (flavour == kFlavourHold ? 'H' : 'Z');
  name[1] = '_';
  PutBase32Triplet(name + 2, net);
  PutBase32Triplet(name + 5, node);
  name[8] = '.';
  PutBase32Triplet(name + 9, zone);
  if (point == 0) return std::string(name, 12);
  const std::string hex = HexWord(static_cast<uint16_t>(point));
  std::copy(hex.begin(), hex.end(), name + 12);
  return std::string(name, sizeof name);
}

void ParseWorkPacketName(std::string_view name, int16_t& zone, int16_t& net, int16_t& node, uint8_t& flavour,
                         int16_t* point) {
  char first = name.empty() ? '\0' : name[0];
  if (first == 'C' || first == 'c') {
    flavour = kFlavourCrash;
  } else if (first == 'H' || first == 'h') {
    flavour = kFlavourHold;
  } else {
    flavour = kFlavourNormal;
  }
  net = ParseBase32Triplet(Part(name, 2, 3));
  node = ParseBase32Triplet(Part(name, 5, 3));
  zone = ParseBase32Triplet(Part(name, 9, 3));
  if (point != nullptr)
    *point = name.size() == 16 ? static_cast<int16_t>(ParseHexWord(Part(name, 12, 4))) : 0;
}

}  // namespace tovak
