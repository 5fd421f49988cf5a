#!/usr/bin/env bash
# Builds the Release benchmark build (build-bench/) and runs the file
# commands end to end beside the SQLite file base:
#   tools/bench.sh [fw_cmdbench options, e.g. --sizes 1000,16000 --repeat 5]
# B is measured by fw_bench (the balance benchmark) in the same build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$here/build-bench" -DFILEWARD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build-bench" -j4 --target fw_cmdbench fileward fwadmin >/dev/null
exec "$here/build-bench/fw_cmdbench" --bin "$here/build-bench" "$@"
