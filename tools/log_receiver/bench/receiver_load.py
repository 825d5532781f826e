#!/usr/bin/env python3
"""Load benchmark of log_receiver, on 127.0.0.1 only.

uploads: starts the receiver, sends N uploads of M MiB each shaped exactly like the tool's request, C at a
time, and reports throughput, p50/p99 latency, the answers, whether every archive was stored whole, and
the receiver's peak resident memory (VmHWM).

pages: fills the receiver's index with R uploads over S sites (rows written straight into the SQLite
index, each with a few entries), restarts the receiver and times the sites page, a search, a site page
and a deep page of it.

Everything is bounded: a fixed number of requests, socket time-outs and an overall deadline.

usage: receiver_load.py RECEIVER [--uploads N] [--concurrency C] [--size-mib M] [--pages R] [--sites S]"""
import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.request

HOST = "127.0.0.1"  # the only address this benchmark ever talks to


def start_receiver(binary, data, extra):
    log = open(data + ".log", "wb")
    process = subprocess.Popen([binary, "--address", HOST, "--port", "0", "--data", data, "--open-pages", *extra],
                               stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline:
        match = re.search(rb"listening on 127\.0\.0\.1:(\d+)", open(data + ".log", "rb").read())
        if match:
            return process, int(match.group(1))
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    raise SystemExit("the receiver did not start: " + open(data + ".log", "rb").read().decode(errors="replace"))


def stop_receiver(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def memory_kib(pid, field):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def upload(port, site, name, archive, timeout):
    """One POST as the tool sends it; returns (status, seconds)."""
    prefix = ('----boundary_ooXX\r\nContent-Disposition: form-data; name="log_file"; filename="%s"\r\n'
              'Content-Type:application/octet-stream\r\n\r\n' % name).encode()
    suffix = b"\r\n----boundary_ooXX--\r\n"
    length = len(prefix) + len(archive) + len(suffix)
    head = ("POST /log/uploadNetbarLog?netbar_id=%s&netbar_token=bench HTTP/1.1\r\nHost: %s\r\n"
            "User-Agent: A WinHTTP download Program/1.0\r\n"
            "Content-Type: multipart/form-data; boundary=--boundary_ooXX\r\nContent-Length: %d\r\n\r\n"
            % (site, HOST, length)).encode()
    started = time.perf_counter()
    with socket.create_connection((HOST, port), timeout=timeout) as sock:
        sock.sendall(head + prefix)
        view = memoryview(archive)
        for at in range(0, len(archive), 1 << 20):
            sock.sendall(view[at:at + (1 << 20)])
        sock.sendall(suffix)
        reply = b""
        while b"\r\n" not in reply:
            chunk = sock.recv(4096)
            if not chunk:
                break
            reply += chunk
    status = int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/1.1 ") else -1
    return status, time.perf_counter() - started


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def bench_uploads(args, work):
    data = os.path.join(work, "data")
    size = args.size_mib << 20
    archive = random.Random(1).randbytes(size)
    digest = hashlib.sha256(archive).hexdigest()
    # Every client connection comes from 127.0.0.1, as from one café or a proxy: the per-address cap must let
    # them all in.
    process, port = start_receiver(args.receiver, data, ["--max-uploads", str(args.concurrency),
                                                         "--max-bytes", str(size + 4096),
                                                         "--max-connections-per-address",
                                                         str(max(64, args.concurrency))])
    results, lock, peak_rss = [], threading.Lock(), [0]
    idle_rss = memory_kib(process.pid, "VmRSS")
    queue = list(range(args.uploads))
    deadline = time.time() + args.max_seconds

    def worker():
        while time.time() < deadline:
            with lock:
                if not queue:
                    return
                n = queue.pop()
            try:
                result = upload(port, "SITE-%04d" % (n % 1000), "SITE_%05d.zip" % n, archive, args.max_seconds)
            except OSError as error:
                result = (str(error), 0.0)
            with lock:
                results.append(result)

    def sampler():
        while process.poll() is None and not done.is_set():
            peak_rss[0] = max(peak_rss[0], memory_kib(process.pid, "VmRSS"))
            time.sleep(0.02)

    done = threading.Event()
    watch = threading.Thread(target=sampler)
    watch.start()
    threads = [threading.Thread(target=worker) for _ in range(args.concurrency)]
    started = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.perf_counter() - started
    done.set()
    watch.join()
    hwm = memory_kib(process.pid, "VmHWM")
    stop_receiver(process)

    stored = [os.path.join(d, f) for d, _, files in os.walk(data) for f in files if not f.startswith(".")]
    whole = sum(1 for path in stored if os.path.getsize(path) == size
                and hashlib.sha256(open(path, "rb").read()).hexdigest() == digest)
    latencies = [seconds for status, seconds in results if status == 200]
    statuses = {}
    for status, _ in results:
        statuses[status] = statuses.get(status, 0) + 1
    print("uploads: %d x %d MiB, %d at a time" % (args.uploads, args.size_mib, args.concurrency))
    print("  answers: %s; stored whole: %d of %d files" % (statuses, whole, len(stored)))
    print("  wall time %.2f s: %.1f uploads/s, %.0f MiB/s" % (wall, len(latencies) / wall,
                                                            len(latencies) * args.size_mib / wall))
    if latencies:
        print("  latency p50 %.2f s, p99 %.2f s, max %.2f s" % (percentile(latencies, 50), percentile(latencies, 99),
                                                             max(latencies)))
    print("  receiver resident memory: idle %.1f MiB, peak sampled %.1f MiB, VmHWM %.1f MiB" % (
        idle_rss / 1024, peak_rss[0] / 1024, hwm / 1024))
    return whole == args.uploads


def bench_pages(args, work):
    data = os.path.join(work, "pages")
    process, port = start_receiver(args.receiver, data, [])
    stop_receiver(process)  # the index now has its tables
    db = sqlite3.connect(os.path.join(data, ".index.sqlite"))
    rng = random.Random(2)
    now = int(time.time())
    # Every row has its file (a hard link to one small file, a fresh one every 60,000 links), or the start's
    # repair would remove it.
    template = os.path.join(data, ".template.zip")
    with open(template, "wb") as f:
        f.write(b"PK\x05\x06" + bytes(18))
    links = 0

    def link(site, name):
        nonlocal links
        if links % 60000 == 0:
            shutil.copyfile(template, "%s.%d" % (template, links // 60000))
        os.makedirs(os.path.join(data, site), exist_ok=True)
        os.link("%s.%d" % (template, links // 60000), os.path.join(data, site, name))
        links += 1

    with db:
        for n in range(args.pages):
            site = "SITE-%05d" % (n % args.sites)
            when = now - rng.randrange(30 * 86400)
            if rng.random() < 0.05:
                db.execute("INSERT INTO attempts (site, received, remote, outcome, reason) VALUES (?, ?, ?, 401, ?)",
                           (site, when, "127.0.0.1", "unknown site or wrong token"))
                continue
            cur = db.execute("INSERT INTO attempts (site, received, remote, outcome, file_name, size, entry_count, "
                             "packed, unpacked) VALUES (?, ?, '127.0.0.1', 200, ?, ?, 5, ?, ?)",
                             (site, when, "%s_%07d.zip" % (site, n), 300000, 290000, 2000000))
            link(site, "%s_%07d.zip" % (site, n))
            db.executemany("INSERT INTO entries VALUES (?, ?, ?, 400000, 58000, 8, ?)",
                           [(cur.lastrowid, i, "log/service/file%d.log" % i, i * 58100) for i in range(5)])
        db.execute("DELETE FROM sites")
        db.execute("INSERT INTO sites SELECT site, MAX(received), COALESCE(MAX(CASE WHEN outcome = 200 THEN received "
                   "END), 0), SUM(outcome = 200), SUM(CASE WHEN outcome = 200 THEN size ELSE 0 END) FROM attempts "
                   "GROUP BY site")
        db.execute("PRAGMA user_version = 0")  # the receiver rebuilds its hourly counts at the next start
    db.close()
    process, port = start_receiver(args.receiver, data, [])
    base = "http://%s:%d" % (HOST, port)
    print("pages: %d upload attempts over %d sites in the index" % (args.pages, args.sites))
    for label, path in (("sites page", "/"), ("sites page 5", "/?page=5"), ("search", "/?q=SITE-0012"),
                        ("site page", "/sites/SITE-00042"), ("site page 3", "/sites/SITE-00042?page=3")):
        times, size = [], 0
        for _ in range(20):
            started = time.perf_counter()
            with urllib.request.urlopen(base + path, timeout=30) as reply:
                size = len(reply.read())
            times.append(time.perf_counter() - started)
        print("  %-13s %-28s p50 %6.1f ms, max %6.1f ms, %7d bytes" % (
            label, path, 1000 * statistics.median(times), 1000 * max(times), size))
    stop_receiver(process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("receiver")
    parser.add_argument("--uploads", type=int, default=200)
    parser.add_argument("--concurrency", type=int, default=200)
    parser.add_argument("--size-mib", type=int, default=10)
    parser.add_argument("--pages", type=int, default=100000, help="index rows for the page timings (0: skip)")
    parser.add_argument("--sites", type=int, default=3000)
    parser.add_argument("--max-seconds", type=int, default=300)
    args = parser.parse_args()
    if not 0 < args.uploads <= 5000 or not 0 < args.concurrency <= 1000 or not 0 < args.size_mib <= 256:
        raise SystemExit("keep it bounded: uploads 1..5000, concurrency 1..1000, size 1..256 MiB")
    work = tempfile.mkdtemp(prefix="receiver_load.")
    try:
        ok = bench_uploads(args, work)
        shutil.rmtree(os.path.join(work, "data"), ignore_errors=True)
        if args.pages:
            bench_pages(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    raise SystemExit(0 if ok else 1)


if __name__ == "__main__":
    main()
