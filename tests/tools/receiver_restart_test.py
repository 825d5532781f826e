#!/usr/bin/env python3
"""The receiver's answers survive its end: a receiver killed (SIGKILL) while uploads arrive is started again
on the same data folder, and every upload it answered 200 must be there, whole and indexed, with no archive
left without its row; an index row whose file was removed by hand neither blocks its name for new uploads
nor outlives the next start. The index is checked with Python's own sqlite3 module.

usage: receiver_restart_test.py RECEIVER [CASE...]"""
import hashlib
import io
import os
import random
import re
import shutil
import signal
import sqlite3
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import receiver_support  # noqa: E402

RECEIVER = None


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def archive(seed, size):
    """A real ZIP archive of about size bytes, different for every seed."""
    rng = random.Random(seed)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("log/%d.log" % seed, rng.randbytes(size))
        z.writestr("log/note.txt", "upload %d\n" % seed)
    return out.getvalue()


def indexed(data):
    """(site, file name) of every stored archive's row, read from the index file itself."""
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, ".index.sqlite"), uri=True, timeout=30)
    try:
        return set(db.execute("SELECT site, file_name FROM attempts WHERE outcome = 200").fetchall())
    finally:
        db.close()


def on_disk(data):
    found = set()
    for site in os.listdir(data):
        folder = os.path.join(data, site)
        if site.startswith(".") or not os.path.isdir(folder):
            continue
        found.update((site, name) for name in os.listdir(folder) if not name.startswith("."))
    return found


STORED = re.compile(r"stored ([^/]+)/(.+) \((\d+) bytes\)")


def case_kill_under_load(scratch):
    """Three rounds of 32 clients uploading as fast as they can, each ended by SIGKILL mid-load."""
    data = os.path.join(scratch, "data")
    answered = {}  # (site, name) -> sha256 of what was sent, for every 200
    lock = threading.Lock()
    seeds = iter(range(1, 10 ** 9))
    for round_ in range(3):
        receiver = receiver_support.Receiver(RECEIVER, data, ["--max-connections-per-address", "512"])
        stop = threading.Event()

        def client(n):
            while not stop.is_set():
                with lock:
                    seed = next(seeds)
                body = archive(seed, 1000 + (seed * 7919) % 200000)
                try:
                    status, text = receiver_support.post_archive(
                        receiver.port, "S%d" % (n % 4), "t", body, file_name="u%d.zip" % seed)
                except OSError:
                    return  # the receiver is gone: this one was never answered
                if status == 200:
                    m = STORED.search(text)
                    check(m is not None, "a 200 without its stored name: %r" % text)
                    with lock:
                        answered[(m.group(1), m.group(2))] = hashlib.sha256(body).hexdigest()

        threads = [threading.Thread(target=client, args=(n,)) for n in range(32)]
        for t in threads:
            t.start()
        time.sleep(1.5 + round_ * 0.7)
        receiver.process.send_signal(signal.SIGKILL)
        receiver.process.wait()
        stop.set()
        for t in threads:
            t.join(60)
        receiver.log.close()

    check(len(answered) > 50, "too few uploads answered to tell anything: %d" % len(answered))
    files_before = on_disk(data)
    rows_before = indexed(data)
    receiver = receiver_support.Receiver(RECEIVER, data)
    try:
        rows = indexed(data)
        files = on_disk(data)
        for (site, name), digest in sorted(answered.items()):
            path = os.path.join(data, site, name)
            check(os.path.isfile(path), "answered 200 but not on disk: %s/%s" % (site, name))
            with open(path, "rb") as f:
                check(hashlib.sha256(f.read()).hexdigest() == digest, "not the bytes sent: %s/%s" % (site, name))
            check((site, name) in rows, "answered 200 but not in the index: %s/%s" % (site, name))
        check(files == rows, "files and rows disagree after the restart: only on disk %s, only in the index %s"
              % (sorted(files - rows)[:5], sorted(rows - files)[:5]))
        check(not [n for n in os.listdir(data) if n.startswith(".incoming-")], "temporaries left behind")
        orphans = files_before - rows_before
        if orphans:
            check("archive without a row indexed" in receiver.output(), "the repair is not in the log:\n" +
                  receiver.output())
        # A repaired archive is a whole one: its page lists its entries.
        for site, name in sorted(orphans)[:5]:
            status, page = receiver_support.get(receiver.port, "/sites/%s/%s/entries" % (site, name))
            check(status == 200 and "note.txt" in page, "repaired archive %s/%s not listed" % (site, name))
        print("kill_under_load: %d answered 200 over three kills, %d archives without a row repaired"
              % (len(answered), len(orphans)))
    finally:
        check(receiver.stop() == 0, "the restarted receiver did not stop cleanly")


def case_row_without_file(scratch):
    data = os.path.join(scratch, "data")
    receiver = receiver_support.Receiver(RECEIVER, data)
    try:
        status, text = receiver_support.post_archive(receiver.port, "A7", "t", archive(1, 100), file_name="x.zip")
        check(status == 200 and "stored A7/x.zip" in text, "first upload: %d %s" % (status, text))
        os.remove(os.path.join(data, "A7", "x.zip"))  # by hand: the row stays
        status, text = receiver_support.post_archive(receiver.port, "A7", "t", archive(2, 100), file_name="x.zip")
        check(status == 200 and "stored A7/x-2.zip" in text,
              "a name held by a row without its file must be passed over: %d %s" % (status, text))
    finally:
        check(receiver.stop() == 0, "the receiver did not stop cleanly")
    # While it is down, an archive is put in by hand.
    shutil.copyfile(os.path.join(data, "A7", "x-2.zip"), os.path.join(data, "A7", "by-hand.zip"))
    receiver = receiver_support.Receiver(RECEIVER, data)
    try:
        log = receiver.output()
        check("row without its archive removed: A7/x.zip" in log, "the removed row is not in the log:\n" + log)
        check("archive without a row indexed: A7/by-hand.zip" in log, "the indexed archive is not in the log")
        check(indexed(data) == {("A7", "x-2.zip"), ("A7", "by-hand.zip")}, "rows: %s" % indexed(data))
        status, text = receiver_support.post_archive(receiver.port, "A7", "t", archive(3, 100), file_name="x.zip")
        check(status == 200 and "stored A7/x.zip" in text, "the name is free again: %d %s" % (status, text))
        status, page = receiver_support.get(receiver.port, "/sites/A7")
        check(status == 200 and "by-hand.zip" in page and "x-2.zip" in page, "site page after the repair")
    finally:
        check(receiver.stop() == 0, "the receiver did not stop cleanly")
    print("row_without_file: passed over, repaired at start, free again")


CASES = {"kill_under_load": case_kill_under_load, "row_without_file": case_row_without_file}


def main():
    global RECEIVER
    RECEIVER = sys.argv[1]
    chosen = sys.argv[2:] or list(CASES)
    failed = []
    for name in chosen:
        scratch = receiver_support.scratch("receiver-restart-")
        try:
            CASES[name](scratch)
        except Failure as e:
            failed.append(name)
            print("FAIL %s: %s" % (name, e))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
