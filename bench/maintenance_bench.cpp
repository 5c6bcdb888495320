// Benchmark of signature maintenance on a store of 9 * 10^5 signatures:
// 100 areas in the areas file and 12 that were removed from it, signatures
// last seen 0 to 59 days ago (random, fixed seed), the default retention of
// 30 days. Each iteration cleans a fresh copy of the store with the page
// cache a run has; the counters give the store's size and signature count
// before and after (deleted pages go to the free chain; the file keeps its
// size until compress rebuilds it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/text.h"
#include "mail/maintenance.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "sigstore/store.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSignatures = 900000;
constexpr int kLiveAreas = 100, kRemovedAreas = 12;

std::string AreaTag(int n) { return "AREA" + std::to_string(1000 + n); }

struct Built {
  fs::path dir;
  std::string pristine, work, control;
  int64_t size_before = 0;
};

int64_t CountSignatures(SignatureStore& s) {
  int64_t n = 0;
  int32_t data = 0;
  std::string key;
  StoreRewind(s);
  while (StoreNext(s, data, key)) ++n;
  return n;
}

const Built& Store() {
  static Built b = [] {
    Built out;
    out.dir = fs::temp_directory_path() / ("tovak-maintenance-bench-" + std::to_string(getpid()));
    fs::create_directories(out.dir);
    out.pristine = (out.dir / "pristine.sig").string();
    out.work = (out.dir / "TK_Dups.Sig").string();
    out.control = (out.dir / "TOVAK.CTL").string();
    std::ofstream(out.control) << "NODE 1:250/10\r\n";
    // Built with a large cache, in random order, as years of tossing would.
    StoreInit(4096);
    SignatureStore s;
    StoreCreate(s, out.pristine, kStoreKeyLength, false);
    std::mt19937_64 rng(2026);
    const int32_t today = DayNumber(DateText());
    int64_t added = 0;
    while (added < kSignatures) {
      const int area = static_cast<int>(rng() % (kLiveAreas + kRemovedAreas));
      std::string key = AreaPrefix(AreaTag(area));
      const uint64_t r = rng();
      for (int i = 0; i < 8; ++i) key += static_cast<char>(r >> (8 * i));
      if (StoreAdd(s, today - static_cast<int32_t>(rng() % 60), key)) ++added;
    }
    StoreClose(s);
    out.size_before = static_cast<int64_t>(fs::file_size(out.pristine));
    return out;
  }();
  return b;
}

void BM_CleanSignatures(benchmark::State& state) {
  const Built& b = Store();
  std::string console;
  g_console_capture = &console;
  g_node.settings = Settings{};
  g_node.settings.ControlFile = b.control;
  g_node.settings.ConsoleLevel = 0;
  g_node.areas = AreaTable{};
  for (int n = 0; n < kLiveAreas; ++n) {
    AreaRecord area;
    area.AreaNumber = kAreaLocal;
    area.Tag = AreaTag(n);
    g_node.areas.Areas.push_back(area);
  }
  int64_t after = 0, size_after = 0, free_after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(b.pristine, b.work, fs::copy_options::overwrite_existing);
    StoreInit();
    g_mail.store = SignatureStore{};
    state.ResumeTiming();
    StoreOpen(g_mail.store, b.work, kStoreKeyLength, false);
    CleanSignatures();
    StoreClose(g_mail.store);
    state.PauseTiming();
    size_after = static_cast<int64_t>(fs::file_size(b.work));
    StoreInit();
    SignatureStore s;
    StoreOpen(s, b.work, kStoreKeyLength, false);
    after = CountSignatures(s);
    free_after = s.FreeCount;
    StoreClose(s);
    state.ResumeTiming();
  }
  g_console_capture = nullptr;
  state.counters["signatures_before"] = static_cast<double>(kSignatures);
  state.counters["signatures_after"] = static_cast<double>(after);
  state.counters["bytes_before"] = static_cast<double>(b.size_before);
  state.counters["bytes_after"] = static_cast<double>(size_after);
  state.counters["free_records_after"] = static_cast<double>(free_after);
}
BENCHMARK(BM_CleanSignatures)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tovak

BENCHMARK_MAIN();
