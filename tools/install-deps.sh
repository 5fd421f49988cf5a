#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing:
# libarchive (reading descriptions from uploaded archives), nlohmann-json
# (the --json output of fwadmin), SQLite (the benchmark's reference), zip
# (the sample uploads of the quick start).
set -euo pipefail
need=()
for pkg in libarchive-dev nlohmann-json3-dev libsqlite3-dev zip; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[[ ${#need[@]} -eq 0 ]] && exit 0
echo "== installing ${need[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -q "${need[@]}" >/dev/null 2>&1 || {
  $sudo apt-get update -q >/dev/null 2>&1
  $sudo apt-get install -y -q "${need[@]}" >/dev/null
}
