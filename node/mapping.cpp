// Address mapping between a point's full form and its two-part form in the
// point net of its node: MAP entries, completing the table from the own
// addresses and downlinks, the mapping report, and MapAddress, which every
// reader of addresses from mail applies. Owns no globals (the table is
// g_node.settings.MapTable).
#include "node/mapping.h"

#include "common/text.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"

namespace tovak {

namespace {

bool PointNetKnown(int16_t point_net) {
  for (const NetAddress& entry : g_node.settings.MapTable) {
    if (entry.PointNet == point_net) return true;
  }
  return false;
}

void MergePointNet(const NetAddress& address) {
  if (address.PointNet > 0 && !PointNetKnown(address.PointNet)) g_node.settings.MapTable.push_back(address);
}

}  // namespace

void AddMapLine(std::string_view entry) {
  const AddressList& own = g_node.settings.OwnAddresses;
  // Before any NODE entry there is no own address to take the zone from;
  // zone 1 is where the NODE entry starts too.
  int16_t zone = own.empty() ? 1 : own.front().Zone;
  int count = WordCount(entry);
  for (int n = 2; n <= count; ++n) {
    NetAddress address = ParseAddress(WordAt(entry, n));
    if (address.Zone == 0) {
      address.Zone = zone;
    } else {
      zone = address.Zone;
    }
    if (address.PointNet > 0) g_node.settings.MapTable.push_back(address);
  }
}

void FinishMapTable() {
  for (const NetAddress& address : g_node.settings.OwnAddresses) MergePointNet(address);
  for (const AreaRecord& area : g_node.areas.Areas) {
    for (const NetAddress& downlink : area.Downlinks) MergePointNet(downlink);
  }
  for (NetAddress& address : g_node.settings.OwnAddresses) MapAddress(address);
  for (AreaRecord& area : g_node.areas.Areas) {
    for (NetAddress& downlink : area.Downlinks) MapAddress(downlink);
  }
  for (const NetAddress& entry : g_node.settings.MapTable) {
    ConsoleWrite("Mapping " + IntToText(entry.Zone) + ":" + IntToText(entry.Net) + "/" +
                 IntToText(entry.Node) + ".N to " + IntToText(entry.Zone) + ":" + IntToText(entry.PointNet) +
                 "/N\n");
  }
}

void MapAddress(NetAddress& address) {
  for (const NetAddress& entry : g_node.settings.MapTable) {
    if (entry.PointNet == address.Net) {
      address.Point = address.Node;
      address.Net = entry.Net;
      address.Node = entry.Node;
      address.PointNet = entry.PointNet;
      return;
    }
    if (entry.Net == address.Net && entry.Node == address.Node) {
      address.PointNet = entry.PointNet;
      return;
    }
  }
  address.PointNet = 0;
}

}  // namespace tovak
