#!/usr/bin/env bash
# The tool's main job, end to end on this machine: builds log_upload and the local receiver, starts the
# receiver on a free loopback port, lays out a sample install folder (the tool beside log/ and dump/ with
# files of several ages and sizes), runs one upload from there and shows what the receiver stored.
# Exits non-zero when no archive arrives. Everything it creates lives in one temporary folder.
#   DEMO_KEEP=1  keep that folder (the sample install, the received archive, the receiver's log)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

site="DEMO-042"
token="demo-token-7f3a"

# --- what the build and the demo need (as root, or through sudo) ----------------------------------------
bash scripts/install-deps.sh build

echo "=== building log_upload and log_receiver (preset native)"
cmake --preset native >/dev/null
cmake --build build/native --target log_upload log_receiver
tool="$root/build/native/upload/log_upload"
receiver="$root/build/native/tools/log_receiver/log_receiver"

# --- a receiver on a free port, stopped and cleaned up whatever happens -----------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/log_upload_demo.XXXXXX")
receiver_pid=""
port=""
cleanup() {
  if [[ "${DEMO_KEEP:-0}" == 1 ]]; then
    # The receiver stays up so its pages can be opened; it is stopped by hand.
    if [[ -n "$receiver_pid" ]] && kill -0 "$receiver_pid" 2>/dev/null; then
      echo "receiver still running (pid $receiver_pid): open http://127.0.0.1:$port/ ; stop it with: kill $receiver_pid"
    fi
    echo "kept: $work"
    return
  fi
  if [[ -n "$receiver_pid" ]] && kill -0 "$receiver_pid" 2>/dev/null; then
    kill -TERM "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

printf '%s %s\n' "$site" "$token" >"$work/tokens.txt"
chmod 600 "$work/tokens.txt"
"$receiver" --port 0 --data "$work/received" --tokens "$work/tokens.txt" --open-pages \
  >"$work/receiver.log" 2>"$work/receiver.err" &
receiver_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/receiver.log")
  [[ -n "$port" ]] && break
  kill -0 "$receiver_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "the receiver did not start:" >&2
  cat "$work/receiver.err" >&2
  exit 1
fi
echo "=== receiver listening on 127.0.0.1:$port, storing in $work/received"

# --- a sample install folder -----------------------------------------------------------------------------
install="$work/install"
mkdir -p "$install/log/service/archive" "$install/dump/crashes"
cp "$tool" "$install/"

# Log-like text: repetitive enough to compress the way real logs do, varied enough not to be trivial.
make_log() {  # file, line count, seed
  python3 - "$@" <<'EOF'
import random, sys
path, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
events = ["session opened for seat %d", "session closed for seat %d after %d minutes",
          "client update check: version 4.2.%d", "billing sync ok, %d records", "disk free %d MB",
          "connection to game server %d.%d.%d.%d lost, retrying"]
with open(path, "w", newline="\r\n") as f:
    for i in range(count):
        event = rng.choice(events)
        values = tuple(rng.randrange(1, 250) for _ in range(event.count("%d")))
        f.write("2024-05-06 %02d:%02d:%02d.%03d [%s] %s\n" % (
            i // 3600 % 24, i // 60 % 60, i % 60, rng.randrange(1000), rng.choice(levels), event % values))
EOF
}

# Logs of several ages and sizes, nested folders, a crash dump, and files the tool must leave out.
make_log "$install/log/client.log" 4000 1;                  touch -d '1 hour ago'   "$install/log/client.log"
make_log "$install/log/billing.log" 600 2;                  touch -d '20 hours ago' "$install/log/billing.log"
make_log "$install/log/service/update.log" 300 3;           touch -d '47 hours ago' "$install/log/service/update.log"
make_log "$install/log/service/archive/net.log" 1500 4;     touch -d '5 hours ago'  "$install/log/service/archive/net.log"
make_log "$install/log/old.log" 500 5;                      touch -d '3 days ago'   "$install/log/old.log"
make_log "$install/log/notes.txt" 20 6;                     touch -d '1 hour ago'   "$install/log/notes.txt"
head -c 10485761 /dev/zero | tr '\0' 'x' >"$install/log/huge.log"; touch -d '1 hour ago' "$install/log/huge.log"
python3 -c "
import random, sys
rng = random.Random(7)
# A crash dump: a header, runs of zeros and pointer-like words, as a minidump roughly looks.
data = bytearray(b'MDMP\x93\xa7\x00\x00')
while len(data) < 600000:
    data += bytes(rng.randrange(64, 4096)) if rng.random() < 0.4 else rng.randbytes(rng.randrange(16, 512))
open(sys.argv[1], 'wb').write(data[:600000])
" "$install/dump/crashes/client_20240506.dmp"
touch -d '30 minutes ago' "$install/dump/crashes/client_20240506.dmp"
head -c 4096 /dev/urandom >"$install/dump/old.dmp"; touch -d '3 days ago' "$install/dump/old.dmp"

echo "=== sample install folder ($install)"
(cd "$install" && find log dump -type f -printf '%TY-%Tm-%Td %TH:%TM  %10s  %p\n' | sort -k4)
echo "expected in the archive: client.log, billing.log, service/update.log, archive/net.log,"
echo "  crashes/client_20240506.dmp and the folder entries; left out: old.log and old.dmp (3 days),"
echo "  huge.log (over 10485760 bytes), notes.txt (not .log)"

# --- the run -----------------------------------------------------------------------------------------------
echo "=== running: UPLOAD_HOST=127.0.0.1:$port log_upload $site <token>"
status=0
(cd "$install" && UPLOAD_HOST="127.0.0.1:$port" ./log_upload "$site" "$token") || status=$?
echo "log_upload exit code: $status"

if [[ -s "$install/log/upload_log.log" ]]; then
  echo "=== run log (log/upload_log.log)"
  cat "$install/log/upload_log.log"
else
  echo "=== run log: empty (the run reported no failure)"
fi

echo "=== receiver log"
cat "$work/receiver.log"

# --- what arrived ------------------------------------------------------------------------------------------
mapfile -t received < <(find "$work/received" -type f -not -name '.*' 2>/dev/null | sort)
if ((${#received[@]} == 0)); then
  echo "=== no archive arrived at the receiver" >&2
  exit 1
fi
for archive in "${received[@]}"; do
  echo "=== received: ${archive#"$work/received/"} ($(stat -c %s "$archive") bytes)"
  python3 - "$archive" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    entries = z.infolist()
    print("%-44s %10s %10s %7s" % ("entry", "size", "packed", "ratio"))
    for e in entries:
        ratio = "%6.1f%%" % (100.0 * e.compress_size / e.file_size) if e.file_size else "      -"
        print("%-44s %10d %10d %s" % (e.filename, e.file_size, e.compress_size, ratio))
    size = sum(e.file_size for e in entries)
    packed = sum(e.compress_size for e in entries)
    print("%d entries, %d bytes packed into %d (%s of the original)" % (
        len(entries), size, packed, "%.1f%%" % (100.0 * packed / size) if size else "-"))
    bad = z.testzip()
    print("integrity: " + ("all entries check out" if bad is None else "damaged entry " + bad))
    sys.exit(0 if bad is None else 1)
EOF
done
# --- the receiver's pages, as a browser shows them ------------------------------------------------------
echo "=== receiver pages: http://127.0.0.1:$port/ (site page http://127.0.0.1:$port/sites/$site)"
if command -v chromium >/dev/null; then
  shot="$work/receiver-site.png"
  if timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$work/chromium-profile" --window-size=1280,900 --screenshot="$shot" \
      "http://127.0.0.1:$port/sites/$site" >/dev/null 2>&1 && [[ -s "$shot" ]]; then
    echo "screenshot of the site page: $shot"
  else
    echo "chromium could not take a screenshot of the site page"
  fi
else
  echo "no chromium: screenshot of the pages skipped"
fi
echo "=== done: the archive arrived"
