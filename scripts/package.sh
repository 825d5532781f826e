#!/usr/bin/env bash
# Builds the Windows package: build/windows/log_upload-1.0.0-windows-x64.zip with log_upload.exe and the README.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows --target log_upload
(cd build/windows && cpack -G ZIP)
ls -l build/windows/log_upload-*.zip
