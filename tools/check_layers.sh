#!/usr/bin/env bash
# Fails when a source folder includes a folder that is not below it.
# This is the one list of the floors; the CMake files and doc/architecture.md point
# here. From the ground:
#   base       pure helpers: field codecs, strings, sort, dates, checksums
#   host       the only code that calls the operating system
#   memory     the virtual store and the EMS stand-in
#   recfile    shared record files, a stack of units: transfers, held
#              writes, the redo codec, the record file (lock, header,
#              records), cache, free chain, tree, list, relink journal,
#              recovery, checker, engine start-up
#   directory  one area's entry and description files, text lines, names
#   bbsdata    configuration, area lists, users and aliases
#   balance    the B command (beside commands)
#   commands   the per-file commands and their input (beside balance)
#   app        fileward: command line and run driver
#   admin      fwadmin (beside app; the two never include each other)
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
  [commands]="base host memory recfile directory bbsdata commands"
  [app]="base host memory recfile directory bbsdata balance commands app"
  [admin]="base host memory recfile directory bbsdata balance commands admin"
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
  # Inside every floor no unit (NAME.h with NAME.cpp) includes one that
  # includes it back, so each of them stands above the ones it uses.
  files=("$floor"/*.h "$floor"/*.cpp)
  edges=$(grep -HE '^\s*#\s*include\s+"'"$floor"'/' "${files[@]}" 2>/dev/null |
    sed -E 's#^([^:]*/)?([^/:]+)\.(h|cpp):.*include "'"$floor"'/([^"]+)\.h".*#\2 \4#' |
    awk '$1 != $2' || true)
  if [[ -n "$edges" ]] && ! tsort <<<"$edges" >/dev/null 2>&1; then
    echo "layering: files of $floor/ include each other in a loop:" >&2
    tsort <<<"$edges" 2>&1 >/dev/null | sed 's/^/  /' >&2
    status=1
  fi
done
exit $status
