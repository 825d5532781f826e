#!/usr/bin/env python3
"""One receiver from this tree keeping its archives in a real S3-compatible gateway (--store s3://BUCKET;
the gateway's address and credentials come from the environment that scripts/cluster/with.sh ceph sets):
uploads from the real tool and from a plain client are answered 200 only with their object in the bucket,
byte for byte as curl's own SigV4 GET reads it under DAY/SITE/FILE; a taken name gets the next counter; the
pages download the archive, list its entries, show one entry and the crash dump's summary from the bucket;
a receiver started again on the same bucket and index serves them as before; settings that cannot work
(a bad bucket name, removal or --reindex with a bucket) are refused at start.

usage: s3_store_test.py RECEIVER TOOL"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "tools"))
import receiver_support as rs  # noqa: E402

FAILURES = []
TOKEN = "S3-TOKEN-0815"


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)


def object_bytes(bucket, key):
    """An object as curl's own SigV4 signing reads it from the gateway (None when it is not there)."""
    url = "%s/%s/%s" % (os.environ["AWS_ENDPOINT_URL"].rstrip("/"), bucket, urllib.parse.quote(key))
    result = subprocess.run(
        ["curl", "-sS", "-f", "--aws-sigv4", "aws:amz:%s:s3" % os.environ.get("AWS_REGION", "us-east-1"),
         "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "--user", "%s:%s" % (os.environ["AWS_ACCESS_KEY_ID"], os.environ["AWS_SECRET_ACCESS_KEY"]), url],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return result.stdout if result.returncode == 0 else None


def fetch(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=30) as reply:
        return reply.status, reply.read()


def main():
    receiver_binary, tool = sys.argv[1], sys.argv[2]
    if "AWS_ENDPOINT_URL" not in os.environ:
        print("run through scripts/cluster/with.sh ceph")
        return 1
    work = rs.scratch("s3_store_test.")
    # Settings that cannot work are refused before anything starts.
    for bad in (["--store", "s3://No_Such"], ["--store", "archives/elsewhere"], ["--s3-region", "eu"],
                ["--store", "s3://good-bucket", "--keep-days", "3"],
                ["--store", "s3://good-bucket", "--reindex"]):
        result = subprocess.run([receiver_binary, "--port", "0", "--data", os.path.join(work, "refused"), *bad],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        check(result.returncode == 2 and not os.path.exists(os.path.join(work, "refused")),
              "%s is refused at start: %d %s" % (bad, result.returncode, result.stderr[-300:]))
    bucket = "receiver-%d" % os.getpid()
    data = os.path.join(work, "data")
    extra = ["--store", "s3://" + bucket]
    tokens = os.path.join(work, "tokens")
    with open(tokens, "w") as f:
        f.write("CAFE-S3 %s\nCAFE-TOOL %s\n" % (TOKEN, TOKEN))
    os.chmod(tokens, 0o600)
    extra += ["--tokens", tokens]
    receiver = rs.Receiver(receiver_binary, data, extra)
    try:
        day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        log_text = b"line one\r\nline two\r\n" * 500
        dump = rs.real_dump("access_violation")
        archive = rs.zip_bytes([("log/service/client.log", log_text), ("crash/game.dmp", dump)])
        status, body = rs.post_archive(receiver.port, "CAFE-S3", TOKEN, archive)
        check(status == 200, "upload answered %d %s" % (status, body))
        check(object_bytes(bucket, day + "/CAFE-S3/logs.zip") == archive, "the object is the archive")
        second = rs.zip_bytes([("log/service/client.log", b"second\n")])
        status, body = rs.post_archive(receiver.port, "CAFE-S3", TOKEN, second)
        check(status == 200 and "logs-2.zip" in body, "a taken name gets the next counter: %s" % body)
        check(object_bytes(bucket, day + "/CAFE-S3/logs-2.zip") == second, "the second object is its archive")
        status, body = rs.post_archive(receiver.port, "CAFE-S3", "WRONG", second)
        check(status == 401, "a wrong token is refused: %d" % status)

        # The real tool, its archive read back from the bucket by an independent client.
        folder = os.path.join(work, "install")
        command = [rs.make_install(folder, tool, "tool run\n" * 100)]
        run_log = rs.run_tool(command, folder, "CAFE-TOOL", TOKEN, "127.0.0.1:%d" % receiver.port)
        stored = re.search(r"stored CAFE-TOOL/(.+) \(\d+ bytes\)", receiver.output())
        check(run_log == "" and stored is not None, "the tool's upload is stored: %s" % run_log)
        tool_name = stored.group(1) if stored else "none"
        status, page = fetch(receiver.port, "/sites/CAFE-TOOL")
        check(status == 200 and tool_name.encode() in page, "the tool's upload is on its site page")
        tool_object = object_bytes(bucket, day + "/CAFE-TOOL/" + tool_name)
        check(tool_object is not None and tool_object[:4] == b"PK\x03\x04", "the tool's archive is in the bucket")

        def pages(port):
            status, got = fetch(port, "/sites/CAFE-S3/logs.zip")
            check(status == 200 and got == archive, "the download is the archive byte for byte")
            status, entries = fetch(port, "/sites/CAFE-S3/logs.zip/entries")
            check(status == 200 and b"client.log" in entries and b"game.dmp" in entries, "the entries page")
            status, entry = fetch(port, "/sites/CAFE-S3/logs.zip/0")
            check(status == 200 and b"line two" in entry, "one entry's view, read by range")
            status, crashes = fetch(port, "/crashes")
            check(status == 200 and b"CAFE-S3" in crashes, "the crash page shows the dump")
            if tool_object is not None:
                status, got = fetch(port, "/sites/CAFE-TOOL/" + urllib.parse.quote(tool_name))
                check(got == tool_object, "the tool's archive downloads as stored")

        pages(receiver.port)
        check(receiver.stop() == 0, "the receiver stops cleanly")
        # Started again on the same bucket and index: names are found through the rows' days.
        receiver = rs.Receiver(receiver_binary, data, extra)
        pages(receiver.port)
        status, body = rs.post_archive(receiver.port, "CAFE-S3", TOKEN, second)
        check(status == 200 and "logs-3.zip" in body, "names stay unique after a restart: %s" % body)
    finally:
        receiver.stop()
        if FAILURES:
            print(receiver.output()[-3000:])
    shutil.rmtree(work, ignore_errors=True)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
