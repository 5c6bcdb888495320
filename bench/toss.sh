#!/bin/bash
# Tossing benchmark: an inbound of 20,000 echomail messages in 50 areas, each
# area with 3 downlinks that have not seen the mail (so every message is
# stored once and packed three times). Tosses it with tovak and prints
# messages per second; when crashmail (Debian package crashmail) is
# installed, tosses the same packets with it in alternating runs on the same
# kind of node (*.MSG areas, the same downlinks, duplicate checking on) and
# prints the ratio of the two speeds.
#
# Usage: bench/toss.sh [path to a Release tovak] [rounds]
# Builds build-bench (Release) when no binary is given. KEEP=1 keeps the
# node directories for a look afterwards.
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
TOVAK="${1:-}"
ROUNDS="${2:-3}"
MESSAGES=20000
AREAS=50
PER_PACKET=1000

if [ -z "$TOVAK" ]; then
  cmake -S "$SRC" -B "$SRC/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$SRC/build-bench" -j2 --target tovak >/dev/null
  TOVAK="$SRC/build-bench/tovak"
fi
TOVAK="$(cd "$(dirname "$TOVAK")" && pwd)/$(basename "$TOVAK")"

WORK="$(mktemp -d /tmp/tovak-bench.XXXXXX)"
[ -n "${KEEP:-}" ] && echo "keeping $WORK" || trap 'rm -rf "$WORK"' EXIT

# ---- The corpus: packets from 2:250/1 to 2:250/10 -------------------------
mkdir -p "$WORK/corpus"
python3 - "$WORK/corpus" "$MESSAGES" "$AREAS" "$PER_PACKET" <<'PY'
import random, struct, sys
out, messages, areas, per_packet = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(6)
words = ("mail node echo point zone net packet toss area message reply origin "
         "modem sysop board file request hub link route").split()
def header():
    h = bytearray(58)
    struct.pack_into("<HHHHHHHHHHHH", h, 0, 1, 10, 2026, 11, 12, 10, 0, 0, 0, 2, 250, 250)
    h[24] = 0xFE
    struct.pack_into("<HHHH", h, 34, 2, 2, 0, 0)
    return h
packet, n_in_packet, number = header(), 0, 0
for i in range(messages):
    area = "BENCH%02d" % (i % areas)
    body = "\r".join(" ".join(rng.choice(words) for _ in range(10)) for _ in range(rng.randint(4, 12)))
    text = ("AREA:%s\r\x01MSGID: 2:250/1 %08x\r%s\r--- bench\r * Origin: Bench (2:250/1)\r"
            "SEEN-BY: 250/1\r\x01PATH: 250/1\r" % (area, i, body))
    date = "%02d Dec 26  %02d:%02d:%02d" % (1 + i % 28, (i // 3600) % 24, (i // 60) % 60, i % 60)
    packet += struct.pack("<HHHHHHH", 2, 1, 10, 250, 250, 0, 0)
    for s in (date, "All", "Bench Writer", "Message %d" % i, text):
        packet += s.encode("latin-1") + b"\0"
    n_in_packet += 1
    if n_in_packet == per_packet or i == messages - 1:
        packet += b"\0\0"
        with open("%s/%08x.pkt" % (out, number), "wb") as f:
            f.write(packet)
        packet, n_in_packet, number = header(), 0, number + 1
PY

# ---- Nodes -------------------------------------------------------------------
make_tovak_node() {
  local d="$1"
  rm -rf "$d"
  mkdir -p "$d"/{netmail,inbound,outbound,work,bbs,bad,dups,areas}
  {
    printf 'NODE 2:250/10\r\nMAILPATH %s/netmail\r\nFILESPATH %s/inbound\r\n' "$d" "$d"
    printf 'OUTBOUNDPATH %s/outbound\r\nARCHIVEPATH %s/work\r\nBBSPATH %s/bbs\r\n' "$d" "$d" "$d"
    printf 'BADMSGS %s/bad\r\nDUPPATH %s/dups\r\nOMMM\r\nLOGLEVEL 4\r\n' "$d" "$d"
  } > "$d/TOVAK.CTL"
  printf 'Bench ! Sysop\r\n' > "$d/AREAS.BBS"
  for a in $(seq -f '%02g' 0 $((AREAS - 1))); do
    mkdir -p "$d/areas/BENCH$a"
    printf '%s/areas/BENCH%s BENCH%s 2:250/1 2:250/20 2:250/30 2:250/40\r\n' "$d" "$a" "$a" >> "$d/AREAS.BBS"
  done
  cp "$WORK"/corpus/*.pkt "$d/inbound/"
}

make_crashmail_node() {
  local d="$1"
  rm -rf "$d"
  mkdir -p "$d"/{netmail,inbound,outbound,packets,tmp,bad,areas}
  {
    echo 'SYSOP "Bench"'
    echo "LOGFILE \"$d/crashmail.log\""
    echo 'LOGLEVEL 1'
    echo "DUPEFILE \"$d/crashmail.dupes\" 4000"
    echo 'DUPEMODE BAD'
    echo 'DEFAULTZONE 2'
    echo "INBOUND \"$d/inbound\""
    echo "OUTBOUND \"$d/outbound\""
    echo "TEMPDIR \"$d/tmp\""
    echo "CREATEPKTDIR \"$d/tmp\""
    echo "PACKETDIR \"$d/packets\""
    echo 'MAXPKTSIZE 360'
    echo 'IMPORTSEENBY'
    echo 'AKA 2:250/10'
    echo 'DOMAIN "FidoNet"'
    for n in 1 20 30 40; do echo "NODE 2:250/$n \"\" \"\""; done
    echo "NETMAIL \"NETMAIL\" 2:250/10 MSG \"$d/netmail\""
    echo "AREA \"BAD\" 2:250/10 MSG \"$d/bad\""
    for a in $(seq -f '%02g' 0 $((AREAS - 1))); do
      mkdir -p "$d/areas/BENCH$a"
      echo "AREA \"BENCH$a\" 2:250/10 MSG \"$d/areas/BENCH$a\""
      echo "EXPORT 2:250/1 2:250/20 2:250/30 2:250/40"
    done
  } > "$d/crashmail.prefs"
  cp "$WORK"/corpus/*.pkt "$d/inbound/"
}

now() { date +%s.%N; }
rate() { python3 -c "print('%.0f' % ($MESSAGES / ($2 - $1)))"; }
stored() { find "$1/areas" -iname '*.msg' ! -iname '1.msg' | wc -l; }

CRASHMAIL="$(command -v crashmail || true)"
tovak_rates=()
crash_rates=()
for round in $(seq 1 "$ROUNDS"); do
  node="$WORK/tovak"
  make_tovak_node "$node"
  t0=$(now)
  (cd "$node" && "$TOVAK" PI EI EP QS0 >/dev/null) || code=$?
  t1=$(now)
  code=${code:-0}
  r=$(rate "$t0" "$t1")
  echo "round $round: tovak     $r msgs/s (exit $code, $(stored "$node") stored, $(ls "$node/inbound" | wc -l) left in inbound)"
  tovak_rates+=("$r")
  unset code
  if [ -n "$CRASHMAIL" ]; then
    node="$WORK/crashmail"
    make_crashmail_node "$node"
    t0=$(now)
    (cd "$node" && "$CRASHMAIL" SETTINGS "$node/crashmail.prefs" TOSS NOSECURITY >/dev/null 2>&1) || true
    t1=$(now)
    r=$(rate "$t0" "$t1")
    echo "round $round: crashmail $r msgs/s ($(stored "$node") stored, $(ls "$node/inbound" | wc -l) left in inbound)"
    crash_rates+=("$r")
  fi
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
tm=$(median "${tovak_rates[@]}")
echo "tovak: $tm messages/s (median of $ROUNDS, $MESSAGES messages, $AREAS areas, 3 downlinks each)"
if [ -n "$CRASHMAIL" ]; then
  cm=$(median "${crash_rates[@]}")
  echo "crashmail: $cm messages/s (median of $ROUNDS)"
  python3 -c "print('ratio tovak/crashmail: %.2f' % ($tm / $cm))"
else
  echo "crashmail not installed: no ratio"
fi
