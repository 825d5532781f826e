#!/usr/bin/env python3
"""Receivers from this tree sharing one real PostgreSQL index (--index postgresql://..., the address from
scripts/cluster/with.sh postgres): uploads from a plain client and from the real tool are answered 200 with
their row in the database (read back with psql); the site pages, the entry view and the crash page show
them; a receiver started again keeps them; two receivers on the same index (each with its own data folder)
both store, never give one name twice, and each one's pages show the other's uploads; settings a shared index
cannot serve are refused at start.

usage: pg_index_receiver_test.py RECEIVER TOOL"""
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "tools"))
import receiver_support as rs  # noqa: E402

FAILURES = []
TOKEN = "PG-TOKEN-4711"


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)


def psql(sql):
    """One query's rows, as psql (not the receiver's code) reads them: a list of '|'-joined rows."""
    result = subprocess.run(["psql", os.environ["LOG_RECEIVER_PG_URL"], "-XAtc", sql], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    if result.returncode != 0:
        raise RuntimeError("psql: " + result.stderr.decode())
    return [line for line in result.stdout.decode().split("\n") if line]


def main():
    receiver_binary, tool = sys.argv[1], sys.argv[2]
    url = os.environ.get("LOG_RECEIVER_PG_URL")
    if not url:
        print("run through scripts/cluster/with.sh postgres")
        return 1
    work = rs.scratch("pg_index_receiver_test.")
    for bad in (["--index", "mysql://x"], ["--index", "sqlite:"], ["--index", url, "--keep-days", "3"],
                ["--index", url, "--reindex"]):
        result = subprocess.run([receiver_binary, "--port", "0", "--data", os.path.join(work, "refused"), *bad],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        check(result.returncode == 2 and not os.path.exists(os.path.join(work, "refused")),
              "%s is refused at start: %d %s" % (bad[:2], result.returncode, result.stderr[-300:]))
    # An index that cannot be reached stops the start with the reason.
    result = subprocess.run([receiver_binary, "--port", "0", "--data", os.path.join(work, "unreachable"),
                             "--index", "postgresql:///nothing?host=%s&port=1" % work],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check(result.returncode == 1 and b"--index" in result.stderr, "an unreachable index stops the start")

    # sqlite:PATH puts the SQLite index where it names, not in the data folder.
    elsewhere = os.path.join(work, "elsewhere.sqlite")
    local = rs.Receiver(receiver_binary, os.path.join(work, "local"), ["--index", "sqlite:" + elsewhere])
    try:
        status, body = rs.post_archive(local.port, "CAFE-LOCAL", "any", rs.zip_bytes([("x.log", b"x\n")]))
        check(status == 200, "an upload with --index sqlite:PATH: %d %s" % (status, body))
        check(os.path.exists(elsewhere) and not os.path.exists(os.path.join(work, "local", ".index.sqlite")),
              "the SQLite index is at the path given")
    finally:
        local.stop()

    tokens = os.path.join(work, "tokens")
    with open(tokens, "w") as f:
        f.write("CAFE-A %s\nCAFE-B %s\nCAFE-PG %s\nCAFE-TOOL %s\n" % ((TOKEN,) * 4))
    os.chmod(tokens, 0o600)
    extra = ["--index", url, "--tokens", tokens]
    data_a, data_b = os.path.join(work, "a"), os.path.join(work, "b")
    first = rs.Receiver(receiver_binary, data_a, extra)
    second = None
    try:
        log_text = b"line one\r\nline two\r\n" * 500
        dump = rs.real_dump("access_violation")
        facts = rs.dump_facts("access_violation")
        archive = rs.zip_bytes([("log/service/client.log", log_text), ("crash/game.dmp", dump)])
        status, body = rs.post_archive(first.port, "CAFE-PG", TOKEN, archive)
        check(status == 200, "upload answered %d %s" % (status, body))
        rows = psql("SELECT site, file_name, size, entry_count, jsonb_array_length(dumps) FROM uploads")
        check(rows == ["CAFE-PG|logs.zip|%d|2|1" % len(archive)], "the row is in the database: %s" % rows)
        check(not os.path.exists(os.path.join(data_a, ".index.sqlite")), "no SQLite index beside it")
        status, body = rs.post_archive(first.port, "CAFE-PG", "WRONG", archive)
        check(status == 401, "a wrong token is refused: %d" % status)
        check(psql("SELECT site, outcome, count FROM refusals") == ["CAFE-PG|401|1"], "the refusal is grouped")

        folder = os.path.join(work, "install")
        command = [rs.make_install(folder, tool, "tool run\n" * 100)]
        run_log = rs.run_tool(command, folder, "CAFE-TOOL", TOKEN, "127.0.0.1:%d" % first.port)
        stored = re.search(r"stored CAFE-TOOL/(.+) \(\d+ bytes\)", first.output())
        check(run_log == "" and stored is not None, "the tool's upload is stored: %s" % run_log)
        tool_name = stored.group(1) if stored else "none"
        check(psql("SELECT file_name FROM uploads WHERE site = 'CAFE-TOOL'") == [tool_name], "the tool's row")

        def pages(port):
            status, page = rs.get(port, "/")
            check(status == 200 and "CAFE-PG" in page and "CAFE-TOOL" in page, "the sites page lists both")
            status, page = rs.get(port, "/sites/CAFE-TOOL")
            check(status == 200 and tool_name in page, "the tool's upload is on its site page")
            status, page = rs.get(port, "/sites/CAFE-PG/logs.zip/entries")
            check(status == 200 and "client.log" in page and "game.dmp" in page, "the entries page")
            status, page = rs.get(port, "/crashes")
            check(status == 200 and "CAFE-PG" in page and facts["module"] in page,
                  "the crash page shows the dump: %s" % page[-400:])
            status, page = rs.get(port, "/healthz")
            check(status == 200, "healthy: %d %s" % (status, page))

        pages(first.port)
        check(first.stop() == 0, "the receiver stops cleanly")
        first = rs.Receiver(receiver_binary, data_a, extra)
        pages(first.port)
        status, page = rs.get(first.port, "/sites/CAFE-PG/logs.zip/0")
        check(status == 200 and "line two" in page, "one entry's view after the restart")

        # A second receiver on the same index, its own folder: both store, names stay unique across them.
        second = rs.Receiver(receiver_binary, data_b, extra)
        status, body = rs.post_archive(second.port, "CAFE-PG", TOKEN, rs.zip_bytes([("b.log", b"from b\n")]))
        check(status == 200 and "logs-2.zip" in body, "a name the other receiver gave is not given again: %s" % body)
        for port, site in ((first.port, "CAFE-A"), (second.port, "CAFE-B")):
            for n in range(3):
                status, body = rs.post_archive(port, site, TOKEN, rs.zip_bytes([("n.log", b"%d\n" % n)]))
                check(status == 200, "%s upload %d answered %d %s" % (site, n, status, body))
        for port in (first.port, second.port):
            status, page = rs.get(port, "/")
            check(all(s in page for s in ("CAFE-A", "CAFE-B", "CAFE-PG", "CAFE-TOOL")), "every site on %d" % port)
            for site in ("CAFE-A", "CAFE-B"):
                status, page = rs.get(port, "/sites/" + site)
                check(all(n in page for n in ("logs.zip", "logs-2.zip", "logs-3.zip")),
                      "%s's three uploads on %d" % (site, port))
        # The site page's filters, answered by the shared index: kind and entry name (case ignored).
        status, page = rs.get(first.port, "/sites/CAFE-PG?kind=dumps")
        check(status == 200 and "logs.zip/entries" in page and "game.dmp" in page and "logs-2.zip" not in page,
              "the dumps filter keeps the archive with the dump: %s" % page[-600:])
        status, page = rs.get(second.port, "/sites/CAFE-PG?kind=logs&name=B.LOG")
        check(status == 200 and "logs-2.zip/entries" in page and "logs.zip/entries" not in page,
              "the name filter keeps the archive with b.log: %s" % page[-600:])
        counts = psql("SELECT site, archives FROM sites WHERE site LIKE 'CAFE-%' ORDER BY site")
        check(counts == ["CAFE-A|3", "CAFE-B|3", "CAFE-PG|2", "CAFE-TOOL|1"], "the sites' totals: %s" % counts)
    finally:
        for r in (first, second):
            if r is not None:
                r.stop()
        if FAILURES:
            print(first.output()[-3000:])
            if second is not None:
                print(second.output()[-3000:])
    shutil.rmtree(work, ignore_errors=True)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
