#!/usr/bin/env bash
# Installs the Debian packages the project needs, by need, and only those that are missing:
#   scripts/install-deps.sh [build] [windows] [tests] [browser] [bench] [cluster] [all]     (no argument: build)
#     build    the native tool, the local receiver and the tests' libraries (cmake, g++, libcurl, cpp-httplib,
#              Boost's headers, GoogleTest, SQLite, libxcrypt; scdoc for the manual pages, dpkg-dev for the receiver's Debian package)
#     windows  the MinGW-w64 cross build and Wine to run its tests
#     tests    what the test legs use beyond the build: clang and its sanitizer run-times, the independent ZIP
#              readers, valgrind, the benchmark and reference libraries, Authenticode signing, strace
#     browser  Chromium and Node.js, for the receiver's page tests, and the npm packages those run in
#              Chromium (axe-core, puppeteer-core; tests/tools/browser/package.json), installed into that folder
#     bench    the benchmarks' peers and profilers, and iproute2 (network namespaces, tc) for bench/network (not
#              needed by the tests)
#     cluster  the engines of the receiver's multi-machine parts and their tests: PostgreSQL and libpq, a
#              single-node Ceph with its RADOS Gateway (S3), HAProxy (scripts/cluster/)
#     all      every set above
# Runs apt-get update before installing, through sudo when not run as root. Fails, naming the packages, when
# they cannot be installed.
set -euo pipefail

declare -A sets=(
  [build]="cmake ninja-build g++ pkg-config python3 zlib1g-dev libcurl4-openssl-dev libcpp-httplib-dev libboost-dev libssl-dev
           libsqlite3-dev libcrypt-dev googletest libgtest-dev libgmock-dev scdoc dpkg-dev"
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64"
  [tests]="clang lld libclang-rt-14-dev python3 unzip 7zip libarchive-tools valgrind libdeflate-dev
           libbenchmark-dev osslsigncode openssl ca-certificates sqlite3 strace clang-format"
  [browser]="chromium nodejs"
  [bench]="libbenchmark-dev libdeflate-dev zlib1g-dev linux-perf hyperfine iproute2 strace util-linux python3"
  [cluster]="postgresql libpq-dev ceph-mon ceph-mgr ceph-osd radosgw haproxy python3 curl"
)

wanted=()
(($#)) || set -- build
for name in "$@"; do
  case "$name" in
    all) wanted+=(${sets[build]} ${sets[windows]} ${sets[tests]} ${sets[browser]} ${sets[bench]} ${sets[cluster]}) ;;
    build | windows | tests | browser | bench | cluster) wanted+=(${sets[$name]}) ;;
    *)
      echo "install-deps.sh: unknown package set '$name' (build, windows, tests, browser, bench, cluster, all)" >&2
      exit 2
      ;;
  esac
done

want_npm=0
for name in "$@"; do
  [[ $name == browser || $name == all ]] && want_npm=1
done

# The page checker's npm packages, at the versions package.json names, beside it (not system-wide).
install_npm() {
  ((want_npm)) || return 0
  local folder
  folder="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/tools/browser"
  [[ -d $folder/node_modules/axe-core && -d $folder/node_modules/puppeteer-core ]] && return 0
  echo "installing the npm packages of $folder"
  (cd "$folder" && npm install --no-audit --no-fund --loglevel=error) || {
    echo "install-deps.sh: npm could not install axe-core and puppeteer-core" >&2
    exit 1
  }
}

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's npm is a package of its own; some builds of nodejs carry their own npm instead.
if ((want_npm)) && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
if ((${#missing[@]} == 0)); then
  install_npm
  exit 0
fi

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
install_npm
