#!/usr/bin/env python3
"""The operator's console against the real receiver: pages closed, open or behind logins; accounts made
with --hash-password, sessions, logout, the rate limit on failed logins and SIGHUP; entry names and text in
the PCs' code page (a ZIP with a GBK name written byte by byte); the client's address behind a trusted
proxy; one log line per refused upload; 413 over TLS to a client that sends its whole body first; failed
TLS handshakes in the log; a renewed certificate taken on SIGHUP; the zone with every time and the
breadcrumb to the archive's page.

usage: receiver_operator_test.py RECEIVER [CASE...]   (a case name runs only that case; -NAME leaves it out)"""
import csv
import http.client
import io
import json
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import time
import traceback
import urllib.parse
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import receiver_support as rs  # noqa: E402

RECEIVER = None
CASES = []


def case(function):
    CASES.append(function)
    return function


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def request(port, method, path, body=b"", headers=None, source="127.0.0.1"):
    """One request on its own connection; returns (status, headers as a list, body bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))
    try:
        connection.request(method, path, body, headers or {})
        reply = connection.getresponse()
        return reply.status, reply.getheaders(), reply.read()
    finally:
        connection.close()


def header(headers, name):
    return [v for k, v in headers if k.lower() == name.lower()]


def upload(port, site, archive, headers=None, source="127.0.0.1", token="t"):
    body = (("--" + rs.BOUNDARY + "\r\nContent-Disposition: form-data; name=\"log_file\"; filename=\"logs.zip\"\r\n"
             "Content-Type:application/octet-stream\r\n\r\n").encode() + archive +
            ("\r\n--" + rs.BOUNDARY + "--\r\n").encode())
    all_headers = {"Content-Type": "multipart/form-data; boundary=" + rs.BOUNDARY}
    all_headers.update(headers or {})
    return request(port, "POST", "/log/uploadNetbarLog?netbar_id=%s&netbar_token=%s" % (site, token), body,
                   all_headers, source)


def hash_password(password):
    result = subprocess.run([RECEIVER, "--hash-password"], input=(password + "\n").encode(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60, check=True)
    return result.stdout.decode().strip()


def raw_zip(entries):
    """A ZIP of stored entries whose names are the given bytes as they are, with general purpose flags as
    given: (name bytes, data, flags). Python's zipfile would set the UTF-8 flag on any non-ASCII name."""
    local, central, offset = b"", b"", 0
    for name, data, flags in entries:
        crc = zlib.crc32(data)
        head = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, flags, 0, 0x6000, 0x5a21, crc, len(data), len(data),
                           len(name), 0) + name
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, flags, 0, 0x6000, 0x5a21, crc, len(data),
                               len(data), len(name), 0, 0, 0, 0, 0, offset) + name
        local += head + data
        offset += len(head) + len(data)
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    return local + central + end


def links(page):
    return [(h, re.sub(r"<[^>]*>", "", t))
            for h, t in re.findall(r'<a href="([^"]*)">(.*?)</a>', page)]


def href(page, text):
    for h, t in links(page):
        if t == text:
            return h.replace("&amp;", "&")
    raise AssertionError("no link %r in %s" % (text, page[:3000]))


class Work:
    def __init__(self, name):
        self.folder = rs.scratch("receiver_operator_%s." % name)
        self.receivers = []

    def receiver(self, extra=(), open_pages=True, data="data"):
        r = rs.Receiver(RECEIVER, os.path.join(self.folder, data), extra, open_pages=open_pages)
        self.receivers.append(r)
        return r

    def path(self, name):
        return os.path.join(self.folder, name)

    def close(self):
        for r in self.receivers:
            r.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


@case
def pages_closed_unless_opened(work):
    """Without accounts the pages are closed, while uploads and /healthz still work; --open-pages opens them
    and the receiver says so at start."""
    closed = work.receiver(open_pages=False)
    archive = rs.zip_bytes([("log/a.log", b"x\n")])
    check(upload(closed.port, "A7", archive)[0] == 200, "an upload to a receiver with closed pages")
    for path in ("/", "/sites/A7", "/crashes", "/api/crashes", "/login"):
        check(request(closed.port, "GET", path)[0] == 403, "closed pages answer 403: " + path)
    check(request(closed.port, "GET", "/healthz")[0] == 200, "healthz stays open")
    check("pages are closed" in closed.output(), closed.output())
    opened = work.receiver(data="data2")
    check(request(opened.port, "GET", "/")[0] == 200, "open pages")
    check("--open-pages: the pages are open to anyone" in opened.output(), opened.output())


@case
def logins(work):
    """Accounts from --hash-password; a page leads to the login form and back; a wrong password is 401 and a
    log line without the password; the session cookie's flags; logout; failed logins from one address are
    limited; SIGHUP reads the accounts again and a removed account's session ends."""
    ops = work.path("operators")
    with open(ops, "w") as f:
        f.write("# who may log in\nanna %s\n" % hash_password("anna's secret pass"))
    r = work.receiver(["--operators", ops])
    check(upload(r.port, "A7", rs.zip_bytes([("log/a.log", b"x\n")]))[0] == 200, "uploads need no login")
    status, headers, _ = request(r.port, "GET", "/sites/A7")
    check(status == 303 and header(headers, "Location") == ["/login?next=%2Fsites%2FA7"], (status, headers))
    check(request(r.port, "GET", "/api/crashes")[0] == 401, "the API without a session")
    status, _, body = request(r.port, "GET", "/login?next=%2Fsites%2FA7")
    check(status == 200 and b'type="password"' in body, "the login form")

    form = {"Content-Type": "application/x-www-form-urlencoded"}
    status, headers, _ = request(r.port, "POST", "/login", b"name=anna&password=wrong+guess&next=%2F", form)
    check(status == 401 and not header(headers, "Set-Cookie"), "a wrong password: %d" % status)
    body = urllib.parse.urlencode({"name": "anna", "password": "anna's secret pass", "next": "/sites/A7"}).encode()
    status, headers, _ = request(r.port, "POST", "/login", body, form)
    check(status == 303 and header(headers, "Location") == ["/sites/A7"], (status, headers))
    cookie = header(headers, "Set-Cookie")[0]
    for flag in ("HttpOnly", "SameSite=Strict", "Path=/"):
        check(flag in cookie, "cookie flag %s: %s" % (flag, cookie))
    check("Secure" not in cookie, "no Secure flag over plain HTTP: " + cookie)
    session = cookie.split(";")[0]
    check(len(session.split("=")[1]) == 64, "a 256-bit random session: " + session)
    status, _, page = request(r.port, "GET", "/sites/A7", headers={"Cookie": session})
    check(status == 200 and b"Signed in as anna" in page and b'action="/logout"' in page, "a page after login")

    status, headers, _ = request(r.port, "POST", "/logout", b"", {"Cookie": session})
    check(status == 303 and "Max-Age=0" in header(headers, "Set-Cookie")[0], "logout clears the cookie")
    check(request(r.port, "GET", "/", headers={"Cookie": session})[0] == 303, "the session ended with logout")

    for _ in range(5):
        check(request(r.port, "POST", "/login", b"name=anna&password=x", form, source="127.0.0.7")[0] == 401, "x")
    check(request(r.port, "POST", "/login", body, form, source="127.0.0.7")[0] == 429, "the sixth try is limited")
    check(request(r.port, "POST", "/login", body, form, source="127.0.0.8")[0] == 303, "another address logs in")

    # SIGHUP: anna goes, bert comes; anna's session ends.
    session = request(r.port, "POST", "/login", body, form)[1]
    session = header(session, "Set-Cookie")[0].split(";")[0]
    with open(ops, "w") as f:
        f.write("bert %s\n" % hash_password("bert's pass"))
    r.process.send_signal(signal.SIGHUP)
    deadline = time.time() + 10
    while "operators file read again, 1 accounts" not in r.output() and time.time() < deadline:
        time.sleep(0.05)
    check("operators file read again" in r.output(), r.output())
    check(request(r.port, "GET", "/", headers={"Cookie": session})[0] == 303, "a removed account's session")
    status, _, _ = request(r.port, "POST", "/login", b"name=bert&password=bert%27s+pass", form)
    check(status == 303, "the new account logs in: %d" % status)

    log = r.output()
    check("login failed for anna from 127.0.0.1" in log and "login of anna from 127.0.0.1" in log, log)
    check("logout of anna" in log and "login refused from 127.0.0.7" in log, log)
    for secret in ("secret", "wrong", "guess", "bert's pass", "bert%27s"):
        check(secret not in log, "a password in the log: " + secret)


@case
def code_page_names_and_text(work):
    """An entry name in GBK without the UTF-8 flag, and GBK log text, are shown, named and downloaded in
    Unicode; a name with the flag stays as it is."""
    name = "日志/客户端.log"
    text = "启动成功 <ok>\r\n" * 3
    archive = raw_zip([(name.encode("gbk"), text.encode("gbk"), 0),
                       ("café/ü.log".encode("utf-8"), b"plain\n", 0x800)])
    with zipfile.ZipFile(__import__("io").BytesIO(archive)) as z:
        check(z.testzip() is None and z.infolist()[0].flag_bits & 0x800 == 0, "the fixture is a ZIP as the tool writes")
    r = work.receiver()
    check(upload(r.port, "CN-01", archive)[0] == 200, "upload")
    site = request(r.port, "GET", "/sites/CN-01")[2].decode("utf-8")
    check(">" + name + "</a>" in site and ">café/ü.log</a>" in site, site)
    entry_path = href(site, name)
    entry = request(r.port, "GET", entry_path)[2].decode("utf-8")
    check("启动成功 &lt;ok&gt;" in entry and "<h1>" + name + "</h1>" in entry, entry)
    status, headers, data = request(r.port, "GET", href(entry, "download 客户端.log"))
    disposition = header(headers, "Content-Disposition")[0]
    check(status == 200 and data == text.encode("gbk"), "the download is the entry's bytes")
    check(disposition == "attachment; filename=\"entry-0.log\"; filename*=UTF-8''" +
          urllib.parse.quote("客户端.log", safe=""), disposition)
    # Another code page: the same bytes are read as the operator configured.
    other = work.receiver(["--code-page", "950"], data="data950")
    check(upload(other.port, "TW-01", raw_zip([("設定.log".encode("big5"), b"x", 0)]))[0] == 200, "upload")
    check(">設定.log</a>" in request(other.port, "GET", "/sites/TW-01")[2].decode("utf-8"), "Big5 name")
    bad = subprocess.run([RECEIVER, "--code-page", "64999", "--port", "0", "--data", work.path("x")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    check(bad.returncode == 2 and b"code page 64999" in bad.stderr, bad.stderr)


@case
def client_behind_a_trusted_proxy(work):
    """From a trusted proxy the client is the right-most untrusted X-Forwarded-For address; from anyone else
    the header is ignored."""
    r = work.receiver(["--trusted-proxy", "127.0.0.1/32", "--trusted-proxy", "::1/128"])
    archive = rs.zip_bytes([("log/a.log", b"x\n")])
    check(upload(r.port, "P1", archive, {"X-Forwarded-For": "6.6.6.6, 203.0.113.9"})[0] == 200, "via proxy")
    check(upload(r.port, "P2", archive, {"X-Forwarded-For": "198.51.100.1"}, source="127.0.0.2")[0] == 200, "direct")
    p1 = request(r.port, "GET", "/sites/P1")[2].decode()
    p2 = request(r.port, "GET", "/sites/P2")[2].decode()
    check("from 203.0.113.9" in p1 and "6.6.6.6" not in p1, p1)
    check("from 127.0.0.2" in p2 and "198.51.100.1" not in p2, p2)
    check("203.0.113.9 (via 127.0.0.1) POST /log/uploadNetbarLog 200" in r.output(), r.output())
    bad = subprocess.run([RECEIVER, "--trusted-proxy", "10.0.0.0/40", "--port", "0", "--data", work.path("x")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    check(bad.returncode != 0 and b"bad prefix length" in bad.stderr, bad.stderr)


def send_whole_then_read(sock, head, body_size):
    """Sends the head and the whole body before reading, as WinHTTP does; returns the status line or the
    error that ended the exchange."""
    try:
        sock.sendall(head)
        piece = b"x" * 65536
        sent = 0
        while sent < body_size:
            sock.sendall(piece[:body_size - sent])
            sent += min(len(piece), body_size - sent)
        answer = b""
        while b"\r\n" not in answer:
            data = sock.recv(4096)
            if not data:
                break
            answer += data
        return answer.split(b"\r\n")[0].decode()
    except (ConnectionError, ssl.SSLError, OSError) as e:
        return type(e).__name__


def oversize_head(length):
    return ("POST /log/uploadNetbarLog?netbar_id=BIG&netbar_token=t HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n" % length).encode()


@case
def one_log_line_per_refused_upload(work):
    """Each oversize upload, sent whole before the answer is read, is one 413 line and nothing else."""
    r = work.receiver(["--max-bytes", "100000"])
    for _ in range(10):
        with socket.create_connection(("127.0.0.1", r.port), timeout=30) as sock:
            line = send_whole_then_read(sock, oversize_head(1500000), 1500000)
        check(line == "HTTP/1.1 413 Payload Too Large", line)
    time.sleep(0.5)
    lines = [l for l in r.output().splitlines() if re.match(r"\d{4}-\d\d-\d\dT", l)]
    check(len([l for l in lines if " 413 " in l]) == 10, "\n".join(lines))
    check(not [l for l in lines if " 400 " in l or "malformed" in l], "\n".join(lines))


def make_cert(folder, name):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", os.path.join(folder, name + ".key"),
                    "-out", os.path.join(folder, name + ".crt")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")


def tls_socket(port, verify_with=None):
    context = ssl.create_default_context(cafile=verify_with) if verify_with else ssl.create_default_context()
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    return context.wrap_socket(sock, server_hostname="127.0.0.1")


def unverified_tls(port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=30), server_hostname="x")


@case
def tls_faults(work):
    """Over TLS an oversize upload sent whole gets its 413 every time, never a reset; a client that rejects
    the certificate leaves a log line (one per interval, with the count); SIGHUP puts a renewed certificate
    in force for new connections."""
    crt, key = make_cert(work.folder, "first")
    r = work.receiver(["--cert", crt, "--key", key, "--max-bytes", "100000"])
    answers = []
    for _ in range(20):
        with unverified_tls(r.port) as sock:
            answers.append(send_whole_then_read(sock, oversize_head(3000000), 3000000))
    check(answers == ["HTTP/1.1 413 Payload Too Large"] * 20, answers)
    # A request read whole is not held up by that: its close comes at once.
    with unverified_tls(r.port) as sock:
        started = time.time()
        sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply = b""
        while True:
            try:
                data = sock.recv(4096)
            except ssl.SSLError:
                break
            if not data:
                break
            reply += data
        check(reply.startswith(b"HTTP/1.1 200") and time.time() - started < 1.5,
              "a closing answer took %.1f s" % (time.time() - started))
    lines = [l for l in r.output().splitlines() if l[:2] == "20"]
    check(len([l for l in lines if " 413 " in l]) == 20 and not [l for l in lines if " 400 " in l], "\n".join(lines))

    # Clients that trust only the system's authorities reject this certificate.
    for _ in range(3):
        try:
            tls_socket(r.port).close()
            raise AssertionError("the throwaway certificate was accepted")
        except ssl.SSLCertVerificationError:
            pass
    deadline = time.time() + 10
    while "TLS handshake failed" not in r.output() and time.time() < deadline:
        time.sleep(0.05)
    failures = [l for l in r.output().splitlines() if "TLS handshake failed" in l]
    check(len(failures) == 1 and "127.0.0.1 - TLS handshake failed" in failures[0] and "1 in all" in failures[0],
          failures)

    with unverified_tls(r.port) as sock:
        before = sock.getpeercert(binary_form=True)
    new_crt, new_key = make_cert(work.folder, "second")
    shutil.copy(new_crt, crt)
    shutil.copy(new_key, key)
    r.process.send_signal(signal.SIGHUP)
    deadline = time.time() + 10
    while "certificate read again" not in r.output() and time.time() < deadline:
        time.sleep(0.05)
    with tls_socket(r.port, verify_with=new_crt) as sock:
        after = sock.getpeercert(binary_form=True)
    check(after != before and after == ssl.PEM_cert_to_DER_cert(open(new_crt).read()), "the renewed certificate")


@case
def zone_and_breadcrumb(work):
    """Every time on the pages carries its offset from UTC, as does every log line; the breadcrumb's archive
    link shows the archive's page instead of downloading it."""
    os.environ["TZ"] = "Asia/Shanghai"  # a zone other than the machine's likely UTC
    try:
        r = work.receiver()
    finally:
        del os.environ["TZ"]
    check(upload(r.port, "Z1", rs.zip_bytes([("log/a.log", b"x\n")]))[0] == 200, "upload")
    check(upload(r.port, "Z1", b"x", token="t")[0] == 200, "a second upload, not a ZIP")
    for path in ("/", "/sites/Z1"):
        page = request(r.port, "GET", path)[2].decode()
        # An entry's own time is the PC's clock as the archive gives it: no zone is known, and it says so.
        pc_times = re.findall(r'<span class="pc-time">([^<]*)</span>', page)
        if path != "/":
            check(pc_times and all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", t) for t in pc_times)
                  and "zone unknown" in page, "%s: entries show their own time: %r" % (path, pc_times))
        page = re.sub(r'<span class="pc-time">[^<]*</span>', "", page)
        times = re.findall(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d( [+-]\d{4})?", page)
        check(times and all(t == " +0800" for t in times), "%s: a time without its zone: %r" % (path, times))
    site = request(r.port, "GET", "/sites/Z1")[2].decode()
    entry = request(r.port, "GET", href(site, "log/a.log"))[2].decode()
    archive_name = [t for h, t in links(entry) if t.endswith(".zip")][0]
    status, headers, page = request(r.port, "GET", href(entry, archive_name))
    check(status == 200 and header(headers, "Content-Type")[0].startswith("text/html") and b"a.log" in page,
          "the breadcrumb's archive link: %d %r" % (status, headers))
    check(all(re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+0800 ", l) for l in r.output().splitlines()
              if l[:1].isdigit() and l[4:5] == "-"), r.output())


@case
def find_a_dump_by_filters(work):
    """Yesterday's dump of a busy site: the site page's filters (kind, entry name, time range; all in the URL)
    list only the uploads holding it, the dump's entry first, so the sites page to its download is three
    page loads; a filter's pages keep the filter. The dumps of the last hours across sites."""
    r = work.receiver()
    dump = os.urandom(3000)
    for n in range(110):
        entries = [("client.log", b"line %d\n" % n)]
        if n == 7:
            entries.append(("crash/Game-2024-05-06.dmp", dump))
        elif n % 2 == 0:
            entries.append(("crash/other-%d.dmp" % n, b"MDMP"))
        check(upload(r.port, "F1", rs.zip_bytes(entries))[0] == 200, "upload %d" % n)
    sites = request(r.port, "GET", "/")[2].decode()
    site = href(sites, "F1")
    # 1: the site page filtered, as a link would carry it.
    page = request(r.port, "GET", site + "?kind=dumps&name=game-2024")[2].decode()
    check("1 matching uploads" in page and "crash/Game-2024-05-06.dmp" in page and "client.log" not in page, page)
    # 2: the entry; 3: its download.
    entry = request(r.port, "GET", href(page, "crash/Game-2024-05-06.dmp"))[2].decode()
    status, _, body = request(r.port, "GET", href(entry, "download Game-2024-05-06.dmp"))
    check(status == 200 and body == dump, "the dump's bytes: %d" % status)
    # Every dump: 56 uploads, a second page that keeps the filter.
    page = request(r.port, "GET", site + "?kind=dumps")[2].decode()
    check("56 matching uploads" in page and "page 1 of 2" in page, page[:2000])
    older = request(r.port, "GET", href(page, "older"))[2].decode()
    check("kind=dumps" in href(page, "older") and "client.log" not in older and ".dmp" in older, older[:2000])
    # A time range in the receiver's local time: tomorrow on holds nothing, a malformed one is no filter.
    tomorrow = time.strftime("%Y-%m-%dT%H:%M", time.localtime(time.time() + 86400))
    page = request(r.port, "GET", site + "?from=" + tomorrow)[2].decode()
    check("0 matching uploads" in page, page[:2000])
    page = request(r.port, "GET", site + "?from=yesterday")[2].decode()
    check("matching uploads" not in page and "page 1 of 3" in page, page[:2000])
    # The chain's dumps of the last hours, every site, newest first, one page load from the sites page.
    check(upload(r.port, "F2", rs.zip_bytes([("newest.dmp", b"MDMP")]))[0] == 200, "upload F2")
    recent = request(r.port, "GET", href(request(r.port, "GET", "/")[2].decode(), "dumps of the last 24 hours"))
    page = recent[2].decode()
    check(recent[0] == 200 and "57 dumps from every site" in page, page[:3000])
    check(0 <= page.find("newest.dmp") < page.find("Game-2024-05-06.dmp"), "newest first")


@case
def large_log_shows_its_end(work):
    """A log larger than the page shows its end by default (whole lines), with a link to its start, and back."""
    r = work.receiver()
    text = b"FIRST LINE\n" + b"".join(b"line %06d of the middle\n" % n for n in range(30000)) + b"LAST LINE\n"
    check(upload(r.port, "L1", rs.zip_bytes([("big.log", text), ("small.log", b"only\n")]))[0] == 200, "upload")
    site = request(r.port, "GET", "/sites/L1")[2].decode()
    page = request(r.port, "GET", href(site, "big.log"))[2].decode()
    shown = re.search(r"<pre>(.*?)</pre>", page, re.S).group(1)
    check(shown.endswith("LAST LINE\n") and "FIRST LINE" not in shown and shown.startswith("line "),
          "the end, from a whole line: %r" % shown[:60])
    start = request(r.port, "GET", href(page, "the start of big.log"))[2].decode()
    shown = re.search(r"<pre>(.*?)</pre>", start, re.S).group(1)
    check(shown.startswith("FIRST LINE") and "LAST LINE" not in shown, "the start: %r" % shown[:60])
    check(href(start, "the end of big.log") == href(site, "big.log"), "back to the end")
    small = request(r.port, "GET", href(site, "small.log"))[2].decode()
    check("only" in small and "Only the" not in small, "a small log is shown whole")


@case
def api_v1(work):
    """The views as JSON under /api/v1/ (sites, a site's uploads with the page's filters, an upload's entries,
    the recent dumps) and a filtered list as CSV; a non-ASCII site id round-trips; closed without a login."""
    r = work.receiver()
    tokyo = "café-東京-01"
    quoted = urllib.parse.quote(tokyo, safe="")
    check(upload(r.port, quoted, rs.zip_bytes([("client.log", b"a\n"), ("crash/g.dmp", b"MDMP")]))[0] == 200, "1")
    check(upload(r.port, quoted, rs.zip_bytes([("client.log", b"b\n")]))[0] == 200, "2")
    check(upload(r.port, "=cmd", rs.zip_bytes([("x.log", b"c\n")]))[0] == 200, "3")

    def get_json(path):
        status, headers, body = request(r.port, "GET", path)
        check(status == 200 and header(headers, "Content-Type")[0].startswith("application/json"), path)
        return json.loads(body)

    sites = get_json("/api/v1/sites?q=" + urllib.parse.quote("東京"))
    check(sites["total"] == 1 and sites["sites"][0]["site"] == tokyo and sites["sites"][0]["archives"] == 2, sites)
    uploads = get_json("/api/v1/sites/%s/uploads?kind=dumps" % quoted)
    check(uploads["total"] == 1 and len(uploads["uploads"]) == 1, uploads)
    check(get_json("/api/v1/sites/%s/uploads" % quoted)["total"] == 2, "no filter: both")
    name = uploads["uploads"][0]["file_name"]
    entries = get_json("/api/v1/sites/%s/uploads/%s/entries" % (quoted, urllib.parse.quote(name, safe="")))
    check([e["name"] for e in entries["entries"]] == ["client.log", "crash/g.dmp"], entries)
    check(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", entries["entries"][1]["pc_time"]), entries)
    status, _, body = request(r.port, "GET", entries["entries"][1]["url"])
    check(status == 200 and body == b"MDMP", "the entry's url downloads it")
    dumps = get_json("/api/v1/dumps?hours=1")
    check(dumps["total"] == 1 and dumps["dumps"][0]["site"] == tokyo and dumps["dumps"][0]["entry"] == "crash/g.dmp",
          dumps)
    status, headers, body = request(r.port, "GET", "/api/v1/sites/%s/uploads?format=csv&name=client" % quoted)
    rows = list(csv.reader(io.StringIO(body.decode("utf-8"))))
    check(status == 200 and header(headers, "Content-Type")[0].startswith("text/csv") and len(rows) == 3
          and rows[1][0] == tokyo, rows)
    rows = list(csv.reader(io.StringIO(request(r.port, "GET", "/api/v1/sites/%3Dcmd/uploads?format=csv")[2]
                                       .decode())))
    check(rows[1][0] == "'=cmd", "a cell that a spreadsheet would run is kept as text: %r" % rows)
    check(request(r.port, "GET", "/api/v1/nothing")[0] == 404, "unknown view")
    # With accounts, the API needs the login as the pages do.
    with open(work.path("operators"), "w") as f:
        f.write("anna %s\n" % hash_password("secret words"))
    closed = work.receiver(["--operators", work.path("operators")], open_pages=False, data="data2")
    check(request(closed.port, "GET", "/api/v1/sites")[0] in (302, 303, 401), "the API is not open")


@case
def site_health(work):
    """Sites of the tokens file that never uploaded or are silent are listed (page and API); an upload
    without an entry (the 22-byte archive of a misplaced tool) is flagged; unknown ids' refusals have their
    own view."""
    with open(work.path("tokens"), "w") as f:
        f.write("S1 t\nS2 t\nS3 t\n")
    r = work.receiver(["--tokens", work.path("tokens")])
    check(upload(r.port, "S1", rs.zip_bytes([("a.log", b"x\n")]))[0] == 200, "S1")
    empty = rs.zip_bytes([])
    check(len(empty) == 22 and upload(r.port, "S3", empty)[0] == 200, "S3, no entries")
    page = request(r.port, "GET", href(request(r.port, "GET", "/")[2].decode(), "sites silent for 24 hours"))
    page = page[2].decode()
    check("1 of the 3 sites" in page and re.search(r"<td>S2</td><td>never</td>", page) and ">S1<" not in page,
          page[-1500:])
    status, _, body = request(r.port, "GET", "/api/v1/silent?hours=24")
    check(status == 200 and json.loads(body)["sites"] == [{"site": "S2", "last_upload": 0}], body)
    check("No entries" in request(r.port, "GET", "/sites/S3")[2].decode(), "an empty upload is flagged")
    check("No entries" not in request(r.port, "GET", "/sites/S1")[2].decode(), "only the empty one")
    # Probes of ids not in the tokens file: no row on the sites page, a view of their own.
    check(upload(r.port, "%3Cscript%3Ex", empty)[0] == 401, "probe")
    check(upload(r.port, "probe1", empty, source="127.0.0.2")[0] == 401, "probe")
    sites = request(r.port, "GET", "/")[2].decode()
    check("probe1" not in sites and "script" not in sites and "2 sites" in sites, sites[-1500:])
    refused = request(r.port, "GET", href(sites, "unknown site ids"))[2].decode()
    check("(site id probe1)" in refused and "(site id &lt;script&gt;x)" in refused and "<script>x" not in refused,
          refused[-1500:])


def main():
    global RECEIVER
    RECEIVER = sys.argv[1]
    wanted = [a for a in sys.argv[2:] if not a.startswith("-")]
    unwanted = [a[1:] for a in sys.argv[2:] if a.startswith("-")]
    failed = 0
    for function in CASES:
        name = function.__name__
        if (wanted and name not in wanted) or name in unwanted:
            continue
        work = Work(name)
        started = time.time()
        try:
            function(work)
            print("ok   %s (%.1f s)" % (name, time.time() - started))
        except Exception:
            failed += 1
            print("FAIL %s" % name)
            traceback.print_exc()
            for r in work.receivers:
                print("--- receiver log:\n" + r.output()[-4000:])
        finally:
            work.close()
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
