#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds the project with
# AddressSanitizer/UBSan, the standard library's checks and warnings as
# errors (the benchmarks too, so that they keep compiling) and runs every
# test; then builds the fuzz targets with clang in a second build directory
# and runs each for a few seconds (scripts/fuzz.sh; FUZZ_SECONDS=0 only
# replays the kept findings).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev zip unzip arj lhasa binkd crashmail ccache clang-format python3 \
           groff-base mandoc dpkg-dev logrotate shellcheck systemd clang libclang-rt-14-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi

# The folders are layers: no include may climb.
scripts/check_layers.sh
# Every source is in the project's clang-format style.
unformatted=$(find platform common sigstore node formats outbound mail import export run tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | xargs clang-format --dry-run 2>&1 | grep -oE '^[^:]+:[0-9]+:[0-9]+: warning' | cut -d: -f1 | sort -u || true)
if [ -n "$unformatted" ]; then
  echo "Not in clang-format style (run clang-format -i on them):"; echo "$unformatted"; exit 1
fi

build=${BUILD_DIR:-build-test}
# Debian's ncompress, for the test that installs tovak beside it (it owns
# /usr/bin/compress): its package file only, nothing is installed here.
mkdir -p "$build/debs"
if ! compgen -G "$build/debs/ncompress_*.deb" > /dev/null; then
  (cd "$build/debs" && apt-get download ncompress) || echo "apt-get download ncompress failed: that test will be skipped"
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOVAK_SANITIZE=ON -DTOVAK_WERROR=ON -DTOVAK_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" "$@")
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-$build-fuzz} scripts/fuzz.sh
