#!/usr/bin/env bash
# Builds a package: configure (fresh), build and pack with the package's preset; no tests, no Wine.
#   scripts/package.sh [windows|tool|receiver] [CMAKE_ARGUMENT...]      (default: windows)
#     windows   build/windows-package/log_upload-<version>[-<server>]-windows-x64.zip: bin/log_upload.exe and
#               bin/log_uploadw.exe (Release, stripped; their debug information stays in
#               build/windows-package/upload/*.debug), and in share/doc/log_upload/ the README, deploy.md, the
#               licence and log_upload_status.ps1
#     tool      build/tool/log_upload-<version>[-<server>]-linux-<arch>.tar.gz: the Linux tool, its manual page,
#               the README, deploy.md and the licence
#     receiver  build/receiver/log-receiver_<version>_<arch>.deb: the receiver under /usr with its systemd unit
#               and manual page; its postinst adds the system user, and nothing is enabled or started
# Extra arguments go to the configure, for example the built-in server:
#   scripts/package.sh windows -DUPLOAD_HOST=https://logs.example.net
# The Windows executables are signed with Authenticode when the environment names a certificate (osslsigncode):
#   LOG_UPLOAD_SIGN_PFX=signer.pfx LOG_UPLOAD_SIGN_PASSWORD=... scripts/package.sh
#   LOG_UPLOAD_SIGN_CERT=chain.pem LOG_UPLOAD_SIGN_KEY=key.pem [LOG_UPLOAD_SIGN_PASSWORD=...] scripts/package.sh
#   LOG_UPLOAD_SIGN_TIMESTAMP=<RFC 3161 server URL> adds a time stamp.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=windows
if [[ ${1:-} =~ ^(windows|tool|receiver)$ ]]; then
  kind=$1
  shift
fi
case "$kind" in
  windows) preset=windows-package generator=ZIP pattern='log_upload-*.zip' sets=(build windows) ;;
  tool) preset=tool generator=TGZ pattern='log_upload-*.tar.gz' sets=(build) ;;
  receiver) preset=receiver generator=DEB pattern='log-receiver_*.deb' sets=(build) ;;
esac
bash scripts/install-deps.sh "${sets[@]}"
if [[ $kind == windows && -n "${LOG_UPLOAD_SIGN_PFX:-}${LOG_UPLOAD_SIGN_CERT:-}${LOG_UPLOAD_SIGN_KEY:-}" ]]; then
  command -v osslsigncode >/dev/null || bash scripts/install-deps.sh tests
fi
build=build/$preset
rm -f "$build"/$pattern
# A fresh configure every time, so a server given to an earlier run is never built in silently.
rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset"
(cd "$build" && cpack -G "$generator")
ls -l "$build"/$pattern
