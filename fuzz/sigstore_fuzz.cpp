// The signature store file: the input is a store file, led by a two-byte
// length (little-endian) of a rollback journal found beside it, whose bytes
// follow; an input that begins with "RD" first has a two-byte length and
// the bytes of a redo log found beside it. The store is opened (rolling the
// journal back, replaying the redo log), walked key by key, searched, grown
// past a page split with commits to a redo log of its own, shrunk, flushed
// and closed, and opened once more (replaying what is left of that log). A
// store error ends the run (an expected end); nothing may crash, hang or
// touch memory it does not own, whatever the files hold.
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
  const std::string path = fuzz::At("TK_Dups.Sig");
  const std::string journal = path + ".jnl";
  const std::string redo = path + std::string(kRedoLogSuffix);
  std::filesystem::remove(journal);
  std::filesystem::remove(journal + ".bad");  // a journal set aside by the last input
  std::filesystem::remove(redo);
  if (size >= 4 && data[0] == 'R' && data[1] == 'D') {
    size_t redo_size = static_cast<size_t>(data[2] | data[3] << 8);
    if (redo_size > size - 4) redo_size = size - 4;
    fuzz::WriteInput(redo, data + 4, redo_size);
    data += 4 + redo_size;
    size -= 4 + redo_size;
    if (size < 2) return 0;
  }
  size_t journal_size = static_cast<size_t>(data[0] | data[1] << 8);
  if (journal_size > size - 2) journal_size = size - 2;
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
    // What a run does: a redo log continued after the resume point the
    // opening found, a commit per few changes, checkpoints.
    store.CheckpointEvery = 7;
    StoreStartRedoLog(store);
    for (int n = 0; n < 60; ++n) {
      StoreAdd(store, n, Key(n));
      if (n % 3 == 0) {
        StoreSetResume(store, n % 2 ? std::string() : "at " + std::to_string(n));
        StoreCommit(store);
      }
    }
    StoreFind(store, value, Key(3));
    for (int n = 0; n < 60; n += 2) StoreDelete(store, value, Key(n));
    StoreCommit(store);
    StoreFlush(store);
    StoreRewind(store);
    StoreNext(store, value, key);
    // Stopped without a close: the next opening replays the log.
    StoreAdd(store, 99, Key(99));
    StoreCommit(store);
    StoreInit(8);
    SignatureStore again;
    if (!StoreOpen(again, path, kStoreKeyLength, false)) return;
    // A damaged tree may answer anything; what it must not do is crash.
    StoreFind(again, value, Key(99));
    StoreClose(again);
  });
  return 0;
}
