// The areas file: the input is a whole areas file (origin line, then one
// area per line), read into the area table as at the start of a run. The
// table must come out in strict tag order with every tag kept to its
// length, and every area that has a directory must be found by its tag.
// Directories named by the input are only looked up, never written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "node/areas.h"
#include "node/state.h"

using namespace tovak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetNode();
  g_node.areas = AreaTable{};
  g_node.settings.AreaFile = fuzz::At("areas.bbs");
  fuzz::WriteInput(g_node.settings.AreaFile, data, size);
  fuzz::UntilRunEnd([&] {
    ReadAreasFile();
    const std::vector<AreaRecord>& areas = g_node.areas.Areas;
    FUZZ_CHECK(static_cast<size_t>(g_node.settings.NumAreas) == areas.size());
    FUZZ_CHECK(g_node.settings.DefaultOriginLine.size() <= kMaxOriginLine);
    for (size_t i = 0; i < areas.size(); ++i) {
      FUZZ_CHECK(!areas[i].Tag.empty() && areas[i].Tag.size() <= kMaxTag);
      if (i > 0) FUZZ_CHECK(areas[i - 1].Tag < areas[i].Tag);
    }
    for (const AreaRecord& area : areas) {
      AreaRecord* found = FindArea(area.Tag);
      FUZZ_CHECK(area.AreaNumber == kAreaHeld ? found == nullptr : found == &area);
    }
  });
  // Single lines as the other readers of area lines give them.
  std::string line(reinterpret_cast<const char*>(data), size);
  fuzz::UntilRunEnd([&] { AddAreaLine(line, 1, 2); });
  return 0;
}
