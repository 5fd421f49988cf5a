#!/usr/bin/env bash
# Installs the build given as $1 into a scratch prefix and checks what
# lands there: bin/fileward and bin/fwadmin, runnable, and the manual pages
# fileward(1) and fwadmin(1), and the bash completions of both in
# share/bash-completion/completions/. When groff is there, the pages must
# also format without a warning.
set -euo pipefail
build="$1"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/fileward-install.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for p in fileward fwadmin; do
  [[ -x "$prefix/bin/$p" ]] || fail "bin/$p missing or not executable"
done
"$prefix/bin/fwadmin" --help >/dev/null || fail "installed fwadmin --help failed"
out="$(cd "$prefix" && "$prefix/bin/fileward")" || fail "installed fileward without arguments failed"
[[ "$out" == *"Syntax: FILEWARD DirName Command"* ]] || fail "installed fileward shows no usage screen"

mandir="$prefix/share/man/man1"
for page in fileward fwadmin; do
  f="$mandir/$page.1"
  [[ -s "$f" ]] || fail "$f missing"
  head -c 4096 "$f" | grep -q "^\.TH ${page^^} 1" || fail "$f has no .TH ${page^^} 1 line"
  if command -v groff >/dev/null; then
    warnings="$(groff -man -Tutf8 -ww -z "$f" 2>&1)" || fail "groff failed on $f"
    [[ -z "$warnings" ]] || fail "groff warns on $f: $warnings"
  fi
done
"$prefix/bin/fileward" --version | grep -qE '^fileward [0-9]+\.[0-9]+\.[0-9]+$' ||
  fail "installed fileward --version does not print its version"

for p in fileward fwadmin; do
  f="$prefix/share/bash-completion/completions/$p"
  [[ -s "$f" ]] || fail "$f missing"
  bash -c "source '$f' && complete -p $p" >/dev/null || fail "$f does not register a completion for $p"
done
examples="$prefix/share/doc/fileward/examples"
for f in fileward-upkeep.service fileward-upkeep.timer fileward-upkeep.crontab; do
  [[ -s "$examples/$f" ]] || fail "$examples/$f missing"
done
# The steps of the job, in their order, in the service and in the crontab line.
steps='import sync B check files files files'
for f in fileward-upkeep.service fileward-upkeep.crontab; do
  got="$(grep -v '^#' "$examples/$f" | grep -oE '(fwadmin (import|sync|check|files) "\*"|fileward "\*" B)' |
    awk '{print $NF == "B" ? "B" : $2}' | tr '\n' ' ')"
  [[ "$got" == "$steps " ]] || fail "$f runs '$got', not '$steps'"
done
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
