#!/usr/bin/env python3
"""The receiver under attack, as a real process on loopback: floods and drips of request heads, refused
bodies that never end, slow bodies, many slow connections, leftover and pipelined requests, made-up site
ids, an archive with a huge directory and a full disk. Every case runs against its own receiver, is bounded
in time and in bytes, and says what it expected when it fails. Memory is the receiver's peak resident size
(VmHWM in /proc/PID/status), measured before and after the attack.

usage: receiver_attack_test.py RECEIVER [CASE...]"""
import io
import os
import random
import select
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import receiver_support  # noqa: E402

RECEIVER = None
BOUNDARY = "--boundary_ooXX"
UPLOAD = "/log/uploadNetbarLog"
MIB = 1024 * 1024


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def tool_body(file_name, content, field="log_file"):
    """The multipart body exactly as the upload tool sends it."""
    return (("--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
             "Content-Type:application/octet-stream\r\n\r\n") % (field, file_name)).encode() + content + \
        ("\r\n--" + BOUNDARY + "--\r\n").encode()


def upload_head(site, token, length, extra=""):
    return ("POST %s?netbar_id=%s&netbar_token=%s HTTP/1.1\r\nHost: x\r\nUser-Agent: A WinHTTP download "
            "Program/1.0\r\nContent-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n%s\r\n"
            % (UPLOAD, site, token, BOUNDARY, length, extra)).encode()


def upload_request(site, token, file_name, content):
    body = tool_body(file_name, content)
    return upload_head(site, token, len(body)) + body


def connect(port, source="127.0.0.1", timeout=10):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


class Replies:
    """Reads HTTP answers from a socket: status, headers and body of each, by Content-Length."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""
        self.closed = False

    def _fill(self, deadline):
        while True:
            left = deadline - time.time()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return False
            try:
                chunk = self.sock.recv(65536)
            except (ConnectionResetError, BrokenPipeError):
                chunk = b""
            if not chunk:
                self.closed = True
                return False
            self.data += chunk
            return True

    def next(self, timeout=10):
        """(status, head text, body) of the next answer, or None when the connection ends or time is up."""
        deadline = time.time() + timeout
        while b"\r\n\r\n" not in self.data:
            if not self._fill(deadline):
                return None
        head, rest = self.data.split(b"\r\n\r\n", 1)
        text = head.decode("latin-1")
        length = 0
        for line in text.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(rest) < length:
            if not self._fill(deadline):
                return None
            rest = self.data.split(b"\r\n\r\n", 1)[1]
        self.data = rest[length:]
        status = int(text.split(" ", 2)[1])
        return status, text, rest[:length]

    def ends(self, timeout):
        """True when the server closes the connection within timeout, reading what it still sends."""
        deadline = time.time() + timeout
        while not self.closed:
            if not self._fill(deadline) and not self.closed:
                return False
        return True


def get(port, path, source="127.0.0.1", timeout=10):
    sock = connect(port, source, timeout)
    try:
        sock.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
        return Replies(sock).next(timeout)
    finally:
        sock.close()


def peak_rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise Failure("no VmHWM for %d" % pid)


def stream_until_answer(sock, head, piece, limit):
    """Sends head, then piece over and over until limit bytes or until the server answers or stops
    reading; returns (bytes sent, answer or None)."""
    replies = Replies(sock)
    sock.sendall(head)
    sent = 0
    sock.setblocking(False)
    try:
        while sent < limit:
            readable, writable, _ = select.select([sock], [sock], [], 5)
            if readable:
                break
            if not writable:
                break
            try:
                sent += sock.send(piece)
            except (BlockingIOError, InterruptedError):
                continue
            except (BrokenPipeError, ConnectionResetError):
                break
    finally:
        sock.setblocking(True)
    return sent, replies.next(5)


class Case:
    def __init__(self, folder, name):
        self.folder = os.path.join(folder, name)
        os.makedirs(self.folder)
        self.servers = []

    def receiver(self, *extra, tokens=None):
        args = list(extra)
        if tokens is not None:
            path = os.path.join(self.folder, "tokens.txt")
            with open(path, "w") as f:
                f.write(tokens)
            os.chmod(path, 0o600)
            args += ["--tokens", path]
        server = receiver_support.Receiver(RECEIVER, os.path.join(self.folder, "data"), args)
        self.servers.append(server)
        return server

    def close(self):
        """Stops the receivers; the reasons why one did not stop cleanly (a sanitizer report, a crash)."""
        problems = []
        for server in self.servers:
            code = server.stop()
            if code != 0:
                problems.append("the receiver exited with %r:\n%s" % (code, server.output()[-3000:]))
        return problems


# ---- the cases: each gets a Case and raises Failure with what it saw ----

def header_flood(case):
    """Request heads of endless header lines, each under 8 KiB: 431 early, memory flat. Four at once, each
    up to 64 MiB (the attack that once held 1 GB took 500 MiB each); the peak resident size may grow by
    less than 16 MiB: a connection's head buffer is at most 96 KiB and its thread stack a few pages, so four
    take well under 1 MiB, and the rest is room for the allocator; holding even 6% of the 256 MiB sent
    would cross it."""
    server = case.receiver()
    check(get(server.port, "/healthz")[0] == 200, "healthz before the flood")
    before = peak_rss_kib(server.process.pid)
    results = [None] * 4

    def flood(i):
        sock = connect(server.port)
        try:
            results[i] = stream_until_answer(sock, b"GET /healthz HTTP/1.1\r\nHost: x\r\n",
                                             b"X-Fill: " + b"a" * 8000 + b"\r\n", 64 * MIB)
        finally:
            sock.close()

    threads = [threading.Thread(target=flood, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    grown = peak_rss_kib(server.process.pid) - before
    for sent, answer in results:
        check(answer is not None and answer[0] == 431, "a flooded head gets 431, got %r after %d bytes"
              % (answer and answer[0], sent))
        check(sent < 16 * MIB, "the receiver stops reading a flooded head early; it took %d bytes" % sent)
    print("  header flood: peak resident %d KiB before, grew by %d KiB; bytes taken per connection: %s"
          % (before, grown, [sent for sent, _ in results]))
    check(grown < 16 * 1024, "peak resident size grew by %d KiB under the flood" % grown)
    # Many short lines: the count is capped too.
    sock = connect(server.port)
    head = b"GET /healthz HTTP/1.1\r\nHost: x\r\n" + b"".join(b"X-%d: 1\r\n" % i for i in range(300)) + b"\r\n"
    sock.sendall(head)
    answer = Replies(sock).next()
    sock.close()
    check(answer is not None and answer[0] == 431, "300 header lines get 431, got %r" % (answer and answer[0]))
    check(get(server.port, "/healthz")[0] == 200, "healthz after the flood")


def slow_head(case):
    """A head that drips one byte every 0.5 s is closed at the head deadline (2 s here), although bytes
    keep coming, and the log says why."""
    server = case.receiver("--head-timeout", "2")
    sock = connect(server.port)
    sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
    started = time.time()
    closed = False
    try:
        while time.time() - started < 8 and not closed:
            try:
                sock.sendall(b"X")
                ready, _, _ = select.select([sock], [], [], 0.5)
                closed = bool(ready) and sock.recv(4096) == b""
            except (BrokenPipeError, ConnectionResetError):
                closed = True
    finally:
        sock.close()
    took = time.time() - started
    check(closed and took < 5, "a dripping head must end near its deadline; open after %.1f s" % took)
    time.sleep(0.2)
    check("request head not received in time" in server.output(), "the log says why:\n" + server.output())


def slowloris(case):
    """300 connections from one address (127.0.0.2) each sending a head byte every 3 s, with 4 upload slots:
    /healthz from another address keeps answering at once for the whole attack, and the connections past
    the per-address cap get 503 at once."""
    server = case.receiver("--max-uploads", "4")
    socks, refused = [], 0
    for _ in range(300):
        sock = connect(server.port, source="127.0.0.2")
        sock.sendall(b"GET /healthz HTTP/1.1\r\n")
        socks.append(sock)
    stop = threading.Event()

    def drip():
        while not stop.wait(3):
            for s in socks:
                try:
                    s.send(b"X")
                except OSError:
                    pass

    dripper = threading.Thread(target=drip)
    dripper.start()
    try:
        slow = []
        for _ in range(8):
            started = time.time()
            answer = get(server.port, "/healthz", timeout=3)
            slow.append(time.time() - started)
            check(answer is not None and answer[0] == 200, "healthz during the attack: %r" % (answer and answer[0]))
            time.sleep(1)
        check(max(slow) < 2, "healthz took up to %.2f s during the attack" % max(slow))
        for s in socks:
            ready, _, _ = select.select([s], [], [], 0)
            if ready:
                answer = Replies(s).next(1)
                refused += 1 if answer and answer[0] == 503 else 0
        check(refused >= 300 - 64, "connections past the per-address cap get 503 at once: %d did" % refused)
    finally:
        stop.set()
        dripper.join()
        for s in socks:
            s.close()


def connection_cap(case):
    """Past --max-connections (20 here, from ten addresses) one more connection gets 503 at once, whatever
    its address; once some close, new ones are served again."""
    server = case.receiver("--max-connections", "20", "--max-connections-per-address", "5")
    socks = [connect(server.port, source="127.0.0.%d" % (2 + i % 10)) for i in range(20)]
    try:
        for s in socks:
            s.sendall(b"GET /healthz HTTP/1.1\r\n")  # heads begun, never finished
        time.sleep(0.3)
        started = time.time()
        answer = get(server.port, "/healthz", source="127.0.0.50", timeout=3)
        check(answer is not None and answer[0] == 503 and time.time() - started < 1,
              "a connection past the cap gets 503 at once: %r" % (answer and answer[0]))
    finally:
        for s in socks[:5]:
            s.close()
    time.sleep(0.3)
    try:
        answer = get(server.port, "/healthz", source="127.0.0.50", timeout=3)
        check(answer is not None and answer[0] == 200, "served again once some closed: %r" % (answer and answer[0]))
    finally:
        for s in socks[5:]:
            s.close()


def refused_body_unparsed(case):
    """Wrong-token uploads whose part header never ends, 64 MiB each, four at once: read and dropped
    unparsed (401) through one 16 KiB buffer each; the peak resident size may grow by less than 16 MiB (as
    for the header flood). With the right token the same part header ends at its 8 KiB cap (400)."""
    server = case.receiver(tokens="A7 right\n")
    check(get(server.port, "/healthz")[0] == 200, "healthz before")
    before = peak_rss_kib(server.process.pid)
    length = 64 * MIB
    opening = ("--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"log_file\"\r\nX: ").encode()
    results = [None] * 4

    def send(i):
        sock = connect(server.port, timeout=30)
        try:
            sock.sendall(upload_head("A7", "wrong", length) + opening)
            piece = b"a" * 65536
            left = length - len(opening)
            while left > 0:
                sock.sendall(piece[:left])
                left -= min(left, len(piece))
            results[i] = Replies(sock).next(30)
        except OSError as error:
            results[i] = error
        finally:
            sock.close()

    threads = [threading.Thread(target=send, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    grown = peak_rss_kib(server.process.pid) - before
    for answer in results:
        check(isinstance(answer, tuple) and answer[0] == 401, "a wrong token gets 401 after its body: %r" % (answer,))
    print("  refused bodies: peak resident %d KiB before, grew by %d KiB" % (before, grown))
    check(grown < 16 * 1024, "peak resident size grew by %d KiB for refused bodies" % grown)

    sock = connect(server.port)
    sent, answer = stream_until_answer(sock, upload_head("A7", "right", length) + opening, b"a" * 4096, 4 * MIB)
    sock.close()
    check(answer is not None and answer[0] == 400 and b"part header too large" in answer[2],
          "an endless part header gets 400 at its cap: %r after %d bytes" % (answer, sent))


def slow_body(case):
    """Four uploads whose bodies trickle a byte every 0.5 s hold the four upload slots only until the rate
    window (2 s here, 1 KiB/s) shows them too slow; then an upload at full speed is stored."""
    server = case.receiver("--max-uploads", "4", "--rate-window", "2", "--min-body-rate", "1024")
    socks = []
    for _ in range(4):
        sock = connect(server.port)
        sock.sendall(upload_head("A7", "t", 10000) + b"-")
        socks.append(sock)
    time.sleep(0.3)
    sock = connect(server.port)
    sock.sendall(upload_request("B8", "t", "early.zip", b"z"))
    answer = Replies(sock).next()
    sock.close()
    check(answer is not None and answer[0] == 503, "the slots are taken at first: %r" % (answer and answer[0]))
    started = time.time()
    open_socks = list(socks)
    while open_socks and time.time() - started < 10:
        for s in list(open_socks):
            try:
                s.send(b"a")
            except OSError:
                open_socks.remove(s)
                continue
            ready, _, _ = select.select([s], [], [], 0)
            if ready:
                open_socks.remove(s)
        time.sleep(0.5)
    took = time.time() - started
    for s in socks:
        s.close()
    check(not open_socks, "trickling uploads must be ended; %d still open after %.1f s" % (len(open_socks), took))
    check(took < 7, "trickling uploads ended after %.1f s (window 2 s)" % took)
    sock = connect(server.port)
    sock.sendall(upload_request("B8", "t", "b.zip", b"z" * 5000))
    answer = Replies(sock).next()
    sock.close()
    check(answer is not None and answer[0] == 200, "an upload after the trickles: %r" % (answer and answer[0]))
    check("body slower than" in server.output(), "the log says why the trickles ended")


def leftover_after_refusal(case):
    """A refused upload (413, body not read) whose body holds request lines: one answer, the connection
    closes, and none of those bytes is taken for a request."""
    server = case.receiver("--max-bytes", "1000", tokens="A7 right\n")
    junk = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n" * 140
    sock = connect(server.port)
    sock.sendall(upload_head("A7", "right", len(junk)) + junk)
    replies = Replies(sock)
    first = replies.next()
    second = replies.next(3)
    sock.close()
    check(first is not None and first[0] == 413, "413 for the body over the limit: %r" % (first and first[0]))
    check(second is None, "no second answer from the body's bytes: %r" % (second and second[0]))
    time.sleep(0.3)
    log = server.output()
    check("malformed" not in log and "GET /healthz" not in log, "the body was read as requests:\n" + log[-2000:])


def pipelined_uploads(case):
    """Two uploads sent back to back on one connection before any answer: two answers, two archives."""
    server = case.receiver()
    sock = connect(server.port)
    sock.sendall(upload_request("A7", "t", "one.zip", b"1" * 3000) + upload_request("A7", "t", "two.zip", b"2" * 3000))
    replies = Replies(sock)
    answers = [replies.next(), replies.next()]
    sock.close()
    check([a and a[0] for a in answers] == [200, 200], "both pipelined uploads answered: %r"
          % [a and a[0] for a in answers])
    stored = sorted(os.listdir(os.path.join(case.folder, "data", "A7")))
    check(stored == ["one.zip", "two.zip"], "both archives stored: %r" % stored)


def unknown_sites(case):
    """300 refused attempts with made-up site ids and one with a wrong token for a real site: no site row
    for any made-up id, and the refusals kept as a few groups, not one row each."""
    server = case.receiver(tokens="A7 right\n")
    sock = connect(server.port)
    replies = Replies(sock)
    sock.sendall(upload_request("A7", "right", "a.zip", b"z"))
    check(replies.next()[0] == 200, "the real site stores")
    for i in range(300):
        if i % 50 == 0:  # a connection carries 100 requests at most
            sock.close()
            sock = connect(server.port)
            replies = Replies(sock)
        sock.sendall(upload_request("fake%05d" % random.randrange(100000), "x", "a.zip", b"z"))
        answer = replies.next()
        check(answer is not None and answer[0] == 401, "a made-up site gets 401: %r" % (answer and answer[0]))
    sock.close()
    page = get(server.port, "/")[2].decode()
    check("1 site," in page and "fake" not in page, "made-up ids never become sites:\n" + page[-1500:])
    db = sqlite3.connect(os.path.join(case.folder, "data", ".index.sqlite"), timeout=10)
    try:
        sites = db.execute("SELECT COUNT(*) FROM sites").fetchone()[0]
        groups = db.execute("SELECT COUNT(*) FROM refusals").fetchone()[0]
    finally:
        db.close()
    check(sites == 1, "%d site rows" % sites)
    check(groups <= 2, "%d refusal rows for 300 refusals from one address" % groups)


def huge_directory(case):
    """An archive of 12,000 entries (a directory of 2 MiB, read a window at a time): 10,000 indexed, the site
    page shows 20 and "11980 more", the entries pages hold 500 each, one entry is found by its index, and one
    past the indexed ones is not."""
    server = case.receiver()
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for i in range(12000):
            archive.writestr("log/%05d.log" % i + "/" + "n" * 120, "entry %d\n" % i)
    sock = connect(server.port, timeout=60)
    sock.sendall(upload_request("A7", "t", "big.zip", buffer.getvalue()))
    answer = Replies(sock).next(60)
    sock.close()
    check(answer is not None and answer[0] == 200, "the archive is stored: %r" % (answer and answer[0]))
    site = get(server.port, "/sites/A7")[2].decode()
    check(len(site) < 100000, "the site page takes %d bytes" % len(site))
    check("11980 more" in site and "/sites/A7/big.zip/entries" in site, "the site page says how many more")
    entries = get(server.port, "/sites/A7/big.zip/entries?page=2")[2].decode()
    check("log/00500.log/" in entries and "log/00999.log/" in entries and "log/01000.log/" not in entries,
          "page 2 holds entries 500 to 999")
    check("2000 more" in entries, "the entries page says how many are not indexed")
    status, _, body = get(server.port, "/sites/A7/big.zip/9999")
    check(status == 200 and b"entry 9999" in body, "entry 9999 is shown")
    check(get(server.port, "/sites/A7/big.zip/10000")[0] == 404, "entry 10000 is not indexed")


def full_disk(case):
    """Data folder on a 3 MiB file system: an upload that fills it gets 500, and the refusal is in the
    index (the site's page lists it)."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("  skipped: needs root and unshare for a small file system")
        return
    mount = os.path.join(case.folder, "small")
    os.makedirs(mount)
    log_path = os.path.join(case.folder, "receiver.log")
    log = open(log_path, "wb")
    process = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         'mount -t tmpfs -o size=3m tmpfs "$1" && exec "$2" --port 0 --data "$1/data" --open-pages', "sh", mount, RECEIVER],
        stdout=log, stderr=subprocess.STDOUT)
    try:
        port = None
        deadline = time.time() + 20
        while port is None and time.time() < deadline and process.poll() is None:
            text = open(log_path, "rb").read().decode("utf-8", "replace")
            if "listening on 127.0.0.1:" in text:
                port = int(text.split("listening on 127.0.0.1:")[1].split()[0])
            time.sleep(0.05)
        check(port is not None, "the receiver on a small file system did not start: " +
              open(log_path, "rb").read().decode("utf-8", "replace"))
        sock = connect(port, timeout=30)
        replies = Replies(sock)
        sock.sendall(upload_request("A7", "t", "small.zip", b"z" * 1000))
        check(replies.next()[0] == 200, "a small upload fits")
        sock.sendall(upload_request("A7", "t", "huge.zip", os.urandom(5 * MIB)))
        answer = replies.next(30)
        sock.close()
        check(answer is not None and answer[0] == 500, "a full disk gets 500: %r" % ((answer and answer[0]),))
        page = get(port, "/sites/A7")[2].decode()
        check("500 not stored" in page, "the 500 is recorded in the index:\n" + page[-1500:])
    finally:
        process.terminate()
        process.wait(20)
        log.close()


def malformed_heads(case):
    """Heads that held before and must keep holding: each is answered 400 (or 404/405) and ends the
    connection, nothing is stored, and healthz still answers."""
    server = case.receiver()
    body = tool_body("a.zip", b"z")
    table = [
        ("Content-Length and chunked together", upload_head("A7", "t", len(body), "Transfer-Encoding: chunked\r\n")
         + body, 400),
        ("two Content-Length values", upload_head("A7", "t", len(body), "Content-Length: 5\r\n") + body, 400),
        ("a NUL in a header", b"GET /healthz HTTP/1.1\r\nHost: x\r\nX: a\x00b\r\n\r\n", 400),
        ("absolute-form target", b"GET http://x/healthz HTTP/1.1\r\nHost: x\r\n\r\n", 400),
        ("no version", b"GET /healthz\r\n\r\n", 400),
        ("header without colon", b"GET /healthz HTTP/1.1\r\nHost x\r\n\r\n", 400),
        ("path escaping the data folder", b"GET /sites/A7/..%2F.index.sqlite HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ]
    for what, request, expected in table:
        sock = connect(server.port)
        sock.sendall(request)
        answer = Replies(sock).next(5)
        sock.close()
        check(answer is not None and answer[0] == expected, "%s: %r, expected %d" % (what, answer and answer[0],
                                                                                    expected))
    check(not os.path.isdir(os.path.join(case.folder, "data", "A7")), "nothing stored")
    check(get(server.port, "/healthz")[0] == 200, "healthz after the malformed heads")


CASES = [header_flood, slow_head, slowloris, connection_cap, refused_body_unparsed, slow_body, leftover_after_refusal,
         pipelined_uploads, unknown_sites, huge_directory, full_disk, malformed_heads]


def main():
    global RECEIVER
    RECEIVER = sys.argv[1]
    with open(RECEIVER, "rb") as f:
        if b"__asan_init" in f.read():
            # AddressSanitizer keeps freed memory in a quarantine of 256 MiB, which every read's small
            # allocations fill; a small quarantine keeps the peak resident size a measure of what the
            # receiver holds.
            options = os.environ.get("ASAN_OPTIONS", "")
            os.environ["ASAN_OPTIONS"] = (options + ":" if options else "") + "quarantine_size_mb=1"
    # Case names to run (none: all), or names after a '-' to leave out.
    wanted = {name for name in sys.argv[2:] if not name.startswith("-")}
    left_out = {name[1:] for name in sys.argv[2:] if name.startswith("-")}
    unknown = (wanted | left_out) - {case_function.__name__ for case_function in CASES}
    if unknown:
        print("unknown cases: %s" % ", ".join(sorted(unknown)))
        return 2
    folder = receiver_support.scratch("receiver-attack-")
    failed = []
    try:
        for case_function in CASES:
            if (wanted and case_function.__name__ not in wanted) or case_function.__name__ in left_out:
                continue
            case = Case(folder, case_function.__name__)
            started = time.time()
            try:
                case_function(case)
                print("ok    %-24s %.1f s" % (case_function.__name__, time.time() - started), flush=True)
            except Failure as error:
                failed.append(case_function.__name__)
                print("FAIL  %-24s %s" % (case_function.__name__, error), flush=True)
            except Exception as error:  # a crash of the case is a failure too
                failed.append(case_function.__name__)
                print("FAIL  %-24s %s: %s" % (case_function.__name__, type(error).__name__, error), flush=True)
            finally:
                problems = case.close()
                if problems and case_function.__name__ not in failed:
                    failed.append(case_function.__name__)
                    print("FAIL  %-24s %s" % (case_function.__name__, problems[0]), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
