#!/usr/bin/env bash
# Makes the Debian package of the build given as $1 (cpack -G DEB) and
# checks it against cmake --install of the same build into a scratch
# prefix: the same files at the same paths under /usr, executables
# executable, and the libraries the programs load declared as dependencies.
set -euo pipefail
build="$(cd "$1" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/fileward-deb.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-deb >/dev/null || fail "dpkg-deb is missing (tools/install-deps.sh installs it)"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . \( -type f -o -type l \) | sed 's#^\./#./usr/#' | sort) >"$scratch/installed"

(cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack -G DEB failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/pkg/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb: ${debs[*]}"
deb="${debs[0]}"
# dpkg-deb -c: permissions, owner, size, date, time, path; directories end in /.
dpkg-deb -c "$deb" >"$scratch/listing"
awk '$6 !~ /\/$/ { print $6 }' "$scratch/listing" | sort >"$scratch/packaged"
diff -u "$scratch/installed" "$scratch/packaged" >"$scratch/diff" ||
  fail "the package differs from cmake --install (- installed, + packaged):
$(cat "$scratch/diff")"
for p in fileward fwadmin; do
  grep -qE "^-rwxr-xr-x .* \./usr/bin/$p\$" "$scratch/listing" || fail "usr/bin/$p is not an executable in the package"
done
grep -q "^./usr/share/bash-completion/completions/fileward$" "$scratch/packaged" ||
  fail "the package holds no bash completion for fileward"

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libarchive13 libc6; do
  [[ ", $depends" == *", $lib"* ]] || fail "Depends: '$depends' does not name $lib"
done
[[ "$(dpkg-deb -f "$deb" Package)" == fileward ]] || fail "the package is not named fileward"
echo "packaged: $(tr '\n' ' ' <"$scratch/packaged")"
echo "Depends: $depends"
