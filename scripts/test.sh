#!/usr/bin/env bash
# Runs every test: installs what is missing (scripts/install-deps.sh), checks the sources' format and that the
# tool alone configures without the test libraries, builds the native and the Windows builds, runs both suites
# (the Windows one under Wine; of the native one, what needs no root, browser, Wine or network namespace as an
# unprivileged user, created when missing), the native suite again under valgrind and under AddressSanitizer + UBSan, the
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
bash scripts/install-deps.sh build windows tests browser cluster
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

# The native suite in two parts: the tests that need root, a browser or their own network namespace, as the
# caller; every other test (what a distribution's package build runs: ctest -LE 'root|browser|wine|netns|cluster')
# as an unprivileged user, to prove that it needs nothing more. No test runs twice. The tests against real
# PostgreSQL, Ceph and HAProxy engines (label cluster) run in a leg of their own when the cluster set of
# packages is installed (scripts/install-deps.sh cluster).
unprivileged_labels='root|browser|wine|netns|cluster'
leg "native: configure and build"
# The Python tests need only the standard library. Run as another user, they need an interpreter that user can
# reach: the system's own, not one under root's home (a version manager's shims, say).
python_hint=()
if [[ $(id -u) -eq 0 && -x /usr/bin/python3 ]]; then python_hint=(-DPython3_EXECUTABLE=/usr/bin/python3); fi
cmake --preset native "${python_hint[@]}" >/dev/null
cmake --build --preset native -j "$jobs"
leg "native: tests that need root, a browser or a network namespace"
ctest --preset native -j "$jobs" -L 'root|browser|netns'
leg "native: every other test, as an unprivileged user"
if [[ $(id -u) -eq 0 ]]; then
  # A system user of our own, which may read the checkout and write only CTest's records in the build.
  user=log_upload_tests
  id "$user" >/dev/null 2>&1 || useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
  if runuser -u "$user" -- test -r "$root/CMakeLists.txt" -a -x "$root/build/native"; then
    # CTest's records, and the install manifest the receiver's package test writes while CPack installs.
    mkdir -p build/native/Testing
    touch build/native/install_manifest_receiver.txt
    chown -R "$user:" build/native/Testing build/native/install_manifest_receiver.txt
    runuser -u "$user" -- env HOME=/nonexistent ctest --preset native -j "$jobs" -LE "$unprivileged_labels"
  else
    # A checkout under a folder closed to other users (a home folder of mode 700, say) cannot be read by
    # the test user: the subset still runs, as the caller, and the log says why.
    echo "note: $user cannot read $root (a parent folder is closed to others); the unprivileged subset runs as $(id -un)" >&2
    ctest --preset native -j "$jobs" -LE "$unprivileged_labels"
  fi
else
  ctest --preset native -j "$jobs" -LE "$unprivileged_labels"
fi
if bash scripts/cluster/installed.sh; then
  leg "native: tests against throwaway PostgreSQL, Ceph and HAProxy engines"
  ctest --preset native -j "$jobs" -L cluster
else
  echo "note: the cluster set of packages is not installed: the tests labelled cluster do not run" >&2
fi
leg "native: tests under valgrind"
bash scripts/valgrind.sh build/native
run_suite windows
run_suite sanitize
if bash scripts/cluster/installed.sh; then
  leg "sanitize: tests against throwaway engines"
  ctest --test-dir build/sanitize -j "$jobs" -L cluster --output-on-failure
fi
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
