#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds on a copy of its seed corpus and
# fails when one of them finds a crash, a hang or a sanitizer report.
# Usage: run_fuzzers.sh BUILD_DIR SECONDS
# BUILD_DIR: configured with -DCMAKE_CXX_COMPILER=clang++ -DFILEWARD_FUZZ=ON
# -DFILEWARD_TESTS=OFF and the target fw_fuzzers built.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fwfuzz.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

status=0
total=0
for name in pack chain directory descriptions archive; do
  bin="$build/fuzz/fw_fuzz_$name"
  if [ ! -x "$bin" ]; then
    echo "$name: $bin is missing (build the target fw_fuzzers)" >&2
    status=1
    continue
  fi
  mkdir -p "$work/$name/corpus" "$work/$name/run"
  cp "$here/corpus/$name/"* "$work/$name/corpus/"
  log="$work/$name/log"
  # Each target works in a folder of its own: its temporary data files are
  # made in the current directory.
  (cd "$work/$name/run" &&
   "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$work/$name/" "$work/$name/corpus") >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  execs=${execs:-0}
  total=$((total + execs))
  if [ $rc -ne 0 ]; then
    echo "$name: FAILED (exit $rc) after $execs executions"
    tail -n 60 "$log"
    for a in "$work/$name/"crash-* "$work/$name/"timeout-* "$work/$name/"leak-* "$work/$name/"oom-*; do
      [ -e "$a" ] && cp "$a" "$build/fuzz/" && echo "kept $build/fuzz/$(basename "$a")"
    done
    status=1
  else
    echo "$name: ok, $execs executions in ${seconds}s"
  fi
done
echo "total executions: $total"
exit $status
