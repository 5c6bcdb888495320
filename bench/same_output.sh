#!/bin/bash
# Checks that two tovak builds write the same bytes: both run, in turn, on
# the same node at the same path under the same frozen clock (faketime):
# the small bench corpus (20,000 echomail for 50 areas with 3 downlinks
# each), the real packets of tests/corpus, a local netmail and a local
# echomail, tossed, exported and packed (PI EI EE NE EP NP NF PA), then a
# second run (PA S C T). Compares the two nodes without their logs
# (diff -r), then the logs with their stamps cut, and the exit codes.
#
# Usage: bench/same_output.sh <before tovak> <after tovak>
# Exit 0 when everything is the same; the differences are printed.
set -euo pipefail

SRC="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 2 ] || { echo "usage: $0 <before tovak> <after tovak>" >&2; exit 2; }
command -v faketime >/dev/null || { echo "needs faketime (Debian package faketime)" >&2; exit 2; }
BEFORE="$(realpath "$1")"
AFTER="$(realpath "$2")"
AREAS=50
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tovak-same.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus"
python3 "$SRC/bench/make_corpus.py" "$WORK/corpus" small "$AREAS"

make_node() {
  local d="$1"
  mkdir -p "$d"/{netmail,inbound,outbound,work,bbs,bad,dups,areas}
  {
    printf 'NODE 2:250/10\r\nMAILPATH %s/netmail\r\nFILESPATH %s/inbound\r\n' "$d" "$d"
    printf 'OUTBOUNDPATH %s/outbound\r\nARCHIVEPATH %s/work\r\nBBSPATH %s/bbs\r\n' "$d" "$d" "$d"
    printf 'BADMSGS %s/bad\r\nDUPPATH %s/dups\r\nOMMM\r\nLOGLEVEL 6\r\nMAXPKT 360\r\n' "$d" "$d"
    printf 'ARCCOMMAND %s/arc.sh %%A %%F\r\n' "$WORK"
  } > "$d/TOVAK.CTL"
  printf 'Bench ! Sysop\r\n' > "$d/AREAS.BBS"
  for a in $(seq -f '%02g' 0 $((AREAS - 1))); do
    mkdir -p "$d/areas/BENCH$a"
    printf '%s/areas/BENCH%s BENCH%s 2:250/1 2:250/20 2:250/30 2:250/40\r\n' "$d" "$a" "$a" >> "$d/AREAS.BBS"
  done
  cp "$WORK/corpus"/*.pkt "$d/inbound/"
  cp "$SRC/tests/corpus/echomail.pkt" "$d/inbound/corpus_e.pkt"
  cp "$SRC/tests/corpus/netmail.pkt" "$d/inbound/corpus_n.pkt"
  python3 - "$d" <<'PY'
import struct, sys
d = sys.argv[1]
def msg(path, to, subject, text, dest_node, attr):
    h = bytearray(190)
    for off, s, size in ((0, b"Sysop", 36), (36, to, 36), (72, subject, 72), (144, b"13 Dec 26  12:00:00", 20)):
        h[off:off + size] = s.ljust(size, b"\0")[:size]
    # times read, destination and origin node, cost, origin and destination
    # net, zones and points (none), reply, attributes, next reply
    struct.pack_into("<13H", h, 164, 0, dest_node, 10, 0, 250, 250, 0, 0, 0, 0, 0, attr, 0)
    open(path, "wb").write(bytes(h) + text + b"\0")
msg(d + "/netmail/1.msg", b"Someone", b"Hello", b"\x01INTL 2:250/20 2:250/10\rA local netmail.\r", 20, 0x0101)
msg(d + "/areas/BENCH00/2.msg", b"All", b"Local", b"A local echomail.\r--- \r", 0, 0x0100)
PY
}

run_node() {
  local tovak="$1" d="$2" tag="$3" code=0
  (cd "$d" && faketime -f '2026-12-13 12:00:00' "$tovak" PI EI EE NE EP NP NF PA >/dev/null 2>&1) || code=$?
  echo "$tag first run: exit $code" >> "$WORK/exits.$tag"
  code=0
  (cd "$d" && faketime -f '2026-12-13 12:00:00' "$tovak" PA S C T >/dev/null 2>&1) || code=$?
  echo "$tag second run: exit $code" >> "$WORK/exits.$tag"
}

# An archiver whose archives depend only on their packets (zip would store
# the files' real times, which the frozen clock does not reach).
printf '#!/bin/sh\ncat "$2" >> "$1"\n' > "$WORK/arc.sh"
chmod +x "$WORK/arc.sh"

NODE="$WORK/node"
for side in before after; do
  rm -rf "$NODE"
  make_node "$NODE"
  if [ $side = before ]; then run_node "$BEFORE" "$NODE" x; else run_node "$AFTER" "$NODE" x; fi
  mv "$NODE" "$WORK/$side"
  mv "$WORK/exits.x" "$WORK/exits.$side"
done

same=0
diff -r -x Tovak.log "$WORK/before" "$WORK/after" || same=1
diff <(cut -c 24- "$WORK/before/Tovak.log") <(cut -c 24- "$WORK/after/Tovak.log") || same=1
diff "$WORK/exits.before" "$WORK/exits.after" || same=1
files=$(find "$WORK/after" -type f | wc -l)
lines=$(wc -l < "$WORK/after/Tovak.log")
echo "$files files, $lines log lines; exits: $(tr '\n' ' ' < "$WORK/exits.after")"
[ $same -eq 0 ] && echo "same output" || echo "OUTPUT DIFFERS"
exit $same
