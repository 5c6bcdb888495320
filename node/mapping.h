// Address mapping between the full form of a point (zone:net/node.point)
// and its two-part form in a private point net (pointnet/point). The
// mapping table g_node.settings.MapTable holds, per node, its point net: filled
// by MAP entries while the configuration is read, completed from the own
// addresses and downlinks by FinishMapTable, constant afterwards. Owns no
// globals.
#pragma once

#include <string_view>

#include "common/address.h"

namespace tovak {

// Adds the addresses of a MAP entry's words 2.. to the table. A word without
// a point net (zone:net/node.pointnet/point) is ignored. The running zone
// starts as the zone of the first own address (1 before any NODE entry); a
// zone that reads 0 takes it, any other zone becomes it.
void AddMapLine(std::string_view entry);

// Completes the table with every own address and downlink that carries a
// point net not yet in it, maps every own address and downlink in place and
// prints "Mapping Z:N/F.N to Z:P/N" for each entry on the console.
void FinishMapTable();

// Rewrites a point-net form pointnet/point into net/node.point of the node
// whose point net it is, and sets PointNet to the point net of the node the
// address belongs to (0 when none). Zones are not compared.
void MapAddress(NetAddress& address);

}  // namespace tovak
