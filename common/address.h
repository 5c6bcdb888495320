// Network addresses zone:net/node.point and address lists: reading an
// address in all its partial forms, comparing and searching, and folding an
// address into outbound file names (hex net/node, zone suffix, base-32
// work-packet names). Owns no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// Outbound class of a destination: the same numbers as the crash and hold
// bit numbers of a message's attribute word.
constexpr uint8_t kFlavourNormal = 0;
constexpr uint8_t kFlavourCrash = 1;
constexpr uint8_t kFlavourHold = 9;

struct NetAddress {
  int16_t Zone = 0;
  int16_t Net = 0;
  int16_t Node = 0;
  int16_t Point = 0;
  int16_t PointNet = 0;
  uint8_t Marked = 0;   // downlink lists only: written with a leading "*"
  uint8_t Flavour = 0;  // downlink lists only: kFlavourCrash / kFlavourHold / normal
};

// An ordered list of addresses (own addresses, downlinks, SEEN-BY, PATH,
// mapped point nets), in insertion order unless its owner keeps it sorted.
// The list grows with push_back and is released with its owner, so no
// separate block appending or releasing is needed.
using AddressList = std::vector<NetAddress>;

// Reads Zone, Net, Node, Point and PointNet of `address` from text (all
// five written, absent parts 0; Marked and Flavour keep what they held).
// Accepted forms: zone:net/node.point, zone:net/node.pointnet/point,
// net/node, net/node.point, node, node.point and .point. A colon in first
// or last place is no zone separator, a slash in first place or after the
// first dot no net separator ("3:712" is zone 3, node 712). Each number is
// read with TextToInt, so a part that is not a whole number reads 0. Only
// the first 255 characters are looked at. Never fails.
void ParseAddress(std::string_view text, NetAddress& address);
// The same into a fresh record (Marked and Flavour 0).
NetAddress ParseAddress(std::string_view text);
// True when text is an address written whole in one of the forms
// ParseAddress reads: [zone:net/ or net/]node, then optionally .point or
// .pointnet/point, or .point alone; every part 1 to 5 decimal digits worth
// at most 32767, nothing else (no blank, sign, domain or empty part). A
// zone stands only before a net: "2:9999" and "2:9999/" are refused, as
// are "2:9999/x", "250/100@fidonet" and "-1".
bool IsAddressForm(std::string_view text);
// net and node of a trimmed "net/node" text whose slash is neither first
// nor last; both 0 for any other text.
void ParseNetNode(std::string_view text, int16_t& net, int16_t& node);
// True when an entry of `list` matches zone, net, node, point. An entry
// whose PointNet equals the searched net is matched by its two-part alias
// PointNet/Point (node = its Point, the searched point not compared),
// every other entry by Net, Node and Point; a searched zone of 0 matches
// every zone, any other zone must equal the entry's.
bool AddressListContains(int16_t zone, int16_t net, int16_t node, int16_t point, const AddressList& list);
// True when Zone, Net, Node and Point are equal (PointNet, Marked and
// Flavour are not compared). (Inline, as AddressAfter: the SEEN-BY sets
// ask both for every address of every message.)
inline bool SameAddress(const NetAddress& a, const NetAddress& b) {
  return a.Zone == b.Zone && a.Net == b.Net && a.Node == b.Node && a.Point == b.Point;
}
// True when a sorts strictly after b by (Zone, Net, Node, Point), each a
// signed number.
inline bool AddressAfter(const NetAddress& a, const NetAddress& b) {
  if (a.Zone != b.Zone) return a.Zone > b.Zone;
  if (a.Net != b.Net) return a.Net > b.Net;
  if (a.Node != b.Node) return a.Node > b.Node;
  return a.Point > b.Point;
}

// "zone:net/node", numbers in plain decimal.
std::string AddressText(int16_t zone, int16_t net, int16_t node);
// The same with ".point" behind it when point is not 0.
std::string AddressText(int16_t zone, int16_t net, int16_t node, int16_t point);
// "zone:net/node.point".
std::string FullAddressText(const NetAddress& a);

// The 8-character outbound base name of a node: four upper-case hex digits
// of net, then four of node (712/512 gives "02C80200"; net -1 gives FFFF).
// Files that the mailer opens are created with the name lower-cased.
std::string HexNetNodeName(int16_t net, int16_t node);
// Net from characters 1-4 and node from 5-8 of a file name; a character
// that is not an upper-case hex digit (or is missing) counts as 0, so a
// caller that found the name on disk upper-cases it first.
void ParseHexNetNodeName(std::string_view name, int16_t& net, int16_t& node);
// The last three of the four upper-case hex digits of zone (2 gives "002",
// 291 gives "123"): the extension of another zone's outbound directory.
std::string HexZoneSuffix(int16_t zone);
// Zone from up to three hex digits (only the first three characters are
// used; fewer digits are read as the low digits: "2" and "002" give 2).
// Rules of ParseHexWord: upper-case digits only.
int16_t ParseHexZoneSuffix(std::string_view text);
// Three base-32 digits of a value 0..32767: value div 1024, (value mod
// 1024) div 32, value mod 32. A value outside that range is first kept to
// its low 15 bits.
std::string Base32Triplet(int32_t value);
// digit1 * 1024 + digit2 * 32 + digit3 of the first three characters; a
// character that is not a base-32 digit (lower-case letters included) or
// is missing counts as 0.
int16_t ParseBase32Triplet(std::string_view text);
// The 12-character name of a work packet for one destination: flavour
// letter ("C" crash, "H" hold, "Z" any other), "_", Base32Triplet of net
// and of node, ".", Base32Triplet of zone: 3:712/512 hold gives
// "H_0M80G0.003". A point (point not 0) adds its number in four upper-case
// hex digits to the extension: 3:712/512.5 hold gives "H_0M80G0.0030005".
std::string WorkPacketName(int16_t zone, int16_t net, int16_t node, uint8_t flavour, int16_t point = 0);
// Reads a work-packet name back: flavour kFlavourCrash for a first
// character "C"/"c", kFlavourHold for "H"/"h", else kFlavourNormal; net from
// characters 3-5, node from 6-8, zone from 10-12, with ParseBase32Triplet
// on the name as passed (a caller that found it on disk upper-cases it
// first). Missing characters read 0. The point (when asked for) from the
// four hex digits of characters 13-16, 0 when the name has none.
void ParseWorkPacketName(std::string_view name, int16_t& zone, int16_t& net, int16_t& node, uint8_t& flavour,
                         int16_t* point = nullptr);

}  // namespace tovak
