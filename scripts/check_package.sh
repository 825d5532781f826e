#!/usr/bin/env bash
# Packs the Windows build and checks the package as a deployer gets it, unpacked into an empty folder:
# - its name carries the version; it holds bin/log_upload.exe, the README and the deployment guide, and no DLL;
# - the executable is a console program with the asInvoker manifest that imports only system DLLs, carries a
#   version resource with the project's version and the built-in server, and has no debug sections (they are
#   in the build's log_upload.debug, which a .gnu_debuglink section names);
# - under Wine it starts without any DLL beside it, refuses a wrong argument count with -1 and writes its run log;
# - packed again with a throwaway code-signing certificate made here, its Authenticode signature verifies
#   against that certificate's CA and the signed executable still runs.
#   check_package.sh BUILD_FOLDER     (UPLOAD_HOST_BUILT_IN and LOG_UPLOAD_VERSION from the CTest test)
set -euo pipefail
build=$(cd "$1" && pwd)
version=${LOG_UPLOAD_VERSION:?}
host=${UPLOAD_HOST_BUILT_IN:?}
scripts=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

# Packs the build into $work/$1 and unpacks it into $work/$1/unpacked; prints the executable's path.
pack() {
  (cd "$build" && cpack -G ZIP -B "$work/$1" >"$work/$1.cpack.log" 2>&1) || { cat "$work/$1.cpack.log" >&2; return 1; }
  local package
  package=$(ls "$work/$1"/log_upload-*.zip)
  [[ $(basename "$package") == "log_upload-$version-windows-x64.zip" ]] ||
    fail "package name $(basename "$package") does not carry the version $version"
  mkdir "$work/$1/unpacked"
  (cd "$work/$1/unpacked" && cmake -E tar xf "$package")
  echo "$work/$1/unpacked/log_upload-$version-windows-x64/bin/log_upload.exe"
}

# Runs the unpacked executable under Wine: no arguments give -1; a non-empty folder named logs.zip cannot be
# removed, so a run with two arguments fails at once and says so in its log.
runs() {
  local tool=$1 folder code
  folder=$(dirname "$tool")
  set +e
  wine "$tool" >/dev/null 2>&1
  code=$?
  set -e
  [[ $code == 255 ]] || fail "no arguments gave exit code $code, expected -1 (255)"
  mkdir -p "$folder/logs.zip/keep" "$folder/log"
  wine "$tool" A7 token >/dev/null 2>&1
  printf 'remove(p): invalid argument: operation not permitted\r\n' >"$work/expected"
  cmp "$folder/log/upload_log.log" "$work/expected"
}

tool=$(pack unsigned)
[[ -f $tool ]] || fail "bin/log_upload.exe missing from the package"
docs=$(dirname "$tool")/../share/doc/log_upload
for doc in README.md deploy.md; do
  [[ -s "$docs/$doc" ]] || fail "share/doc/log_upload/$doc missing from the package"
done
extra=$(find "$work/unsigned/unpacked" -iname '*.dll' -o -iname '*.debug')
[[ -z "$extra" ]] || fail "DLLs or debug files in the package: $extra"

# A console program that asks for the invoker's own rights, and imports nothing but system DLLs.
headers=$(x86_64-w64-mingw32-objdump -p "$tool")
grep -q 'Subsystem.*Windows CUI' <<<"$headers" || fail "not a console-subsystem program"
imports=$(sed -n 's/.*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
for dll in $imports; do
  case "$dll" in
    kernel32.dll | msvcrt.dll | shlwapi.dll | winhttp.dll | advapi32.dll | user32.dll | ws2_32.dll) ;;
    *) fail "imports a DLL that Windows does not ship: $dll" ;;
  esac
done
grep -aq 'level="asInvoker" uiAccess="false"' "$tool" || fail "no asInvoker manifest in the executable"

# The version resource, read from the executable's resource section.
python3 "$scripts/pe_version.py" "$tool" >"$work/version"
expect_version() {
  grep -qxF "$1" "$work/version" || { cat "$work/version" >&2; fail "version resource lacks: $1"; }
}
expect_version "fixed.file=$version.0"
expect_version "fixed.product=$version.0"
expect_version "FileVersion=$version"
expect_version "ProductVersion=$version"
expect_version "ProductName=log_upload"
expect_version "OriginalFilename=log_upload.exe"
expect_version "Comments=Built-in server: ${host//\"/}"
grep -q '^FileDescription=.' "$work/version" || fail "version resource has no file description"

# Stripped, with the debug information kept in the build and named by the debug link.
sections=$(x86_64-w64-mingw32-objdump -h "$tool")
! grep -q ' \.debug_' <<<"$sections" || fail "the packed executable has debug sections"
link=$(x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink=/dev/stdout "$tool" | tr -d '\0' | head -c 16)
[[ $link == log_upload.debug ]] || fail "the .gnu_debuglink section names '$link', not log_upload.debug"
debug=$build/upload/log_upload.debug
[[ -f $debug ]] || fail "no $debug beside the built executable"
x86_64-w64-mingw32-objdump -h "$debug" | grep -q ' \.debug_info' || fail "$debug has no .debug_info"

runs "$tool"

# Signed with a throwaway CA and code-signing certificate; the key is encrypted, so the password path is used.
pki=$work/pki
mkdir "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=log_upload test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -passout pass:throwaway-pass -subj "/CN=log_upload test signer" \
  -keyout "$pki/signer.key" -out "$pki/signer.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$pki/ext"
openssl x509 -req -in "$pki/signer.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/ext" -out "$pki/signer.pem" 2>/dev/null

osslsigncode verify -CAfile "$pki/ca.pem" -in "$tool" >"$work/verify.log" 2>&1 &&
  fail "an unsigned executable passed the signature check"

signed=$(LOG_UPLOAD_SIGN_CERT=$pki/signer.pem LOG_UPLOAD_SIGN_KEY=$pki/signer.key \
  LOG_UPLOAD_SIGN_PASSWORD=throwaway-pass pack signed)
osslsigncode verify -CAfile "$pki/ca.pem" -in "$signed" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log" >&2; fail "the signed executable's signature does not verify"; }
grep -q 'log_upload test signer' "$work/verify.log" || fail "the signature is not the test signer's"
runs "$signed"

# A wrong password fails the package instead of leaving it unsigned.
if LOG_UPLOAD_SIGN_CERT=$pki/signer.pem LOG_UPLOAD_SIGN_KEY=$pki/signer.key LOG_UPLOAD_SIGN_PASSWORD=wrong \
  pack badpass >/dev/null 2>&1; then
  fail "packing with a wrong key password succeeded"
fi
echo "package runs, version $version, signed and verified: log_upload-$version-windows-x64.zip"
