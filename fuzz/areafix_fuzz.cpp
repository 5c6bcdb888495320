// The area manager's readers of outside data: the input is both a request's
// text (read into commands) and an areas file (changed as text). Every
// link and unlink command is carried out on the areas text: what it reads
// as must follow (linked, no longer linked), the tags must stay the same,
// and an untouched text must come back byte for byte. Nothing is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mail/areafix.h"
#include "node/areasedit.h"

using namespace tovak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const AreaFixRequest request = ReadAreaFixRequest(input.substr(0, input.find('\n')), input);
  const NetAddress main = fuzz::Addr(2, 250, 10);
  AreasText text(input, main);
  FUZZ_CHECK(text.Bytes() == input);
  const std::vector<std::string> tags = text.Tags();
  // The link is taken from the input too, so that it meets entries there.
  const NetAddress link =
      fuzz::Addr(2, static_cast<int16_t>(250 + size % 3), static_cast<int16_t>(size % 40));
  for (const AreaFixCommand& command : request.commands) {
    if (command.verb != AreaFixVerb::kLink && command.verb != AreaFixVerb::kUnlink) continue;
    FUZZ_CHECK(!command.tag.empty());
    for (const std::string& tag : tags) {
      if (!TagMatches(command.tag, tag)) continue;
      if (command.verb == AreaFixVerb::kLink) {
        FUZZ_CHECK(text.Link(tag, link));
        FUZZ_CHECK(text.Linked(tag, link));
      } else {
        text.Unlink(tag, link);
        FUZZ_CHECK(!text.Linked(tag, link));
      }
    }
  }
  AreasText again(text.Bytes(), main);
  FUZZ_CHECK(again.Tags() == tags);
  FUZZ_CHECK(again.Bytes() == text.Bytes());
  // Every other downlink still reads as the same address, in its order.
  AreasText before(input, main);
  for (const std::string& tag : tags) {
    std::vector<NetAddress> kept, now;
    for (const NetAddress& a : before.Downlinks(tag)) {
      if (!SameAddress(a, link)) kept.push_back(a);
    }
    for (const NetAddress& a : again.Downlinks(tag)) {
      if (!SameAddress(a, link)) now.push_back(a);
    }
    FUZZ_CHECK(kept.size() == now.size());
    for (size_t i = 0; i < kept.size() && i < now.size(); ++i) FUZZ_CHECK(SameAddress(kept[i], now[i]));
  }
  (void)AreaFixReplyParts({std::string(input)}, 1 + size % 64);
  return 0;
}
