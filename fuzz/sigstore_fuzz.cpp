// The signature store file: the input is a store file, led by a two-byte
// length (little-endian) of a rollback journal found beside it, whose bytes
// follow. The store is opened (rolling the journal back), walked key by key,
// searched, grown past a page split, shrunk, flushed and closed. A store
// error ends the run (an expected end); nothing may crash, hang or touch
// memory it does not own, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "sigstore/store.h"

using namespace tovak;

namespace {

std::string Key(int n) {
  std::string key = "sig-";
  for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>('a' + (n * 7 + i * 3) % 26));
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::ResetNode();
  size_t journal_size = static_cast<size_t>(data[0] | data[1] << 8);
  if (journal_size > size - 2) journal_size = size - 2;
  const std::string path = fuzz::At("TK_Dups.Sig");
  const std::string journal = path + ".jnl";
  std::filesystem::remove(journal);
  std::filesystem::remove(journal + ".bad");  // a journal set aside by the last input
  if (journal_size > 0) fuzz::WriteInput(journal, data + 2, journal_size);
  fuzz::WriteInput(path, data + 2 + journal_size, size - 2 - journal_size);

  SignatureStore store;
  fuzz::UntilRunEnd([&] {
    StoreInit(8);
    if (!StoreOpen(store, path, kStoreKeyLength, false)) return;
    int32_t value = 0;
    std::string key;
    // A damaged tree may list pages more than once; the walk is bounded.
    for (int steps = 0; steps < 5000 && StoreNext(store, value, key); ++steps) {
      FUZZ_CHECK(key.size() <= static_cast<size_t>(kStoreKeyLength));
    }
    key = "sig-m";
    StoreSearch(store, value, key);
    for (int n = 0; n < 60; ++n) StoreAdd(store, n, Key(n));
    StoreFind(store, value, Key(3));
    for (int n = 0; n < 60; n += 2) StoreDelete(store, value, Key(n));
    StoreFlush(store);
    StoreRewind(store);
    StoreNext(store, value, key);
    StoreClose(store);
  });
  return 0;
}
