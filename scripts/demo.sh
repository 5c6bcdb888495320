#!/usr/bin/env bash
# Builds tovak and runs it on a small sample node made in a temporary
# directory: a control file, an areas file with a stored, a passthrough and
# a held area, and the node's directories. Shows what the run printed, the
# log, and what it left in the node.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
need=()
for pkg in g++ cmake make libgtest-dev; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-demo -j"$(nproc)" --target tovak compress

node=$(mktemp -d /tmp/tovak-demo.XXXXXX)
cd "$node"
mkdir -p netmail inbound outbound bbs bad echo/fidotest
cat > TOVAK.CTL <<CTL
; sample node 1:250/10 with a point net for its points
NODE 1:250/10
SYSOP jane q. SYSOP
MAILPATH $node/netmail
FILESPATH $node/inbound
OUTBOUNDPATH $node/outbound
BBSPATH $node/bbs
BADMSGS $node/bad
MAP 1:250/10.8010/1
LOGLEVEL 6
CTL
cat > AREAS.BBS <<AREAS
Demo Node, somewhere ! Jane Sysop
$node/echo/fidotest FIDOTEST 1:250/20 *H30 2:300/1
P PASSTHRU 250/20
$node/echo/missing NOTHERE 250/20
AREAS
printf 'x' > netmail/1.msg
printf 'x' > netmail/2.msg
printf 'x' > bad/7.msg

echo "=== tovak NI EI PI in $node"
set +e
"$root/build-demo/tovak" NI EI PI QB
code=$?
set -e
echo "=== exit code: $code"
echo "=== $node/Tovak.log"
cat Tovak.log 2>/dev/null | tr -d '\r' || true
echo "=== files left in the node"
find . -type f | sort
