#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing:
# libarchive (reading descriptions from uploaded archives), zlib and nettle
# (CRC-32 and SHA-1), nlohmann-json
# (the --json output of fwadmin), SQLite (the benchmark's reference), zip
# (the sample uploads of the quick start), libxml2 (the tests read the pages
# of 'fwadmin files --format html' with its HTML parser), tidy (the tests
# validate those pages with it), dpkg-dev (the Debian package's
# dependencies, found by dpkg-shlibdeps, and its changelog read back),
# lintian (the tests lint the package) and a headless Chromium (the tests
# open the pages in it). The systemd units are verified with the
# systemd-analyze of the machine's own systemd when it has one.
set -euo pipefail
need=()
for pkg in libarchive-dev zlib1g-dev nettle-dev nlohmann-json3-dev libsqlite3-dev zip libxml2-dev tidy dpkg-dev lintian; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
# The browser: the headless shell where the release has it, else the full one.
if ! dpkg -s chromium-headless-shell >/dev/null 2>&1 && ! dpkg -s chromium >/dev/null 2>&1; then
  if apt-cache show chromium-headless-shell >/dev/null 2>&1; then
    need+=(chromium-headless-shell)
  else
    need+=(chromium)
  fi
fi
[[ ${#need[@]} -eq 0 ]] && exit 0
echo "== installing ${need[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -q "${need[@]}" >/dev/null 2>&1 || {
  $sudo apt-get update -q >/dev/null 2>&1
  $sudo apt-get install -y -q "${need[@]}" >/dev/null
}
