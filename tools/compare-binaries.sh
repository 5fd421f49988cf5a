#!/usr/bin/env bash
# Runs one sequence of fileward and fwadmin commands with an older build
# and with this one, each on its own copy of one installation, and compares
# after every step standard output, standard error, the exit code and every
# file of the two copies, byte for byte.
#
#   tools/compare-binaries.sh OLD_REV [NEW_BUILD_DIR]
#   tools/compare-binaries.sh --self-test [NEW_BUILD_DIR]
#
# OLD_REV is built (release, fileward and fwadmin only) in a scratch git
# worktree into build-compare/REV, which later runs reuse. NEW_BUILD_DIR
# holds the new fileward and fwadmin as they are; without it build/ is
# brought up to date as a release build (as quickstart.sh makes it).
# FILEWARD_COMPARE_KEEP=1 keeps the scratch folder (both copies and the
# output of every step) and names it.
# --self-test skips the old build: the new binaries run on both sides, which
# must come out identical, and then a few steps with an old side that
# differs on purpose, which must be found (it runs in ctest).
#
# Exit code: 0 every step identical, 1 a step differs (the first difference
# is shown), 2 the comparison could not be run.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"

# Steps whose output (standard output, standard error, exit code) differs
# by design, keyed by the step as it is printed, with the reason, such as
#   ["fwadmin list --help"]="the new option --since"
# The files of both copies are compared in any case.
declare -A expected_differences=(
)

usage() {
  echo "Usage: tools/compare-binaries.sh OLD_REV [NEW_BUILD_DIR]" >&2
  echo "       tools/compare-binaries.sh --self-test [NEW_BUILD_DIR]" >&2
  exit 2
}

fail() {
  echo "compare-binaries: $*" >&2
  exit 2
}

# The old programs: a release build of REV, kept in build-compare/REV.
build_old() {
  local rev="$1" hash dir src
  hash="$(git -C "$here" rev-parse --verify --quiet "$rev^{commit}")" || fail "no commit $rev"
  hash="${hash:0:7}"
  dir="$here/build-compare/$hash"
  build_dir="$dir"
  if [[ -x "$dir/fileward" && -x "$dir/fwadmin" ]]; then
    echo "Old binaries of $rev: $dir (built before)" >&2
    old_bin="$dir"
    return
  fi
  rm -rf "$dir"  # what a stopped build left
  src="$(mktemp -d "${TMPDIR:-/tmp}/fileward-old.XXXXXX")"
  old_src="$src"
  echo "Building $rev ($hash) in $src into $dir" >&2
  git -C "$here" worktree add --detach --quiet "$src" "$hash"
  local ok=0
  if cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DFILEWARD_TEST_HOOKS=OFF >"$src.log" 2>&1 &&
     cmake --build "$dir" -j8 --target fileward fwadmin >>"$src.log" 2>&1; then
    ok=1
  fi
  git -C "$here" worktree remove --force "$src"
  rmdir "$src" 2>/dev/null || true
  old_src=""
  if [[ $ok -eq 0 ]]; then
    tail -20 "$src.log" >&2
    rm -f "$src.log"
    rm -rf "$dir"  # no half-made cache
    fail "the build of $rev failed"
  fi
  rm -f "$src.log"
  old_bin="$dir"
}

build_new() {
  local dir="$here/build"
  echo "New binaries: $dir (release build of $here)" >&2
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DFILEWARD_TEST_HOOKS=OFF >/dev/null
  cmake --build "$dir" -j8 --target fileward fwadmin >/dev/null
  new_bin="$dir"
}

self_test=0
old_bin=""
new_bin=""
step_number=0
build_dir=""
stamp_note=""
case "${1:-}" in
  ""|-h|--help) usage ;;
  --self-test) self_test=1 ;;
  *) old_rev="$1" ;;
esac
[[ $# -le 2 ]] || usage
if [[ $# -eq 2 ]]; then
  new_bin="$(cd "$2" && pwd)" || fail "no folder $2"
  [[ -x "$new_bin/fileward" && -x "$new_bin/fwadmin" ]] || fail "$2 holds no fileward and fwadmin"
fi
command -v zip >/dev/null || fail "zip is needed (tools/install-deps.sh installs it)"

# ---------------------------------------------------------------------------
# The scratch folder. The installation is always run under one path,
# $work/bbs: before a step one copy is renamed to it and afterwards back, so
# the paths stored in the data files and printed by the programs are the
# same for both sides and the files can be compared byte for byte (a copy
# under another path would still name the original's paths).
work=""
old_src=""
cleanup() {
  if [[ -n "$old_src" ]]; then  # a build stopped half-way
    git -C "$here" worktree remove --force "$old_src" 2>/dev/null || true
    rm -rf "$old_src" "$old_src.log" "$build_dir"
  fi
  [[ -n "$work" ]] || return 0
  if [[ -n "${FILEWARD_COMPARE_KEEP:-}" ]]; then
    echo "Kept: $work (the copies old/ and new/, each step's output in out/)" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap "exit 130" INT
trap "exit 143" TERM
make_work() {
  local base="${TMPDIR:-/tmp}"
  # fwadmin init takes a home of at most 44 characters.
  [[ ${#base} -le 24 ]] || base=/tmp
  work="$(mktemp -d "$base/fwcmp.XXXXXX")"
}

# The installation: fwadmin init of the new build, its sample files, a few
# hundred generated uploads with old dates (a fixed seed, so every run makes
# the same ones), and the texts and archives that later steps bring in.
make_installation() {
  local fwadmin="$1" home="$work/bbs"
  "$fwadmin" init "$home" >/dev/null
  RANDOM=1312
  local i size when name
  for ((i = 1; i <= 400; ++i)); do
    printf -v name 'G%05d.ZIP' "$i"
    size=$((50 + RANDOM % 3000))
    printf '%*s' "$size" "$i" >"$home/files/UPLOADS/$name"
    # A day between 1985 and 2019, at noon UTC.
    when=$((473342400 + (RANDOM * 32768 + RANDOM) % 1104537600 / 86400 * 86400 + 43200))
    touch -d "@$when" "$home/files/UPLOADS/$name"
  done
  printf 'The first line of the long description.\r\nAnd a second line.\r\n\r\nThe last one.\n' >"$work/long.txt"

  local zips="$work/zips" tmp="$work/zip-members"
  mkdir -p "$zips" "$tmp"
  make_zip() {  # NAME.ZIP, then the lines of its FILE_ID.DIZ
    local zip="$1"
    shift
    rm -f "$tmp"/*
    printf '%s\r\n' "$@" >"$tmp/FILE_ID.DIZ"
    printf 'Program of %s\r\n' "$zip" >"$tmp/PROGRAM.EXE"
    touch -d @946728000 "$tmp"/*
    (cd "$tmp" && zip -q -X "$zips/$zip" FILE_ID.DIZ PROGRAM.EXE)
    touch -d @978350400 "$zips/$zip"
  }
  make_zip SPACEBL.ZIP "Space Blaster 2000 v1.2" "Shoot the aliens before they land." "" "VGA, sound card, joystick"
  make_zip QMODEM.ZIP "QuickModem terminal 4.1" "A terminal program with ZMODEM" "transfers and a dialing directory."
  make_zip DIRSORT.ZIP "DirSort: sorts your directories" "Freeware."
  rm -rf "$tmp"
  printf 'NOTES.TXT    Notes on the uploads\r\n             | Read them first.\r\n' >"$zips/FILES.BBS"
  printf 'Notes\r\n' >"$zips/NOTES.TXT"
  touch -d @978350400 "$zips/FILES.BBS" "$zips/NOTES.TXT"

  cp -a "$home" "$work/old"
  cp -a "$home" "$work/new"
  rm -rf "$home"
  mkdir "$work/cwd" "$work/out"
}

# Changes made to both copies alike between commands (run in the home).
prep_grow_uploads() {
  printf 'more bytes\n' >>files/UPLOADS/G00010.ZIP
  printf 'more bytes\n' >>files/UPLOADS/G00020.ZIP
  touch -d @1262347200 files/UPLOADS/G00010.ZIP files/UPLOADS/G00020.ZIP
}
prep_bring_zips() {
  cp -p "$work"/zips/* files/UPLOADS/
}
prep_change_disk() {
  rm files/UPLOADS/G00050.ZIP files/GAMES/README.TXT
  printf 'grown\n' >>files/UPLOADS/G00060.ZIP
  touch -d @1262347200 files/UPLOADS/G00060.ZIP
}

# ---------------------------------------------------------------------------
# The steps: "fw ARGS..." runs fileward, "adm ARGS..." fwadmin, "prep
# FUNCTION" a change of the disk. Standard input is /dev/null and no output
# is a terminal, so fwadmin draws no progress line; fileward's timed redraws
# are dropped from the comparison (see without_timed_redraws). Entries added
# without /F get today's date: a run across midnight differs there.
steps=()
# Each argument is kept with a unit separator after it, so that empty
# arguments ("") survive.
step() {
  local joined
  printf -v joined '%s\x1f' "$@"
  steps+=("$joined")
}
define_steps() {
  local long="/X$work/long.txt" web="$work/bbs/web"
  step fw UPLOADS A /F "G000*.ZIP" "Old upload"
  step fw GAMES A "$long" GAME1.ZIP "Game one, with a long description"
  step fw "*" A "*.*"
  step prep prep_grow_uploads
  step fw UPLOADS U /F G00010.ZIP G00020.ZIP "Made newer"
  step fw UPLOADS D G00030.ZIP G00030.ZIP
  step fw UPLOADS K G00040.ZIP G00041.ZIP
  step fw GAMES P GAME2.ZIP '"secret"'
  step fw GAMES P GAME2.ZIP ""
  step fw UTILS U UTIL1.ZIP "A new description"
  step fw UPLOADS U "$long" G00070.ZIP G00071.ZIP
  step fw UPLOADS K "G001?0.ZIP"
  step fw "*" B
  step fw "*" A /F "*.*"
  step fw UPLOADS K NOSUCH.ZIP
  step fw UPLOADS U NOSUCH.ZIP
  step fw UPLOADS A MISSING.ZIP "Not on disk"
  step fw UPLOADS A "G00[1-4]*.ZIP"
  step fw UPLOADS Q G00001.ZIP
  step fw NOAREA A G00001.ZIP
  step fw UPLOADS K --dry-run G00002.ZIP
  step fw
  step fw --version
  step adm list
  step adm list --long --sort name
  step adm list --json
  step adm list --areas
  step adm list NOAREA
  step adm check
  step adm check --json
  step adm check --strict UPLOADS
  step adm export "*"
  step adm export --format descript.ion "*"
  step adm export --format json "*"
  step adm export --json GAMES
  step adm dupes
  step adm dupes --by size
  step adm dupes --by crc32 --json
  step adm dupes --by sha1
  step adm files
  step adm files --utf8 --sort date GAMES
  step adm files --format json
  step adm files --new 30 --output "$work/bbs/ALLFILES.ZIP"
  step adm files --format html --output "$web" --link-base https://bbs.example.org/files
  step prep prep_bring_zips
  step adm import UPLOADS --dry-run
  step adm import UPLOADS --dry-run --json
  step adm import UPLOADS --uploader john_smith --date=file
  step adm import UPLOADS --update --description "Refreshed"
  step prep prep_change_disk
  step adm check
  step adm sync "*" --dry-run
  step adm sync "*" --dry-run --json
  step adm sync "*"
  step adm sync UPLOADS --remove-missing --add-orphans
  step adm relocate --dry-run
  step adm list --long
  step fw "*" B
  step adm check --json
  step adm --help
  step adm --version
  local c
  for c in init list check import export dupes files relocate sync; do step adm "$c" --help; done
  step adm nosuch
}

# Runs one step on one side: renames its copy to the home, runs the
# program there with VTBBS at the home, renames it back.
run_side() {  # SIDE BIN_DIR KIND ARGS...
  local side="$1" bin="$2" kind="$3" rc=0
  shift 3
  mv "$work/$side" "$work/bbs"
  case "$kind" in
    fw|adm)
      local prog=fileward
      [[ $kind == adm ]] && prog=fwadmin
      (cd "$work/cwd" &&
        env -i PATH="$PATH" LC_ALL=C ${TZ+TZ="$TZ"} HOME="$work/cwd" VTBBS="$work/bbs" \
          "$bin/$prog" "$@") </dev/null >"$work/out/$side.stdout" 2>"$work/out/$side.stderr" || rc=$?
      ;;
    prep)
      (cd "$work/bbs" && "$1") </dev/null >"$work/out/$side.stdout" 2>"$work/out/$side.stderr" || rc=$?
      ;;
  esac
  mv "$work/bbs" "$work/$side"
  echo "$rc" >"$work/out/$side.rc"
  local what
  for what in stdout stderr rc; do cp "$work/out/$side.$what" "$work/out/$step_number.$side.$what"; done
}

# Every entry of a copy: type, permissions and path; a link's target.
tree_listing() {
  (cd "$1" && find . -printf '%y %m %p -> %l\n' | LC_ALL=C sort)
}

# fileward redraws its "Processing: N" counter once a second while it
# works, so how many redraws a run prints depends on its speed. Standard
# output is compared with every redraw dropped that another redraw follows
# at once (17 backspaces, then the counter): the directory line's first
# count and the last redraw, which every run prints, stay.
without_timed_redraws() {
  perl -0777 -pe 's/\x08{17}Processing: [^\x08\r\n]*(?=\x08{17}Processing: )//g' "$1"
}

# Compares the last step's two sides; writes the first difference to
# $work/out/diff and returns 1 when there is one.
compare_output() {
  local o="$work/out/old" n="$work/out/new" what
  for what in rc stdout stderr; do
    if [[ $what == stdout ]]; then
      without_timed_redraws "$o.stdout" >"$o.stdout.cmp"
      without_timed_redraws "$n.stdout" >"$n.stdout.cmp"
      cmp -s "$o.stdout.cmp" "$n.stdout.cmp" && continue
    elif cmp -s "$o.$what" "$n.$what"; then
      continue
    fi
    {
      echo "$what differs:"
      if [[ $what == rc ]]; then
        echo "  old: $(cat "$o.rc")  new: $(cat "$n.rc")"
      else
        diff -a --label "old $what" --label "new $what" -u "$o.$what" "$n.$what" | head -20 | cat -v
      fi
    } >"$work/out/diff"
    return 1
  done
}
# A ZIP that fwadmin files writes stamps its member with the moment it was
# made, so the two sides' ZIPs differ there by timing: they are compared
# with the DOS time and date of every central directory entry and local
# header, and the times of their extended-timestamp (UT) extra fields,
# zeroed. Every other byte counts.
read -r -d '' zip_without_stamps <<'PERL' || true
local $/;
my $z = <STDIN>;
my $eocd = rindex($z, "PK\x05\x06");
if ($eocd >= 0 && $eocd + 22 <= length $z) {
  my ($count, $size, $start) = unpack("v V V", substr($z, $eocd + 10, 10));
  my $at = $start;
  for (my $i = 0; $i < $count && $at + 46 <= length $z && substr($z, $at, 4) eq "PK\x01\x02"; ++$i) {
    my ($nlen, $xlen, $clen) = unpack("v v v", substr($z, $at + 28, 6));
    my $local = unpack("V", substr($z, $at + 42, 4));
    substr($z, $at + 12, 4) = "\0" x 4;
    zero_ut(\$z, $at + 46 + $nlen, $xlen);
    if ($local + 30 <= length $z && substr($z, $local, 4) eq "PK\x03\x04") {
      my ($ln, $lx) = unpack("v v", substr($z, $local + 26, 4));
      substr($z, $local + 10, 4) = "\0" x 4;
      zero_ut(\$z, $local + 30 + $ln, $lx);
    }
    $at += 46 + $nlen + $xlen + $clen;
  }
}
print $z;

sub zero_ut {
  my ($z, $at, $len) = @_;
  my $end = $at + $len;
  $end = length $$z if $end > length $$z;
  while ($at + 4 <= $end) {
    my ($id, $size) = unpack("v v", substr($$z, $at, 4));
    if ($id == 0x5455 && $size >= 1) {
      my $n = $size - 1;
      substr($$z, $at + 5, $n) = "\0" x $n if $at + 5 + $n <= $end;
    }
    $at += 4 + $size;
  }
}
PERL

# The trees first (type, permissions and name of every entry, a link's
# target), then the bytes of every file with one recursive diff, which
# compares them as cmp does; cmp then shows where the first one differs.
compare_files() {
  local o="$work/old" n="$work/new" f line
  tree_listing "$o" >"$work/out/old.tree"
  tree_listing "$n" >"$work/out/new.tree"
  if ! cmp -s "$work/out/old.tree" "$work/out/new.tree"; then
    {
      echo "the files differ:"
      diff --label old --label new -u "$work/out/old.tree" "$work/out/new.tree" | head -20
    } >"$work/out/diff"
    return 1
  fi
  local rc=0
  LC_ALL=C diff -rq --no-dereference "$o" "$n" >"$work/out/files" 2>&1 || rc=$?
  [[ $rc -ne 0 ]] || return 0
  local -a differing=()
  while IFS= read -r line; do
    f="$(sed -n "s|^Files $o/\\(.*\\) and $n/.* differ\$|\\1|p" <<<"$line")"
    if [[ -n "$f" && "${f,,}" == *.zip ]] &&
       cmp -s <(perl -e "$zip_without_stamps" <"$o/$f") <(perl -e "$zip_without_stamps" <"$n/$f"); then
      stamp_note="  (time stamps in ${f##*/} ignored)"
      continue
    fi
    differing+=("$line")
  done <"$work/out/files"
  [[ ${#differing[@]} -gt 0 ]] || return 0
  f="$(sed -n "s|^Files $o/\\(.*\\) and $n/.* differ\$|\\1|p" <<<"${differing[0]}")"
  {
    if [[ -z "$f" ]]; then
      echo "the files differ:"
      printf '%s\n' "${differing[@]}" | sed "s|$work/||g" | head -5
    else
      echo "file $f differs:"
      echo "  $(cmp "$o/$f" "$n/$f" 2>&1 | sed "s|$work/||g")"
      cmp -l "$o/$f" "$n/$f" 2>/dev/null | head -8 | awk '{ printf "  byte %d: old %s new %s (octal)\n", $1, $2, $3 }'
    fi
  } >"$work/out/diff"
  return 1
}

# Runs every step on both sides; prints a verdict per step and a summary.
compare_all() {  # OLD_BIN NEW_BIN
  local old="$1" new="$2" n=0 differing=0 first="" s kind shown files_differed=0
  local -a args
  for s in "${steps[@]}"; do
    readarray -t -d $'\x1f' args < <(printf '%s' "$s")
    kind="${args[0]}"
    args=("${args[@]:1}")
    n=$((n + 1))
    step_number=$n
    case "$kind" in
      fw) shown="fileward" ;;
      adm) shown="fwadmin" ;;
      prep) shown="(both copies) ${args[0]#prep_}" ;;
    esac
    [[ $kind == prep ]] || { local a; for a in "${args[@]}"; do
      if [[ "$a" =~ ^[A-Za-z0-9_./:=+-]+$ ]]; then shown+=" $a"; else shown+=" '$a'"; fi
    done; }
    shown="${shown//$work\//}"
    run_side old "$old" "$kind" "${args[@]}"
    run_side new "$new" "$kind" "${args[@]}"
    # The verdict says what differs: the output (exit code included), the
    # files, or the files only as they already did after the step before.
    local verdict="same" detail="" what=""
    stamp_note=""
    if ! compare_output; then
      if [[ -n "${expected_differences[$shown]:-}" ]]; then
        verdict="expected"
        detail="  (${expected_differences[$shown]})"
      else
        verdict="DIFFERS"
        what="output"
        cp "$work/out/diff" "$work/out/step-diff"
      fi
    fi
    if ! compare_files; then
      verdict="DIFFERS"
      if [[ -n "$what" ]]; then
        what+=", files"
      elif [[ $files_differed -eq 1 ]]; then
        what="files, as before"
      else
        what="files"
      fi
      [[ -f "$work/out/step-diff" ]] || cp "$work/out/diff" "$work/out/step-diff"
      files_differed=1
    else
      files_differed=0
    fi
    [[ -z "$what" ]] || detail="  ($what)"
    detail+="$stamp_note"
    printf '%-8s %3d  %s  [exit %s]%s\n' "$verdict" "$n" "$shown" "$(cat "$work/out/new.rc")" "$detail"
    if [[ $verdict == DIFFERS ]]; then
      differing=$((differing + 1))
      if [[ -z "$first" ]]; then
        first="step $n, $shown"
        sed 's/^/    /' "$work/out/step-diff"
        cp "$work/out/step-diff" "$work/out/first-diff"
      fi
    fi
    rm -f "$work/out/step-diff"
  done
  echo
  if [[ $differing -eq 0 ]]; then
    echo "Identical: $n steps, output, exit codes and files the same."
    return 0
  fi
  echo "Different: $differing of $n steps differ; the first is $first:"
  sed 's/^/    /' "$work/out/first-diff"
  return 1
}

if [[ $self_test -eq 1 ]]; then
  [[ -n "$new_bin" ]] || new_bin="$here/build-test"
  [[ -x "$new_bin/fileward" && -x "$new_bin/fwadmin" ]] || fail "no fileward and fwadmin in $new_bin"
  make_work
  make_installation "$new_bin/fwadmin"
  define_steps
  echo "Self-test: the binaries of $new_bin on both sides"
  compare_all "$new_bin" "$new_bin" >"$work/same.txt" || { cat "$work/same.txt"; fail "self-test: the same binaries differ"; }
  tail -1 "$work/same.txt"
  # An old side that differs on purpose: its fileward leaves one byte more
  # in a file of the copy at the balance and prints one line more at a
  # download count, and its fwadmin changes the time stamp of the ZIP it
  # writes, as a ZIP made a few seconds earlier has it. The comparison must
  # name the first step and the file, ignore the time stamps and find the
  # extra line.
  fake="$work/fake-old"
  mkdir "$fake"
  cat >"$fake/fileward" <<FAKE
#!/bin/sh
"$new_bin/fileward" "\$@"; rc=\$?
[ "\$2" = B ] && printf x >>"\$VTBBS/SUBBOARD.VT2"
[ "\$2" = D ] && [ "\$3" = G00031.ZIP ] && echo "one line more"
exit \$rc
FAKE
  cat >"$fake/fwadmin" <<FAKE
#!/bin/sh
"$new_bin/fwadmin" "\$@"; rc=\$?
for a; do last="\$a"; done
case "\$last" in *.ZIP) perl -0777 -pi -e 'substr(\$_, 10, 1) ^= "\\x01"' "\$last" ;; esac
exit \$rc
FAKE
  chmod +x "$fake/fileward" "$fake/fwadmin"
  rm -rf "$work/old" "$work/new" "$work/cwd" "$work/out"
  make_installation "$new_bin/fwadmin"
  steps=("${steps[@]:0:13}")
  step adm files --new 30 --output "$work/bbs/ALLFILES.ZIP"
  step fw UPLOADS D G00031.ZIP
  rc=0
  compare_all "$fake" "$new_bin" >"$work/differs.txt" || rc=$?
  if [[ $rc -ne 1 ]] || ! grep -q "the first is step 13, fileward '\*' B" "$work/differs.txt" ||
     ! grep -q "file SUBBOARD.VT2 differs" "$work/differs.txt" ||
     ! grep -q "^DIFFERS  *14 .*(files, as before)  (time stamps in ALLFILES.ZIP ignored)$" "$work/differs.txt" ||
     ! grep -q "^DIFFERS  *15 .*(output, files)" "$work/differs.txt"; then
    cat "$work/differs.txt"
    fail "self-test: the differences made on purpose were not reported as such"
  fi
  grep '^Different' "$work/differs.txt"
  echo "Self-test passed."
  exit 0
fi

[[ -n "$new_bin" ]] || build_new
build_old "$old_rev"
make_work
make_installation "$new_bin/fwadmin"
define_steps
echo "Old: $old_rev ($old_bin)"
echo "New: $new_bin"
echo
compare_all "$old_bin" "$new_bin"
