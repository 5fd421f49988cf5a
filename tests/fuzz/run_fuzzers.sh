#!/usr/bin/env bash
# Runs the fuzz targets on copies of their seed corpora and fails when one of
# them finds a crash, a hang or a sanitizer report. The targets share
# SECONDS times their number of target-seconds by weight: an execution of
# the pure text targets costs a fraction of one that reads a whole data set,
# so those get the larger shares; none gets less than SECONDS/2 (at 60: 154 s
# for pack, 34 s for each reader of a data set). The targets run side by
# side, as many at a time as there are cores; when that would take longer
# than FILEWARD_FUZZ_BUDGET seconds (default 360), every share is cut alike
# to fit. Prints each target's executions and the total.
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

# name:weight
targets=(
  pack:9
  descriptions:4
  desclists:3
  directory:3
  cmdline:3
  config:2
  chain:2
  arealist:2
  archive:2
  tic:1
)
cores=$(nproc 2>/dev/null || echo 1)
parallel=${FILEWARD_FUZZ_JOBS:-$cores}
[ "$parallel" -ge 1 ] || parallel=1
[ "$parallel" -le "${#targets[@]}" ] || parallel=${#targets[@]}
weights=0
for t in "${targets[@]}"; do weights=$((weights + ${t#*:})); done
declare -A share
longest=0
sum=0
for t in "${targets[@]}"; do
  s=$((seconds * ${#targets[@]} * ${t#*:} / weights))
  [ "$s" -ge 1 ] || s=1
  share[${t%%:*}]=$s
  sum=$((sum + s))
  [ "$s" -le "$longest" ] || longest=$s
done
# The wall time side by side: the longest run or the sum spread over the cores.
wall=$(( (sum + parallel - 1) / parallel ))
[ "$wall" -ge "$longest" ] || wall=$longest
budget=${FILEWARD_FUZZ_BUDGET:-360}
if [ "$wall" -gt "$budget" ]; then
  for n in "${!share[@]}"; do
    s=$((share[$n] * budget / wall))
    [ "$s" -ge 1 ] || s=1
    share[$n]=$s
  done
fi
echo "fuzzing ${#targets[@]} targets, $parallel at a time"

# One target's run; its exit status in $work/NAME/rc.
run_one() {
  local name=$1 bin="$build/fuzz/fw_fuzz_$1" seconds=${share[$1]}
  mkdir -p "$work/$name/corpus" "$work/$name/run"
  if [ ! -x "$bin" ]; then
    echo "$bin is missing (build the target fw_fuzzers)" >"$work/$name/log"
    echo 127 >"$work/$name/rc"
    return
  fi
  cp "$here/corpus/$name/"* "$work/$name/corpus/"
  (cd "$work/$name/run" &&
   "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$work/$name/" "$work/$name/corpus") >"$work/$name/log" 2>&1
  echo $? >"$work/$name/rc"
}

running=0
for t in "${targets[@]}"; do
  run_one "${t%%:*}" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
total=0
for t in "${targets[@]}"; do
  name=${t%%:*}
  log="$work/$name/log"
  rc=$(cat "$work/$name/rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  execs=${execs:-0}
  total=$((total + execs))
  if [ "$rc" -ne 0 ]; then
    printf '%-13s FAILED (exit %s) after %s executions\n' "$name:" "$rc" "$execs"
    tail -n 60 "$log"
    for a in "$work/$name/"crash-* "$work/$name/"timeout-* "$work/$name/"leak-* "$work/$name/"oom-*; do
      [ -e "$a" ] && cp "$a" "$build/fuzz/" && echo "kept $build/fuzz/$(basename "$a")"
    done
    status=1
  else
    printf '%-13s %12s executions in %ss\n' "$name:" "$execs" "${share[$name]}"
  fi
done
printf '%-13s %12s executions\n' "TOTAL:" "$total"
exit $status
