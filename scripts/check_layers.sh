#!/usr/bin/env bash
# Checks that the folders are layers: a source file includes project headers
# only from its own folder or from folders below it. Tests, test support,
# benchmarks and fuzz targets sit on top and may include anything.
# Prints every climbing include and fails when there is one. Then checks
# that every path a comment of a source file names exists.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Rank of each layer, bottom-up. import and export share a rank but must not
# include each other. The programs under tools/ stand on the layers:
# compress links only the layers up to the store, tovak-post (tools/post)
# every layer.
declare -A rank=([platform]=1 [common]=2 [sigstore]=3 [node]=4 [formats]=5 [outbound]=6
                 [mail]=7 [import]=8 [export]=8 [run]=9 [tools]=4 [tools/post]=10)
bad=0
while IFS= read -r file; do
  case "$file" in
    *_test.cpp|*_testing.h|tests/*|bench/*|fuzz/*) continue ;;
  esac
  from=${file%%/*}
  case $file in tools/post/*) from=tools/post ;; esac
  [ -n "${rank[$from]:-}" ] || continue
  while IFS= read -r line; do
    inc=${line#*\"}; inc=${inc%%\"*}
    to=${inc%%/*}
    case $inc in tools/post/*) to=tools/post ;; esac
    [ "$to" = "$from" ] && continue
    if [ -z "${rank[$to]:-}" ]; then
      echo "$file: includes \"$inc\" from outside the layers"; bad=1; continue
    fi
    if [ "$from" = tools ] && [ "${rank[$to]}" -gt 3 ]; then
      echo "$file: includes \"$inc\" (compress links only platform, common and sigstore)"; bad=1
    elif [ "${rank[$to]}" -gt "${rank[$from]}" ] || { [ "${rank[$to]}" -eq "${rank[$from]}" ] && [ "$from" != tools ]; }; then
      echo "$file: includes \"$inc\", which climbs from $from/ to $to/"; bad=1
    fi
  done < <(grep -h '^#include "' "$file" || true)
done < <(find platform common sigstore node formats outbound mail import export run tools -name '*.h' -o -name '*.cpp' 2>/dev/null | sort)
if [ "$bad" -ne 0 ]; then
  echo "check_layers: includes that climb the layers (see above)"
  exit 1
fi
echo "check_layers: every include runs down the layers"

# Every path a comment names exists: a file ("node/areas.h"), files by a
# pattern ("outbound/pktwrite.*"), a directory, or a component by its stem
# ("formats/msgdir" for msgdir.h and msgdir.cpp). A comment is what follows
# "//" on a line of a source file; grep prints each file's name (ending in
# ":") before the paths its comment lines name.
folders='platform|common|sigstore|node|formats|outbound|mail|import|export|run|tools|tests|bench|fuzz|scripts|examples|man'
file=""
while IFS= read -r word; do
  case $word in *:) file=${word%:}; continue ;; esac
  compgen -G "$word" >/dev/null || compgen -G "$word.h" >/dev/null || compgen -G "$word.cpp" >/dev/null && continue
  echo "$file: a comment names $word, which does not exist"; bad=1
done < <(find platform common sigstore node formats outbound mail import export run tools tests bench fuzz \
              \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort | xargs grep -HoE '//.*' |
         grep -oE "^[^:]+:|\b($folders)/[A-Za-z0-9_./*-]*[A-Za-z0-9_*]" || true)
if [ "$bad" -ne 0 ]; then
  echo "check_layers: comments that name paths that do not exist (see above)"
  exit 1
fi
echo "check_layers: every path a comment names exists"
