#!/usr/bin/env bash
# A throwaway single-node Ceph with a RADOS Gateway for tests: one monitor, one manager and one OSD on
# memstore (objects in memory), in a folder of the caller's, the monitor and the gateway on 127.0.0.1 on free
# ports, no authentication between the daemons (nothing but loopback reaches them), an S3 user.
#   scripts/cluster/ceph.sh start DIR   creates DIR/ceph, starts the daemons, writes DIR/ceph.env and prints it
#                                       (AWS_ENDPOINT_URL, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY,
#                                       AWS_REGION, CEPH_CONF)
#   scripts/cluster/ceph.sh stop DIR    stops every daemon it started and removes DIR/ceph
# About 3 GB of memory at most: the OSD's memstore is capped at 1 GiB of objects.
set -euo pipefail

action=${1:-}
dir=${2:-}
[[ -n $action && -n $dir ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
c=$dir/ceph

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

stop_all() {
  # The pids first: a daemon removes its pid file as it exits.
  local f pids=()
  for f in "$c"/run/*.pid; do
    [[ -f $f ]] && pids+=("$(cat "$f" 2>/dev/null || true)")
  done
  local pid
  for pid in "${pids[@]}"; do [[ -n $pid ]] && kill "$pid" 2>/dev/null || true; done
  # A second for them to go (the OSD takes longer, and a throwaway store has nothing to save), then insist.
  for _ in $(seq 10); do
    local alive=0
    for pid in "${pids[@]}"; do [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || return 0
    sleep 0.1
  done
  for pid in "${pids[@]}"; do [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    local alive=0
    for pid in "${pids[@]}"; do [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || return 0
    sleep 0.1
  done
}

fail() {
  echo "ceph.sh: $*" >&2
  local l
  for l in "$c"/log/*.log; do
    [[ -f $l ]] && { echo "--- $l" >&2; tail -n 20 "$l" >&2; }
  done
  echo "ceph.sh: $* (the daemons' logs are above)" >&2
  exit 1
}

case "$action" in
  start)
    for b in ceph-mon ceph-mgr ceph-osd radosgw radosgw-admin monmaptool ceph-authtool ceph; do
      command -v "$b" >/dev/null || { echo "ceph.sh: $b is missing (install-deps.sh cluster)" >&2; exit 1; }
    done
    mkdir -p "$c/mon" "$c/mgr" "$c/osd" "$c/log" "$c/run" "$c/rgw"
    fsid=$(python3 -c 'import uuid; print(uuid.uuid4())')
    mon_port=$(free_port)
    rgw_port=$(free_port)
    cat >"$c/ceph.conf" <<CONF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$mon_port
mon initial members = a
ms bind msgr1 = false
auth cluster required = none
auth service required = none
auth client required = none
# Without authentication only the plain (crc) mode is possible on the wire: daemons default to secure only.
ms cluster mode = crc
ms service mode = crc
ms client mode = crc
ms mon cluster mode = crc
ms mon service mode = crc
ms mon client mode = crc
run dir = $c/run
log file = $c/log/\$name.log
admin socket = $c/run/\$name.asok
pid file = $c/run/\$name.pid
keyring = $c/keyring
osd objectstore = memstore
memstore device bytes = 1073741824
osd data = $c/osd/\$id
mon data = $c/mon/\$id
mgr data = $c/mgr/\$id
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
mon data avail crit = 1
mon data avail warn = 2
osd pool default pg autoscale mode = off
mgr initial modules =
rgw data = $c/rgw
rgw dns name =
CONF
    conf=(-c "$c/ceph.conf")
    ceph-authtool --create-keyring "$c/keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
    monmaptool --create --addv a "[v2:127.0.0.1:$mon_port]" --fsid "$fsid" "$c/monmap" >/dev/null
    ceph-mon "${conf[@]}" --mkfs -i a --monmap "$c/monmap" --keyring "$c/keyring" || fail "monitor mkfs failed"
    ceph-mon "${conf[@]}" -i a || fail "monitor did not start"
    timeout 60 ceph "${conf[@]}" mon stat >/dev/null 2>&1 || fail "monitor does not answer"
    mkdir -p "$c/mgr/x"
    ceph-mgr "${conf[@]}" -i x || fail "manager did not start"
    id=$(timeout 30 ceph "${conf[@]}" osd create) || fail "no OSD id"
    mkdir -p "$c/osd/$id"
    ceph-osd "${conf[@]}" -i "$id" --mkfs >"$c/log/osd-mkfs.log" 2>&1 || fail "OSD mkfs failed"
    ceph-osd "${conf[@]}" -i "$id" || fail "OSD did not start"
    for _ in $(seq 120); do
      timeout 10 ceph "${conf[@]}" osd stat 2>/dev/null | grep -q '1 up' && break
      sleep 0.5
    done
    timeout 10 ceph "${conf[@]}" osd stat 2>/dev/null | grep -q '1 up' || fail "OSD not up"
    # The port was free when it was picked, but another program may take it before the gateway binds it (tests
    # run side by side): a gateway that could not bind is started again on another port.
    rgw_log="$c/log/client.rgw.a.log"
    for attempt in 1 2 3 4 5; do
      : >"$rgw_log"
      radosgw "${conf[@]}" -n client.rgw.a --rgw-frontends "beast endpoint=127.0.0.1:$rgw_port" ||
        fail "gateway did not start"
      for _ in $(seq 240); do
        curl -s -o /dev/null "http://127.0.0.1:$rgw_port/" && break 2
        grep -q 'failed to bind' "$rgw_log" && break
        sleep 0.5
      done
      grep -q 'failed to bind' "$rgw_log" || break
      echo "ceph.sh: 127.0.0.1:$rgw_port was taken, gateway attempt $attempt; trying another port" >&2
      pid_file="$c/run/client.rgw.a.pid"
      [[ -f $pid_file ]] && kill "$(cat "$pid_file")" 2>/dev/null || true
      sleep 1
      rgw_port=$(free_port)
    done
    curl -s -o /dev/null "http://127.0.0.1:$rgw_port/" || fail "gateway does not answer on 127.0.0.1:$rgw_port"
    key=$(python3 -c 'import secrets; print(secrets.token_hex(10).upper())')
    secret=$(python3 -c 'import secrets; print(secrets.token_hex(20))')
    timeout 60 radosgw-admin "${conf[@]}" user create --uid=test --display-name=test --access-key="$key" \
      --secret-key="$secret" >/dev/null || fail "no S3 user"
    cat >"$dir/ceph.env" <<ENV
AWS_ENDPOINT_URL=http://127.0.0.1:$rgw_port
AWS_ACCESS_KEY_ID=$key
AWS_SECRET_ACCESS_KEY=$secret
AWS_REGION=default
CEPH_CONF=$c/ceph.conf
ENV
    cat "$dir/ceph.env"
    ;;
  stop)
    [[ -d $c ]] && stop_all
    rm -rf "$c" "$dir/ceph.env"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
