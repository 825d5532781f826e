#!/usr/bin/env python3
"""The repository's HAProxy configuration (deploy/haproxy/log_receiver.cfg) run by the real haproxy in front
of two receivers from this tree, on loopback: uploads through it are stored byte for byte by one of the
receivers; the access log shows the path and never the query (the token); X-Forwarded-For reaching a
receiver holds the client's address only, whatever the client sent; when one receiver stops, uploads go on to
the other at once (a refused connection is sent elsewhere) and the health checks take the stopped one out.

usage: haproxy_test.py RECEIVER CONFIG"""
import http.client
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "tools"))
import receiver_support as rs  # noqa: E402

FAILURES = []
TOKEN = "SECRET-TOKEN-4711"


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Balancer:
    """haproxy in the foreground with the configuration, its log on stdout, gathered in a file."""

    def __init__(self, config, servers, work):
        self.port = free_port()
        self.log_path = os.path.join(work, "haproxy.log")
        self.log = open(self.log_path, "wb")
        env = dict(os.environ, LOG_RECEIVER_LISTEN="127.0.0.1:%d" % self.port, LOG_RECEIVER_LOG="stdout",
                   LOG_RECEIVER_1=servers[0], LOG_RECEIVER_2=servers[1])
        self.process = subprocess.Popen(["haproxy", "-db", "-f", config], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        raise RuntimeError("haproxy did not start:\n" + self.output())

    def output(self):
        return open(self.log_path, "rb").read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def stored_archives(data):
    """{file name: bytes} of every archive in a receiver's data folder."""
    found = {}
    for site in os.listdir(data) if os.path.isdir(data) else []:
        folder = os.path.join(data, site)
        if not os.path.isdir(folder) or site.startswith("."):
            continue
        for name in os.listdir(folder):
            if not name.startswith("."):
                with open(os.path.join(folder, name), "rb") as f:
                    found[name] = f.read()
    return found


def wait_for(condition, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def forwarded_for_check(config, work):
    """Two echo servers that record the X-Forwarded-For they get: a client's own header never gets through."""
    seen = []

    class Echo(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path != "/healthz":
                seen.append(self.headers.get_all("X-Forwarded-For") or [])
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")

        def log_message(self, *args):
            pass

    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo) for _ in range(2)]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    balancer = Balancer(config, ["127.0.0.1:%d" % s.server_address[1] for s in servers], work)
    try:
        for forged in (None, "6.6.6.6", "6.6.6.6, 7.7.7.7"):
            c = http.client.HTTPConnection("127.0.0.1", balancer.port, timeout=10, source_address=("127.0.0.3", 0))
            headers = {"X-Forwarded-For": forged} if forged else {}
            c.request("GET", "/sites", headers=headers)
            check(c.getresponse().status == 200, "the echo server answered through the balancer")
            c.close()
        check(seen == [["127.0.0.3"]] * 3, "X-Forwarded-For as the receivers got it: %r" % seen)
    finally:
        balancer.stop()
        for s in servers:
            s.shutdown()


def main():
    receiver_binary, config = sys.argv[1], sys.argv[2]
    work = rs.scratch("haproxy_test.")
    receivers, balancer = [], None
    try:
        forwarded_for_check(config, work)

        data = [os.path.join(work, "data%d" % i) for i in (1, 2)]
        receivers = [rs.Receiver(receiver_binary, d) for d in data]
        balancer = Balancer(config, ["127.0.0.1:%d" % r.port for r in receivers], work)

        sent = {}
        for i in range(8):
            archive = rs.zip_bytes([("log/service/client.log", os.urandom(1000 + i) + b"\n")])
            name = "pc%d.zip" % i
            status, body = rs.post_archive(balancer.port, "CAFE-H", TOKEN, archive, file_name=name)
            check(status == 200, "upload %d through the balancer answered %d: %s" % (i, status, body[:200]))
            sent[name] = archive
        stored = [stored_archives(d) for d in data]
        merged = {**stored[0], **stored[1]}
        check(len(stored[0]) + len(stored[1]) == 8, "8 archives stored, %d and %d" % tuple(map(len, stored)))
        check(merged == sent, "every archive stored byte for byte by one receiver")

        # A big one streams through (the balancer holds no whole body: this only checks it arrives whole).
        big = rs.zip_bytes([("crash/big.dmp", os.urandom(24 << 20))])
        status, body = rs.post_archive(balancer.port, "CAFE-H", TOKEN, big, file_name="big.zip")
        check(status == 200, "a 24 MiB upload through the balancer answered %d: %s" % (status, body[:200]))
        stored_big = [stored_archives(d).get("big.zip") for d in data]
        check(big in stored_big, "the 24 MiB archive stored whole")

        # One receiver goes: uploads go on, all to the other one, right away and after the checks noticed.
        before = len(stored_archives(data[1]))
        receivers[0].stop()
        for i in range(6):
            archive = rs.zip_bytes([("log/service/client.log", b"after %d\n" % i)])
            status, body = rs.post_archive(balancer.port, "CAFE-H", TOKEN, archive, file_name="late%d.zip" % i)
            check(status == 200, "upload %d with one receiver stopped answered %d: %s" % (i, status, body[:200]))
            if i == 2:
                check(wait_for(lambda: "receiver1 is DOWN" in balancer.output(), 10),
                      "the health checks took the stopped receiver out:\n" + balancer.output()[-2000:])
        check(len(stored_archives(data[1])) == before + 6, "the remaining receiver stored the 6 later uploads")

        # The access log: one line per upload with its path, never the query and its token.
        log = balancer.output()
        check(log.count("POST /log/uploadNetbarLog HTTP/1.1") == 15,
              "15 uploads in the access log:\n" + log[-3000:])
        check(TOKEN not in log and "netbar_token" not in log, "the token stays out of the access log")
    finally:
        if balancer:
            balancer.stop()
        for r in receivers:
            r.stop()
        if not FAILURES:
            shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d failure(s); files kept in %s" % (len(FAILURES), work))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
