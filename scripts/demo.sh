#!/usr/bin/env bash
# Builds tovak and runs it on a small sample node made in a temporary
# directory, then shows the log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
need=()
for pkg in g++ cmake make; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-demo -j"$(nproc)" --target tovak compress

node=$(mktemp -d /tmp/tovak-demo.XXXXXX)
cd "$node"
set +e
"$root/build-demo/tovak"
code=$?
set -e
echo "exit code: $code"
echo "--- $node/Tovak.log"
cat Tovak.log 2>/dev/null || true
