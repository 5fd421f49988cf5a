#!/usr/bin/env bash
# The nightly upkeep job as installed from the build given as $1.
# 1. Installed into a staging folder under /usr (as the package has it),
#    the systemd service and timer pass 'systemd-analyze verify' against
#    that folder as the root: the command they start and the manual pages
#    they name must be there (skipped, exit 77, without systemd-analyze).
# 2. Installed into a scratch prefix that is on no PATH, the crontab line
#    runs the job under cron's PATH on a sample installation made by
#    fwadmin init, with the settings from a copy of fileward.default: every
#    step runs and the file lists and the web index are written; with an
#    inbound folder set, its TICs are tossed first. A job without its
#    settings file ends with 2 and says so.
set -euo pipefail
build="$(cd "$1" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/fileward-upkeep.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skipped=""

# 1. The units, verified under the staging root.
root="$scratch/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
examples=/usr/share/doc/fileward/examples
for f in fileward-upkeep.service fileward-upkeep.timer; do
  ! grep -nE '^Exec[A-Za-z]*=[-@:+!]' "$root$examples/$f" || fail "$f hides a failing command behind a prefix"
done
if command -v systemd-analyze >/dev/null && [[ -d /usr/lib/systemd/system ]]; then
  # verify loads the units from the root's unit folders, and with them the
  # system's own targets (sysinit.target, timers.target, ...).
  mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd"
  cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
  cp "$root$examples/fileward-upkeep.service" "$root$examples/fileward-upkeep.timer" "$root/etc/systemd/system/"
  out="$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" \
         fileward-upkeep.service fileward-upkeep.timer 2>&1)" || fail "systemd-analyze verify failed: $out"
  [[ -z "$out" ]] || fail "systemd-analyze verify warns: $out"
  # The check bites: without the job's script the service does not verify.
  rm "$root/usr/libexec/fileward/fileward-upkeep"
  out="$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" fileward-upkeep.service 2>&1)" &&
    fail "systemd-analyze verify passes a service whose command is missing"
  [[ "$out" == *"/usr/libexec/fileward/fileward-upkeep"* ]] || fail "verify did not name the missing command: $out"
else
  skipped="systemd-analyze is not installed"
fi

# 2. The crontab line, run as cron runs it (twice: the second night, with
#    nothing changed, says nothing).
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
bbs="$scratch/bbs"
"$prefix/bin/fwadmin" init "$bbs" >/dev/null
web="$scratch/web"
sed -e "s#^VTBBS=.*#VTBBS=$bbs#" -e "s#^FILEWARD_WEBDIR=.*#FILEWARD_WEBDIR=$web#" \
    "$prefix/share/doc/fileward/examples/fileward.default" >"$scratch/fileward.conf"
line="$(grep -v '^#' "$prefix/share/doc/fileward/examples/fileward-upkeep.crontab" | grep -v '^$')"
[[ $(wc -l <<<"$line") -eq 1 ]] || fail "the crontab example holds more than one line: $line"
command="$(awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' <<<"$line")"
cron() {  # the job as cron starts it: sh -c, cron's PATH, no VTBBS
  env -i PATH=/usr/bin:/bin HOME="$scratch" SHELL=/bin/sh LOGNAME=bbs "$@" /bin/sh -c "$command"
}
rc=0
cron FILEWARD_UPKEEP_CONFIG="$scratch/fileward.conf" FILEWARD_TEST_TICK_MS=1 >"$scratch/out" 2>&1 || rc=$?
[[ $rc -le 1 ]] || fail "the nightly job ended with $rc: $(cat "$scratch/out")"
! grep -q '^fileward-upkeep:' "$scratch/out" || fail "a step of the nightly job was not done: $(cat "$scratch/out")"
for f in "$bbs/ALLFILES.TXT" "$bbs/NEWFILES.TXT" "$web/index.html"; do
  [[ -s "$f" ]] || fail "the nightly job did not write $f: $(cat "$scratch/out")"
done
grep -q "GAMES" "$bbs/ALLFILES.TXT" || fail "ALLFILES.TXT lists no area GAMES"
nightly=$rc
! grep -q 'Entry(s) Removed' "$scratch/out" || fail "the nightly job purged without being asked to"
# The sample ZIPs are no archives: --test left them out, and says so every
# night until they are dealt with. Replaced by real archives (taken away in
# GAMES), they are added the next night; the night after, with nothing new,
# the job says nothing at all.
grep -q "NEWTOOL.ZIP  skipped" "$scratch/out" || fail "the job did not name the upload that failed its test"
printf 'x\n' >"$scratch/member.txt"
rm "$bbs"/files/GAMES/*.ZIP
for z in "$bbs"/files/{UPLOADS,UTILS}/*.ZIP; do rm "$z" && zip -q -j -X "$z" "$scratch/member.txt"; done
rc=0
cron FILEWARD_UPKEEP_CONFIG="$scratch/fileward.conf" FILEWARD_TEST_TICK_MS=1 >"$scratch/out" 2>&1 || rc=$?
[[ $rc -eq 0 ]] && grep -q "NEWTOOL.ZIP  added" "$scratch/out" || fail "the replaced uploads were not added ($rc): $(cat "$scratch/out")"
rc=0
cron FILEWARD_UPKEEP_CONFIG="$scratch/fileward.conf" FILEWARD_TEST_TICK_MS=1 >"$scratch/out" 2>&1 || rc=$?
[[ $rc -eq 0 && ! -s "$scratch/out" ]] || fail "the job on an unchanged board ended with $rc and said: $(cat "$scratch/out")"
# Purging is the sysop's choice: enabled in the settings, it runs after the import.
# The purge is quiet: it says what it removed, and nothing when nothing goes.
printf '%s\n' 'FILEWARD_PURGE="--downloads-below 1"' 'FILEWARD_PURGE_AREAS=GAMES' >>"$scratch/fileward.conf"
rc=0
cron FILEWARD_UPKEEP_CONFIG="$scratch/fileward.conf" FILEWARD_TEST_TICK_MS=1 >"$scratch/out" 2>&1 || rc=$?
[[ $rc -le 1 ]] || fail "the nightly job with a purge ended with $rc: $(cat "$scratch/out")"
grep -q '^Area GAMES: fewer than 1 downloads$' "$scratch/out" && grep -q ' removed, ' "$scratch/out" ||
  fail "the enabled purge did not run: $(cat "$scratch/out")"
sed -i '/^FILEWARD_PURGE/d' "$scratch/fileward.conf"

# With an inbound folder set, the job tosses its TICs first.
inbound="$scratch/inbound"
mkdir "$inbound"
printf 'echo\r\n' >"$inbound/ECHO.TXT"
crc=$(gzip -c "$inbound/ECHO.TXT" | tail -c 8 | od -An -tx4 -N4 | tr -d ' ')
printf 'Area GAMES\r\nFile ECHO.TXT\r\nDesc From the echo\r\nCrc %s\r\n' "$crc" >"$inbound/ECHO.TIC"
echo "FILEWARD_INBOUND=$inbound" >>"$scratch/fileward.conf"
rc=0
cron FILEWARD_UPKEEP_CONFIG="$scratch/fileward.conf" FILEWARD_TEST_TICK_MS=1 >"$scratch/out" 2>&1 || rc=$?
[[ $rc -le 1 ]] || fail "the nightly job with an inbound folder ended with $rc: $(cat "$scratch/out")"
[[ ! -e "$inbound/ECHO.TIC" && -e "$bbs/files/GAMES/ECHO.TXT" ]] || fail "the nightly job did not toss: $(cat "$scratch/out")"
grep -q "From the echo" "$bbs/ALLFILES.TXT" || fail "the tossed file is not in ALLFILES.TXT: $(cat "$scratch/out")"

rc=0
cron FILEWARD_UPKEEP_CONFIG="$scratch/missing.conf" >"$scratch/out" 2>&1 || rc=$?
[[ $rc -eq 2 ]] || fail "the job without its settings ended with $rc, not 2"
grep -q "missing.conf cannot be read" "$scratch/out" || fail "the job without its settings says: $(cat "$scratch/out")"

if [[ -n "$skipped" ]]; then
  echo "the crontab job ran; the units were not verified: $skipped"
  exit 77
fi
echo "verified: fileward-upkeep.service fileward-upkeep.timer; the crontab job ran (exit code $nightly)"
