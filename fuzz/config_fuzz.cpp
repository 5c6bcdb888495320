// The control-file line interpreter: the input is a control file, read line
// by line as the configuration reads it, every line applied as an entry;
// then the mapping table and the route table are completed, a destination
// looked up and the option report made. The checks of the whole
// configuration (directories, the store) are left out: they would act on
// whatever paths the input names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/textfile.h"
#include "fuzz/fuzz_util.h"
#include "node/mapping.h"
#include "node/route.h"
#include "node/state.h"
#include "run/config.h"

using namespace tovak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetNode();
  g_node.settings = Settings{};
  const std::string path = fuzz::At("tovak.ctl");
  fuzz::WriteInput(path, data, size);
  fuzz::UntilRunEnd([&] {
    FUZZ_CHECK(ReadTextLines(path, [](std::string& line, bool overlong) {
                 FUZZ_CHECK(line.size() <= kMaxKeptLine);
                 (void)overlong;
                 ApplyConfigLine(line, "Unknown Control File Entry: ");
               }) == 0);
    for (const std::string* p :
         {&g_node.settings.OutboundPath, &g_node.settings.ArchivePath, &g_node.settings.BbsPath,
          &g_node.settings.NetMailDir.DirPath, &g_node.settings.IvrelPath}) {
      FUZZ_CHECK(p->empty() || (p->size() <= kMaxPath && p->back() == '/'));
    }
    FinishMapTable();
    // Every route read is whole: a node or DIRECT, at least one pattern.
    FinishRouteTable(g_node.settings.Routes, 2);
    for (const RouteLine& line : g_node.settings.Routes) {
      FUZZ_CHECK(!line.patterns.empty() && (line.direct || line.via.Point == 0));
      FUZZ_CHECK(!RouteLineText(line).empty());
    }
    bool routed = false;
    (void)NetmailVia(ParseAddress("3:633/7.1"), routed);
    std::string report = OptionReport();
    FUZZ_CHECK(!report.empty());
  });
  return 0;
}
