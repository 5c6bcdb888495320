// The password file: the input is the file (one "address password" line
// per link). Packets from three links, with and without a password, are
// checked against it and the header password for each is taken from it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "node/password.h"
#include "node/state.h"

using namespace tovak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetNode();
  g_node.settings.PasswordFile = fuzz::At("passwords");
  fuzz::WriteInput(g_node.settings.PasswordFile, data, size);
  const NetAddress links[] = {fuzz::Addr(2, 250, 5), fuzz::Addr(2, 250, 100, 3), fuzz::Addr(1, 104, 20)};
  PacketPassword secret{};
  std::memcpy(secret.data(), "SECRET", 6);
  fuzz::UntilRunEnd([&] {
    for (const NetAddress& a : links) {
      PacketPassword none{};
      PasswordOk(none, a.Zone, a.Net, a.Node, a.Point);
      PasswordOk(secret, a.Zone, a.Net, a.Node, a.Point);
      PacketPassword mine = PasswordFor(a.Zone, a.Net, a.Node, a.Point);
      // Upper case and zero padded: no byte after the first zero.
      bool ended = false;
      for (uint8_t b : mine) {
        if (b == 0) ended = true;
        FUZZ_CHECK(!ended || b == 0);
      }
    }
  });
  return 0;
}
