#!/usr/bin/env bash
# The road of two messages through a small network on this machine: a hub
# (2:9999/1) and two leaf nodes (2:9999/10 and 2:9999/11), each with its own
# tovak and binkd, talking binkp over 127.0.0.1.
#
# Jane, on node 1, writes an echomail in the area DEMO and a netmail to Joe on
# node 2. Node 1's tovak exports and packs them, the netmail routed to the hub
# by its ROUTE line; binkd carries the packet to the hub; the hub's tovak tosses the echomail, stores it and forwards it to node
# 2, forwards the netmail, and packs both into a zip mail archive; binkd
# carries the archive to node 2, whose tovak unpacks it and tosses them. The
# demo prints every step with the exit codes, the log lines
# that matter and where each message is, and ends with a check: its exit
# code is not 0 when a message did not arrive where it should.
#
# Environment: TOVAK_DEMO_BIN, a directory holding tovak already built (the
# demo builds it in build-demo otherwise); TOVAK_DEMO_DIR, the directory the
# three systems are made in (emptied first; a new one in /tmp otherwise);
# TOVAK_DEMO_NO_INSTALL (the test suite sets it), when set, installs nothing:
# a program the demo runs that is missing (binkd, zip, unzip, python3) ends
# it with exit code 77, naming it.
set -euo pipefail
# Paths given in the environment are taken from where the demo was started.
bin=${TOVAK_DEMO_BIN:+$(realpath -m "$TOVAK_DEMO_BIN")}
demo=${TOVAK_DEMO_DIR:+$(realpath -m "$TOVAK_DEMO_DIR")}
cd "$(dirname "$0")/.."
root=$(pwd)

need=()
if [ -n "${TOVAK_DEMO_NO_INSTALL:-}" ]; then
  for program in /usr/sbin/binkd /usr/bin/zip /usr/bin/unzip /usr/bin/python3; do
    [ -x "$program" ] || need+=("$(basename "$program")")
  done
  if [ ${#need[@]} -gt 0 ]; then echo "demo: needs ${need[*]}"; exit 77; fi
else
  for pkg in g++ cmake make libgtest-dev binkd zip unzip python3; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
  if [ ${#need[@]} -gt 0 ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
  fi
fi
if [ -z "$bin" ]; then
  cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-demo -j"$(nproc)" --target tovak tovak-post compress
  bin=$root/build-demo
fi
tovak=$bin/tovak
post=$bin/tovak-post
[ -x "$tovak" ] || { echo "no tovak program in $bin" >&2; exit 2; }
[ -x "$post" ] || { echo "no tovak-post program in $bin" >&2; exit 2; }
binkd=/usr/sbin/binkd
msg() { /usr/bin/python3 "$root/scripts/demo_msg.py" "$@"; }

if [ -n "$demo" ]; then
  # Emptied only when it is a demo's directory (or empty).
  if [ -d "$demo" ] && [ -n "$(ls -A "$demo")" ] && [ ! -e "$demo/.tovak-demo" ]; then
    echo "$demo is not empty and not a demo's directory; not touched" >&2
    exit 2
  fi
  rm -rf "$demo"
  mkdir -p "$demo"
else
  demo=$(mktemp -d /tmp/tovak-demo.XXXXXX)
fi
touch "$demo/.tovak-demo"
hub=$demo/hub node1=$demo/node1 node2=$demo/node2
started=$SECONDS

# The hub's binkd runs for the whole demo; everything else is started and
# waited for step by step. Whatever way the demo ends, the server is stopped.
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the three systems --------------------------------------------------------

# make_system DIR ADDRESS SYSOP DOWNLINKS NAME [CONTROL-LINE]: directories,
# control file and areas file of one system. Paths are absolute, tovak runs
# in DIR and writes its Tovak.log there.
make_system() {
  local dir=$1 address=$2 sysop=$3 areas=$4 name=$5 extra=${6:-}
  mkdir -p "$dir"/{netmail,inbound,inbound.unsecure,inbound.tmp,outbound,msgbase,bad,dupes,echo/demo}
  cat > "$dir/tovak.ctl" <<CTL
NODE $address
SYSOP $sysop
MAILPATH     $dir/netmail
FILESPATH    $dir/inbound
OUTBOUNDPATH $dir/outbound
BBSPATH      $dir/msgbase
IVRELPATH    $dir
BADMSGS      $dir/bad
DUPPATH      $dir/dupes
OMMM
LOGLEVEL 6
$extra
CTL
  printf '%s\n%s\n' "$name ! $sysop" "$dir/echo/demo DEMO $areas" > "$dir/areas.bbs"
}
# The hub packs what it sends into zip archives, node 2 unpacks them. Node 1
# sends plain packets; it reaches only its hub, and its ROUTE line packs all
# its netmail for the hub.
make_system "$hub" 2:9999/1 "Hank Hub" "2:9999/10 11" "Demo Hub, Loopback" "ARCCOMMAND zip -j -q %A %F"
make_system "$node1" 2:9999/10 "Jane Sysop" "2:9999/1" "Demo Node 1, Loopback" "ROUTE 2:9999/1 *"
make_system "$node2" 2:9999/11 "Joe Sysop" "2:9999/1" "Demo Node 2, Loopback" "UNARCCOMMAND unzip -o -j -qq %A"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# binkd_conf DIR ADDRESS NAME LINES...: binkd's configuration of one system.
# Mail from a system with a session password lands in tovak's inbound.
binkd_conf() {
  local dir=$1 address=$2 name=$3
  shift 3
  {
    echo "domain fidonet $dir/outbound 2"
    echo "address $address@fidonet"
    echo "sysname \"$name\""
    echo "sysop \"Sysop\""
    echo "location \"Loopback\""
    echo "nodeinfo 115200,TCP,BINKP"
    echo "inbound $dir/inbound"
    echo "inbound-nonsecure $dir/inbound.unsecure"
    echo "temp-inbound $dir/inbound.tmp"
    echo "log $dir/binkd.log"
    echo "loglevel 4"
    echo "conlog 0"
    printf '%s\n' "$@"
  } > "$dir/binkd.conf"
}
binkd_conf "$hub" 2:9999/1 "Demo Hub" "iport $port" "bindaddr 127.0.0.1" \
  "node 2:9999/10@fidonet - SeSsIoN10" "node 2:9999/11@fidonet - SeSsIoN11"
binkd_conf "$node1" 2:9999/10 "Demo Node 1" "try 1" "hold 0" \
  "node 2:9999/1@fidonet 127.0.0.1:$port SeSsIoN10"
binkd_conf "$node2" 2:9999/11 "Demo Node 2" "try 1" "hold 0" \
  "node 2:9999/1@fidonet 127.0.0.1:$port SeSsIoN11"

# --- helpers for the story ----------------------------------------------------

step=0
say() { step=$((step + 1)); printf '\n=== %d. %s\n' "$step" "$*"; }
rel() { echo "${1#"$demo"/}"; }
files() { # the files of a directory, relative to the demo, or "(empty)"
  local listing
  listing=$(cd "$1" && find . -type f | sort)
  if [ -z "$listing" ]; then
    echo "   $(rel "$1")/ (empty)"
  else
    while read -r f; do echo "   $(rel "$1")/${f#./}"; done <<<"$listing"
  fi
}
loglines() { # what a system's run logged once its configuration was read
  [ -f "$1/Tovak.log" ] || { echo "   (no Tovak.log in $(rel "$1"))"; return 0; }
  tr -d '\r' < "$1/Tovak.log" |
    awk -v demo="$demo/" '
      /areas defined/ { on = 1; next }
      on { sub(/^.*TK-F /, ""); gsub(demo, ""); if ($0 ~ /[^ ]/) print "   log: " $0 }'
}
# shows FILE REGEX: the message file's header and text, as demo_msg.py shows
# them, have a line matching REGEX.
shows() {
  local out
  out=$(msg show "$1" 2>/dev/null) || return 1
  grep -qE "$2" <<<"$out"
}
codes=()
# run_tovak DIR SWITCHES...: one tovak run in DIR, its exit code in $code.
run_tovak() {
  local dir=$1
  shift
  echo "   \$ cd $(rel "$dir") && tovak FCtovak.ctl FAareas.bbs $*"
  set +e
  (cd "$dir" && timeout 20 "$tovak" FCtovak.ctl FAareas.bbs QB "$@" >tovak.out 2>&1)
  code=$?
  set -e
  echo "   exit code $code ($(meaning "$code"))"
  codes+=("$(rel "$dir"):$code")
}
meaning() {
  case $1 in
    0) echo "nothing tossed" ;; 4) echo "netmail tossed" ;; 5) echo "echomail tossed" ;;
    6) echo "netmail and echomail tossed" ;; 124) echo "timed out" ;; *) echo "an error, see Tovak.log" ;;
  esac
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# wait_for DIR COUNT: up to 10 s for DIR to hold COUNT files (binkd renames
# what it received into the inbound when the file is complete).
wait_for() {
  for _ in $(seq 100); do
    [ "$(find "$1" -maxdepth 1 -type f | wc -l)" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
# poll_hub DIR ADDRESS: a binkd session of the node in DIR with the hub.
poll_hub() {
  echo "   \$ binkd -p -P 2:9999/1 $(rel "$1")/binkd.conf"
  set +e
  (cd "$1" && timeout 30 "$binkd" -p -P 2:9999/1@fidonet "$1/binkd.conf" >binkd.out 2>&1)
  code=$?
  set -e
  echo "   binkd exit code $code"
  grep -hE ' (sent|rcvd): ' "$1/binkd.log" | sed "s|$demo/||g; s/^/   $2 binkd: /" || true
}

# --- the story ----------------------------------------------------------------

echo "A hub and two nodes on 127.0.0.1 (port $port), in $demo:"
echo "  hub    2:9999/1   $(rel "$hub")/    binkd listens; area DEMO goes to 2:9999/10 and 2:9999/11"
echo "  node 1 2:9999/10  $(rel "$node1")/  area DEMO from the hub"
echo "  node 2 2:9999/11  $(rel "$node2")/  area DEMO from the hub"

(cd "$hub" && exec "$binkd" -s "$hub/binkd.conf" >binkd.out 2>&1) &
server=$!
for _ in $(seq 150); do listening && break; sleep 0.1; done
listening || { echo "the hub's binkd did not start:"; cat "$hub/binkd.out"; exit 1; }

echo_subject="Hello from node 1"
net_subject="Lunch on Friday?"
say "On node 1, Jane writes an echomail in DEMO with tovak-post (it leaves a local message file)"
echo "   \$ cd $(rel "$node1") && tovak-post --control tovak.ctl --areas areas.bbs --area DEMO --subject \"$echo_subject\""
printf '%s\n' "Hello everybody," "" "this is the first echomail of our little network." "" "--- demo" |
  (cd "$node1" && "$post" --control tovak.ctl --areas areas.bbs --area DEMO --subject "$echo_subject") >/dev/null
echo "   $(rel "$node1")/echo/demo/2.msg"
msg show "$node1/echo/demo/2.msg"
say "... and a netmail to Joe Sysop at 2:9999/11 (node 2)"
echo "   \$ cd $(rel "$node1") && tovak-post --control tovak.ctl --netmail 2:9999/11 --to \"Joe Sysop\" --subject \"$net_subject\""
printf '%s\n' "Hi Joe," "" "shall we meet for lunch on Friday?" "" "Jane" "" "--- demo" |
  (cd "$node1" && "$post" --control tovak.ctl --netmail 2:9999/11 --to "Joe Sysop" --subject "$net_subject") >/dev/null
echo "   $(rel "$node1")/netmail/1.msg"
msg show "$node1/netmail/1.msg"

say "Node 1's tovak exports and packs them, the netmail for 2:9999/11 routed to the hub (ROUTE 2:9999/1 *)"
run_tovak "$node1" NE EE NP EP
node1_code=$code
loglines "$node1"
echo "   node 1's outbound, where binkd sends from (270f0001 is 9999/1, the hub: one packet holds both):"
files "$node1/outbound"
echo "   the message files are marked sent:"
for f in "$node1/echo/demo/2.msg" "$node1/netmail/1.msg"; do
  if [ -e "$f" ]; then echo "   $(rel "$f"): $(msg show "$f" | sed -n 's/^ *//; 2p')"; fi
done

say "Node 1's binkd calls the hub and hands the packets over"
poll_hub "$node1" "node 1"
wait_for "$hub/inbound" 1 || true
echo "   the hub's inbound:"
files "$hub/inbound"

say "The hub's tovak tosses the packets: stores the echomail and forwards it to node 2, forwards the netmail (NF), packs both into a mail archive (PA)"
echo "   (binkd's exec line, see examples/binkd.conf, starts this after a session)"
run_tovak "$hub" PI NI NF EI EF NP EP PA
hub_code=$code
loglines "$hub"
echo "   the hub's echo area and outbound (270f000b.flo announces the archive for 9999/11, node 2):"
files "$hub/echo/demo"
files "$hub/outbound"

say "Node 2's binkd calls the hub and takes what waits for it"
poll_hub "$node2" "node 2"
wait_for "$node2/inbound" 1 || true
echo "   node 2's inbound:"
files "$node2/inbound"

say "Node 2's tovak unpacks the archive (PU) and tosses its packet"
run_tovak "$node2" PI PU NI EI
node2_code=$code
loglines "$node2"

# --- where every message is, and the check ---------------------------------------

say "Where the messages are now"
failed=0
# arrived WHAT DIR SUBJECT: prints the message file in DIR with that subject
# and its text, or notes the failure.
arrived() {
  local paths
  if paths=$(msg find "$2" "$3"); then
    echo "   $1: $(rel "$(echo "$paths" | head -1)")"
    msg show "$(echo "$paths" | head -1)"
  else
    echo "   $1: MISSING in $(rel "$2")/"
    failed=1
  fi
}
arrived "echomail on node 1 (written there)" "$node1/echo/demo" "$echo_subject"
shows "$node1/echo/demo/2.msg" 'attributes:.* sent' || {
  echo "   node 1's echomail is not marked sent"
  failed=1
}
arrived "echomail stored at the hub" "$hub/echo/demo" "$echo_subject"
arrived "echomail stored on node 2" "$node2/echo/demo" "$echo_subject"
shows "$(msg find "$node2/echo/demo" "$echo_subject" | head -1)" 'SEEN-BY: 9999/1 10 11$' || {
  echo "   node 2's copy does not name the hub and both nodes in its SEEN-BY"
  failed=1
}
shows "$node1/netmail/1.msg" 'attributes:.* sent' || {
  echo "   node 1's netmail is not marked sent"
  failed=1
}
if msg find "$hub/netmail" "$net_subject" >/dev/null; then
  echo "   the netmail stayed at the hub:"
  files "$hub/netmail"
  failed=1
else
  echo "   netmail at the hub: passed through (none in $(rel "$hub")/netmail/)"
fi
grep -q "Routing net mail for 2:9999/11.0 via 2:9999/1.0" "$node1/Tovak.log" || {
  echo "   node 1 did not log routing the netmail through the hub"
  failed=1
}
arrived "netmail received on node 2" "$node2/netmail" "$net_subject"
shows "$(msg find "$node2/netmail" "$net_subject" | head -1)" '\^AVia: .*@2:9999/1\.' || {
  echo "   node 2's netmail has no Via line of the hub"
  failed=1
}
for dir in "$node1" "$hub" "$node2"; do
  if compgen -G "$dir/bad/*.msg" >/dev/null || compgen -G "$dir/inbound/Bad*" >/dev/null; then
    echo "   $(rel "$dir") set mail aside:"
    files "$dir/bad"
    failed=1
  fi
  if [ -n "$(find "$dir/inbound" -maxdepth 1 -type f)" ]; then
    echo "   $(rel "$dir") left mail in its inbound:"
    files "$dir/inbound"
    failed=1
  fi
done
for run in "${codes[@]}"; do
  case ${run##*:} in 0 | 4 | 5 | 6) ;; *)
    echo "   tovak in ${run%%:*} ended with exit code ${run##*:}"
    failed=1
    ;;
  esac
done

echo
echo "Exit codes: node 1 export $node1_code, hub toss $hub_code, node 2 toss $node2_code."
echo "Everything is in $demo (Tovak.log, binkd.log of each system) after $((SECONDS - started)) s."
if [ "$failed" -ne 0 ]; then
  echo "CHECK FAILED: a message did not arrive where it should."
  exit 1
fi
echo "Check passed: the echomail reached the hub and node 2, the netmail reached node 2 by way of the hub."
