#!/usr/bin/env python3
"""A game-like UDP flow for bench/network: small datagrams at 60 a second, and a sink that notes their delay.

  game_flow.py send HOST PORT    sends a 100-byte datagram every 1/60 s until SIGTERM, each carrying its
                                 number and its send time on the monotonic clock; prints how many it sent
  game_flow.py sink PORT         receives them until SIGTERM, then prints one line per datagram:
                                 "<number> <send ns> <receive ns>"

Sender and sink run on one machine (in different network namespaces), so both read the same monotonic clock
and the difference of the two times is the datagram's one-way delay.
"""
import signal
import socket
import struct
import sys
import time

FRAME_NS = 1000000000 // 60
stop = False


def request_stop(*_):
    global stop
    stop = True


def send(host, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect((host, port))
    padding = bytes(100 - 16)
    number = 0
    tick = time.monotonic_ns()
    while not stop:
        delay = (tick - time.monotonic_ns()) / 1e9
        if delay > 0:
            time.sleep(delay)
        if stop:
            break
        try:
            sock.send(struct.pack("!QQ", number, time.monotonic_ns()) + padding)
        except OSError:
            pass  # a full queue on the way drops the datagram, as a router would
        number += 1
        tick += FRAME_NS
    print(number, flush=True)


def sink(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    sock.bind(("0.0.0.0", port))
    sock.settimeout(0.2)
    received = []
    print("ready", flush=True)
    while not stop:
        try:
            data = sock.recv(2048)
        except socket.timeout:
            continue
        except InterruptedError:
            continue
        now = time.monotonic_ns()
        if len(data) >= 16:
            number, sent = struct.unpack("!QQ", data[:16])
            received.append((number, sent, now))
    sys.stdout.write("".join("%d %d %d\n" % r for r in received))
    sys.stdout.flush()


signal.signal(signal.SIGTERM, request_stop)
signal.signal(signal.SIGINT, request_stop)
if len(sys.argv) == 4 and sys.argv[1] == "send":
    send(sys.argv[2], int(sys.argv[3]))
elif len(sys.argv) == 3 and sys.argv[1] == "sink":
    sink(int(sys.argv[2]))
else:
    sys.exit("usage: game_flow.py send HOST PORT | game_flow.py sink PORT")
