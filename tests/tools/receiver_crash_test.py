#!/usr/bin/env python3
"""Crash dumps in the receiver: the real crash program's dumps posted in archives as the tool posts them,
their summaries read at store time and shown on the entry's page, the site page's filter by crashing module,
unreadable dumps (truncated, garbage, too large, hostile names) stored with a 200 and shown as such, and the
JSON API read with Python's json.

usage: receiver_crash_test.py RECEIVER"""
import html
import json
import os
import re
import shutil
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import receiver_support as rs  # noqa: E402

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)


def crash_section(page):
    """The site page's crash dumps section."""
    start = page.find("<h2>Crash dumps</h2>")
    return page[start:page.find("<h2>", start + 1)] if start >= 0 else ""


def api(port, path):
    status, body = rs.get(port, path)
    check(status == 200, "%s answered %d: %s" % (path, status, body[:200]))
    return json.loads(body)


def hostile_dump():
    """The access-violation dump with its program's name changed to markup, same length in UTF-16."""
    data = rs.real_dump("access_violation")
    old, new = "minidump".encode("utf-16-le"), "<script>".encode("utf-16-le")
    assert old in data
    return data.replace(old, new)


def main():
    receiver_binary = sys.argv[1]
    work = rs.scratch("receiver_crash.")
    receiver = None
    try:
        receiver = rs.Receiver(receiver_binary, os.path.join(work, "data"))
        port = receiver.port
        av, dbz, raise_ = (rs.real_dump(k) for k in ("access_violation", "divide_by_zero", "raise"))
        facts = {k: rs.dump_facts(k) for k in ("access_violation", "divide_by_zero", "raise")}
        uploads = [
            ("CAFE-A", "127.0.0.2", [("log/service/client.log", b"started\n"), ("crash/av.dmp", av),
                                     ("crash/dbz.DMP", dbz)]),
            ("CAFE-A", "127.0.0.3", [("crash/raise.dmp", raise_), ("crash/av2.dmp", av)]),
            ("CAFE-B", "127.0.0.4", [("crash/truncated.dmp", av[:len(av) // 2]), ("crash/short.dmp", av[:20]), ("crash/garbage.dmp", os.urandom(5000)),
                                     ("crash/huge.dmp", av + bytes(11 * 1024 * 1024)),
                                     ("crash/<i>name</i>.dmp", hostile_dump())]),
        ]
        for site, source, entries in uploads:
            status, body = rs.post_archive(port, site, "t", rs.zip_bytes(entries), source=source)
            check(status == 200, "upload of %s from %s: %d %s" % (site, source, status, body))
        # An entry name that is not UTF-8 (the archive's bytes patched after zipfile wrote them).
        odd = rs.zip_bytes([("crash/Z.dmp", dbz)]).replace(b"crash/Z.dmp", b"crash/\xff.dmp")
        check(rs.post_archive(port, "CAFE-C", "t", odd)[0] == 200, "upload of a dump with a non-UTF-8 name")

        # The summary of a real dump, field by field, through the API and on the entry's page.
        groups = api(port, "/api/crashes?since=7d")["groups"]
        by_sig = {g["signature"]: g for g in groups}
        av_sig = "minidump_crasher.exe|minidump_crasher.exe+" + facts["access_violation"]["offset"]
        dbz_sig = "minidump_crasher.exe|minidump_crasher.exe+" + facts["divide_by_zero"]["offset"]
        check(av_sig in by_sig and dbz_sig in by_sig, "signatures: %r" % sorted(by_sig))
        if dbz_sig in by_sig:
            names = [d["entry"] for d in api(port, "/api/crashes/dumps?signature=%s&since=0" %
                                                urllib.parse.quote(dbz_sig, safe=""))["dumps"]]
            check(sorted(names) == ["crash/dbz.DMP", "crash/\ufffd.dmp"], "names in JSON: %r" % names)
        if av_sig in by_sig:
            g = by_sig[av_sig]
            check((g["count"], g["sites"], g["pcs"]) == (2, 1, 2), "access violation group: %r" % g)
            check(g["first_seen"] <= g["last_seen"], "first and last seen: %r" % g)
            dumps = api(port, "/api/crashes/dumps?signature=%s&since=0" % urllib.parse.quote(av_sig, safe=""))
            check(dumps["total"] == 2 and len(dumps["dumps"]) == 2, "access violation dumps: %r" % dumps)
            d = dumps["dumps"][0]
            f = facts["access_violation"]
            expected = {"main_module": f["module"], "main_version": f["version"], "exception_code": f["code"],
                        "exception_name": "EXCEPTION_ACCESS_VIOLATION", "crash_module": f["module"],
                        "crash_offset": f["offset"], "thread_id": int(f["thread"]), "crash_time": int(f["time"]),
                        "windows": f["windows"] + " " + f["service_pack"], "site": "CAFE-A", "readable": True}
            for key, value in expected.items():
                check(d.get(key) == value, "dump field %s: %r, expected %r" % (key, d.get(key), value))
            check(d["processor"].startswith("x64"), "processor: %r" % d["processor"])
            status, page = rs.get(port, d["url"])
            check(status == 200, "the dump's page answered %d" % status)
            for text in (f["version"], "EXCEPTION_ACCESS_VIOLATION", f["module"] + "+" + f["offset"], f["windows"],
                         html.escape(av_sig)):
                check(text in page, "the dump's page lacks %r" % text)
        # The raised exception's code is its signature's end when no module of the list holds the address,
        # else the module that raised it; either way it is a group of its own, and its code is kept.
        raised = [g for g in groups if g["readable"] and g["newest"].get("exception_code") == facts["raise"]["code"]]
        check(len(raised) == 1 and raised[0]["count"] == 1, "raise group: %r" % raised)

        # Unreadable dumps: the upload was stored (200 above), each is listed with its reason, and the hostile
        # one's markup is escaped wherever it shows.
        unreadable = by_sig.get("")
        check(unreadable is not None and unreadable["count"] == 4 and unreadable["readable"] is False,
              "the unreadable group: %r" % unreadable)
        bad = api(port, "/api/crashes/dumps?signature=&since=0")["dumps"]
        reasons = {d["entry"]: d.get("error", "") for d in bad}
        check(set(reasons) == {"crash/truncated.dmp", "crash/short.dmp", "crash/garbage.dmp",
                                "crash/huge.dmp"}, "unreadable: %r" % reasons)
        check("10 MiB" in reasons.get("crash/huge.dmp", ""), "the huge dump's reason: %r" % reasons)
        check(all(reasons.values()), "every unreadable dump has a reason: %r" % reasons)
        check("runs past the end" in reasons.get("crash/truncated.dmp", ""), "the cut dump's reason: %r" % reasons)
        status, page = rs.get(port, "/sites/CAFE-B")
        check(page.count("unreadable:") == 4, "CAFE-B's page shows four unreadable dumps")
        check("<script>" not in page and "<i>name</i>" not in page and "&lt;script&gt;_crasher.exe" in page,
              "hostile text on the site page is escaped: %r" % crash_section(page)[-1500:])
        status, page = rs.get(port, "/crashes?range=30d")
        check(status == 200 and "<script>" not in page and "&lt;script&gt;_crasher.exe" in page,
              "hostile text on the crashes page is escaped: %r" % page[-1500:])
        status, page = rs.get(port, "/crashes/dumps?signature=&range=24h")
        check(status == 200 and "4 dumps" in page and page.count("unreadable:") == 4,
              "the unreadable dumps' list")

        # The site page's filter by crashing module: both of CAFE-A's faults in the program itself, and the
        # raise only when its module is chosen.
        status, page = rs.get(port, "/sites/CAFE-A")
        check("4 dumps." in page, "CAFE-A's page lists its four dumps")
        status, page = rs.get(port, "/sites/CAFE-A?module=minidump_crasher.exe")
        page = crash_section(page)
        check("3 dumps that crashed in minidump_crasher.exe" in page, "filtered to the program: " +
              re.sub(r"\s+", " ", page)[:300])
        check("raise.dmp" not in page and "av2.dmp" in page and "dbz.DMP" in page, "the filter's rows")
        status, page = rs.get(port, "/sites/CAFE-A?module=none.dll")
        page = crash_section(page)
        check("0 dumps that crashed in none.dll" in page and "av.dmp" not in page, "a module with no dumps")

        # The API refuses a since it cannot read; a range in the past holds nothing.
        check(rs.get(port, "/api/crashes?since=yesterday")[0] == 400, "a bad since is refused")
        future = api(port, "/api/crashes?since=99999999999")
        check(future["total"] == 0 and future["groups"] == [], "nothing after a future since")
        check(rs.get(port, "/api/crashes/dumps?since=0")[0] == 400, "the dumps API needs a signature")

        # --reindex rebuilds the summaries from the stored archives alone.
        before = sorted((g["signature"], g["count"]) for g in api(port, "/api/crashes?since=0")["groups"])
        check(receiver.stop() == 0, "the receiver stops cleanly")
        receiver = rs.Receiver(receiver_binary, os.path.join(work, "data"), ["--reindex"])
        after = sorted((g["signature"], g["count"]) for g in api(receiver.port, "/api/crashes?since=0")["groups"])
        check(after == before, "after --reindex: %r, before: %r" % (after, before))
    finally:
        if receiver:
            receiver.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
