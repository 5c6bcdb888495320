#!/bin/bash
# Unpacking benchmark: the same echomail tossed twice on the same kind of
# node, once as packets lying loose in the inbound (PI EI) and once as one
# mail archive holding those packets (PU EI, unpacked by unzip), in
# alternating rounds. Prints the seconds of each (medians) and their ratio:
# unpacking should cost little beside tossing, whatever the number of
# members.
#
#  N packets (default 40,000) of one echomail message each (a few hundred
#  bytes), 50 areas, no downlinks; the archive is a zip of all of them.
#
# Usage: bench/unpack.sh [path to a Release tovak] [rounds] [packets]
# Builds build-bench (Release) when no binary is given (or it is "").
# KEEP=1 keeps the node directories. The nodes go under $TMPDIR (default
# /tmp): see bench/toss.sh on file systems and steady figures.
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
TOVAK="${1:-}"
ROUNDS="${2:-3}"
PACKETS="${3:-40000}"
AREAS=50

for tool in zip unzip python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [ -z "$TOVAK" ]; then
  cmake -S "$SRC" -B "$SRC/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$SRC/build-bench" -j2 --target tovak >/dev/null
  TOVAK="$SRC/build-bench/tovak"
fi
TOVAK="$(cd "$(dirname "$TOVAK")" && pwd)/$(basename "$TOVAK")"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tovak-unpack.XXXXXX")"
[ -n "${KEEP:-}" ] && echo "keeping $WORK" || trap 'rm -rf "$WORK"' EXIT

# ---- The packets, from 2:250/1 to 2:250/10, and their archive ---------------
mkdir -p "$WORK/corpus"
python3 - "$WORK/corpus" "$PACKETS" "$AREAS" <<'PY'
import random, struct, sys
out, packets, areas = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
words = "mail node echo point zone net packet toss area message reply origin".split()
header = bytearray(58)
struct.pack_into("<HHHHHHHHHHHH", header, 0, 1, 10, 2026, 11, 12, 10, 0, 0, 0, 2, 250, 250)
header[24] = 0xFE
struct.pack_into("<HHHH", header, 34, 2, 2, 0, 0)
for i in range(packets):
    body = "\r".join(" ".join(rng.choice(words) for _ in range(10)) for _ in range(4))
    text = ("AREA:BENCH%02d\r\x01MSGID: 2:250/1 %08x\r%s\r--- bench\r * Origin: Bench (2:250/1)\r"
            "SEEN-BY: 250/1\r\x01PATH: 250/1\r" % (i % areas, i, body))
    date = "%02d Dec 26  %02d:%02d:%02d" % (1 + i % 28, (i // 3600) % 24, (i // 60) % 60, i % 60)
    packet = bytearray(header) + struct.pack("<HHHHHHH", 2, 1, 10, 250, 250, 0, 0)
    for s in (date, "All", "Bench Writer", "Message %d" % i, text):
        packet += s.encode("latin-1") + b"\0"
    packet += b"\0\0"
    with open("%s/%08x.pkt" % (out, i), "wb") as f:
        f.write(packet)
PY
(cd "$WORK/corpus" && find . -name '*.pkt' | sort | zip -q -@ "$WORK/mail.zip")
# An archive named for today is unpacked last of the week's: the only one.
DAY="$(LC_ALL=C date +%a | cut -c1-2 | tr 'A-Z' 'a-z')"

make_node() {
  local d="$1"
  mkdir -p "$d"/{netmail,inbound,unpack,outbound,bbs,areas}
  {
    printf 'NODE 2:250/10\r\nMAILPATH %s/netmail\r\nFILESPATH %s/inbound\r\n' "$d" "$d"
    printf 'UNARCPATH %s/unpack\r\nUNARCCOMMAND unzip -q %%A\r\n' "$d"
    printf 'OUTBOUNDPATH %s/outbound\r\nBBSPATH %s/bbs\r\nLOGLEVEL 4\r\n' "$d" "$d"
  } > "$d/TOVAK.CTL"
  printf 'Bench ! Sysop\r\n' > "$d/AREAS.BBS"
  for a in $(seq -f '%02g' 0 $((AREAS - 1))); do
    mkdir -p "$d/areas/BENCH$a"
    printf '%s/areas/BENCH%s BENCH%s\r\n' "$d" "$a" "$a" >> "$d/AREAS.BBS"
  done
}

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Runs tovak in a node with the given switches; prints the wall seconds and
# reports the round on standard error.
timed() {
  local name="$1" round="$2" dir="$3" code=0 t0 t1 stored
  shift 3
  sync
  t0=$(now)
  (cd "$dir" && "$TOVAK" "$@" QS0 >/dev/null 2>&1) || code=$?
  t1=$(now)
  stored=$(find "$dir/areas" -iname '*.msg' ! -iname '1.msg' | wc -l)
  echo "round $round: $name $(python3 -c "print('%.2f' % ($t1 - $t0))") s (exit $code, $stored stored," \
    "$(ls -A "$dir/inbound" | wc -l) left in inbound, $(ls -A "$dir/unpack" | wc -l) in unpack)" >&2
  python3 -c "print('%.3f' % ($t1 - $t0))"
}

loose=() archived=()
echo "== $PACKETS packets of one message each, $AREAS areas; archive $(du -k "$WORK/mail.zip" | cut -f1) KB"
for round in $(seq 1 "$ROUNDS"); do
  node="$WORK/loose-$round"
  make_node "$node"
  find "$WORK/corpus" -name '*.pkt' -exec cp -t "$node/inbound/" {} +
  loose+=("$(timed "loose   " "$round" "$node" PI EI)")
  node="$WORK/archive-$round"
  make_node "$node"
  cp "$WORK/mail.zip" "$node/inbound/0000fffe.${DAY}0"
  archived+=("$(timed "archived" "$round" "$node" PU EI)")
done
l=$(median "${loose[@]}")
a=$(median "${archived[@]}")
echo "loose: $l s, archived: $a s (medians of $ROUNDS)"
python3 -c "print('ratio archived/loose: %.2f' % ($a / $l))"
