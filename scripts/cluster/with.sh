#!/usr/bin/env bash
# Runs a command with throwaway engines up, and takes them down afterwards whatever happens (the command
# fails, the script is interrupted or terminated):
#   scripts/cluster/with.sh postgres|ceph [postgres|ceph] -- COMMAND [ARGS...]
# Each engine's connection facts (scripts/cluster/postgres.sh, scripts/cluster/ceph.sh) are exported to the
# command's environment. The engines live in a temporary folder removed at the end, also when this script is
# killed with SIGKILL; the command's exit status is this script's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
engines=()
while (($#)) && [[ $1 != -- ]]; do
  case "$1" in
    postgres | ceph) engines+=("$1") ;;
    *) echo "with.sh: unknown engine '$1' (postgres, ceph)" >&2; exit 2 ;;
  esac
  shift
done
[[ ${1:-} == -- ]] && shift
(($#)) || { echo "usage: $0 postgres|ceph... -- COMMAND [ARGS...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/log_receiver_cluster.XXXXXX")
started=()
cleanup() {
  local e
  for e in "${started[@]}"; do bash "$here/$e.sh" stop "$dir" >/dev/null 2>&1 || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A watchdog in a session of its own takes the engines down if this script is killed outright (a test
# runner's timeout sends SIGKILL, which no trap sees): the daemons run detached and would outlive it.
setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
  for e in postgres ceph; do [[ -e $2/$e.started ]] && bash "$3/$e.sh" stop "$2"; done
  rm -rf "$2"' watchdog $$ "$dir" "$here" </dev/null >/dev/null 2>&1 &

for e in "${engines[@]}"; do
  started+=("$e")
  touch "$dir/$e.started"
  t0=$(date +%s.%N)
  bash "$here/$e.sh" start "$dir" >/dev/null
  echo "with.sh: $e up in $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}') s" >&2
  set -a
  # shellcheck disable=SC1090
  . "$dir/$e.env"
  set +a
done
status=0
"$@" || status=$?
exit $status
