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
mkdir -p netmail inbound outbound bbs bad dups echo/fsx_ads
# The node 21:1/141 of the two real packets in tests/corpus, sent by its hub
# 21:1/100; 21:1/151 takes the echo from us.
cat > TOVAK.CTL <<CTL
; sample node with a point net for its points
NODE 21:1/141
SYSOP jane q. SYSOP
MAILPATH $node/netmail
FILESPATH $node/inbound
OUTBOUNDPATH $node/outbound
BBSPATH $node/bbs
BADMSGS $node/bad
DUPPATH $node/dups
MAP 21:1/141.8141/1
OMMM
LOGLEVEL 6
CTL
cat > AREAS.BBS <<AREAS
Demo Node, somewhere ! Jane Sysop
$node/echo/fsx_ads FSX_ADS 21:1/100 151
P PASSTHRU 1/100
$node/echo/missing NOTHERE 1/100
AREAS
cp "$root/tests/corpus/echomail.pkt" inbound/0000fffe.pkt
cp "$root/tests/corpus/netmail.pkt" inbound/0000ffff.pkt
chmod u+w inbound/*.pkt

echo "=== tovak NI EI EF PI EP NP in $node"
set +e
"$root/build-demo/tovak" NI EI EF PI EP NP QB
code=$?
set -e
echo "=== exit code: $code (4 netmail, 5 echomail, 6 both tossed)"
echo "=== $node/Tovak.log"
tr -d '\r' < Tovak.log 2>/dev/null || true
echo "=== files left in the node"
find . -type f | sort
