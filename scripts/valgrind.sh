#!/usr/bin/env bash
# Runs every test binary of a native build under valgrind's memcheck (leaks included), except those labelled
# slow (uploads over slow links, minutes of waiting): any invalid access, use of uninitialised memory or leak
# fails the binary. The binaries run side by side, each with the command
# and environment CTest would give it. Children the tests start are not traced; the tool itself gets a whole
# run of its own under valgrind instead (walk, archive, compressor, a refused upload and the run log).
# LOG_UPLOAD_UNDER_VALGRIND tells the tests that every step runs many times slower than it does natively, so a
# test that bounds how long a failure takes checks the failure and not the bound.
#   scripts/valgrind.sh [build folder]     (default build/native; it must be built already)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
supp=$(pwd)/scripts/valgrind.supp
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

ctest --test-dir "$build" --show-only=json-v1 > "$logs/tests.json"
python3 - "$logs/tests.json" > "$logs/list" <<'PY'
import json, os, shlex, sys
for test in json.load(open(sys.argv[1]))["tests"]:
    # The end-to-end tests written in Python and the package checks in bash only drive built programs and
    # packaging tools; they are no test binaries.
    if os.path.basename(test["command"][0]).startswith(("python", "bash")):
        continue
    env = []
    labels = []
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            env = prop["value"]
        if prop["name"] == "LABELS":
            labels = prop["value"]
    # Minutes-long tests of slow links wait on the clock, not on the code: the native leg runs them.
    if "slow" in labels:
        continue
    print(test["name"], shlex.join(env), shlex.join(test["command"]), sep="\t")
PY

pids=()
names=()
while IFS=$'\t' read -r name env command; do
  eval "env $env LOG_UPLOAD_UNDER_VALGRIND=1 valgrind -q --leak-check=full --error-exitcode=1 \
        --suppressions='$supp' $command --gtest_color=no" > "$logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done < "$logs/list"

# A whole run of the tool from an install folder of its own: logs large enough to slide the window, a nested
# folder, a dump; the server port refuses, so the run ends in the run log.
install="$logs/install"
mkdir -p "$install/log/S" "$install/dump"
cp "$build/upload/log_upload" "$install/"
python3 - "$install" <<'PY'
import random, sys
random.seed(7)
words = [b"GET", b"POST", b"/api/session", b"user=", b"ok", b"timeout", b"retry", b"200", b"404", b"client"]
with open(sys.argv[1] + "/log/S/client.log", "wb") as f:
    for i in range(6000):
        f.write(b"2024-05-06 07:%02d:%02d " % (i // 60 % 60, i % 60) + b" ".join(random.choice(words) for _ in range(8)) + b"\n")
with open(sys.argv[1] + "/dump/a.dmp", "wb") as f:
    f.write(bytes(random.getrandbits(8) for _ in range(150000)))
open(sys.argv[1] + "/log/b.log", "wb").write(b"one line\n")
PY
UPLOAD_HOST=127.0.0.1:1 valgrind -q --leak-check=full --error-exitcode=1 --suppressions="$supp" \
  "$install/log_upload" A7 token > "$logs/log_upload.log" 2>&1 &
pids+=($!)
names+=("log_upload")

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "valgrind: ${names[$i]} clean"
  else
    echo "valgrind: ${names[$i]} FAILED" >&2
    cat "$logs/${names[$i]}.log" >&2
    failed=1
  fi
done
if [[ $failed == 0 ]] && ! grep -q "Win32 Error(12029)" "$install/log/upload_log.log"; then
  echo "valgrind: the tool's run did not end with the refused upload in its run log" >&2
  failed=1
fi
exit $failed
