"""Helpers for the receiver's end-to-end tests: a real receiver process, a sample install folder for the
upload tool, and runs of the tool against the receiver."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


class Receiver:
    """The built log_receiver on a free loopback port; stopped with SIGTERM by stop(). Its pages are open
    (--open-pages) unless extra brings accounts (--operators) or open_pages is False."""

    def __init__(self, binary, data, extra=(), open_pages=True):
        self.log_path = data + ".log"
        self.log = open(self.log_path, "wb")
        extra = list(extra)
        if open_pages and "--operators" not in extra:
            extra.append("--open-pages")
        self.process = subprocess.Popen([binary, "--port", "0", "--data", data, *extra],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.time() + 20
        while time.time() < deadline and self.port is None:
            match = re.search(rb"listening on 127\.0\.0\.1:(\d+)", open(self.log_path, "rb").read())
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None:
                break
            else:
                time.sleep(0.05)
        if self.port is None:
            self.stop()
            raise RuntimeError("the receiver did not start:\n" + self.output())

    def output(self):
        return open(self.log_path, "rb").read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        return self.process.returncode


def make_install(folder, tool, text):
    """An install folder as the tool expects it: the executable beside log/ with one recent log."""
    os.makedirs(os.path.join(folder, "log", "service"), exist_ok=True)
    shutil.copy(tool, folder)
    with open(os.path.join(folder, "log", "service", "client.log"), "w", newline="\r\n") as f:
        f.write(text)
    return os.path.join(folder, os.path.basename(tool))


def run_tool(command, folder, site, token, upload_host, env_extra=None):
    """Runs the tool (a list: a launcher such as wine may come first) in its folder; returns the run log."""
    env = dict(os.environ, UPLOAD_HOST=upload_host)
    env.update(env_extra or {})
    run_log = os.path.join(folder, "log", "upload_log.log")
    if os.path.exists(run_log):
        os.remove(run_log)
    result = subprocess.run([*command, site, token], cwd=folder, env=env, timeout=300,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise RuntimeError("the tool exited with %d: %s" % (result.returncode, result.stdout[-2000:]))
    return open(run_log, encoding="utf-8", errors="replace").read() if os.path.exists(run_log) else ""


def scratch(prefix):
    return tempfile.mkdtemp(prefix=prefix)


DUMPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "minidump", "dumps")
BOUNDARY = "--boundary_ooXX"


def real_dump(kind):
    """The bytes of one of the crash program's dumps (access_violation, divide_by_zero, raise)."""
    import gzip
    with gzip.open(os.path.join(DUMPS, kind + ".dmp.gz"), "rb") as f:
        return f.read()


def dump_facts(kind):
    with open(os.path.join(DUMPS, kind + ".facts")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def zip_bytes(entries):
    """A ZIP archive (deflated entries) of (name, bytes) pairs."""
    import io
    import zipfile
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return out.getvalue()


def post_archive(port, site, token, archive, source="127.0.0.1", file_name="logs.zip"):
    """Posts an archive as the upload tool does (one multipart part, log_file), from a loopback source
    address of our choosing; returns (status, body)."""
    import http.client
    body = (("--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"log_file\"; filename=\"%s\"\r\n"
             "Content-Type:application/octet-stream\r\n\r\n") % file_name).encode() + archive + \
        ("\r\n--" + BOUNDARY + "--\r\n").encode()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    try:
        connection.request("POST", "/log/uploadNetbarLog?netbar_id=%s&netbar_token=%s" % (site, token), body,
                           {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY,
                            "User-Agent": "A WinHTTP download Program/1.0"})
        reply = connection.getresponse()
        return reply.status, reply.read().decode("utf-8", "replace")
    finally:
        connection.close()


def get(port, path):
    """GET on the receiver; returns (status, body text)."""
    import urllib.error
    import urllib.request
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=30) as reply:
            return reply.status, reply.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")
