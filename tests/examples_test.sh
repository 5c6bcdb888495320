#!/usr/bin/env bash
# The examples work as shipped, with only their paths moved into a temp
# directory (sed): tovak loads each control and areas file (point, leaf
# node, hub) without a configuration problem and defines every area; the
# wrapper tovak-run starts a real run in each; binkd accepts its fragment,
# which names the leaf node's address, inbound and outbound; the systemd
# units and the logrotate file pass their own checkers; the wrapper passes
# the shell linter.
set -euo pipefail
tovak=$1
src=$2
ex="$src/examples"
tmp=$(mktemp -d /tmp/tovak-examples.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
PATH="$(dirname "$tovak"):$PATH"
export PATH

# Moves the example's absolute paths under $1.
relocate() {
  sed -e "s#/var/spool/ftn#$1/spool#g" -e "s#/var/lib/tovak#$1/lib#g" -e "s#/etc/tovak#$1/etc#g" \
      -e "s#/var/log/tovak#$1/log#g" -e "s#/var/log/binkd#$1/log#g"
}

# The directory words of a control file (keyword lines) and of an areas file
# (first word of every line after the first, except passthrough and comments).
ctl_dirs() { sed 's/;.*//' "$1" | awk 'toupper($1) ~ /PATH$|^BADMSGS$|^DUPPATH$|^EXPRESSMAIL$/ {print $2}'; }
area_dirs() { sed '1d; s/;.*//' "$1" | awk 'NF >= 2 && $1 != "P" && $1 !~ /^-/ {print $1}'; }
area_count() { sed '1d; s/;.*//' "$1" | awk 'NF >= 2 && $1 !~ /^-/ {print toupper($2)}' | sort -u | wc -l; }

for setup in point node hub; do
  t="$tmp/$setup"
  mkdir -p "$t/etc" "$t/log"
  relocate "$t" < "$ex/$setup/tovak.ctl" > "$t/etc/tovak.ctl"
  relocate "$t" < "$ex/$setup/areas.bbs" > "$t/etc/areas.bbs"
  [ ! -f "$ex/$setup/passwords" ] || relocate "$t" < "$ex/$setup/passwords" > "$t/etc/passwords"
  for d in $(ctl_dirs "$t/etc/tovak.ctl") $(area_dirs "$t/etc/areas.bbs"); do
    case $d in "$t"/*) mkdir -p "$d" ;; *) fail "$setup: path $d is outside the example tree" ;; esac
  done
  # Every file the control file names is shipped with the example.
  while read -r f; do
    [ -f "$f" ] || fail "$setup: $f is named but not shipped"
  done < <(sed 's/;.*//' "$t/etc/tovak.ctl" | awk 'toupper($1) == "PASSWORDFILE" {print $2}')

  out=$(cd "$t/log" && "$tovak" "FC$t/etc/tovak.ctl" "FA$t/etc/areas.bbs" 2>&1) || fail "$setup: exit code $? loading the example: $out"
  grep -q "Operating as node" <<< "$out" || fail "$setup: no option report: $out"
  n=$(area_count "$t/etc/areas.bbs")
  grep -q "^ $n areas defined\.\$" <<< "$out" || fail "$setup: expected $n areas defined: $out"
  log=$(tr -d '\r' < "$t/log/Tovak.log")
  if grep -E '^[!*#:] ' <<< "$log"; then fail "$setup: problems logged loading the example"; fi

  # The wrapper, as binkd, cron and the timer start it: a real run with the
  # switches of a mail event (a point has no archiver, so no PA).
  relocate "$t" < "$ex/tovak-run" > "$t/tovak-run"
  chmod +x "$t/tovak-run"
  switches=()
  [ "$setup" != point ] || switches=(PI PU NI EI NE EE NP EP QB)
  "$t/tovak-run" "${switches[@]}" > "$t/run.out" 2>&1 || { cat "$t/run.out"; fail "$setup: tovak-run failed"; }
  grep -q -- '--- Run complete' "$t/log/Tovak.log" || fail "$setup: tovak-run left no complete run in the log"
  [ "$(grep -c -- '--- begin Run' "$t/log/Tovak.log")" -eq 2 ] || fail "$setup: expected two runs in the log"
done

# binkd accepts the fragment (its -d dumps the parsed configuration and
# exits; a configuration error makes it fail), and the fragment matches the
# leaf node: address, inbound, outbound and the exec line.
b="$tmp/binkd"
mkdir -p "$b/log"
relocate "$b" < "$ex/binkd.conf" > "$b/binkd.conf"
relocate "$b" < "$ex/node/tovak.ctl" > "$b/tovak.ctl"
for d in $(awk '$1 ~ /^(inbound|inbound-nonsecure|temp-inbound)$/ {print $2}' "$b/binkd.conf") "$b/spool/outbound"; do
  mkdir -p "$d"
done
dump=$(cd "$b" && binkd -d binkd.conf 2>&1) || fail "binkd refused the fragment: $dump"
ctl_word() { sed 's/;.*//' "$b/tovak.ctl" | awk -v k="$1" 'toupper($1) == k {print $2}'; }
grep -q "inbound  *\"$(ctl_word FILESPATH)\"" <<< "$dump" || fail "binkd inbound is not FILESPATH: $dump"
grep -q "fidonet $(ctl_word OUTBOUNDPATH) 2" <<< "$dump" || fail "binkd outbound is not OUTBOUNDPATH: $dump"
grep -q "^ *$(ctl_word NODE)@fidonet" <<< "$dump" || fail "binkd address is not NODE: $dump"
grep -q '"/usr/local/bin/tovak-run" on "\*.pkt"' <<< "$dump" || fail "no exec line for packets: $dump"
# The same check refuses a broken fragment.
echo "no-such-keyword yes" >> "$b/binkd.conf"
if (cd "$b" && binkd -d binkd.conf > /dev/null 2>&1); then fail "binkd -d accepts anything"; fi

# The systemd units (ExecStart pointed at a program that exists, the user
# at one that exists here) and the logrotate file.
s="$tmp/systemd"
mkdir -p "$s"
sed -e "s#/usr/local/bin/tovak-run#$(command -v true)#" -e "s#=ftn#=$(id -un)#" "$ex/tovak.service" > "$s/tovak.service"
cp "$ex/tovak.timer" "$s/tovak.timer"
systemd-analyze verify --man=no "$s/tovak.service" "$s/tovak.timer" || fail "systemd-analyze verify"
l="$tmp/logrotate"
mkdir -p "$l/log"
relocate "$l" < "$ex/logrotate" | sed "s/su ftn ftn/su $(id -un) $(id -gn)/" > "$l/tovak"
touch "$l/log/Tovak.log"
logrotate -d -s "$l/state" "$l/tovak" > "$l/out" 2>&1 || { cat "$l/out"; fail "logrotate -d"; }
if grep -q '^error' "$l/out"; then cat "$l/out"; fail "logrotate reports an error"; fi
grep -q "Tovak.log" "$l/out" || fail "logrotate does not consider Tovak.log"
shellcheck "$ex/tovak-run" || fail "shellcheck tovak-run"
echo "examples: ok"
