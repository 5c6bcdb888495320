#!/bin/bash
# Memory benchmark: tosses an inbound of 200 MB in 50 packets (about 25,000
# echomail messages of 8 KB, one area, one downlink that gets a copy of
# each, so the run stores, packs and sends every message) and reports the
# run's peak resident set size as /usr/bin/time -v measures it. The aim is
# a peak that does not grow with the inbound: under 16 MB.
#
# Usage: bench/memory.sh [path to a Release tovak] [megabytes of inbound]
# Builds build-bench (Release) when no binary is given. KEEP=1 keeps the
# node directory. Needs about three times the inbound's size free in /tmp.
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
TOVAK="${1:-}"
MEGABYTES="${2:-200}"
PACKETS=50

if [ ! -x /usr/bin/time ]; then
  echo "needs /usr/bin/time (Debian package time)" >&2
  exit 1
fi
if [ -z "$TOVAK" ]; then
  cmake -S "$SRC" -B "$SRC/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$SRC/build-bench" -j2 --target tovak >/dev/null
  TOVAK="$SRC/build-bench/tovak"
fi
TOVAK="$(cd "$(dirname "$TOVAK")" && pwd)/$(basename "$TOVAK")"

WORK="$(mktemp -d /tmp/tovak-memory.XXXXXX)"
if [ -n "${KEEP:-}" ]; then echo "keeping $WORK"; else trap 'rm -rf "$WORK"' EXIT; fi
N="$WORK/node"
mkdir -p "$N"/{netmail,inbound,outbound,work,bbs,bad,dups,areas/MEMORY}

# ---- The inbound: packets from 2:250/1 to 2:250/10 -------------------------
python3 - "$N/inbound" "$MEGABYTES" "$PACKETS" <<'PY'
import random, struct, sys
out, megabytes, packets = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(16)
words = ("mail node echo point zone net packet toss area message reply origin "
         "modem sysop board file request hub link route").split()
per_packet = megabytes * 1024 * 1024 // packets
number = 0
for p in range(packets):
    h = bytearray(58)
    struct.pack_into("<HHHHHHHHHHHH", h, 0, 1, 10, 2026, 11, 12, 10, 0, 0, 0, 2, 250, 250)
    h[24] = 0xFE
    struct.pack_into("<HHHH", h, 34, 2, 2, 0, 0)
    chunks = [bytes(h)]
    size = 58
    while size < per_packet:
        lines = []
        while sum(len(l) + 1 for l in lines) < 8000:
            lines.append(" ".join(rng.choice(words) for _ in range(11)))
        text = ("AREA:MEMORY\r\x01MSGID: 2:250/1 %08x\r%s\r--- bench\r * Origin: Bench (2:250/1)\r"
                "SEEN-BY: 250/1\r\x01PATH: 250/1\r" % (number, "\r".join(lines)))
        date = "%02d Dec 26  %02d:%02d:%02d" % (1 + number % 28, (number // 3600) % 24,
                                                (number // 60) % 60, number % 60)
        m = struct.pack("<HHHHHHH", 2, 1, 10, 250, 250, 0, 0)
        for s in (date, "All", "Bench Writer", "Message %d" % number, text):
            m += s.encode("latin-1") + b"\0"
        chunks.append(m)
        size += len(m)
        number += 1
    chunks.append(b"\0\0")
    with open("%s/%08x.pkt" % (out, p), "wb") as f:
        f.write(b"".join(chunks))
print("%d messages in %d packets" % (number, packets))
PY

cat >"$N/TOVAK.CTL" <<CTL
NODE 2:250/10
MAILPATH $N/netmail
FILESPATH $N/inbound
OUTBOUNDPATH $N/outbound
ARCHIVEPATH $N/work
BBSPATH $N/bbs
BADMSGS $N/bad
DUPPATH $N/dups
OMMM
LOGLEVEL 3
CTL
printf 'Bench ! Sysop\r\n%s MEMORY 2:250/1 2:250/20\r\n' "$N/areas/MEMORY" >"$N/AREAS.BBS"

echo "inbound: $(du -sm "$N/inbound" | cut -f1) MB in $(find "$N/inbound" -type f | wc -l) packets"
set +e
(cd "$N" && /usr/bin/time -v "$TOVAK" PI EI EP >"$WORK/run.out" 2>"$WORK/time.txt")
code=$?
set -e
stored=$(find "$N/areas/MEMORY" -type f | wc -l)
echo "exit code $code; $stored message files stored; outbound $(du -sm "$N/outbound" | cut -f1) MB"
grep -E 'Maximum resident set size|Elapsed \(wall clock\)' "$WORK/time.txt"
rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
echo "peak RSS: $((rss_kb / 1024)) MB (aim: under 16 MB)"
