// Benchmarks of the signature store: find and add at 10^4, 10^5 and
// 9 * 10^5 signatures (add alone, and the duplicate test's add + flush with
// and without the rollback journal), find with page caches of different
// sizes, and the compress program on a store of 9 * 10^5 signatures. Stores
// are built once per size in a temporary directory from random 10-byte
// signatures (fixed seed).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sigstore/store.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;

std::string RandomKey(std::mt19937_64& rng) {
  std::string k(10, '\0');
  const uint64_t a = rng();
  const uint64_t b = rng();
  for (int i = 0; i < 8; ++i) k[i] = static_cast<char>(a >> (8 * i));
  k[8] = static_cast<char>(b);
  k[9] = static_cast<char>(b >> 8);
  return k;
}

struct BuiltStore {
  std::string dir;
  std::string path;
  std::vector<std::string> keys;
};

const fs::path& BenchDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tovak-store-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A store of n random signatures, built once; its pristine copy stays
// beside it so that benchmarks that change it can start again.
const BuiltStore& StoreOf(int64_t n) {
  static std::map<int64_t, BuiltStore> built;
  auto it = built.find(n);
  if (it != built.end()) return it->second;
  BuiltStore b;
  b.dir = (BenchDir() / std::to_string(n)).string();
  fs::create_directories(b.dir);
  b.path = b.dir + "/TK_Dups.Sig";
  std::mt19937_64 rng(static_cast<uint64_t>(n));
  StoreInit();
  SignatureStore s;
  StoreCreate(s, b.path, kStoreKeyLength, false);
  while (static_cast<int64_t>(b.keys.size()) < n) {
    std::string k = RandomKey(rng);
    if (StoreAdd(s, 9000, k)) b.keys.push_back(std::move(k));
  }
  StoreClose(s);
  fs::copy_file(b.path, b.dir + "/pristine", fs::copy_options::overwrite_existing);
  return built.emplace(n, std::move(b)).first->second;
}

void Restore(const BuiltStore& b) {
  fs::copy_file(b.dir + "/pristine", b.path, fs::copy_options::overwrite_existing);
}

void BM_Find(benchmark::State& state) {
  const BuiltStore& b = StoreOf(state.range(0));
  const size_t slots = state.range(1) > 0 ? static_cast<size_t>(state.range(1)) : kStoreCacheSlots;
  StoreInit(slots);
  SignatureStore s;
  StoreOpen(s, b.path, kStoreKeyLength, false);
  std::mt19937_64 rng(1);
  // Warm the cache the way a run does before measuring.
  for (int i = 0; i < 20000; ++i) {
    int32_t data = 0;
    StoreFind(s, data, b.keys[rng() % b.keys.size()]);
  }
  int64_t found = 0;
  for (auto _ : state) {
    int32_t data = 0;
    found += StoreFind(s, data, b.keys[rng() % b.keys.size()]);
    benchmark::DoNotOptimize(data);
  }
  if (found != state.iterations()) state.SkipWithError("a stored key was not found");
  StoreClose(s);
  state.counters["slots"] = static_cast<double>(slots);
}

// Adds a batch of new signatures (no flush) to a freshly opened store of n,
// as a run starts with a cold cache; the store is put back between batches
// so that it stays at n. Figures are per signature (items_per_second).
void BM_Add(benchmark::State& state) {
  const BuiltStore& b = StoreOf(state.range(0));
  constexpr int kBatch = 1000;
  std::mt19937_64 rng(77);
  for (auto _ : state) {
    state.PauseTiming();
    Restore(b);
    std::vector<std::string> keys;
    for (int i = 0; i < kBatch; ++i) keys.push_back(RandomKey(rng));
    StoreInit();
    SignatureStore s;
    StoreOpen(s, b.path, kStoreKeyLength, false);
    state.ResumeTiming();
    for (const std::string& k : keys) {
      if (!StoreAdd(s, 9001, k)) state.SkipWithError("add refused");
    }
    state.PauseTiming();
    StoreClose(s);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The duplicate test of a batch of new messages on a freshly opened store
// of n: find (absent), add, flush, per message. Argument 2: 1 with the
// rollback journal, 0 without it.
void BM_FindAddFlush(benchmark::State& state) {
  const BuiltStore& b = StoreOf(state.range(0));
  constexpr int kBatch = 500;
  g_sigstore.use_journal = state.range(1) != 0;
  std::mt19937_64 rng(78);
  for (auto _ : state) {
    state.PauseTiming();
    Restore(b);
    std::vector<std::string> keys;
    for (int i = 0; i < kBatch; ++i) keys.push_back(RandomKey(rng));
    StoreInit();
    SignatureStore s;
    StoreOpen(s, b.path, kStoreKeyLength, false);
    state.ResumeTiming();
    for (const std::string& k : keys) {
      int32_t data = 0;
      if (StoreFind(s, data, k)) continue;
      StoreAdd(s, 9001, k);
      StoreFlush(s);
    }
    state.PauseTiming();
    StoreClose(s);
    state.ResumeTiming();
  }
  g_sigstore.use_journal = true;
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["journal"] = static_cast<double>(state.range(1));
}

// The compress program (the real binary beside this one) on a store of n,
// its console output thrown away.
void BM_Compress(benchmark::State& state) {
  const BuiltStore& b = StoreOf(state.range(0));
  const std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "compress").string();
  for (auto _ : state) {
    state.PauseTiming();
    Restore(b);
    fs::remove(b.dir + "/TK_Dups.Bak");
    state.ResumeTiming();
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(b.dir.c_str()) != 0) _exit(120);
      if (!freopen("/dev/null", "w", stdout)) _exit(121);
      execl(program.c_str(), program.c_str(), "B", static_cast<char*>(nullptr));
      _exit(122);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("compress failed");
  }
  state.counters["file_MB_before"] = static_cast<double>(fs::file_size(b.dir + "/pristine")) / 1e6;
  state.counters["file_MB_after"] = static_cast<double>(fs::file_size(b.path)) / 1e6;
}

BENCHMARK(BM_Find)->Args({10000, 0})->Args({100000, 0})->Args({900000, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Find)
    ->Args({900000, 5})
    ->Args({900000, 256})
    ->Args({900000, 4096})
    ->Args({900000, 32768})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Add)->Arg(10000)->Arg(100000)->Arg(900000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAddFlush)
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({900000, 1})
    ->Args({900000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress)->Arg(900000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tovak

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(tovak::BenchDir(), ec);
  return 0;
}
