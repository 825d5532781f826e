#!/usr/bin/env bash
# Builds the Windows package as the windows-package workflow preset does (configure, build, pack; no tests,
# no Wine):
#   build/windows-package/log_upload-<version>[-<server>]-windows-x64.zip
# holding bin/log_upload.exe (Release, stripped; its debug information stays in
# build/windows-package/upload/log_upload.debug) and share/doc/log_upload/ with the README and deploy.md.
# Extra arguments go to the configure, for example the built-in server:
#   scripts/package.sh -DUPLOAD_HOST=https://logs.example.net
# The executable is signed with Authenticode when the environment names a certificate (osslsigncode):
#   LOG_UPLOAD_SIGN_PFX=signer.pfx LOG_UPLOAD_SIGN_PASSWORD=... scripts/package.sh
#   LOG_UPLOAD_SIGN_CERT=chain.pem LOG_UPLOAD_SIGN_KEY=key.pem [LOG_UPLOAD_SIGN_PASSWORD=...] scripts/package.sh
#   LOG_UPLOAD_SIGN_TIMESTAMP=<RFC 3161 server URL> adds a time stamp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build windows
if [[ -n "${LOG_UPLOAD_SIGN_PFX:-}${LOG_UPLOAD_SIGN_CERT:-}${LOG_UPLOAD_SIGN_KEY:-}" ]]; then
  command -v osslsigncode >/dev/null || bash scripts/install-deps.sh tests
fi
rm -f build/windows-package/log_upload-*.zip
# A fresh configure every time, so a server given to an earlier run is never built in silently.
cmake --preset windows-package --fresh "$@" >/dev/null
cmake --build --preset windows-package
cpack --preset windows-package
ls -l build/windows-package/log_upload-*.zip
