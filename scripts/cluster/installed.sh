#!/usr/bin/env bash
# Succeeds when every package of install-deps.sh's cluster set is installed, so the engines can start.
set -euo pipefail
cd "$(dirname "$0")/../.."
packages=$(sed -n 's/^ *\[cluster\]="\(.*\)"$/\1/p' scripts/install-deps.sh)
[[ -n $packages ]] || exit 1
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || exit 1
done
