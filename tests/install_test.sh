#!/usr/bin/env bash
# The installed program: `cmake --install` gives exactly the expected tree
# under a prefix; `cpack -G DEB` builds a package with the same files under
# /usr; the package installs into a throwaway dpkg root, its programs run
# there, and it removes cleanly, leaving no file behind. Then it installs
# beside Debian's ncompress (which owns /usr/bin/compress) in another
# throwaway root, where dpkg refuses any file that two packages share.
# ncompress's package is taken from $build/debs/ (the test command puts it
# there), else fetched with apt-get download; where neither works the test
# ends as skipped (77) after everything else has passed.
set -euo pipefail
build=$1
src=$2
tmp=$(mktemp -d /tmp/tovak-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files every install must hold, relative to the prefix.
{
  echo bin/tovak
  echo bin/tovak-compress
  echo bin/tovak-post
  echo share/man/man1/tovak-compress.1.gz
  echo share/man/man1/tovak-post.1.gz
  echo share/man/man1/tovak.1.gz
  (cd "$src/examples" && find . -type f | sed 's#^\./#share/doc/tovak/examples/#')
} | sort > "$tmp/expected"
[ "$(grep -c examples/ "$tmp/expected")" -ge 10 ] || fail "examples/ looks empty"

# 1. cmake --install into a prefix.
cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
(cd "$tmp/prefix" && find . -type f | sed 's#^\./##' | sort) > "$tmp/tree"
diff -u "$tmp/expected" "$tmp/tree" || fail "install tree differs from the expected listing"
for program in tovak tovak-compress tovak-post; do
  [ -x "$tmp/prefix/bin/$program" ] || fail "$program not executable"
done
[ "$("$tmp/prefix/bin/tovak" --version)" = "tovak F 1.16" ] || fail "installed tovak --version"
for page in tovak tovak-compress tovak-post; do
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
[ "$("$root/usr/bin/tovak-compress" --version)" = "tovak-compress 1.01" ] || fail "tovak-compress from the package"
[ "$("$root/usr/bin/tovak-post" --version)" = "tovak-post F 1.16" ] || fail "tovak-post from the package"
(cd "$root" && find usr -type f | sed 's#^usr/##' | sort) > "$tmp/rootfiles"
diff -u "$tmp/expected" "$tmp/rootfiles" || fail "installed files differ from the expected listing"
dpk -P tovak > "$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -P"; }
left=$(cd "$root" && find . -path ./var -prune -o -type f -print)
[ -z "$left" ] || fail "files left after removal: $left"
[ ! -e "$root/usr/share/doc/tovak" ] || fail "doc directory left after removal"
if dpk -s tovak > /dev/null 2>&1; then fail "package still known after purge"; fi
echo "install tree, package file list, install and purge: ok"

# 4. Beside Debian's ncompress, in a fresh root: both install (dpkg stops
# with "trying to overwrite" when a file is in both packages), each keeps its
# files, and the installed tovak-compress runs.
nc=$(find "$build/debs" -maxdepth 1 -name 'ncompress_*.deb' 2>/dev/null | sort | tail -1 || true)
if [ -z "$nc" ]; then
  mkdir -p "$tmp/debs"
  (cd "$tmp/debs" && apt-get download ncompress > /dev/null 2>&1) || true
  nc=$(find "$tmp/debs" -maxdepth 1 -name 'ncompress_*.deb' | tail -1)
fi
if [ -z "$nc" ]; then
  echo "SKIPPED: the install beside ncompress (no ncompress package in $build/debs, and apt-get download ncompress failed)"
  exit 77
fi
dpkg-deb -c "$nc" > "$tmp/ncompress.list"
grep -q ' \./usr/bin/compress$' "$tmp/ncompress.list" || fail "$nc does not hold /usr/bin/compress"
root="$tmp/root2"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/usr/bin"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpk -i "$nc" > "$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i ncompress"; }
dpk -i "$deb" > "$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i tovak beside ncompress"; }
for p in ncompress tovak; do
  [ "$(dpk -s "$p" | sed -n 's/^Status: //p')" = "install ok installed" ] || fail "$p not installed beside the other"
done
[ "$(dpk -S /usr/bin/compress | cut -d: -f1)" = ncompress ] || fail "/usr/bin/compress is not ncompress's"
[ "$(dpk -S /usr/bin/tovak-compress | cut -d: -f1)" = tovak ] || fail "/usr/bin/tovak-compress is not tovak's"
[ "$("$root/usr/bin/tovak-compress" --version)" = "tovak-compress 1.01" ] || fail "tovak-compress beside ncompress"
# It does its work there: a store without a signature file is refused with
# its own exit code (1), not ncompress's.
mkdir "$tmp/empty"
set +e
(cd "$tmp/empty" && "$root/usr/bin/tovak-compress" > "$tmp/tc.out" 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] && grep -q "Signature file not in current directory" "$tmp/tc.out" || {
  cat "$tmp/tc.out"
  fail "tovak-compress beside ncompress ended with $code"
}
echo "install beside ncompress: ok"
