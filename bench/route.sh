#!/bin/bash
# Netmail routing benchmark: a hub (2:250/1) tosses 1,000 transit netmail
# messages (10 packets from its node 2:250/10, NF NP, OMMM) addressed to 40
# systems in four zones, once with 20 ROUTE lines (most messages are
# matched only by one of the last lines) and once without any, in
# alternating runs on fresh copies of the same node. Prints the medians of
# the wall time and of the CPU time (user + system) of each and their
# ratios (routed / unrouted).
#
# Routing packs the messages into fewer packets (one per route instead of
# one per destination), so the figure is what a sysop sees: the toss with
# its route table against the same toss without.
#
# Usage: bench/route.sh [path to a Release tovak] [rounds]
# Builds build-bench (Release) when no binary is given (or it is "").
# KEEP=1 keeps the node directories. MATCH=none gives the four zone lines
# zones 5 to 8, so that no line matches: every message is tried against all
# 20 lines and still packed for its destination, the same packets as
# without routing (the cost of the table alone).
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
TOVAK="${1:-}"
ROUNDS="${2:-7}"
if [ -z "$TOVAK" ]; then
  cmake -S "$SRC" -B "$SRC/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$SRC/build-bench" -j2 --target tovak >/dev/null
  TOVAK="$SRC/build-bench/tovak"
fi
TOVAK="$(cd "$(dirname "$TOVAK")" && pwd)/$(basename "$TOVAK")"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tovak-route-bench.XXXXXX")"
if [ -n "${KEEP:-}" ]; then echo "keeping $WORK"; else trap 'rm -rf "$WORK"' EXIT; fi

# ---- The packets: 1,000 netmails from 2:250/10 through the hub ---------------
mkdir -p "$WORK/corpus"
python3 - "$WORK/corpus" <<'PY'
import random, struct, sys
out = sys.argv[1]
rng = random.Random(24)
words = "mail node echo point zone net packet toss reply route hub link".split()
# 40 destinations: ten in each of zones 1..4, none of them the hub's own.
dests = [(z, 100 * z + n % 5, 1 + n) for z in (1, 2, 3, 4) for n in range(10)]
def header():
    h = bytearray(58)
    struct.pack_into("<HHHHHHHHHHHH", h, 0, 10, 1, 2026, 11, 12, 10, 0, 0, 0, 2, 250, 250)
    h[24] = 0xFE
    struct.pack_into("<HHHH", h, 34, 2, 2, 0, 0)
    return h
messages, packets = 1000, 10
for p in range(packets):
    packet = header()
    for i in range(p * messages // packets, (p + 1) * messages // packets):
        zone, net, node = dests[i % len(dests)]
        body = "\r".join(" ".join(rng.choice(words) for _ in range(10)) for _ in range(rng.randint(4, 20)))
        text = ""
        if zone != 2:
            text += "\x01INTL %d:%d/%d 2:250/10\r" % (zone, net, node)
        text += "\x01MSGID: 2:250/10 %08x\r%s\r" % (i, body)
        date = "%02d Dec 26  10:%02d:%02d" % (1 + i % 28, (i // 60) % 60, i % 60)
        packet += struct.pack("<HHHHHHH", 2, 10, node, 250, net, 0, 0)
        for s in (date, "Somebody", "Bench Writer", "Netmail %d" % i, text):
            packet += s.encode("latin-1") + b"\0"
    packet += b"\0\0"
    with open("%s/%08x.pkt" % (out, p), "wb") as f:
        f.write(packet)
PY

# 20 lines: exceptions and nets first, the zones last, so that most
# messages are tried against nearly every pattern.
ROUTES=$(
  printf 'ROUTE DIRECT 2:250/*\r\n'
  for n in $(seq 1 14); do printf 'ROUTE 2:9%03d/1 2:9%03d/* 2:9%03d/5.*\r\n' "$n" "$n" "$n"; done
  printf 'ROUTE DIRECT 2:200/3 2:201/4\r\n'
  z=0
  [ "${MATCH:-}" != none ] || z=4
  for n in 1 2 3 4; do printf 'ROUTE 2:9900/%d %d:*\r\n' "$n" $((n + z)); done
)

make_node() {
  local d="$1" routes="$2"
  mkdir -p "$d"/{netmail,inbound,outbound,work,bbs,bad,dups}
  {
    printf 'NODE 2:250/1\r\nMAILPATH %s/netmail\r\nFILESPATH %s/inbound\r\n' "$d" "$d"
    printf 'OUTBOUNDPATH %s/outbound\r\nARCHIVEPATH %s/work\r\nBBSPATH %s/bbs\r\n' "$d" "$d" "$d"
    printf 'BADMSGS %s/bad\r\nDUPPATH %s/dups\r\nOMMM\r\nLOGLEVEL 4\r\n' "$d" "$d"
    [ -z "$routes" ] || printf '%s\n' "$routes"
  } > "$d/TOVAK.CTL"
  mkdir -p "$d/areas/bench"
  printf 'Bench ! Sysop\r\n%s/areas/bench BENCH 2:250/10\r\n' "$d" > "$d/AREAS.BBS"
  cp "$WORK"/corpus/*.pkt "$d/inbound/"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Tosses in the node directory; prints "wall_seconds cpu_seconds" (the
# run's user and system time, from its resource usage).
toss() {
  local d="$1"
  sync
  python3 - "$d" "$TOVAK" <<'PY'
import resource, subprocess, sys, time
d, tovak = sys.argv[1], sys.argv[2]
t0 = time.perf_counter()
subprocess.run([tovak, "PI", "NF", "NP"], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.perf_counter() - t0
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.5f %.5f" % (wall, r.ru_utime + r.ru_stime))
PY
  [ -z "$(ls "$d/inbound")" ] || { echo "$d: packets left in the inbound" >&2; exit 1; }
}

wall_plain=() cpu_plain=() wall_routed=() cpu_routed=()
for round in $(seq 1 "$ROUNDS"); do
  make_node "$WORK/plain$round" ""
  make_node "$WORK/routed$round" "$ROUTES"
  read -r w c < <(toss "$WORK/plain$round")
  wall_plain+=("$w") cpu_plain+=("$c")
  read -r w c < <(toss "$WORK/routed$round")
  wall_routed+=("$w") cpu_routed+=("$c")
  echo "round $round: without routing ${wall_plain[-1]} s (cpu ${cpu_plain[-1]} s)," \
    "20 ROUTE lines ${wall_routed[-1]} s (cpu ${cpu_routed[-1]} s)," \
    "$(find "$WORK/plain$round" -name '*.out' | wc -l) / $(find "$WORK/routed$round" -name '*.out' | wc -l) outbound packets," \
    "$(grep -c 'Routing net mail' "$WORK/routed$round/Tovak.log" || true) routed"
done
wp=$(median "${wall_plain[@]}") wr=$(median "${wall_routed[@]}")
cp_=$(median "${cpu_plain[@]}") cr=$(median "${cpu_routed[@]}")
echo "medians of $ROUNDS rounds, 1000 netmails: without routing $wp s (cpu $cp_ s), with 20 ROUTE lines $wr s (cpu $cr s)"
python3 -c "print('ratio routed/unrouted: wall %.3f, cpu %.3f' % ($wr / $wp, $cr / $cp_))"
