#!/usr/bin/env bash
# The installed program: `cmake --install` gives exactly the expected tree
# under a prefix; `cpack -G DEB` builds a package with the same files under
# /usr; the package installs into a throwaway dpkg root, its programs run
# there, and it removes cleanly, leaving no file behind.
set -euo pipefail
build=$1
src=$2
tmp=$(mktemp -d /tmp/tovak-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files every install must hold, relative to the prefix.
{
  echo bin/compress
  echo bin/tovak
  echo share/man/man1/compress.1.gz
  echo share/man/man1/tovak.1.gz
  (cd "$src/examples" && find . -type f | sed 's#^\./#share/doc/tovak/examples/#')
} | sort > "$tmp/expected"
[ "$(grep -c examples/ "$tmp/expected")" -ge 10 ] || fail "examples/ looks empty"

# 1. cmake --install into a prefix.
cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
(cd "$tmp/prefix" && find . -type f | sed 's#^\./##' | sort) > "$tmp/tree"
diff -u "$tmp/expected" "$tmp/tree" || fail "install tree differs from the expected listing"
for program in tovak compress; do
  [ -x "$tmp/prefix/bin/$program" ] || fail "$program not executable"
done
[ "$("$tmp/prefix/bin/tovak" --version)" = "tovak F 1.16" ] || fail "installed tovak --version"
for page in tovak compress; do
  gzip -dc "$tmp/prefix/share/man/man1/$page.1.gz" | cmp -s - "$src/man/$page.1" || fail "$page.1.gz is not man/$page.1"
done
[ -x "$tmp/prefix/share/doc/tovak/examples/tovak-run" ] || fail "tovak-run lost its execute bit"

# 2. The Debian package and its file list.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" > "$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
debs=("$tmp"/pkg/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one .deb, got: ${debs[*]}"; fi
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = tovak ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 1.16 ] || fail "package version $(dpkg-deb -f "$deb" Version)"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./usr/##' | sort > "$tmp/debfiles"
diff -u "$tmp/expected" "$tmp/debfiles" || fail "package file list differs from the expected listing"

# 3. Install and remove in a throwaway root. The root's dpkg database is
# empty, so the package's library dependencies (libc, libstdc++) are not
# recorded there: --force-depends. The programs run from the root all the
# same, with the host's libraries.
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/usr/bin"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpk() { dpkg --root="$root" --log=/dev/null --force-not-root --force-depends "$@"; }
dpk -i "$deb" > "$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
dpk -s tovak | grep -q '^Status: install ok installed$' || fail "not installed"
dpk -L tovak | grep -q '^/usr/bin/tovak$' || fail "dpkg -L lacks /usr/bin/tovak"
[ "$("$root/usr/bin/tovak" --version)" = "tovak F 1.16" ] || fail "tovak from the package"
[ "$("$root/usr/bin/compress" --version)" = "compress 1.01" ] || fail "compress from the package"
(cd "$root" && find usr -type f | sed 's#^usr/##' | sort) > "$tmp/rootfiles"
diff -u "$tmp/expected" "$tmp/rootfiles" || fail "installed files differ from the expected listing"
dpk -P tovak > "$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -P"; }
left=$(cd "$root" && find . -path ./var -prune -o -type f -print)
[ -z "$left" ] || fail "files left after removal: $left"
[ ! -e "$root/usr/share/doc/tovak" ] || fail "doc directory left after removal"
if dpk -s tovak > /dev/null 2>&1; then fail "package still known after purge"; fi
echo "install tree, package file list, install and purge: ok"
