#!/usr/bin/env bash
# Runs every test: installs what is missing (scripts/install-deps.sh), checks the sources' format and that the
# tool alone configures without the test libraries, builds the native and the Windows builds, runs both suites
# (the Windows one under Wine), the native suite again under valgrind and under AddressSanitizer + UBSan, the
# fuzz targets over their seed corpora, and the demo end to end. Fails when any leg cannot run. Prints the time
# each leg took at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

timings=()
leg_name=""
leg_start=$SECONDS
end_leg() {
  [[ -z $leg_name ]] || timings+=("$(printf '%6ds  %s' $((SECONDS - leg_start)) "$leg_name")")
  leg_name=""
}
leg() {
  end_leg
  leg_name=$1
  leg_start=$SECONDS
  echo "=== $1"
}

leg "packages"
bash scripts/install-deps.sh build windows tests browser
command -v wine >/dev/null || { echo "wine is missing: the Windows tests cannot run" >&2; exit 1; }
command -v x86_64-w64-mingw32-g++-posix >/dev/null || { echo "MinGW-w64 is missing" >&2; exit 1; }

leg "format: sources against .clang-format"
bash scripts/check-format.sh
leg "tool-only configure: no GoogleTest, no cpp-httplib"
bash scripts/check-tool-configure.sh

# One Wine prefix for the project, and one Wine server kept running for all the test processes.
leg "wine: prefix and server"
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true # already running for this prefix is fine
wineboot -i >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

run_suite() {
  local preset=$1
  leg "$preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  leg "$preset: tests"
  ctest --preset "$preset" -j "$jobs"
}

run_suite native
leg "native: tests under valgrind"
bash scripts/valgrind.sh build/native
run_suite windows
run_suite sanitize
if [[ -f fuzz/CMakeLists.txt ]]; then
  leg "fuzz: configure and build"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  leg "fuzz: seed corpora as regression tests"
  ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
fi
leg "demo: a real upload to the local receiver"
bash scripts/demo.sh
end_leg
echo "=== all suites passed, $SECONDS s on $jobs cores:"
printf '%s\n' "${timings[@]}"
