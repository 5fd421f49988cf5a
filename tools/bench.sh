#!/usr/bin/env bash
# Builds the Release benchmark build (build-bench/), measures B of the
# largest directory beside its floor (fw_bench) and the codecs beside zlib,
# nettle and iconv (fw_codecbench), then runs the file commands end to end
# beside the SQLite file base (synchronous=NORMAL and FULL, WAL) and prints
# one line per goal with its reference and durability level:
#   tools/bench.sh [fw_cmdbench options: --sizes 1000,5000,16000,64000
#                   --old-sizes 16000 --levels normal --repeat 5
#                   --quick --no-strace --work DIR --profile DIR]
# FILEWARD_BENCH_QUICK=1 is --quick (about two minutes, no 64,000 area).
# FILEWARD_DURABILITY names the level of every run when --levels is not given
# (default "normal"); the programs see it in their environment.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
  -h|--help)
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
quick=()
min_time=()
if [ "${FILEWARD_BENCH_QUICK:-0}" = 1 ]; then
  quick=(--quick)
  min_time=(--benchmark_min_time=0.2)
fi
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$here/build-bench" -DFILEWARD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build-bench" -j4 --target fw_cmdbench fw_bench fw_codecbench fileward fwadmin >/dev/null
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$here/build-bench/fw_bench" --benchmark_filter='BM_BalanceWholeCommand' --benchmark_format=json \
  ${min_time[@]+"${min_time[@]}"} >"$json" 2>/dev/null || true
counter() { sed -n "s/.*\"$1\": \([0-9.eE+-]*\).*/\1/p" "$json" | head -1; }
balance="$(counter B_ms),$(counter floor_ms),$(counter floor_synced_ms),$(counter longest_lock_ms),$(counter B_syncs)"
echo "fw_bench B of 16379: B_ms,floor_ms,floor_synced_ms,longest_lock_ms,B_syncs = $balance"
"$here/build-bench/fw_codecbench" ${min_time[@]+"${min_time[@]}"} 2>/dev/null | grep '^BM_' | sed 's/^/fw_codecbench /'
"$here/build-bench/fw_cmdbench" --bin "$here/build-bench" --balance "$balance" ${quick[@]+"${quick[@]}"} "$@"
