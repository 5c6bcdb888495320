#!/usr/bin/env bash
# The manual pages render without a single warning from either Debian
# formatter: mandoc's lint and groff with every warning switched on. A
# formatter that is not installed is left out, and the test ends as skipped
# (77) naming it.
set -euo pipefail
src=$1
status=0
missing=()
for program in mandoc groff; do command -v "$program" > /dev/null 2>&1 || missing+=("$program"); done
has() { [[ " ${missing[*]} " != *" $1 "* ]]; }
for page in "$src"/man/*.1; do
  if has mandoc; then
    out=$(mandoc -Tlint -W all "$page" 2>&1) || { echo "mandoc failed on $page"; status=1; }
    [ -z "$out" ] || { echo "mandoc -Tlint $page:"; echo "$out"; status=1; }
  fi
  if has groff; then
    out=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || { echo "groff failed on $page"; status=1; }
    [ -z "$out" ] || { echo "groff -ww $page:"; echo "$out"; status=1; }
  fi
  # Every manual page names its program and has the sections a reader looks for.
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || { echo "$page lacks section $section"; status=1; }
  done
done
[ "$(find "$src/man" -name "*.1" | wc -l)" -eq 3 ] || { echo "expected three manual pages"; status=1; }
if [ $status -eq 0 ] && [ ${#missing[@]} -gt 0 ]; then
  echo "manual: skipped, needs ${missing[*]}"
  exit 77
fi
exit $status
