#!/usr/bin/env bash
# Fails when a source folder includes a folder that is not below it.
# The floors, from the ground: base, host, memory, recfile, then directory
# and bbsdata side by side, balance, app (app/admin is part of app).
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [base]="base"
  [host]="base host"
  [memory]="base host memory"
  [recfile]="base host memory recfile"
  [directory]="base host memory recfile directory"
  [bbsdata]="base host memory recfile bbsdata"
  [balance]="base host memory recfile directory bbsdata balance"
  [app]="base host memory recfile directory bbsdata balance app"
)
status=0
for floor in "${!allowed[@]}"; do
  [[ -d "$floor" ]] || continue
  while IFS= read -r line; do
    file="${line%%:*}"
    target="$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")"
    [[ "$target" == "$line" ]] && continue  # an include without a folder
    if [[ " ${allowed[$floor]} " != *" $target "* ]]; then
      echo "layering: $file includes $target/, which is not below $floor/" >&2
      status=1
    fi
  done < <(grep -rHE '^\s*#\s*include\s+"' "$floor" --include='*.h' --include='*.cpp' || true)
done
exit $status
