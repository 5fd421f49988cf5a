#!/usr/bin/env bash
# Fails when program code outside a record's own header (and the .cpp beside
# it) uses the record's byte layout: every field is read and written through
# its view (FileEntryView, AreaRecordView, ...). Tests may use a layout where
# they write damaged bytes on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(base host memory recfile directory bbsdata balance commands app admin)
status=0
while IFS= read -r decl; do
  header="${decl%%:*}"
  layout="$(sed -E 's/.*struct ([A-Za-z0-9_]+Layout).*/\1/' <<<"$decl")"
  own_cpp="${header%.h}.cpp"
  while IFS= read -r use; do
    file="${use%%:*}"
    [[ "$file" == "$header" || "$file" == "$own_cpp" ]] && continue
    echo "views: $use uses $layout; use the view declared in $header" >&2
    status=1
  done < <(grep -rnw "$layout" "${folders[@]}" --include='*.h' --include='*.cpp' || true)
done < <(grep -rnE '^struct [A-Za-z0-9_]+Layout\b' "${folders[@]}" --include='*.h')
exit $status
