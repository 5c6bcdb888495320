// Flow files and file-attach messages, as IsListed reads them to tell
// whether an outbound file still waits to be sent. The input's first byte
// picks the mode (bit 0: flow files, else file-attach messages) and the
// flow file's flavour letter (bits 1-2); the rest is the flow file of node
// 2:250/5 (where "%OUT%" stands for the outbound directory, whose name is
// not known in advance) or a netmail message file. After the file has been
// read, an archive is announced to the node; it must then be listed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "node/state.h"
#include "outbound/clean.h"
#include "outbound/flow.h"
#include "outbound/names.h"

using namespace tovak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::ResetNode();
  static const bool moved = [] { return chdir(fuzz::Scratch().c_str()) == 0; }();
  FUZZ_CHECK(moved);
  const uint8_t flags = data[0];
  std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
  g_node.settings.Ommm = (flags & 1) != 0;
  g_node.settings.OutboundPath = fuzz::FreshDir("out");
  g_node.settings.ArchivePath = g_node.settings.OutboundPath;
  g_node.settings.NetMailDir.DirPath = fuzz::FreshDir("net");
  const char letters[] = {'f', 'c', 'h', 'F'};
  const char letter = letters[(flags >> 1) & 3];
  if (g_node.settings.Ommm) {
    const std::string out = fuzz::At("out");
    for (size_t at = content.find("%OUT%"); at != std::string::npos;
         at = content.find("%OUT%", at + out.size())) {
      content.replace(at, 5, out);
    }
    const std::string flow = g_node.settings.OutboundPath + "00fa0005." + letter + "lo";
    fuzz::WriteInput(flow, reinterpret_cast<const uint8_t*>(content.data()), content.size());
  } else {
    fuzz::WriteInput(g_node.settings.NetMailDir.DirPath + "2.msg",
                     reinterpret_cast<const uint8_t*>(content.data()), content.size());
  }
  fuzz::UntilRunEnd([&] {
    // Relative, with DOS separators, as a file attach may name it.
    IsListed("out\\00FA0005.MO0");
    const std::string archive = g_node.settings.OutboundPath + "00fa0005.tu1";
    IsListed(archive);
    const uint8_t flavour = letter == 'c' ? kFlavourCrash : letter == 'h' ? kFlavourHold : kFlavourNormal;
    if (Announce(g_node.settings.Ommm ? "#" + archive : archive, 2, 250, 5, flavour)) {
      FUZZ_CHECK(IsListed(archive).listed);
    }
  });
  return 0;
}
