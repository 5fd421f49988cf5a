#!/usr/bin/env bash
# Builds FileWard, makes a sample BBS installation in a scratch folder and
# runs a real session on it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/install-deps.sh"
# A normal release build: the test-only settings stay off, also in a build/
# that an earlier configuration left with them on.
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DFILEWARD_TEST_HOOKS=OFF >/dev/null
cmake --build "$here/build" -j"$(nproc 2>/dev/null || echo 2)" --target fileward fwadmin >/dev/null
fileward="$here/build/fileward"
fwadmin="$here/build/fwadmin"

bbs="$(mktemp -d "${TMPDIR:-/tmp}/fileward-sample.XXXXXX")"
echo "Sample installation: $bbs"
"$fwadmin" init "$bbs"
cd "$bbs"

# Shows a command as it would be typed at a shell prompt.
show() {
  printf '$ %s' "$1"
  shift
  local a
  for a in "$@"; do
    if [[ "$a" =~ ^[A-Za-z0-9_./:=+-]+$ ]]; then printf ' %s' "$a"; else printf " '%s'" "$a"; fi
  done
  echo
}

run() {
  echo
  show fileward "$@"
  "$fileward" "$@"
}

printf 'The first line of the long description.\nAnd a second line.\n' > "$bbs/long.txt"
run "*" A "*.*" /F "Sample file"
run GAMES U GAME1.ZIP "/X$bbs/long.txt" "Game one, now with a long description"
run GAMES P GAME2.ZIP '"secret"'
run GAMES D GAME1.ZIP
run UPLOADS K README.TXT
run "*" B

echo
show fwadmin list --long
"$fwadmin" list --long
