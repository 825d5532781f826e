#!/usr/bin/env bash
# Runs every test binary of a native build under valgrind's memcheck (leaks included): any invalid access,
# use of uninitialised memory or leak fails the binary. The binaries run side by side, each with the command
# and environment CTest would give it. Children the tests start (the installed tool) are not traced.
#   scripts/valgrind.sh [build folder]     (default build/native; it must be built already)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
supp=$(pwd)/scripts/valgrind.supp
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

ctest --test-dir "$build" --show-only=json-v1 > "$logs/tests.json"
python3 - "$logs/tests.json" > "$logs/list" <<'PY'
import json, shlex, sys
for test in json.load(open(sys.argv[1]))["tests"]:
    env = []
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            env = prop["value"]
    print(test["name"], shlex.join(env), shlex.join(test["command"]), sep="\t")
PY

pids=()
names=()
while IFS=$'\t' read -r name env command; do
  eval "env $env valgrind -q --leak-check=full --error-exitcode=1 \
        --suppressions='$supp' $command --gtest_color=no" > "$logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done < "$logs/list"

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
exit $failed
