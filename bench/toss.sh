#!/bin/bash
# Tossing benchmark on two corpus shapes, each tossed by tovak and, when
# crashmail (Debian package crashmail) is installed, by crashmail in
# alternating runs on the same kind of node (*.MSG areas, the same downlinks,
# duplicate checking on, MAXPKT 360): prints messages per second (medians)
# and the ratio of the two speeds.
#
#  small: 20,000 echomail messages of a few hundred bytes in 20 packets,
#         50 areas, SEEN-BY and PATH of one address each.
#  hub:   20,440 echomail messages of 1-2 KB text with SEEN-BY of 20-40
#         addresses and PATH of 3-6, in 137 packets, 50 areas: the mail a hub
#         receives from its uplink.
# In both every area has 3 downlinks that have not seen the mail, so every
# message is stored once and packed three times.
#
# Usage: bench/toss.sh [path to a Release tovak] [rounds] [shape...]
# Builds build-bench (Release) when no binary is given (or it is "").
# Shapes default to "small hub". BASE=/path/to/other/tovak also tosses each
# corpus with that binary in the same alternation and prints the ratio
# against it. KEEP=1 keeps the node directories for a look afterwards.
# TOVAK_LINES="NOSYNC" adds control-file lines to tovak's node (not to the
# BASE's); PEER_SYNC=1 times crashmail followed by sync(1), so that both
# tossers leave their mail on the disk (tovak syncs as it goes unless
# NOSYNC is given).
#
# Every toss gets a node directory of its own and nothing is deleted until
# the end, and each toss starts after a sync. On ext4 without a journal the
# inode allocator skips inodes freed in the last minutes (one inode-table
# look-up each), so a toss run just after tens of thousands of files were
# deleted (an earlier round's node, or an earlier run of this script)
# spends most of its time there and its figures vary several-fold. Leave
# some minutes between a run and the clean-up of the one before it, or
# work on a journaled file system: the nodes go under $TMPDIR (default
# /tmp), e.g. TMPDIR=/mnt/bench on a loop-mounted ext4 image.
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
TOVAK="${1:-}"
ROUNDS="${2:-3}"
shift $(($# > 2 ? 2 : $#))
SHAPES=("$@")
[ ${#SHAPES[@]} -gt 0 ] || SHAPES=(small hub)
AREAS=50

if [ -z "$TOVAK" ]; then
  cmake -S "$SRC" -B "$SRC/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$SRC/build-bench" -j2 --target tovak >/dev/null
  TOVAK="$SRC/build-bench/tovak"
fi
TOVAK="$(cd "$(dirname "$TOVAK")" && pwd)/$(basename "$TOVAK")"
BASE="${BASE:-}"
[ -z "$BASE" ] || BASE="$(cd "$(dirname "$BASE")" && pwd)/$(basename "$BASE")"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tovak-bench.XXXXXX")"
[ -n "${KEEP:-}" ] && echo "keeping $WORK" || trap 'rm -rf "$WORK"' EXIT

# ---- The corpora: packets from 2:250/1 to 2:250/10 -------------------------
make_corpus() {
  local shape="$1" out="$WORK/corpus-$1"
  mkdir -p "$out"
  python3 "$SRC/bench/make_corpus.py" "$out" "$shape" "$AREAS"
}

# ---- Nodes -------------------------------------------------------------------
make_tovak_node() {
  local d="$1" corpus="$2"
  rm -rf "$d"
  mkdir -p "$d"/{netmail,inbound,outbound,work,bbs,bad,dups,areas}
  {
    printf 'NODE 2:250/10\r\nMAILPATH %s/netmail\r\nFILESPATH %s/inbound\r\n' "$d" "$d"
    printf 'OUTBOUNDPATH %s/outbound\r\nARCHIVEPATH %s/work\r\nBBSPATH %s/bbs\r\n' "$d" "$d" "$d"
    printf 'BADMSGS %s/bad\r\nDUPPATH %s/dups\r\nOMMM\r\nLOGLEVEL 4\r\nMAXPKT 360\r\n' "$d" "$d"
    if [ -n "${3:-}" ]; then printf '%s\r\n' "$3"; fi
  } > "$d/TOVAK.CTL"
  printf 'Bench ! Sysop\r\n' > "$d/AREAS.BBS"
  for a in $(seq -f '%02g' 0 $((AREAS - 1))); do
    mkdir -p "$d/areas/BENCH$a"
    printf '%s/areas/BENCH%s BENCH%s 2:250/1 2:250/20 2:250/30 2:250/40\r\n' "$d" "$a" "$a" >> "$d/AREAS.BBS"
  done
  cp "$corpus"/*.pkt "$d/inbound/"
}

make_crashmail_node() {
  local d="$1" corpus="$2"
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
  cp "$corpus"/*.pkt "$d/inbound/"
}

now() { date +%s.%N; }
rate() { python3 -c "print('%.0f' % ($1 / ($3 - $2)))"; }
stored() { find "$1/areas" -iname '*.msg' ! -iname '1.msg' | wc -l; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Runs a command in a directory under /usr/bin/time; prints "rate cpu_us rss"
# (messages per wall second, user+system microseconds per message, peak
# resident kilobytes) and reports the round on standard error.
timed() {
  local messages="$1" name="$2" round="$3" dir="$4" code=0 t0 t1 r cpu rss
  shift 4
  sync  # the last toss's writeback is not billed to this one
  t0=$(now)
  (cd "$dir" && /usr/bin/time -f '%U %S %M' -o "$WORK/time" "$@" >/dev/null 2>&1) || code=$?
  t1=$(now)
  read -r user sys rss < <(tail -1 "$WORK/time")
  r=$(rate "$messages" "$t0" "$t1")
  cpu=$(python3 -c "print('%.0f' % (($user + $sys) * 1e6 / $messages))")
  echo "round $round: $name $r msgs/s, $cpu us cpu/msg, ${rss} KB peak (exit $code, $(stored "$dir") stored, $(ls "$dir/inbound" | wc -l) left in inbound)" >&2
  echo "$r $cpu $rss"
}

CRASHMAIL="$(command -v crashmail || true)"
for shape in "${SHAPES[@]}"; do
  make_corpus "$shape"
  corpus="$WORK/corpus-$shape"
  messages=$(python3 -c "
import glob, struct
n = 0
for p in glob.glob('$corpus/*.pkt'):
    b = open(p, 'rb').read(); n += b.count(b'\x00AREA:')
print(n)")
  echo "== $shape: $messages messages in $(ls "$corpus" | wc -l) packets, $AREAS areas, 3 downlinks each"
  declare -A rates=() cpus=() rsss=()
  names=(tovak)
  [ -z "$BASE" ] || names+=(base)
  [ -z "$CRASHMAIL" ] || names+=(crashmail)
  for round in $(seq 1 "$ROUNDS"); do
    for name in "${names[@]}"; do
      node="$WORK/$shape-$name-$round"
      case $name in
        tovak) make_tovak_node "$node" "$corpus" "${TOVAK_LINES:-}"
               out=$(timed "$messages" "tovak    " "$round" "$node" "$TOVAK" PI EI EP QS0) ;;
        base) make_tovak_node "$node" "$corpus"
              out=$(timed "$messages" "base     " "$round" "$node" "$BASE" PI EI EP QS0) ;;
        crashmail) make_crashmail_node "$node" "$corpus"
                   if [ -n "${PEER_SYNC:-}" ]; then
                     out=$(timed "$messages" "crashmail" "$round" "$node" sh -c '"$@"; code=$?; sync; exit $code' \
                           crashmail "$CRASHMAIL" SETTINGS "$node/crashmail.prefs" TOSS NOSECURITY)
                   else
                     out=$(timed "$messages" "crashmail" "$round" "$node" "$CRASHMAIL" SETTINGS "$node/crashmail.prefs" TOSS NOSECURITY)
                   fi ;;
      esac
      read -r r c m <<<"$out"
      rates[$name]+="$r "; cpus[$name]+="$c "; rsss[$name]+="$m "
    done
  done
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086
    echo "$shape: $name: $(median ${rates[$name]}) messages/s, $(median ${cpus[$name]}) us cpu/msg, $(median ${rsss[$name]}) KB peak (medians of $ROUNDS)"
  done
  for other in base crashmail; do
    [ -n "${rates[$other]:-}" ] || continue
    # shellcheck disable=SC2086
    python3 -c "print('$shape: ratio tovak/$other: %.2f (wall), %.2f (cpu)' % ($(median ${rates[tovak]}) / $(median ${rates[$other]}), $(median ${cpus[$other]}) / $(median ${cpus[tovak]})))"
  done
  [ -n "$CRASHMAIL" ] || echo "$shape: crashmail not installed: no ratio"
  unset rates cpus rsss
done
