#!/usr/bin/env bash
# Packs the Windows build and checks the package as a deployer gets it, unpacked into an empty folder:
# - its name carries the version; it holds bin/log_upload.exe and its window-free twin bin/log_uploadw.exe,
#   the README, the deployment guide, the licence and the status script, and no DLL;
# - each executable has the asInvoker manifest, imports only system DLLs, carries a version resource with the
#   project's version, its own file name and the built-in server, and has no debug sections (they are in the
#   build's <name>.debug, which a .gnu_debuglink section names); log_upload.exe is a console program,
#   log_uploadw.exe a GUI-subsystem one;
# - under Wine each starts without any DLL beside it, refuses a wrong argument count with -1 and writes its
#   run log;
# - packed again with a throwaway code-signing certificate made here, both signatures verify against that
#   certificate's CA and the signed executables still run.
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

# Runs both unpacked executables under Wine: no arguments give -1; a non-empty folder named logs.zip cannot
# be removed, so a run with two arguments fails at once and says so in its log, one line per run.
runs() {
  local folder=$1 name code
  mkdir -p "$folder/logs.zip/keep" "$folder/log"
  rm -f "$folder/log/upload_log.log" "$work/expected"
  for name in log_upload.exe log_uploadw.exe; do
    set +e
    wine "$folder/$name" >/dev/null 2>&1
    code=$?
    set -e
    [[ $code == 255 ]] || fail "$name: no arguments gave exit code $code, expected -1 (255)"
    wine "$folder/$name" A7 token >/dev/null 2>&1
    printf 'remove(p): invalid argument: operation not permitted\r\n' >>"$work/expected"
    cmp "$folder/log/upload_log.log" "$work/expected" || fail "$name: unexpected run log"
  done
}

tool=$(pack unsigned)
bin=$(dirname "$tool")
top=$bin/..
for file in bin/log_upload.exe bin/log_uploadw.exe share/doc/log_upload/README.md share/doc/log_upload/deploy.md \
  share/doc/log_upload/LICENSE share/doc/log_upload/log_upload_status.ps1; do
  [[ -s "$top/$file" ]] || fail "$file missing from the package"
done
extra=$(find "$work/unsigned/unpacked" -iname '*.dll' -o -iname '*.debug')
[[ -z "$extra" ]] || fail "DLLs or debug files in the package: $extra"

# Checks one executable of the package: $1 its name, $2 the subsystem objdump names.
check_executable() {
  local name=$1 subsystem=$2 exe=$bin/$1 headers imports dll sections link debug
  # Asks for the invoker's own rights, imports nothing but system DLLs.
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  grep -q "Subsystem.*$subsystem" <<<"$headers" || fail "$name: not a $subsystem program"
  imports=$(sed -n 's/.*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  for dll in $imports; do
    case "$dll" in
      kernel32.dll | msvcrt.dll | shlwapi.dll | winhttp.dll | advapi32.dll | user32.dll | ws2_32.dll) ;;
      *) fail "$name imports a DLL that Windows does not ship: $dll" ;;
    esac
  done
  grep -aq 'level="asInvoker" uiAccess="false"' "$exe" || fail "$name: no asInvoker manifest"

  # The version resource, read from the executable's resource section.
  python3 "$scripts/pe_version.py" "$exe" >"$work/version"
  for line in "fixed.file=$version.0" "fixed.product=$version.0" "FileVersion=$version" "ProductVersion=$version" \
    "ProductName=log_upload" "OriginalFilename=$name" "Comments=Built-in server: ${host//\"/}"; do
    grep -qxF "$line" "$work/version" || { cat "$work/version" >&2; fail "$name: version resource lacks: $line"; }
  done
  grep -q '^FileDescription=.' "$work/version" || fail "$name: version resource has no file description"

  # Stripped, with the debug information kept in the build and named by the debug link.
  sections=$(x86_64-w64-mingw32-objdump -h "$exe")
  ! grep -q ' \.debug_' <<<"$sections" || fail "$name: the packed executable has debug sections"
  debug=${name%.exe}.debug
  link=$(x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink=/dev/stdout "$exe" | tr -d '\0' | head -c ${#debug})
  [[ $link == "$debug" ]] || fail "$name: the .gnu_debuglink section names '$link', not $debug"
  [[ -f $build/upload/$debug ]] || fail "no $build/upload/$debug beside the built executable"
  x86_64-w64-mingw32-objdump -h "$build/upload/$debug" | grep -q ' \.debug_info' || fail "$debug has no .debug_info"
}
check_executable log_upload.exe "Windows CUI"
check_executable log_uploadw.exe "Windows GUI"

runs "$bin"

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

signed=$(dirname "$(LOG_UPLOAD_SIGN_CERT=$pki/signer.pem LOG_UPLOAD_SIGN_KEY=$pki/signer.key \
  LOG_UPLOAD_SIGN_PASSWORD=throwaway-pass pack signed)")
for name in log_upload.exe log_uploadw.exe; do
  osslsigncode verify -CAfile "$pki/ca.pem" -in "$signed/$name" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "the signed $name's signature does not verify"; }
  grep -q 'log_upload test signer' "$work/verify.log" || fail "the signature of $name is not the test signer's"
done
runs "$signed"

# A wrong password fails the package instead of leaving it unsigned.
if LOG_UPLOAD_SIGN_CERT=$pki/signer.pem LOG_UPLOAD_SIGN_KEY=$pki/signer.key LOG_UPLOAD_SIGN_PASSWORD=wrong \
  pack badpass >/dev/null 2>&1; then
  fail "packing with a wrong key password succeeded"
fi
echo "package runs, version $version, signed and verified: log_upload-$version-windows-x64.zip"
