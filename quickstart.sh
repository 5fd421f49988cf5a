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

# Uploads that bring their own descriptions: three ZIP archives with a
# FILE_ID.DIZ inside, and a FILES.BBS for the plain text file. fwadmin
# import previews, then adds them on the same engine as 'fileward A'.
admin() {  # exit code 1 is a finding (dupes found some), not a failure
  echo
  show fwadmin "$@"
  local rc=0
  "$fwadmin" "$@" || rc=$?
  [[ $rc -le 1 ]] || exit "$rc"
  [[ $rc -eq 0 ]] || echo "(exit code $rc)"
}
uploads="$bbs/files/UPLOADS"
work="$(mktemp -d "${TMPDIR:-/tmp}/fileward-zip.XXXXXX")"
make_upload() {  # NAME.ZIP, then the lines of its FILE_ID.DIZ
  local zip="$1"
  shift
  rm -rf "$work"/*
  printf '%s\r\n' "$@" > "$work/FILE_ID.DIZ"
  printf 'Program of %s\r\n' "$zip" > "$work/PROGRAM.EXE"
  (cd "$work" && zip -q -X "$uploads/$zip" FILE_ID.DIZ PROGRAM.EXE)
}
make_upload SPACEBL.ZIP "Space Blaster 2000 v1.2" "Shoot the aliens before they land." "" "VGA, sound card, joystick"
make_upload QMODEM.ZIP "QuickModem terminal 4.1" "A terminal program with ZMODEM" "transfers and a dialing directory."
make_upload DIRSORT.ZIP "DirSort: sorts your directories" "Freeware."
rm -rf "$work"
printf 'README.TXT   About the uploads area\r\n             | Read this before you upload.\r\n' > "$uploads/FILES.BBS"

admin import UPLOADS --dry-run
admin import UPLOADS --uploader john_smith
admin list --long UPLOADS
admin export UPLOADS
admin dupes
admin stats

# The file list for callers, and the web index of the installation.
admin files --utf8 GAMES
web="$bbs/web"
admin files --format html --output "$web"
echo
echo "Web index of the sample installation: $web/index.html"
echo "Its statistics page: $web/stats.html"
echo "Its feed of the newest files: $web/feed.xml"
