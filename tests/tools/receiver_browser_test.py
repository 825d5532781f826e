#!/usr/bin/env python3
"""The receiver's pages in a real browser: two sites upload with the real tool (one with a wrong token),
then headless Chromium renders the pages and the test follows the links it finds in the rendered DOM: the
sites page, the site page, the archive's download (whose bytes must be the tool's logs.zip) and an entry's
view (which must show the log's text); then both sites post the crash program's dumps and the crashes view must
group them, with their counts, and lead to their dumps. Then a receiver with accounts: the browser logs in
through the form, axe-core checks every kind of page against WCAG 2 A and AA, the sites and site pages
must not scroll sideways at 390 px (screenshots in SHOTS), and the browser logs out.

usage: receiver_browser_test.py RECEIVER TOOL [SHOTS]"""
import html.parser
import json
import os
import shutil
import subprocess
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import receiver_support  # noqa: E402

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
LOG_TEXT = "".join("2024-05-06 07:%02d:00 [INFO] seat %d opened <ok> & billed\n" % (i % 60, i) for i in range(400))


class Links(html.parser.HTMLParser):
    """Every link of a page as (text, href), the page's text, and its table rows as lists of cell texts."""

    def __init__(self):
        super().__init__()
        self.links, self.text, self._href, self._link_text = [], [], None, []
        self.rows, self._cell = [], None

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self._href, self._link_text = dict(attrs).get("href"), []
        elif tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th"):
            self._cell = []

    def handle_endtag(self, tag):
        if tag == "a" and self._href is not None:
            self.links.append(("".join(self._link_text).strip(), self._href))
            self._href = None
        elif tag in ("td", "th") and self._cell is not None and self.rows:
            self.rows[-1].append("".join(self._cell).strip())
            self._cell = None

    def handle_data(self, data):
        self.text.append(data)
        if self._href is not None:
            self._link_text.append(data)
        if self._cell is not None:
            self._cell.append(data)


class Browser:
    def __init__(self, profile):
        self.base = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile]

    def dom(self, url):
        result = subprocess.run([CHROMIUM, *self.base, "--dump-dom", url], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=120)
        if result.returncode != 0 or not result.stdout:
            raise RuntimeError("chromium could not render " + url)
        page = Links()
        page.feed(result.stdout.decode("utf-8"))
        return page


def follow(page, base, text):
    """The absolute URL of the first link whose text is text, as the page gives it."""
    for link_text, href in page.links:
        if link_text == text:
            return urllib.parse.urljoin(base, href)
    raise AssertionError("no link %r on %s; links: %r" % (text, base, page.links))


def check_crashes(browser, base, port):
    """Two sites each post two kinds of crash from two PCs; the crashes view groups them in two signatures of
    two dumps each, and a group's link reaches its dumps, whose pages show their summaries."""
    kinds = ("access_violation", "divide_by_zero")
    dumps = {kind: receiver_support.real_dump(kind) for kind in kinds}
    for site, token, sources in (("CAFE-01", "good-token", ("127.0.0.11", "127.0.0.12")),
                                 ("CAFE-02", "the-real-token", ("127.0.0.21", "127.0.0.22"))):
        for kind, source in zip(kinds, sources):
            archive = receiver_support.zip_bytes([("log/service/client.log", b"crashed\r\n"),
                                                  ("crash/%s.dmp" % kind, dumps[kind])])
            status, body = receiver_support.post_archive(port, site, token, archive, source=source)
            assert status == 200, "upload of a dump: %d %s" % (status, body)

    sites = browser.dom(base)
    crashes_url = follow(sites, base, "crashes")
    crashes = browser.dom(crashes_url)
    header = crashes.rows[0]
    groups = {row[0]: dict(zip(header, row)) for row in crashes.rows[1:]}
    assert len(groups) == 2, "crash groups: %r" % groups
    offsets = {kind: receiver_support.dump_facts(kind)["offset"] for kind in kinds}
    for kind in kinds:
        signature = "minidump_crasher.exe|minidump_crasher.exe+" + offsets[kind]
        group = groups.get(signature)
        assert group and (group["dumps"], group["sites"], group["PCs"]) == ("2", "2", "2"), (signature, groups)

    signature = "minidump_crasher.exe|minidump_crasher.exe+" + offsets["access_violation"]
    list_url = follow(crashes, crashes_url, signature)
    listed = browser.dom(list_url)
    rows = [row for row in listed.rows[1:]]
    assert len(rows) == 2 and {row[1] for row in rows} == {"CAFE-01", "CAFE-02"}, rows
    dump_url = follow(listed, list_url, "crash/access_violation.dmp")
    dump_text = "".join(browser.dom(dump_url).text)
    for text in ("EXCEPTION_ACCESS_VIOLATION", "minidump_crasher.exe+" + offsets["access_violation"], "3.1.4.15"):
        assert text in dump_text, "the dump's page lacks %r" % text


CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser")


def login_cookie(port, name, password):
    import http.client
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("POST", "/login", urllib.parse.urlencode({"name": name, "password": password}),
                           {"Content-Type": "application/x-www-form-urlencoded"})
        reply = connection.getresponse()
        reply.read()
        assert reply.status == 303, "login: %d" % reply.status
        return reply.getheader("Set-Cookie").split(";")[0]
    finally:
        connection.close()


def page_links(port, path, cookie):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), headers={"Cookie": cookie})
    with urllib.request.urlopen(request, timeout=30) as reply:
        page = Links()
        page.feed(reply.read().decode("utf-8"))
        return page


def check_console(receiver_binary, tool, work, shots):
    """Logs in and out in the browser, runs axe-core on every kind of page, and measures the sites and site
    pages at 390 px."""
    if not os.path.isdir(os.path.join(CHECKER, "node_modules", "axe-core")):
        raise SystemExit("axe-core and puppeteer-core are not installed (scripts/install-deps.sh browser)")
    password = "a long pass phrase"
    account = subprocess.run([receiver_binary, "--hash-password"], input=(password + "\n").encode(),
                             stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode().strip()
    with open(os.path.join(work, "operators"), "w") as f:
        f.write("anna %s\n" % account)
    receiver = receiver_support.Receiver(receiver_binary, os.path.join(work, "console"),
                                         ["--operators", os.path.join(work, "operators")])
    try:
        port = receiver.port
        install = receiver_support.make_install(os.path.join(work, "console-install"), tool, LOG_TEXT)
        run_log = receiver_support.run_tool([install], os.path.dirname(install), "CAFE-01", "t", "127.0.0.1:%d" % port)
        assert run_log == "", run_log
        dump = receiver_support.zip_bytes([("log/client.log", b"crashed\r\n"),
                                           ("crash/access_violation.dmp", receiver_support.real_dump("access_violation"))])
        assert receiver_support.post_archive(port, "CAFE-02", "t", dump)[0] == 200
        cookie = login_cookie(port, "anna", password)
        site = page_links(port, "/sites/CAFE-01", cookie)
        archive = next(href for text, href in site.links if text.endswith(".zip") and "download" not in text)
        entry = next(href for text, href in site.links if text == "service/client.log")
        crashes = page_links(port, "/crashes", cookie)
        group = next(href for text, href in crashes.links if text.startswith("minidump_crasher.exe|"))
        dumps = page_links(port, group, cookie)
        dump_entry = next(href for text, href in dumps.links if text == "crash/access_violation.dmp")
        pages = ["/", "/sites/CAFE-01", archive, entry, "/sites/CAFE-02", dump_entry, "/crashes", group,
                 "/sites/NO-SUCH-SITE", "/sites/CAFE-02?kind=dumps&name=access", "/dumps?hours=24", "/silent?hours=24", "/refused"]
        os.makedirs(shots, exist_ok=True)
        job = {"base": "http://127.0.0.1:%d" % port, "name": "anna", "password": password, "pages": pages,
               "narrow": ["/", "/sites/CAFE-01", "/sites/CAFE-02", "/sites/CAFE-02?kind=dumps&name=access"], "screenshots": os.path.abspath(shots)}
        with open(os.path.join(work, "job.json"), "w") as f:
            json.dump(job, f)
        checked = subprocess.run(["node", os.path.join(CHECKER, "check_pages.mjs"), CHROMIUM,
                                  os.path.join(work, "job.json")], stdout=subprocess.PIPE, timeout=300)
        assert checked.returncode == 0, "the page checker failed"
        found = json.loads(checked.stdout)
        login = found["login"]
        assert "/login?next=" in login["form_url"] and not login["form_violations"], login
        assert login["after_url"] == job["base"] + pages[1], login
        assert "Signed in as anna" in login["signed_in"] and not login["cookie_visible_to_scripts"], login
        for path, result in found["pages"].items():
            expected = 404 if path == "/sites/NO-SUCH-SITE" else 200
            assert result["status"] == expected, (path, result["status"])
            assert not result["violations"], "WCAG 2 A/AA violations on %s: %s" % (
                path, json.dumps(result["violations"], indent=1))
        for path, widths in found["narrow"].items():
            print("390 px screenshot of %s: %s" % (path, widths["screenshot"]))
            assert widths["scroll"] <= widths["client"], "%s scrolls sideways at 390 px: %r" % (path, widths)
        logout = found["logout"]
        assert logout["after_url"].endswith("/login") and "/login?next=" in logout["then_url"], logout
        log = receiver.output()
        assert "login of anna from 127.0.0.1" in log and "logout of anna" in log and password not in log
    finally:
        receiver.stop()


def main():
    receiver_binary, tool = sys.argv[1], sys.argv[2]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    if not os.access(CHROMIUM, os.X_OK):
        raise SystemExit("chromium is not installed (Debian package chromium)")
    work = receiver_support.scratch("receiver_browser.")
    receiver = None
    try:
        with open(os.path.join(work, "tokens.txt"), "w") as f:
            f.write("CAFE-01 good-token\nCAFE-02 the-real-token\n")
        os.chmod(os.path.join(work, "tokens.txt"), 0o600)
        receiver = receiver_support.Receiver(receiver_binary, os.path.join(work, "data"),
                                             ["--tokens", os.path.join(work, "tokens.txt")])
        host = "127.0.0.1:%d" % receiver.port
        good = receiver_support.make_install(os.path.join(work, "good"), tool, LOG_TEXT)
        bad = receiver_support.make_install(os.path.join(work, "bad"), tool, "x\n")
        run_log = receiver_support.run_tool([good], os.path.dirname(good), "CAFE-01", "good-token", host)
        assert run_log == "", "the good site's upload failed: " + run_log
        run_log = receiver_support.run_tool([bad], os.path.dirname(bad), "CAFE-02", "a-wrong-token", host)
        assert "401" in run_log, "the wrong token must fail the upload: " + run_log
        sent = open(os.path.join(os.path.dirname(good), "logs.zip"), "rb").read()

        browser = Browser(os.path.join(work, "profile"))
        base = "http://%s/" % host
        sites = browser.dom(base)
        sites_text = "".join(sites.text)
        assert "2 sites" in sites_text, sites_text
        site_names = [text for text, _ in sites.links]
        assert "CAFE-01" in site_names and "CAFE-02" in site_names, site_names

        failing_url = follow(sites, base, "CAFE-02")
        failing = "".join(browser.dom(failing_url).text)
        assert "401 wrong token" in failing, failing
        assert "a-wrong-token" not in failing and "the-real-token" not in failing

        site_url = follow(sites, base, "CAFE-01")
        site = browser.dom(site_url)
        archive_name = next(text for text, _ in site.links if text.endswith(".zip") and "download" not in text)
        download = follow(site, site_url, "download " + archive_name)
        with urllib.request.urlopen(download, timeout=30) as reply:
            received = reply.read()
        assert received == sent, "the download differs from the tool's logs.zip (%d vs %d bytes)" % (
            len(received), len(sent))

        entry_url = follow(site, site_url, "service/client.log")
        entry_text = "".join(browser.dom(entry_url).text)
        assert LOG_TEXT.replace("\n", "\r\n")[:2000] in entry_text or LOG_TEXT[:2000] in entry_text.replace(
            "\r\n", "\n"), entry_text[:500]

        check_crashes(browser, base, receiver.port)

        check_console(receiver_binary, tool, work, shots or os.path.join(work, "shots"))
        tokens_seen = [t for t in ("good-token", "the-real-token", "a-wrong-token") if t in receiver.output()]
        assert not tokens_seen, "tokens in the receiver's log: %r" % tokens_seen
        print("1 passed, 0 failed")
    finally:
        if receiver:
            receiver.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
