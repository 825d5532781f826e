#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests: initdb + pg_ctl in a folder of the caller's, listening on a Unix
# socket in that folder only (no TCP at all), trust authentication (only the socket's owner can reach it: the
# folder is mode 700).
#   scripts/cluster/postgres.sh start DIR   creates DIR/pg, starts the server, writes DIR/postgres.env and
#                                           prints it (PGHOST, PGPORT, PGUSER, PGDATABASE, LOG_RECEIVER_PG_URL)
#   scripts/cluster/postgres.sh stop DIR    stops the server (immediate shutdown) and removes DIR/pg
# PostgreSQL refuses to run as root: run as root, the server runs as the postgres system user, which owns DIR/pg.
set -euo pipefail

action=${1:-}
dir=${2:-}
[[ -n $action && -n $dir ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
bin=${PG_BINDIR:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
[[ -x $bin/initdb ]] || { echo "postgres.sh: no PostgreSQL server binaries (install-deps.sh cluster)" >&2; exit 1; }
data=$dir/pg/data
sock=$dir/pg/sock

as_owner=()
if [[ $(id -u) -eq 0 ]]; then as_owner=(runuser -u postgres --); fi

case "$action" in
  start)
    mkdir -p "$dir/pg/data" "$sock"
    chmod 700 "$dir/pg" "$sock"
    if ((${#as_owner[@]})); then
      chown -R postgres: "$dir/pg"
      chmod o+x "$dir" # the server's user passes through DIR to its own folder
    fi
    "${as_owner[@]}" "$bin/initdb" -D "$data" -U test --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync \
      >"$dir/pg/initdb.log" 2>&1 || { cat "$dir/pg/initdb.log" >&2; exit 1; }
    # A throwaway cluster: durability off, small memory, the socket only.
    "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -l "$dir/pg/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$sock' -c port=5432 -c fsync=off \
          -c synchronous_commit=off -c full_page_writes=off -c shared_buffers=64MB -c max_connections=50" \
      start >/dev/null || { cat "$dir/pg/server.log" >&2; exit 1; }
    "${as_owner[@]}" "$bin/createdb" -h "$sock" -p 5432 -U test logs
    cat >"$dir/postgres.env" <<ENV
PGHOST=$sock
PGPORT=5432
PGUSER=test
PGDATABASE=logs
LOG_RECEIVER_PG_URL='postgresql:///logs?host=$sock&port=5432&user=test'
ENV
    cat "$dir/postgres.env"
    ;;
  stop)
    if [[ -f $data/postmaster.pid ]]; then
      "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1 || {
        pid=$(head -n 1 "$data/postmaster.pid" 2>/dev/null || true)
        [[ -z $pid ]] || kill -9 "$pid" 2>/dev/null || true
      }
    fi
    rm -rf "$dir/pg" "$dir/postgres.env"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
