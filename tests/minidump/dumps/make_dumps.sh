#!/usr/bin/env bash
# Remakes the checked-in dumps: runs the crash program of the Windows build under Wine in a folder of Wine's
# own C: drive (so that no path of the build machine gets into a dump or its facts), once per kind, and keeps
# each dump gzip-compressed beside the facts the program wrote.
#   tests/minidump/dumps/make_dumps.sh [build/windows/tests/minidump/minidump_crasher.exe]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
crasher=$(realpath "${1:-$here/../../../build/windows/tests/minidump/minidump_crasher.exe}")
export WINEDEBUG=-all

drive_c=$(wine winepath -u 'C:\' 2>/dev/null | tr -d '\r')
work="$drive_c/crash"
rm -rf "$work"
mkdir -p "$work"
cp "$crasher" "$work/minidump_crasher.exe"
cd "$work"
for kind in access_violation divide_by_zero raise; do
  wine minidump_crasher.exe "$kind" "$kind.dmp" "$kind.facts" || true  # exits with the exception code
  gzip -9 -n -c "$kind.dmp" >"$here/$kind.dmp.gz"
  cp "$kind.facts" "$here/$kind.facts"
done
cd /
rm -rf "$work"
ls -l "$here"
