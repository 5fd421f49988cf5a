#!/usr/bin/env bash
# The bash completions of tools/completion/ on an installation made by
# 'fwadmin init', with the programs of the build given as $1 first on PATH.
# A line is completed as bash would: its words, the last one (empty after
# a trailing blank) being completed.
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/fileward-completion.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; status=1; }
status=0

mkdir "$scratch/bin"
ln -s "$build/fileward" "$build/fwadmin" "$scratch/bin/"
export PATH="$scratch/bin:$PATH" VTBBS=
# shellcheck source=/dev/null
source "$source_dir/tools/completion/fwadmin"
# shellcheck source=/dev/null
source "$source_dir/tools/completion/fileward"
fwadmin init "$scratch/bbs" >/dev/null
cd "$scratch/bbs"

# complete LINE: the sorted candidates, one line.
complete_line() {
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  "_${COMP_WORDS[0]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local got
  got="$(complete_line "$1")"
  [[ "$got" == "$2" ]] || fail "'$1' completes to '$got', not '$2'"
}

# Commands, options read from each command's --help, fixed option values,
# directories where a DIR goes.
expect "fwadmin " "area check dupes edit export files import init list move purge relocate sync toss"
expect "fwadmin ch" "check"
expect "fwadmin --v" "--version"
expect "fwadmin init --f" "--force"
expect "fwadmin export --format " "descript.ion files.bbs json"
expect "fwadmin files --format j" "json"
mkdir -p "$scratch/bbs/subdir"
expect "fwadmin check --home sub" "subdir"
# fwadmin area: its subcommands, each one's own options, area names.
expect "fwadmin area " "add remove rename"
expect "fwadmin area add --l" "--like"
expect "fwadmin area remove --f" "--force"
expect "fwadmin area add --dir sub" "subdir"
expect "fwadmin area rename G" "GAMES"
expect "fwadmin area add --like U" "UPLOADS UTILS"
expect "fwadmin area add X" ""

expect "fwadmin purge GAMES --k" "--keep-newest"
expect "fwadmin purge GAMES --move-files sub" "subdir"
expect "fwadmin move UPLOADS X.ZIP --" "--dry-run --help --home --json --to"
expect "fwadmin toss sub" "subdir"
expect "fwadmin toss --map " "$(compgen -f -- "" | sort | tr '\n' ' ' | sed 's/ $//')"
for cmd in list check import export dupes files edit toss move purge; do
  opts="$(complete_line "fwadmin $cmd --")"
  for o in --home --help; do
    [[ " $opts " == *" $o "* ]] || fail "fwadmin $cmd offers no $o (offers: $opts)"
  done
  [[ " $opts " != *" --force "* ]] || fail "fwadmin $cmd offers init's --force"
done

# fileward: command letters and options in the lead character given.
expect "fileward GAMES " "A B D K P U"
expect "fileward GAMES a" "A"
expect "fileward GAMES A NEW.ZIP /" "/D /F /N /O /P /X"
expect "fileward GAMES A NEW.ZIP -" "-D -F -N -O -P -X"
expect "fileward --v" "--version"
printf 'x\n' >"$scratch/bbs/readme.diz"
expect "fileward GAMES U README.TXT /Xread" "/Xreadme.diz"

# Area names come from 'fwadmin list --areas'. Where this fwadmin has no
# such option, the completion offers nothing and says nothing; the names
# are then checked through a stand-in that answers as the option does.
areas_line="fwadmin list G"
if fwadmin list --areas >/dev/null 2>&1; then
  expect "$areas_line" "GAMES"
  expect "fileward g" "GAMES"
  expect "fileward " "GAMES UPLOADS UTILS"
  expect "fwadmin dupes --home $scratch/bbs U" "UPLOADS UTILS"
else
  err="$(complete_line "$areas_line" 2>&1 >/dev/null)"
  [[ -z "$err" ]] || fail "the completion wrote to standard error: $err"
  expect "$areas_line" ""
  expect "fileward G" ""
fi
rm "$scratch/bin/fwadmin"
cat >"$scratch/bin/fwadmin" <<STAND_IN
#!/usr/bin/env bash
if [[ "\$1 \$2" == "list --areas" ]]; then
  [[ "\${3:-}" == --home ]] && { [[ "\$4" == "$scratch/bbs" ]] || exit 2; }
  printf '%s\n' UPLOADS GAMES UTILS; exit 0
fi
exec "$build/fwadmin" "\$@"
STAND_IN
chmod +x "$scratch/bin/fwadmin"
expect "fwadmin list G" "GAMES"
expect "fwadmin move UPLOADS X.ZIP --to G" "GAMES"
expect "fwadmin check " "GAMES UPLOADS UTILS"
expect "fwadmin dupes --home $scratch/bbs U" "UPLOADS UTILS"
expect "fwadmin dupes --home /nowhere U" ""
expect "fileward g" "GAMES"
expect "fileward " "GAMES UPLOADS UTILS"

exit $status
