#!/usr/bin/env bash
# Builds the Release benchmark build (build-bench/), measures B of the
# largest directory beside its floor (fw_bench), then runs the file commands
# end to end beside the SQLite file base and prints one line per goal:
#   tools/bench.sh [fw_cmdbench options: --sizes 1000,5000,16000
#                   --old-sizes 16000 --large (adds 64,000 entries)
#                   --repeat 5 --no-strace --work DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
  -h|--help)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$here/build-bench" -DFILEWARD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build-bench" -j4 --target fw_cmdbench fw_bench fileward fwadmin >/dev/null
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$here/build-bench/fw_bench" --benchmark_filter='BM_BalanceWholeCommand' --benchmark_format=json \
  >"$json" 2>/dev/null || true
counter() { sed -n "s/.*\"$1\": \([0-9.eE+-]*\).*/\1/p" "$json" | head -1; }
balance="$(counter B_ms),$(counter floor_ms),$(counter longest_lock_ms)"
"$here/build-bench/fw_cmdbench" --bin "$here/build-bench" --balance "$balance" "$@"
