#!/usr/bin/env bash
# Builds everything and runs every test: the test build (build-test/; build/
# is left to the release build of quickstart.sh), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a short
# run of each fuzz target. FILEWARD_QUICK=1 runs the normal build only.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
tools/install-deps.sh

echo "== build (test hooks on, build-test/)"
cmake -S . -B build-test -DFILEWARD_TEST_HOOKS=ON >/dev/null
cmake --build build-test -j"$jobs"
echo "== tests"
ctest --test-dir build-test --output-on-failure -j"$jobs" --timeout 900
# The power-loss simulator's figures: crash states and broken promises per
# durability level, summed over its workloads.
awk '/^\[ POWERLOSS \] .* at (off|normal|full): [0-9]+ crash states/ {
       level = $0; sub(/.* at /, "", level); sub(/:.*/, "", level)
       n = $0; sub(/.*: /, "", n); broken[level] += n
       s = $0; sub(/^.* at [a-z]+: /, "", s); sub(/ crash states.*/, "", s); states[level] += s
     }
     END { for (l in states) printf "== power loss, %s: %d crash states, %d broken promises\n", l, states[l], broken[l] }' \
  build-test/Testing/Temporary/LastTest.log | sort

if [[ "${FILEWARD_QUICK:-0}" == "1" ]]; then
  exit 0
fi

echo "== build with sanitizers"
cmake -S . -B build-asan -DFILEWARD_TEST_HOOKS=ON -DFILEWARD_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests with sanitizers"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 1800

if [[ -f tests/fuzz/run_fuzzers.sh ]] && command -v clang++ >/dev/null; then
  echo "== fuzz targets"
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DFILEWARD_FUZZ=ON \
    -DFILEWARD_TESTS=OFF -DFILEWARD_TEST_HOOKS=ON >/dev/null
  cmake --build build-fuzz -j"$jobs"
  bash tests/fuzz/run_fuzzers.sh build-fuzz "${FILEWARD_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
