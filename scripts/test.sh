#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds the project with
# AddressSanitizer/UBSan and warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev zip unzip binkd crashmail ccache; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi

build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOVAK_SANITIZE=ON -DTOVAK_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
