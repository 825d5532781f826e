#!/usr/bin/env bash
# Checks the files a release and a distribution's package rely on:
# - LICENSE is the MIT licence of the log_upload authors;
# - the top entry of CHANGELOG.md is the project's version;
# - the receiver (when given) reports that same version.
#   check_release_files.sh VERSION [LOG_RECEIVER_BINARY]
set -euo pipefail
version=$1
receiver=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "$*" >&2; exit 1; }

grep -q '^MIT License$' "$root/LICENSE" || fail "LICENSE is not the MIT licence"
grep -q '^Copyright (c) [0-9]\{4\} the log_upload authors$' "$root/LICENSE" || fail "LICENSE lacks the copyright line"

top=$(sed -n 's/^## \([0-9][0-9.]*\)\( .*\)\{0,1\}$/\1/p' "$root/CHANGELOG.md" | head -n 1)
[[ -n $top ]] || fail "CHANGELOG.md has no version entry (## X.Y.Z)"
[[ $top == "$version" ]] || fail "CHANGELOG.md's top entry is $top, the project's version is $version"

if [[ -n $receiver ]]; then
  said=$("$receiver" --version)
  [[ $said == "log_receiver $version "* ]] || fail "log_receiver --version says '$said', not version $version"
fi
echo "release files agree on version $version"
