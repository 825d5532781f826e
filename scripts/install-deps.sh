#!/usr/bin/env bash
# Installs the Debian packages the project needs, by need, and only those that are missing:
#   scripts/install-deps.sh [build] [windows] [tests] [browser] [bench] [all]     (no argument: build)
#     build    the native tool, the local receiver and the tests' libraries (cmake, g++, libcurl, cpp-httplib,
#              Boost's headers, GoogleTest, SQLite; scdoc for the manual pages, dpkg-dev for the receiver's Debian package)
#     windows  the MinGW-w64 cross build and Wine to run its tests
#     tests    what the test legs use beyond the build: clang and its sanitizer run-times, the independent ZIP
#              readers, valgrind, the benchmark and reference libraries, Authenticode signing, strace
#     browser  Chromium, for the receiver's page tests
#     bench    the benchmarks' peers and profilers, and iproute2 (network namespaces, tc) for bench/network (not
#              needed by the tests)
#     all      every set above
# Runs apt-get update before installing, through sudo when not run as root. Fails, naming the packages, when
# they cannot be installed.
set -euo pipefail

declare -A sets=(
  [build]="cmake ninja-build g++ pkg-config python3 zlib1g-dev libcurl4-openssl-dev libcpp-httplib-dev libboost-dev libssl-dev
           libsqlite3-dev googletest libgtest-dev libgmock-dev scdoc dpkg-dev"
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64"
  [tests]="clang lld libclang-rt-14-dev python3 unzip 7zip libarchive-tools valgrind libdeflate-dev
           libbenchmark-dev osslsigncode openssl ca-certificates sqlite3 strace clang-format"
  [browser]="chromium"
  [bench]="libbenchmark-dev libdeflate-dev zlib1g-dev linux-perf hyperfine iproute2 strace util-linux python3"
)

wanted=()
(($#)) || set -- build
for name in "$@"; do
  case "$name" in
    all) wanted+=(${sets[build]} ${sets[windows]} ${sets[tests]} ${sets[browser]} ${sets[bench]}) ;;
    build | windows | tests | browser | bench) wanted+=(${sets[$name]}) ;;
    *)
      echo "install-deps.sh: unknown package set '$name' (build, windows, tests, browser, bench, all)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || {
    echo "install-deps.sh: missing packages (${missing[*]}) and not root, with no sudo to install them" >&2
    exit 1
  }
  sudo=(sudo)
fi

# The dpkg lock may be held by another apt run for a while: wait for it rather than fail at once.
apt_get() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

echo "installing: ${missing[*]}"
if ! apt_get update -qq || ! apt_get install -y -qq "${missing[@]}" >/dev/null; then
  echo "install-deps.sh: could not install: ${missing[*]}" >&2
  exit 1
fi
for p in "${missing[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    echo "install-deps.sh: $p is still not installed" >&2
    exit 1
  }
done
