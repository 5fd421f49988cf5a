#!/usr/bin/env bash
# Makes the Debian package of the build given as $1 (cpack -G DEB) and
# checks it against cmake --install of the same build into a scratch
# prefix: the same files at the same paths under /usr, executables
# executable, and the libraries the programs load declared as dependencies;
# the package's own parts: binaries stripped, manual pages and changelog
# gzipped, a machine-readable copyright file, the maintainer and the long
# description. Where lintian is installed, it must report no error and no
# warning (the overrides the package ships name the deliberate choices).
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
[[ "$(dpkg-deb -f "$deb" Maintainer)" == *"<"*@*.*">" ]] || fail "the Maintainer field is no mail address"
[[ "$(dpkg-deb -f "$deb" Maintainer)" != *@localhost* ]] || fail "the Maintainer is on localhost"
description="$(dpkg-deb -f "$deb" Description)"
[[ $(wc -l <<<"$description") -ge 5 ]] || fail "the package has no long description: $description"
[[ $(head -1 <<<"$description" | wc -c) -le 80 ]] || fail "the synopsis is longer than 80 columns"

tree="$scratch/tree"
dpkg-deb -x "$deb" "$tree"
for p in fileward fwadmin; do
  sections="$(readelf -S -W "$tree/usr/bin/$p")"
  [[ "$sections" != *" .symtab "* && "$sections" != *" .debug_"* ]] ||
    fail "usr/bin/$p in the package keeps its symbol table or debug sections"
done
"$tree/usr/bin/fileward" --version >/dev/null || fail "the packaged fileward does not run"
for page in fileward fwadmin; do
  gzip -t "$tree/usr/share/man/man1/$page.1.gz" || fail "the manual page $page.1 is not gzipped"
done
doc="$tree/usr/share/doc/fileward"
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
gzip -dc "$doc/changelog.Debian.gz" >"$scratch/changelog"
version="$(dpkg-deb -f "$deb" Version)"
if command -v dpkg-parsechangelog >/dev/null; then
  logged="$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)"
  [[ "$logged" == "$version" ]] ||
    fail "the changelog's newest entry is $logged, the package $version: add an entry to packaging/changelog"
fi

if command -v lintian >/dev/null; then
  # lintian says on standard error that it runs as root; the tags are on
  # standard output.
  lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>"$scratch/lintian.err" ||
    fail "lintian fails the package: $(cat "$scratch/lintian" "$scratch/lintian.err")"
  ! grep -E '^[EW]: ' "$scratch/lintian" || fail "lintian reports errors or warnings"
  echo "lintian: no error, no warning"
else
  echo "lintian is not installed (tools/install-deps.sh installs it): the package was not linted"
fi
echo "packaged: $(tr '\n' ' ' <"$scratch/packaged")"
echo "Depends: $depends"
