// The areas file and the area table: reading the file once at the start of
// the run, keeping the areas in ascending byte order of their tags (merging
// repeated tags), completing downlink addresses from running defaults, and
// looking a tag up. Owns g_area_table.
#include "run/areas.h"

#include <algorithm>

namespace tovak {

AreaTable g_area_table;

AreaRecord& NewAreaRecord(size_t position) {
  std::vector<AreaRecord>& areas = g_area_table.Areas;
  if (position > areas.size()) position = areas.size();
  return *areas.insert(areas.begin() + static_cast<std::ptrdiff_t>(position), AreaRecord{});
}

AreaRecord* FindArea(std::string_view tag) {
  std::vector<AreaRecord>& areas = g_area_table.Areas;
  auto it = std::lower_bound(areas.begin(), areas.end(), tag,
                             [](const AreaRecord& a, std::string_view t) { return a.Tag < t; });
  AreaRecord* found = nullptr;
  if (it != areas.end() && it->Tag == tag && it->AreaNumber != kAreaHeld) found = &*it;
  g_area_table.CurrentArea = found;
  return found;
}

}  // namespace tovak
