#!/usr/bin/env bash
# A packager's configure of the tool alone (tests and receiver off, no preset) must need neither GoogleTest nor
# the libraries found through pkg-config (the receiver's SQLite, the server test's cpp-httplib), and must
# default to a Release build with warnings not treated as errors. Both are hidden from CMake here
# (GoogleTest's package disabled and no source folder, pkg-config given an empty search path), so reaching
# either fails the configure; the same configure with the tests or the receiver on must fail, or the hiding
# proves nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/no-pkgconfig"

configure() {  # build folder, extra arguments
  local dir=$1
  shift
  PKG_CONFIG_LIBDIR="$work/no-pkgconfig" PKG_CONFIG_PATH="" \
    cmake -S . -B "$work/$dir" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DGOOGLETEST_SOURCE_DIR="$work/no-googletest" "$@" >"$work/$dir.log" 2>&1
}

configure tool -DLOG_UPLOAD_TESTS=OFF -DLOG_UPLOAD_TOOLS=OFF || {
  cat "$work/tool.log" >&2
  echo "the tool-only configure needs GoogleTest or cpp-httplib" >&2
  exit 1
}
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$work/tool/CMakeCache.txt" || { echo "no Release default" >&2; exit 1; }
grep -qx 'LOG_UPLOAD_WERROR:BOOL=OFF' "$work/tool/CMakeCache.txt" || { echo "-Werror on by default" >&2; exit 1; }

if configure tests -DLOG_UPLOAD_TESTS=ON -DLOG_UPLOAD_TOOLS=OFF; then
  echo "the configure with the tests on succeeded without GoogleTest: the check hides nothing" >&2
  exit 1
fi
grep -q 'The tests need GoogleTest' "$work/tests.log" || { cat "$work/tests.log" >&2; exit 1; }
if configure receiver -DLOG_UPLOAD_TESTS=OFF -DLOG_UPLOAD_TOOLS=ON; then
  echo "the configure with the receiver on succeeded without pkg-config's libraries: the check hides nothing" >&2
  exit 1
fi
grep -q 'sqlite3' "$work/receiver.log" || { cat "$work/receiver.log" >&2; exit 1; }
echo "tool-only configure: no GoogleTest, no SQLite or cpp-httplib, Release, warnings not errors"
