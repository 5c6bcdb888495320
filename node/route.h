// The route table of netmail: ROUTE lines of the control file and the
// command line, read with the configuration into g_node.settings.Routes,
// and the choice of the system a netmail message is packed for. A message
// whose destination matches a line's pattern is packed for the line's
// system (its "via") instead of its destination; it keeps its destination
// in its header and control lines. Lines are tried in their order, the
// patterns of a line left to right, and the first match decides; a line
// written DIRECT packs for the destination itself (an exception before a
// wider line). No match, or no ROUTE line: packed for the destination.
// The reading and matching functions work on the table they are given;
// NetmailVia reads the settings. Owns no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"

namespace tovak {

// One pattern of a ROUTE line. The forms, a zone left out meaning the zone
// of the main address:
//   *          every destination                       kAll
//   Z:*        a zone                                  kZone
//   Z:N/*      a net                                   kNet
//   Z:N/F      a node and its points                   kNode
//   Z:N/F.*    the points of a node (not the node)     kPoints
//   Z:N/F.P    one point (.0: the node alone)          kPoint
struct RoutePattern {
  enum class Kind : uint8_t { kAll, kZone, kNet, kNode, kPoints, kPoint };
  Kind kind = Kind::kAll;
  NetAddress address;  // the parts the kind names; Zone 0 until FinishRouteTable
};

struct RouteLine {
  std::string entry;  // as written, for the messages that name it
  bool direct = false;
  NetAddress via;  // a node (point 0); Zone 0 until FinishRouteTable
  std::vector<RoutePattern> patterns;
};

using RouteTable = std::vector<RouteLine>;

// Reads one pattern word; false when it is none of the forms above
// (numbers are 1 to 5 digits worth at most 32767, a zone at least 1; no
// blanks, signs, domains or ranges).
bool ReadRoutePattern(std::string_view word, RoutePattern& pattern);

// Reads a ROUTE entry, "ROUTE <via> <pattern> [<pattern> ...]", where
// <via> is a node's address (Z:N/F or N/F, no point) or DIRECT in any
// letter case. Gives an empty text and fills line, or the configuration
// error naming the entry.
std::string ReadRouteLine(std::string_view entry, RouteLine& line);

// Gives every via and pattern without a zone the zone given (the main
// address's), once the whole configuration is read.
void FinishRouteTable(RouteTable& table, int16_t zone);

// True when dest matches the pattern (zones, nets, nodes and points
// compared as the kind says).
bool RouteMatches(const RoutePattern& pattern, const NetAddress& dest);

// The first line with a pattern that matches dest, or nullptr.
const RouteLine* FindRoute(const RouteTable& table, const NetAddress& dest);

// True when dest is a point of one of the own addresses that is a node
// (the same zone, net and node, a point number above 0): the system's own
// points are reached directly.
bool IsOwnPointOf(const AddressList& own, const NetAddress& dest);

// The system a netmail message for dest is packed for under the route
// table of g_node.settings: via of the first matching line; dest itself
// when no line matches, the line is DIRECT, dest is an own address or an
// own point. routed tells whether via is another system than dest.
NetAddress NetmailVia(const NetAddress& dest, bool& routed);

// How many Via lines of a message text name an address of own: lines
// beginning with ^AVia whose first word written as an address with a zone
// and a net ("@" before it and "@domain" after it passed over) is in the
// list. A message that passed this system twice before is going round in
// a loop.
int ViaLinesNaming(std::string_view text, const AddressList& own);

// The text of a line for the option report: its patterns (zones written
// in full) and where they go, "via Z:N/F" or "direct".
std::string RouteLineText(const RouteLine& line);

}  // namespace tovak
