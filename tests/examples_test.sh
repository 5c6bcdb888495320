#!/usr/bin/env bash
# The examples work as shipped, with only their paths moved into a temp
# directory (sed): tovak loads each control and areas file (point, leaf
# node, hub) without a configuration problem and defines every area, and
# tovak --check names each missing directory before they are made and
# passes after; the wrapper tovak-run starts a real run in each, the hub's
# with netmail forwarding and packet security on; binkd accepts each
# system's configuration, which names its address, inbound and outbound
# (Debian's names) and the exec line; the node and the hub agree on the
# session and packet passwords; the systemd units, the drop-in for Debian's
# binkd.service and the logrotate file pass their own checkers; the wrapper
# passes the shell linter.
set -euo pipefail
tovak=$1
src=$2
ex="$src/examples"
tmp=$(mktemp -d /tmp/tovak-examples.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The checkers are optional programs: a check whose program is missing is
# left out, and the test ends as skipped (77) naming what it needs.
missing=()
have() { command -v "$1" > /dev/null 2>&1 || { [[ " ${missing[*]} " == *" $1 "* ]] || missing+=("$1"); return 1; }; }
PATH="$(dirname "$tovak"):$PATH"
export PATH

# Moves the example's absolute paths under $1.
relocate() {
  sed -e "s#/var/spool/ftn#$1/spool#g" -e "s#/var/lib/tovak#$1/lib#g" -e "s#/etc/tovak#$1/etc#g" \
      -e "s#/var/log/tovak#$1/log#g" -e "s#/var/log/binkd#$1/log#g"
}
# The option report's row of a switch group as the run printed it: the
# words after the row's name (Net Mail, Echo Mail, Packet, ...).
report_row() { awk -v row="$2" '$1 == row {$1 = ""; print substr($0, 2); exit}' "$1"; }

# The directory words of a control file (keyword lines) and of an areas file
# (first word of every line after the first, except passthrough and comments).
ctl_dirs() { sed 's/;.*//' "$1" | awk 'toupper($1) ~ /PATH$|^BADMSGS$|^DUPPATH$|^EXPRESSMAIL$/ {print $2}'; }
area_dirs() { sed '1d; s/;.*//' "$1" | awk 'NF >= 2 && $1 != "P" && $1 !~ /^-/ {print $1}'; }
# The value of a keyword of the relocated control file of the system in $1.
ctl_word() { sed 's/;.*//' "$1/etc/tovak.ctl" | awk -v k="$2" 'toupper($1) == k {print $2}'; }
area_count() { sed '1d; s/;.*//' "$1" | awk 'NF >= 2 && $1 !~ /^-/ {print toupper($2)}' | sort -u | wc -l; }

for setup in point node hub; do
  t="$tmp/$setup"
  mkdir -p "$t/etc" "$t/log"
  relocate "$t" < "$ex/$setup/tovak.ctl" > "$t/etc/tovak.ctl"
  relocate "$t" < "$ex/$setup/areas.bbs" > "$t/etc/areas.bbs"
  [ ! -f "$ex/$setup/passwords" ] || relocate "$t" < "$ex/$setup/passwords" > "$t/etc/passwords"
  # Before its directories are made, --check names each one that is missing
  # (an area's in capitals, as the areas file is read) and touches nothing.
  before=$(find "$t" -printf '%p %s %T@\n' | sort)
  out=$("$tovak" --check "FC$t/etc/tovak.ctl" "FA$t/etc/areas.bbs" 2>&1) && fail "$setup: --check passed without the directories: $out"
  for d in $(ctl_dirs "$t/etc/tovak.ctl"); do
    grep -qiF "Directory ${d%/}/ not found!" <<< "$out" || fail "$setup: --check did not name $d: $out"
  done
  for d in $(area_dirs "$t/etc/areas.bbs"); do
    grep -qF "Message Path: ${d^^} missing!" <<< "$out" || fail "$setup: --check did not name area $d: $out"
  done
  [ "$(find "$t" -printf '%p %s %T@\n' | sort)" = "$before" ] || fail "$setup: --check changed a file"
  for d in $(ctl_dirs "$t/etc/tovak.ctl") $(area_dirs "$t/etc/areas.bbs"); do
    case $d in "$t"/*) mkdir -p "$d" ;; *) fail "$setup: path $d is outside the example tree" ;; esac
  done
  # With them, the example passes the check as shipped.
  out=$("$tovak" --check "FC$t/etc/tovak.ctl" "FA$t/etc/areas.bbs" 2>&1) || fail "$setup: --check failed: $out"
  grep -q "no problems found" <<< "$out" || fail "$setup: --check: $out"
  [ ! -e "$t/log/Tovak.log" ] || fail "$setup: --check wrote a log"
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
  # What the mail runs do: netmail forwarding (NF) at the hub, which passes
  # netmail on between its nodes; packet passwords checked (PS) where a
  # password file is shipped.
  case $setup in
    hub) want_security="False False True" want_forward="True True" ;;
    node) want_security="False False True" want_forward="False True" ;;
    point) want_security="False False False" want_forward="False False" ;;
  esac
  [ "$(report_row "$t/run.out" Security | cut -d' ' -f1-3)" = "$want_security" ] ||
    fail "$setup: tovak-run's Security row is not $want_security: $(report_row "$t/run.out" Security)"
  [ "$(report_row "$t/run.out" Forward)" = "$want_forward" ] ||
    fail "$setup: tovak-run's Forward row is not $want_forward: $(report_row "$t/run.out" Forward)"

  if have binkd; then
    # binkd accepts the system's configuration (its -d dumps the parsed
    # configuration and exits; a configuration error makes it fail), and it
    # matches the control file: address, inbound, outbound and the exec line.
    b="$t/binkd"
    mkdir -p "$b"
    relocate "$t" < "$ex/$setup/binkd.cfg" > "$b/binkd.cfg"
    for d in $(awk '$1 ~ /^(inbound|inbound-nonsecure|temp-inbound)$/ {print $2}' "$b/binkd.cfg"); do
      mkdir -p "$d"
    done
    dump=$(cd "$b" && binkd -d binkd.cfg 2>&1) || fail "$setup: binkd refused binkd.cfg: $dump"
    grep -q "inbound  *\"$(ctl_word "$t" FILESPATH)\"" <<< "$dump" || fail "$setup: binkd inbound is not FILESPATH: $dump"
    grep -q "fidonet $(ctl_word "$t" OUTBOUNDPATH) 2" <<< "$dump" || fail "$setup: binkd outbound is not OUTBOUNDPATH: $dump"
    grep -q "^ *$(ctl_word "$t" NODE)@fidonet" <<< "$dump" || fail "$setup: binkd address is not NODE: $dump"
    grep -q '"/usr/local/bin/tovak-run" on "\*.pkt"' <<< "$dump" || fail "$setup: no exec line for packets: $dump"
  fi
done
# The same check refuses a broken configuration.
if have binkd; then
  echo "no-such-keyword yes" >> "$b/binkd.cfg"
  if (cd "$b" && binkd -d binkd.cfg > /dev/null 2>&1); then fail "binkd -d accepts anything"; fi
fi

# Debian's names: binkd's configuration file, inbound and outbound.
for setup in point node hub; do
  grep -q '^# /etc/binkd/binkd.cfg ' "$ex/$setup/binkd.cfg" || fail "$setup/binkd.cfg does not name /etc/binkd/binkd.cfg"
  grep -q '^inbound /var/spool/ftn/inb$' "$ex/$setup/binkd.cfg" || fail "$setup/binkd.cfg: inbound is not Debian's"
  grep -q '^domain fidonet /var/spool/ftn/outb 2$' "$ex/$setup/binkd.cfg" || fail "$setup/binkd.cfg: outbound is not Debian's"
done

# The node and the hub agree: the session password of each side's line for
# the other, and the packet password of each side's password file.
session() { awk -v a="$2@fidonet" '$1 == "node" && $2 == a {print $NF}' "$ex/$1/binkd.cfg"; }
packet() { awk -v a="$2" '$1 == a {print toupper($2)}' "$ex/$1/passwords"; }
[ -n "$(session node 2:9999/1)" ] && [ "$(session node 2:9999/1)" = "$(session hub 2:9999/10)" ] ||
  fail "session passwords differ: node has '$(session node 2:9999/1)', hub has '$(session hub 2:9999/10)'"
[ -n "$(packet node 2:9999/1)" ] && [ "$(packet node 2:9999/1)" = "$(packet hub 2:9999/10)" ] ||
  fail "packet passwords differ: node has '$(packet node 2:9999/1)', hub has '$(packet hub 2:9999/10)'"

# The systemd units (ExecStart pointed at a program that exists, the user
# at one that exists here) and the logrotate file.
if have systemd-analyze; then
  s="$tmp/systemd"
  mkdir -p "$s"
  sed -e "s#/usr/local/bin/tovak-run#$(command -v true)#" -e "s#=ftn#=$(id -un)#" "$ex/tovak.service" > "$s/tovak.service"
  cp "$ex/tovak.timer" "$s/tovak.timer"
  systemd-analyze verify --man=no "$s/tovak.service" "$s/tovak.timer" || fail "systemd-analyze verify"
  # The drop-in for Debian's binkd.service, read with the unit it belongs to:
  # no complaint, and it opens the directories tovak-run writes besides the
  # spool (IVRELPATH of the node and the log directory).
  d="$tmp/dropin"
  mkdir -p "$d/binkd.service.d"
  cp "$ex/binkd.service.d/tovak.conf" "$d/binkd.service.d/"
  printf '%s\n' "[Unit]" "Description=binkd" "[Service]" "ExecStart=$(command -v true)" "ProtectSystem=strict" \
    "ReadWritePaths=/var/spool/ftn/ /var/log/binkd/" > "$d/binkd.service"
  out=$(SYSTEMD_UNIT_PATH="$d:" systemd-analyze verify --man=no "$d/binkd.service" 2>&1) || fail "drop-in: $out"
  [ -z "$out" ] || fail "systemd-analyze complains about the drop-in: $out"
  writable=$(awk -F= '$1 == "ReadWritePaths" {print $2}' "$ex/binkd.service.d/tovak.conf")
  for dir in "$(sed 's/;.*//' "$ex/node/tovak.ctl" | awk 'toupper($1) == "IVRELPATH" {print $2}')" \
             "$(sed -n 's/^LOGDIR=${TOVAK_LOGDIR:-\(.*\)}$/\1/p' "$ex/tovak-run")"; do
    [ -n "$dir" ] && grep -qw -- "$dir" <<< "$writable" || fail "the drop-in does not open '$dir' to binkd: $writable"
  done
fi
if have logrotate; then
  l="$tmp/logrotate"
  mkdir -p "$l/log"
  relocate "$l" < "$ex/logrotate" | sed "s/su ftn ftn/su $(id -un) $(id -gn)/" > "$l/tovak"
  touch "$l/log/Tovak.log"
  logrotate -d -s "$l/state" "$l/tovak" > "$l/out" 2>&1 || { cat "$l/out"; fail "logrotate -d"; }
  if grep -q '^error' "$l/out"; then cat "$l/out"; fail "logrotate reports an error"; fi
  grep -q "Tovak.log" "$l/out" || fail "logrotate does not consider Tovak.log"
fi
if have shellcheck; then
  shellcheck "$ex/tovak-run" || fail "shellcheck tovak-run"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "examples: skipped, needs ${missing[*]}"
  exit 77
fi
echo "examples: ok"
