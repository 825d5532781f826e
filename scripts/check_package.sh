#!/usr/bin/env bash
# Packs the Windows build, unpacks the package into an empty folder and runs its executable under Wine there:
# it must be a console program with the asInvoker manifest that imports only system DLLs, start without any
# DLL beside it, refuse a wrong argument count with -1, and write its run log.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G ZIP -B "$work/out" >/dev/null)
package=$(ls "$work"/out/log_upload-*.zip)
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$package")
tool=$(find "$work/unpacked" -name log_upload.exe)
folder=$(dirname "$tool")
[[ -f "$folder/README.md" ]] || { echo "README.md missing from the package"; exit 1; }
extra=$(find "$folder" -iname '*.dll')
[[ -z "$extra" ]] || { echo "DLLs in the package: $extra"; exit 1; }

# A console program that asks for the invoker's own rights, and imports nothing but system DLLs.
headers=$(x86_64-w64-mingw32-objdump -p "$tool")
grep -q 'Subsystem.*Windows CUI' <<<"$headers" || { echo "not a console-subsystem program"; exit 1; }
imports=$(sed -n 's/.*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
for dll in $imports; do
  case "$dll" in
    kernel32.dll|msvcrt.dll|shlwapi.dll|winhttp.dll|advapi32.dll|user32.dll|ws2_32.dll) ;;
    *) echo "imports a DLL that Windows does not ship: $dll"; exit 1 ;;
  esac
done
grep -aq 'level="asInvoker" uiAccess="false"' "$tool" || { echo "no asInvoker manifest in the executable"; exit 1; }

set +e
wine "$tool" >/dev/null 2>&1
code=$?
set -e
[[ $code == 255 ]] || { echo "no arguments gave exit code $code, expected -1 (255)"; exit 1; }

# A non-empty folder named logs.zip cannot be removed: the run fails at once and says so in its log.
mkdir -p "$folder/logs.zip/keep" "$folder/log"
wine "$tool" A7 token >/dev/null 2>&1
printf 'remove(p): invalid argument: operation not permitted\r\n' > "$work/expected"
cmp "$folder/log/upload_log.log" "$work/expected"
echo "package runs: $(basename "$package")"
