// Outbound names: the names the mailer looks for, work-packet names, archive
// names and time names (see outbound/names.h).
#include "outbound/names.h"

#include <array>
#include <vector>

#include "common/address.h"
#include "common/codec.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/packet.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

// Each digit's position in this string is its value, so the last two characters of a time name can
// be read and stepped as a two-digit base-36 number.
constexpr std::string_view kBase36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Lower-cased because the mailer looks for its .out, .flo, .req and .pnt names in lower case.
std::string HexName(int16_t net, int16_t node) { return LowerCase(HexNetNodeName(net, node)); }

}  // namespace

// Only the last component is returned; the directory part from SplitLast is dropped, so two paths
// with the same file name in different directories give the same result.
std::string UpperName(std::string_view path) {
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  return UpperCase(name);
}

// With no own addresses, main_zone is set to the requested zone, so every zone gets OutboundPath
// itself.
std::string OutboundDirectoryFor(int16_t zone) {
  const std::string& outbound = g_node.settings.OutboundPath;
  int16_t main_zone = g_node.settings.OwnAddresses.empty() ? zone : g_node.settings.OwnAddresses[0].Zone;
  // An empty OutboundPath is returned unchanged rather than having a zone suffix built onto
  // nothing.
  if (zone == main_zone || outbound.empty()) return outbound;
  // Assumes OutboundPath ends in a separator; the last character is dropped before "." and the
  // suffix are added.
  return outbound.substr(0, outbound.size() - 1) + "." + LowerCase(HexZoneSuffix(zone)) + "/";
}

bool ReadyOutboundDirectoryFor(int16_t zone, std::string& directory) {
  directory = OutboundDirectoryFor(zone);
  if (platform::DirectoryExists(directory)) return true;
  const std::string& outbound = g_node.settings.OutboundPath;
  std::string outbound_host;
  // The outbound directory itself is never made here; a zone directory is only made when the
  // outbound directory resolves to its on-disk name.
  if (directory == outbound || !platform::ResolveDirectory(outbound, outbound_host)) return false;
  // Named from the outbound directory as it stands on disk: the mailer is
  // configured with that name, whatever the case of OUTBOUNDPATH.
  const std::string made = outbound_host + "." + LowerCase(HexZoneSuffix(zone));
  // The new directory is modelled on outbound_host, so it takes that directory's permissions,
  // owner and group where allowed.
  const int rc = platform::MakeDirectoryLike(made, outbound_host);
  if (rc == platform::kDosOk) {
    Log(3, "Created outbound directory " + made);
  } else if (!platform::DirectoryExists(directory)) {  // else another program made it meanwhile
    Log(2, "Unable to create outbound directory " + made + " - DOS error " + std::to_string(rc));
    return false;
  }
  return true;
}

int16_t OutboundPoint(const NetAddress& dest) { return IsOwnPoint(dest) ? dest.Point : int16_t{0}; }

// Zone, net and node are little-endian 16-bit words at fixed header offsets; the point comes from
// PacketDestPoint.
int16_t OutboundPointOfHeader(const uint8_t* header) {
  NetAddress dest;
  dest.Zone = GetI16LE(header + pkthdr::kDestZone);
  dest.Net = GetI16LE(header + pkthdr::kDestNet);
  dest.Node = GetI16LE(header + pkthdr::kDestNode);
  dest.Point = PacketDestPoint(header);
  return OutboundPoint(dest);
}

std::string PointDirectoryName(int16_t net, int16_t node) { return HexName(net, node) + ".pnt"; }

std::string OutboundDirectoryFor(int16_t zone, int16_t net, int16_t node, int16_t point) {
  std::string directory = OutboundDirectoryFor(zone);
  // A node, or a zone with no outbound directory, gets the zone directory with no point directory
  // appended.
  if (point == 0 || directory.empty()) return directory;
  return directory + PointDirectoryName(net, node) + "/";
}

bool ReadyOutboundDirectoryFor(int16_t zone, int16_t net, int16_t node, int16_t point,
                               std::string& directory) {
  std::string zone_directory;
  const bool zone_ready = ReadyOutboundDirectoryFor(zone, zone_directory);
  // For a node, or when the zone directory could not be readied, the zone result is passed
  // straight back.
  if (point == 0 || !zone_ready) {
    directory = zone_directory;
    return zone_ready;
  }
  directory = OutboundDirectoryFor(zone, net, node, point);
  if (platform::DirectoryExists(directory)) return true;
  std::string zone_host;
  // The zone directory is resolved to its on-disk case first, so the point directory is made
  // inside the directory the mailer really uses.
  if (!platform::ResolveDirectory(zone_directory, zone_host)) return false;
  // A separator is appended only when missing, so a host path that already ends in "/" does not
  // get two.
  if (!zone_host.empty() && zone_host.back() != '/') zone_host += '/';
  const std::string made = zone_host + PointDirectoryName(net, node);
  const int rc = platform::MakeDirectoryLike(made, zone_host);
  if (rc == platform::kDosOk) {
    Log(3, "Created outbound directory " + made);
  } else if (!platform::DirectoryExists(directory)) {  // else the mailer made it meanwhile
    Log(2, "Unable to create outbound directory " + made + " - DOS error " + std::to_string(rc));
    return false;
  }
  return true;
}

namespace {

// The last component of a directory's path form, without its separator.
std::string_view LastComponent(std::string_view directory, std::string_view* parent = nullptr) {
  // The trailing separator is removed first; otherwise SplitLast would give an empty last name.
  if (!directory.empty() && platform::IsSeparator(directory.back())) directory.remove_suffix(1);
  std::string_view up;
  std::string_view name;
  platform::SplitLast(directory, up, name);
  if (parent != nullptr) *parent = up;
  return name;
}

// True when a name has the form of a point directory, any case.
bool IsPointDirectoryName(std::string_view name) {
  const std::string upper = UpperCase(name);
  if (upper.size() != 12 || upper.substr(8) != ".PNT") return false;
  // For "00FA0064.PNT" the first non-hex character is the "." at index 8, so all eight leading
  // characters are hex digits.
  return upper.find_first_not_of("0123456789ABCDEF") == 8;
}

}  // namespace

OutboundDirectoryPlace PlaceOfDirectory(std::string_view directory) {
  OutboundDirectoryPlace place;
  std::string_view parent;
  std::string_view name = LastComponent(directory, &parent);
  // In a point directory, net and node come from its own name and the zone from the parent zone
  // directory's name.
  if (IsPointDirectoryName(name)) {
    place.points = true;
    ParseHexNetNodeName(UpperCase(name), place.net, place.node);
    name = LastComponent(parent);
  }
  // The zone is read from at most three characters after the first dot ("out.002" gives "002"); a
  // name with no dot belongs to the main zone.
  const size_t dot = name.find('.');
  place.zone = dot == std::string_view::npos ? MainAddress().Zone
                                             : ParseHexZoneSuffix(UpperCase(name.substr(dot + 1, 3)));
  return place;
}

NetAddress DestinationInDirectory(const OutboundDirectoryPlace& place, int16_t name_net, int16_t name_node) {
  NetAddress d;
  d.Zone = place.zone;
  d.Net = place.points ? place.net : name_net;
  d.Node = place.points ? place.node : name_node;
  // In a point directory, a file name's node word is the point and its net word is ignored.
  d.Point = place.points ? name_node : 0;
  return d;
}

std::string OutboundPacketName(int16_t net, int16_t node, uint8_t flavour) {
  const char* ext = flavour == kFlavourCrash ? ".cut" : flavour == kFlavourHold ? ".hut" : ".out";
  return HexName(net, node) + ext;
}

std::string FlowFileName(int16_t net, int16_t node, uint8_t flavour) {
  const char* ext = flavour == kFlavourCrash ? ".clo" : flavour == kFlavourHold ? ".hlo" : ".flo";
  return HexName(net, node) + ext;
}

std::string RequestFileName(int16_t net, int16_t node) { return HexName(net, node) + ".req"; }

bool IsWorkPacketName(std::string_view name) {
  std::string upper = UpperCase(name);
  // Only lengths 12 and 16 are allowed: the extra four characters are the point's hex digits,
  // checked in the loop below.
  if ((upper.size() != 12 && upper.size() != 16) || upper[1] != '_' || upper[8] != '.') return false;
  if (upper[0] != 'C' && upper[0] != 'H' && upper[0] != 'Z') return false;
  for (size_t i : {2, 3, 4, 5, 6, 7, 9, 10, 11}) {
    if (kBase32Digits.find(upper[i]) == std::string_view::npos) return false;
  }
  for (size_t i = 12; i < upper.size(); ++i) {
    if (std::string_view("0123456789ABCDEF").find(upper[i]) == std::string_view::npos) return false;
  }
  return true;
}

std::string ArchiveBase(int16_t net, int16_t node, int16_t point) {
  if (point != 0) return HexName(0, point);
  const NetAddress own = MainAddress();
  // The subtraction is done on uint16_t, so it wraps modulo 65536 instead of overflowing a signed
  // value, then is cast back to int16_t.
  const auto net_difference =
      static_cast<int16_t>(static_cast<uint16_t>(own.Net) - static_cast<uint16_t>(net));
  const auto node_difference =
      static_cast<int16_t>(static_cast<uint16_t>(own.Node) - static_cast<uint16_t>(node));
  return LowerCase(HexNetNodeName(net_difference, node_difference));
}

void ArchiveDestination(std::string_view file_name, int16_t& net, int16_t& node) {
  const NetAddress own = MainAddress();
  int16_t net_difference = 0, node_difference = 0;
  ParseHexNetNodeName(UpperCase(file_name), net_difference, node_difference);
  // The inverse of ArchiveBase: own minus (own minus net) gives net back under the same
  // modulo-65536 wrap.
  net = static_cast<int16_t>(static_cast<uint16_t>(own.Net) - static_cast<uint16_t>(net_difference));
  node = static_cast<int16_t>(static_cast<uint16_t>(own.Node) - static_cast<uint16_t>(node_difference));
}

NetAddress ArchiveDestinationIn(const OutboundDirectoryPlace& place, std::string_view file_name) {
  int16_t net = 0, node = 0;
  if (place.points) {
    ParseHexNetNodeName(UpperCase(file_name), net, node);
  } else {
    ArchiveDestination(file_name, net, node);
  }
  return DestinationInDirectory(place, net, node);
}

// Tried in order: the whole path resolved on disk, then only its directory for a file not yet
// made, then the path as given with host separators.
std::string HostPathFor(std::string_view path) {
  std::string host;
  if (platform::ResolveExisting(path, host)) return host;
  if (platform::ResolveForCreate(path, host)) return host;
  return platform::ToHostSeparators(path);
}

std::string WorkPacketPath(int16_t zone, int16_t net, int16_t node, uint8_t flavour, int16_t point) {
  return g_node.settings.ArchivePath + WorkPacketName(zone, net, node, flavour, point);
}

std::string UniqueTimeStampName(std::string_view directory) {
  std::string stem = TimeStampName();
  // The seconds (last two characters) read as a base-36 number and stepped.
  size_t hi = kBase36.find(stem[6]);
  size_t lo = kBase36.find(stem[7]);
  size_t step = (hi == std::string_view::npos ? 0 : hi) * 36 + (lo == std::string_view::npos ? 0 : lo);
  // Each of the 36*36 two-character endings is tried at most once, starting from the current
  // second's own ending.
  for (size_t tries = 0; tries < 36 * 36; ++tries) {
    std::string name = stem + ".PKT";
    // A name is rejected both when this run has already issued it and when a file of that name is
    // already in the directory; otherwise it is recorded so later calls skip it.
    if (g_outbound.issued_time_names.count(name) == 0 &&
        !platform::EntryExists(std::string(directory) + name)) {
      g_outbound.issued_time_names.insert(name);
      return name;
    }
    // The ending wraps from "ZZ" to "00"; for "ZR140309" the next name tried is "ZR14030A".
    step = (step + 1) % (36 * 36);
    stem[6] = kBase36[step / 36];
    stem[7] = kBase36[step % 36];
  }
  // Every one of the 1296 names of this second is taken: the caller's move
  // then appends to an existing packet of this run's own making.
  return stem + ".PKT";
}

}  // namespace tovak
