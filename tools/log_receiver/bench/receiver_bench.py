#!/usr/bin/env python3
"""The receiver under a fleet's load, on 127.0.0.1 only, driven by receiver_loadgen (C++, one thread per
client, a new connection per upload, tool-shaped requests with a real ZIP archive and a name of its own).

  throughput  uploads/s for 100 KiB, 1 MiB and 10 MiB archives at 8, 32 and 128 clients
  pages       the same 100 KiB load with one more client reloading the sites page in a loop
  overload    offered load paced at twice the measured capacity (100 KiB), 512 clients at most
  history     an index of N upload rows over S sites (rows written straight into SQLite, each archive a hard
              link to one file so the start's repair finds them all), then: the start's repair, the pages'
              p50 while 100 uploads/s arrive, and pruning 10% of the rows while 100 uploads/s arrive
              (the slowest answer is what counts)

Each run starts its own receiver on a fresh data folder under --work and stops it after.

usage: receiver_bench.py RECEIVER LOADGEN [--work DIR] [--seconds S] [--runs throughput,pages,overload,history]
                         [--durability durable|relaxed|both] [--rows N] [--sites S]"""
import argparse
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

HOST = "127.0.0.1"  # the only address this benchmark ever talks to


class Receiver:
    def __init__(self, binary, data, extra=()):
        self.log_path = data + ".log"
        self.log = open(self.log_path, "wb")
        self.started = time.time()
        self.process = subprocess.Popen([binary, "--address", HOST, "--port", "0", "--data", data,
                                         "--max-connections-per-address", "512", *extra],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.time() + 3600
        while time.time() < deadline and self.port is None:
            m = re.search(rb"listening on 127\.0\.0\.1:(\d+)", open(self.log_path, "rb").read())
            if m:
                self.port = int(m.group(1))
            elif self.process.poll() is not None:
                raise SystemExit("the receiver did not start:\n" + self.output())
            else:
                time.sleep(0.05)
        self.start_seconds = time.time() - self.started

    def output(self):
        return open(self.log_path, "rb").read().decode("utf-8", "replace")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def loadgen(args, port, *extra):
    out = subprocess.run([args.loadgen, "--port", str(port), *map(str, extra)], check=True,
                         stdout=subprocess.PIPE, text=True, timeout=3600).stdout.strip()
    print("   ", out, flush=True)
    return dict(kv.split("=", 1) for kv in out.split()[1:])


def fresh(args, name):
    data = os.path.join(args.work, name)
    shutil.rmtree(data, ignore_errors=True)
    if os.path.exists(data + ".log"):
        os.remove(data + ".log")
    return data


def modes(args):
    return ["durable", "relaxed"] if args.durability == "both" else [args.durability]


def run_throughput(args):
    for mode in modes(args):
        for size in (100 * 1024, 1024 * 1024, 10 * 1024 * 1024):
            for clients in (8, 32, 128):
                data = fresh(args, "t")
                r = Receiver(args.receiver, data, ["--durability", mode] if args.new else [])
                try:
                    loadgen(args, r.port, "--clients", clients, "--size", size, "--seconds", args.seconds,
                            "--tag", "%s-%dKiB-%dc" % (mode, size // 1024, clients))
                finally:
                    r.stop()


def run_pages(args):
    for mode in modes(args):
        for reload_page in (False, True):
            data = fresh(args, "p")
            r = Receiver(args.receiver, data, ["--durability", mode] if args.new else [])
            try:
                extra = ["--reload-page"] if reload_page else []
                loadgen(args, r.port, "--clients", 32, "--size", 100 * 1024, "--seconds", args.seconds,
                        "--tag", "%s-pages-%s" % (mode, "reloading" if reload_page else "none"), *extra)
            finally:
                r.stop()


def run_overload(args):
    for mode in modes(args):
        data = fresh(args, "o")
        r = Receiver(args.receiver, data, ["--durability", mode] if args.new else [])
        try:
            capacity = float(loadgen(args, r.port, "--clients", 32, "--size", 100 * 1024, "--seconds",
                                     args.seconds, "--tag", mode + "-capacity")["stored/s"])
            loadgen(args, r.port, "--clients", 512, "--size", 100 * 1024, "--seconds", args.seconds, "--rate",
                    int(2 * capacity), "--tag", mode + "-offered-2x")
        finally:
            r.stop()


def fill(data, rows, sites, now):
    """rows stored uploads over sites, spread evenly over 30 days (oldest first), one entry each, and 5%
    as many refusal groups; every archive a hard link to one small file."""
    os.makedirs(data)
    template = os.path.join(data, ".template.zip")
    with open(template, "wb") as f:
        import io
        import zipfile
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w") as z:
            z.writestr("log/client.log", "x" * 1000)
        f.write(b.getvalue())
    for s in range(sites):
        os.makedirs(os.path.join(data, "S%d" % s))
    db = sqlite3.connect(os.path.join(data, ".index.sqlite"))
    # The receiver's own schema: start it once on the empty folder.
    db.close()
    return template


def run_history(args):
    if args.reuse:  # the folder of an earlier run, already pruned once: skip the fill
        data = os.path.join(args.work, "h")
        history_runs(args, data)
        return
    data = fresh(args, "h")
    now = int(time.time())
    span = 30 * 86400
    fill(data, args.rows, args.sites, now)
    # The schema comes from the receiver itself.
    r = Receiver(args.receiver, data, [])
    r.stop()
    t0 = time.time()
    db = sqlite3.connect(os.path.join(data, ".index.sqlite"))
    db.execute("PRAGMA synchronous = OFF")
    template = os.path.join(data, ".template.zip")
    size = os.path.getsize(template)
    batch = []
    for i in range(args.rows):
        site = "S%d" % (i % args.sites)
        name = "f%d.zip" % i
        if i % 60000 == 0:  # a file takes at most 65,000 links (ext4)
            link_source = "%s.%d" % (template, i // 60000)
            shutil.copyfile(template, link_source)
        os.link(link_source, os.path.join(data, site, name))
        batch.append((i + 1, site, now - span + i * span // args.rows, "10.0.%d.%d" % (i // 256 % 256, i % 256),
                      name, size))
        if len(batch) == 100000:
            db.executemany("INSERT INTO attempts (id, site, received, remote, outcome, file_name, size, "
                           "entry_count, packed, unpacked) VALUES (?, ?, ?, ?, 200, ?, ?, 1, 1000, 1000)", batch)
            db.executemany("INSERT INTO entries VALUES (?, 0, 'log/client.log', 1000, 1000, 0, 0)",
                           [(b[0],) for b in batch])
            batch = []
    if batch:
        db.executemany("INSERT INTO attempts (id, site, received, remote, outcome, file_name, size, "
                       "entry_count, packed, unpacked) VALUES (?, ?, ?, ?, 200, ?, ?, 1, 1000, 1000)", batch)
        db.executemany("INSERT INTO entries VALUES (?, 0, 'log/client.log', 1000, 1000, 0, 0)",
                       [(b[0],) for b in batch])
    for g in range(args.rows // 20 // 1000):
        db.execute("INSERT INTO refusals VALUES (?, ?, 503, 'busy', ?, ?, 3) ON CONFLICT DO NOTHING",
                   ("S%d" % (g % args.sites), "10.9.%d.%d" % (g // 256 % 256, g % 256), now - span, now - g))
    db.execute("DELETE FROM sites")
    db.execute("INSERT INTO sites SELECT site, MAX(received), MAX(received), COUNT(*), SUM(size) FROM attempts "
               "GROUP BY site")
    db.execute("PRAGMA user_version = 0")  # the receiver rebuilds its hourly counts at the next start
    db.commit()
    db.close()
    print("    filled %d rows over %d sites in %.0f s" % (args.rows, args.sites, time.time() - t0), flush=True)
    history_runs(args, data)


def history_runs(args, data):

    # Start (with the repair's scan of the whole folder), then the pages while 100 uploads/s arrive.
    r = Receiver(args.receiver, data, [])
    print("    start with %d archives: %.1f s to listen" % (args.rows, r.start_seconds), flush=True)
    try:
        times = {}
        stop = threading.Event()

        def pages():
            paths = ["/", "/?page=3", "/?q=S1", "/sites/S7", "/sites/S7?page=40", "/crashes"]
            while not stop.is_set():
                for p in paths:
                    t = time.time()
                    with urllib.request.urlopen("http://%s:%d%s" % (HOST, r.port, p), timeout=60) as reply:
                        reply.read()
                    times.setdefault(p, []).append(time.time() - t)

        t = threading.Thread(target=pages)
        t.start()
        loadgen(args, r.port, "--clients", 16, "--size", 100 * 1024, "--seconds", args.seconds, "--rate", 100,
                "--sites", args.sites, "--tag", "history-uploads-with-pages")
        stop.set()
        t.join()
        for p, v in times.items():
            print("    page %-20s p50 %6.1f ms  max %6.1f ms  (%d)" % (p, statistics.median(v) * 1000,
                                                                     max(v) * 1000, len(v)), flush=True)
    finally:
        r.stop()

    # Pruning the oldest 10% (by age: --keep-days at 27 of the 30 days) while 100 uploads/s arrive.
    r = Receiver(args.receiver, data, ["--keep-days", str(args.keep_days)])
    try:
        result = loadgen(args, r.port, "--clients", 16, "--size", 100 * 1024, "--seconds", args.prune_seconds,
                         "--rate", 100, "--sites", args.sites, "--tag", "history-uploads-while-pruning")
        pruned = re.findall(r"pruned (\d+) archives", r.output())
        print("    pruned: %s; slowest upload answer during it %s ms" % (pruned or "not yet", result["max"]),
              flush=True)
    finally:
        r.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("receiver")
    ap.add_argument("loadgen")
    ap.add_argument("--work", default="build/receiver-bench")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--prune-seconds", type=float, default=60)
    ap.add_argument("--runs", default="throughput,pages,overload")
    ap.add_argument("--durability", default="both")
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--sites", type=int, default=400)
    ap.add_argument("--reuse", action="store_true", help="history: the folder of an earlier run, no fill")
    ap.add_argument("--keep-days", type=int, default=27, help="history: the pruner's cutoff (of 30 days)")
    ap.add_argument("--old", action="store_true", help="the receiver has no --durability option")
    args = ap.parse_args()
    args.new = not args.old
    if args.old:
        args.durability = "durable"  # a label only: the old receiver has one mode
    os.makedirs(args.work, exist_ok=True)
    for run in args.runs.split(","):
        print("== %s" % run, flush=True)
        {"throughput": run_throughput, "pages": run_pages, "overload": run_overload, "history": run_history}[run](args)


if __name__ == "__main__":
    main()
