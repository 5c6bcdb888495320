#!/usr/bin/env bash
# The README's quick start, followed literally on Debian's paths: its
# command blocks are run as they stand, with only the leading /etc, /var and
# /usr of every path moved under a temporary root (in the commands and in
# the installed examples), sudo running the command it is given (the test
# is the user tovak and binkd run as), and chown and systemctl doing nothing.
# The sysop's edits are the hub's host and port in the node's binkd.cfg and
# the port the hub listens on. A node is set up by the setup block, a hub by
# the same block with the hub's examples (as the README says), each passing
# the block's tovak --check; the node's
# first message is written with tovak-post, exported and packed by
# tovak-run and carried by binkd to the hub, whose binkd runs tovak-run
# after the session, and the hub tosses it under its packet password check.
# A netmail to the hub's sysop follows the same road; then a message whose
# packet carries a password the hub does not expect is set aside there.
set -euo pipefail
build=$1
src=$2
PATH=$PATH:/usr/sbin
if ! command -v binkd > /dev/null 2>&1; then
  echo "SKIPPED: binkd is not installed (Debian package binkd)"
  exit 77
fi
tmp=$(mktemp -d /tmp/tovak-quickstart.XXXXXX)
node=$tmp/node hub=$tmp/hub
hub_binkd=""
cleanup() {
  if [ -n "$hub_binkd" ]; then
    kill "$hub_binkd" 2> /dev/null || true
    wait "$hub_binkd" 2> /dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
show() { [ ! -f "$1" ] || { echo "--- $1"; tr -d '\r' < "$1"; }; }
fail() {
  echo "FAIL: $*" >&2
  for root in "$node" "$hub"; do
    show "$root/var/log/tovak/Tovak.log"
    show "$root/var/log/binkd/binkd"
  done
  show "$tmp/hub-binkd.out"
  show "$node/commands.out"
  exit 1
}
msg() { python3 "$src/scripts/demo_msg.py" "$@"; }
# shows FILE REGEX: the message file, as demo_msg.py shows it, has a line
# matching REGEX.
shows() {
  local out
  out=$(msg show "$1") || return 1
  grep -qE "$2" <<< "$out"
}

# Block $1 (counted from 1) of the indented command blocks of the README's
# quick start section.
block() {
  awk -v want="$1" '
    /^## / { on = ($0 ~ /^## Quick start/); next }
    !on { next }
    /^    / { if (!inside) { n++; inside = 1 } if (n == want) print substr($0, 5); next }
    { inside = 0 }' "$src/README.md"
}
# Moves the leading /etc, /var and /usr of every path of a text under the
# root $1 (also behind tovak's FC and FA).
relocate() {
  local root=$1
  shift
  sed -e "s#\(^\|[^A-Za-z0-9._]\)/\(etc\|var\|usr\)/#\1$root/\2/#g" -e "s#\(F[CA]\)/\(etc\|var\|usr\)/#\1$root/\2/#g" "$@"
}
# Runs the text on standard input as the sysop's commands in root $1.
sysop() {
  local root=$1
  relocate "$root" > "$root/commands.sh"
  # shellcheck disable=SC2030,SC2317 # PATH and the functions are the commands' own
  (
    cd "$root"
    PATH="$root/usr/bin:$root/usr/local/bin:$PATH"
    sudo() {
      while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do
        [ "$1" != -u ] || shift
        shift
      done
      "$@"
    }
    chown() { :; }
    systemctl() { :; }
    # shellcheck disable=SC1091 # made just above
    . "$root/commands.sh"
  ) >> "$root/commands.out" 2>&1 || {
    cat "$root/commands.out"
    fail "the quick start's commands failed in $root (see above): $(cat "$root/commands.sh")"
  }
}

# What the README's blocks are: the setup, then the first message.
grep -q 'tovak-run' <<< "$(block 1)" || fail "no setup block in the quick start"
grep -q '^echo .* | sudo -u ftn tovak-post ' <<< "$(block 2)" || fail "the quick start's second block writes no message with tovak-post"
grep -q 'binkd -p -P 2:9999/1 ' <<< "$(block 2)" || fail "the quick start's second block does not call the hub"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for root in "$node" "$hub"; do
  # The package installed, its examples with their paths moved under the
  # root, and what Debian's binkd package holds.
  cmake --install "$build" --prefix "$root/usr" > /dev/null
  while IFS= read -r -d '' f; do relocate "$root" -i "$f"; done < <(find "$root/usr/share/doc/tovak/examples" -type f -print0)
  mkdir -p "$root/etc/binkd" "$root/var/spool/ftn/inb" "$root/var/spool/ftn/outb" "$root/var/log/binkd" \
    "$root/usr/local/bin" "$root/etc/systemd/system" "$root/etc/logrotate.d"
done

# The node and the hub, each set up by the README's first block; the hub's
# with its own examples.
block 1 | sysop "$node"
# shellcheck disable=SC2016 # $E is the commands' own
block 1 | sed 's#\$E/node/#$E/hub/#g' | sysop "$hub"
for f in etc/binkd/binkd.cfg usr/local/bin/tovak-run etc/systemd/system/binkd.service.d/tovak.conf \
         etc/systemd/system/tovak.timer etc/logrotate.d/tovak; do
  for root in "$node" "$hub"; do
    [ -f "$root/$f" ] || fail "the quick start made no $f in $root"
  done
done
grep -q '^NODE 2:9999/1$' "$hub/etc/tovak/tovak.ctl" || fail "the hub was not set up from the hub example"
# The setup's tovak --check found nothing to fix in either.
for root in "$node" "$hub"; do
  grep -q ': no problems found$' "$root/commands.out" || fail "tovak --check of the set-up $root: $(cat "$root/commands.out")"
done
# The sysop's edits: the hub's host, and the port the hub listens on.
sed -i "s#hub\.example\.org#127.0.0.1:$port#" "$node/etc/binkd/binkd.cfg"
sed -i "s#^iport binkp\$#bindaddr 127.0.0.1\niport $port#" "$hub/etc/binkd/binkd.cfg"
grep -q "^iport $port\$" "$hub/etc/binkd/binkd.cfg" || fail "no iport line in the hub's binkd.cfg"

# The hub's binkd listens; its exec line runs the hub's tovak-run.
# shellcheck disable=SC2031 # the test's own PATH, with the hub's programs
(cd "$hub" && PATH="$hub/usr/bin:$hub/usr/local/bin:$PATH" exec binkd -s "$hub/etc/binkd/binkd.cfg" > "$tmp/hub-binkd.out" 2>&1) &
hub_binkd=$!
for _ in $(seq 150); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  sleep 0.1
done
(exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null || fail "the hub's binkd does not listen"

# Complete runs in the hub's log (none before its first run: the setup's
# check writes no log).
hub_runs() {
  if [ -f "$hub/var/log/tovak/Tovak.log" ]; then
    grep -c -- '--- Run complete' "$hub/var/log/tovak/Tovak.log" || true
  else
    echo 0
  fi
}
# Waits up to a minute for the hub's tovak run after a session.
wait_for_hub_run() {
  local before=$1
  for _ in $(seq 600); do
    [ "$(hub_runs)" -gt "$before" ] && return 0
    sleep 0.1
  done
  fail "the hub's binkd ran no tovak after the session"
}
hub_echo=$hub/var/spool/ftn/echo/fidotest
bad_packets() { find "$hub/var/spool/ftn/inb" -maxdepth 1 -name 'BadPkt*' | wc -l; }

# 1. The README's first message, written, exported, packed and carried.
runs=$(hub_runs)
block 2 | sysop "$node"
wait_for_hub_run "$runs"
posted=$(msg find "$node/var/spool/ftn/echo/fidotest" Hello) || fail "no message Hello on the node"
shows "$posted" 'attributes:.* sent' || fail "the node's message is not marked sent"
arrived=$(msg find "$hub_echo" Hello) || fail "the hub did not store the node's message"
shows "$arrived" '^   from Jane Sysop \(9999/10\) to All ' || fail "the hub's copy: $(msg show "$arrived")"
shows "$arrived" '^   \| Hello from a new node$' || fail "the hub's copy: $(msg show "$arrived")"
[ "$(bad_packets)" -eq 0 ] || fail "the hub set a packet aside"
if grep -q 'failed password check' "$hub/var/log/tovak/Tovak.log"; then fail "a packet failed the hub's password check"; fi
# The hub tossed it under its packet security: its control file asks for it.
grep -qx 'PS *' <<< "$(sed 's/;.*//' "$hub/etc/tovak/tovak.ctl")" || fail "the hub example does not check packet passwords"

# 2. A netmail to the hub's sysop, the same road.
runs=$(hub_runs)
block 2 | sed -e 's#--area FIDOTEST#--netmail 2:9999/1 --to "Hank Hub"#' -e 's#"Hello"#"Hello hub"#' | sysop "$node"
wait_for_hub_run "$runs"
arrived=$(msg find "$hub/var/spool/ftn/netmail" "Hello hub") || fail "the hub did not store the netmail"
shows "$arrived" '^   from Jane Sysop \(9999/10\) to Hank Hub \(9999/1\)' || fail "the hub's netmail: $(msg show "$arrived")"
[ "$(bad_packets)" -eq 0 ] || fail "the hub set the netmail's packet aside"

# 3. A node whose packet password the hub does not expect: its packet is
# set aside at the hub, its message not stored.
sed -i 's/^\(2:9999\/10 *\)HUBPKT1/\1OTHERPWD/' "$hub/etc/tovak/passwords"
grep -q '^2:9999/10 *OTHERPWD' "$hub/etc/tovak/passwords" || fail "the hub's password file has no line for the node"
runs=$(hub_runs)
block 2 | sed 's#"Hello"#"Refused"#' | sysop "$node"
wait_for_hub_run "$runs"
[ "$(bad_packets)" -eq 1 ] || fail "the hub did not set the packet with the wrong password aside"
grep -q 'failed password check' "$hub/var/log/tovak/Tovak.log" || fail "the hub did not check the password"
if msg find "$hub_echo" Refused > /dev/null; then fail "the hub stored a message whose packet failed its password check"; fi
echo "quick start on Debian's paths: a node and a hub from the examples, mail carried by binkd: ok"
