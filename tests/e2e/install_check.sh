#!/usr/bin/env bash
# Installs the build given as $1 into a scratch prefix and checks what
# lands there: bin/fileward and bin/fwadmin, runnable, and the manual pages
# fileward(1) and fwadmin(1), gzipped, the bash completions of both in
# share/bash-completion/completions/, and the nightly upkeep job with its
# examples, naming this prefix's programs. When groff is there, the pages
# must also format without a warning.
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
  f="$mandir/$page.1.gz"
  [[ -s "$f" ]] || fail "$f missing"
  gzip -t "$f" || fail "$f is not gzipped"
  # (head may end before gzip has written all of the page: gzip's SIGPIPE is no failure)
  head -c 4096 < <(gzip -dc "$f") | grep -q "^\.TH ${page^^} 1" || fail "$f has no .TH ${page^^} 1 line"
  if command -v groff >/dev/null; then
    warnings="$(gzip -dc "$f" | groff -man -Tutf8 -ww -z 2>&1)" || fail "groff failed on $f"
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
job="$prefix/libexec/fileward/fileward-upkeep"
[[ -x "$job" ]] || fail "$job missing or not executable"
bash -n "$job" || fail "$job is not a valid bash script"
for f in fileward-upkeep.service fileward-upkeep.timer fileward-upkeep.crontab fileward.default; do
  [[ -s "$examples/$f" ]] || fail "$examples/$f missing"
done
# The examples name this prefix's paths, with no placeholder left.
for f in "$job" "$examples"/*; do
  ! grep -n '@[A-Z_]*@\|/usr/local' "$f" || fail "$f keeps a placeholder or names /usr/local"
done
grep -qx "fwadmin=$prefix/bin/fwadmin" "$job" || fail "$job does not run $prefix/bin/fwadmin"
grep -qx "fileward=$prefix/bin/fileward" "$job" || fail "$job does not run $prefix/bin/fileward"
grep -qx "ExecStart=$job" "$examples/fileward-upkeep.service" || fail "the service does not start $job"
grep -qx "30 3 \* \* \* $job" "$examples/fileward-upkeep.crontab" || fail "the crontab line does not run $job"
# The steps of the job, in their order.
steps='import sync B check files files files'
got="$(grep -oE '^(\[\[ .* \]\] \|\| )?(quiet_)?step "\$(fwadmin|fileward)" [a-z"*]+( B)?' "$job" |
  awk '{print $NF == "B" ? "B" : $NF}' | tr '\n' ' ')"
[[ "$got" == "$steps " ]] || fail "$job runs '$got', not '$steps'"
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
