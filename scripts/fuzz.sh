#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) in a build
# directory of their own, replays every kept finding of fuzz/regressions/
# and then runs each target for a bounded time from its seeds. Fails when a
# target reports anything: a crash, a sanitizer report, a failed check, a
# timeout or running out of memory.
#
#   FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   FUZZ_SECONDS    fuzzing time per target (default 5; 0 only replays)
#   FUZZ_TARGETS    the targets to run (default: every fuzz/*_fuzz.cpp)
#   FUZZ_CORPUS     directory that keeps the corpora grown between runs
#                   (default: a temporary directory, dropped at the end)
#   FUZZ_ARTIFACTS  where a failing input is written (default
#                   $FUZZ_BUILD_DIR/artifacts)
#
# A failing input goes into fuzz/regressions/<target>/ once the fault is
# mended; from then on every run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-5}
artifacts=${FUZZ_ARTIFACTS:-$build/artifacts}
targets=${FUZZ_TARGETS:-$(for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVAK_FUZZ=ON \
  -DTOVAK_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

corpus_root=${FUZZ_CORPUS:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -n "$corpus_root" ] || corpus_root=$scratch/corpus
mkdir -p "$artifacts"

# Longest input per target: the text readers must see messages above the
# 15360-byte buffer, the store several records of 1055 bytes.
max_len_of() {
  case "$1" in
    packet) echo 20000 ;;
    message | control) echo 17000 ;;
    sigstore) echo 12000 ;;
    *) echo 4096 ;;
  esac
}

failed=()
for t in $targets; do
  bin=$build/${t}_fuzz
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    echo "== $t: replaying $(find "fuzz/regressions/$t" -type f | wc -l) kept findings"
    if ! "$bin" -timeout=10 -rss_limit_mb=2048 "fuzz/regressions/$t"/* >"$scratch/$t.replay.log" 2>&1; then
      tail -40 "$scratch/$t.replay.log"
      failed+=("$t (regression)")
      continue
    fi
  fi
  [ "$seconds" -gt 0 ] || continue
  mkdir -p "$corpus_root/$t"
  echo "== $t: fuzzing for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$t")" \
      -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$corpus_root/$t" "fuzz/seeds/$t" \
      >"$scratch/$t.log" 2>&1; then
    tail -60 "$scratch/$t.log"
    failed+=("$t")
    continue
  fi
  grep -E "^(#[0-9]+ *DONE|stat::number_of_executed_units)" "$scratch/$t.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "fuzzing: no findings"
