#include "node/settings.h"

#include "common/text.h"
#include "node/crash.h"
#include "platform/path.h"

namespace tovak {

std::string PathForm(std::string_view word, std::string_view what) {
  std::string path = platform::ToHostSeparators(Trim(word));
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  if (path.size() > kMaxPath) {
    Fatal(2, "Path longer than 255 characters for " + std::string(what) + ": " + Excerpt(path));
  }
  return path;
}

NetAddress MainAddress() {
  return g_settings.OwnAddresses.empty() ? NetAddress{} : g_settings.OwnAddresses[0];
}

bool IsOwnAddress(const NetAddress& a) {
  return AddressListContains(a.Zone, a.Net, a.Node, a.Point, g_settings.OwnAddresses);
}

}  // namespace tovak
