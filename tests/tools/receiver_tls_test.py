#!/usr/bin/env python3
"""The tool's https:// mode against the receiver over TLS, with a throwaway certificate authority that is
put into the system trust store for the run only (removed again whatever happens). The tool keeps
verifying certificates: a receiver whose certificate comes from an authority nobody trusts must fail the
upload with the platform's own error text.

The tool is pointed at https://localhost: WinHTTP under Wine does not match an IP address against the
certificate's IP address names, so the certificate names the host "localhost".

usage: receiver_tls_test.py RECEIVER EXPECTED_UNTRUSTED_TEXT TOOL_COMMAND...
  TOOL_COMMAND is the tool, or a launcher and the tool (wine log_upload.exe); the tool is copied into a
  sample install folder, so its path must be the last word."""
import atexit
import base64
import fcntl
import os
import random
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import receiver_support  # noqa: E402

TRUST_FOLDER = "/usr/local/share/ca-certificates"
LOG_TEXT = "".join("2024-05-06 08:%02d:00 [WARN] seat %d lost its link\n" % (i % 60, i) for i in range(300))


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(folder, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
            "-keyout", name + ".key", "-out", name + ".crt",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=folder)


def make_server_cert(folder, authority, name):
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nbasicConstraints=CA:FALSE\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", name + ".key",
            "-out", name + ".csr", cwd=folder)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", authority + ".crt", "-CAkey", authority + ".key",
            "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".crt", cwd=folder)


def negotiated(port, version, ciphers=None):
    """The suite a client offering only these gets from the receiver, or None when the handshake fails."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = context.maximum_version = version
    if ciphers:
        context.set_ciphers(ciphers + ":@SECLEVEL=0")
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
            with context.wrap_socket(raw) as tls:
                return tls.cipher()[0]
    except (ssl.SSLError, OSError):
        return None


# What the receiver must refuse and accept: TLS 1.2 with ECDHE and an AEAD cipher only, and TLS 1.3.
HANDSHAKES = [
    (ssl.TLSVersion.TLSv1_2, "AES128-SHA", None),
    (ssl.TLSVersion.TLSv1_2, "AES256-SHA256", None),
    (ssl.TLSVersion.TLSv1_2, "AES128-GCM-SHA256", None),
    (ssl.TLSVersion.TLSv1_2, "DHE-RSA-AES128-GCM-SHA256", None),
    (ssl.TLSVersion.TLSv1_2, "ECDHE-RSA-AES128-SHA", None),
    (ssl.TLSVersion.TLSv1_2, "ECDHE-RSA-AES256-SHA384", None),
    (ssl.TLSVersion.TLSv1_1, "ECDHE-RSA-AES128-SHA", None),
    (ssl.TLSVersion.TLSv1_2, "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"),
    (ssl.TLSVersion.TLSv1_2, "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"),
    (ssl.TLSVersion.TLSv1_3, None, "TLS_"),
]


def thumbprint(cert):
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha1"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return out.strip().split("=", 1)[1].replace(":", "").upper()


class TrustedAuthority:
    """The authority in the system trust store until remove(), also on SIGINT/SIGTERM and at exit. Wine's
    crypt32 copies the system's root certificates into its prefix's registry the first time a process
    there looks for them, and keeps them: under Wine the copy is deleted from the registry as well."""

    def __init__(self, cert, launcher):
        # The trust store is the machine's: one test run at a time changes it, from adding the authority to
        # taking it out again, so that runs side by side (a native and a Windows build, two work trees) never
        # rebuild the store at the same moment or remove each other's authority.
        self.lock = open(os.path.join(tempfile.gettempdir(), "log_receiver_trust_store.lock"), "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.launcher = launcher
        self.key = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumbprint(cert)
        self.path = os.path.join(TRUST_FOLDER, "log_receiver_test_%d.crt" % os.getpid())
        os.makedirs(TRUST_FOLDER, exist_ok=True)
        shutil.copy(cert, self.path)
        atexit.register(self.remove)
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, lambda *_: sys.exit(1))
        subprocess.run(["update-ca-certificates"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def remove(self):
        if os.path.exists(self.path):
            os.remove(self.path)
            subprocess.run(["update-ca-certificates", "--fresh"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if self.launcher:
            subprocess.run([*self.launcher, "reg", "delete", self.key, "/f"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            self.launcher = None
        if self.lock:
            self.lock.close()  # releases the store to the next run
            self.lock = None


def main():
    receiver_binary, expected_untrusted, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    if os.geteuid() != 0:
        raise SystemExit("installing a certificate authority needs root")
    for program in (receiver_binary, command[0]):
        if shutil.which(program) is None and not os.path.exists(program):
            raise SystemExit("cannot run %s (is that build there?)" % program)
    work = receiver_support.scratch("receiver_tls.")
    receivers = []
    try:
        make_authority(work, "trusted_ca")
        make_server_cert(work, "trusted_ca", "server")
        make_authority(work, "stranger_ca")
        make_server_cert(work, "stranger_ca", "stranger")
        trust = TrustedAuthority(os.path.join(work, "trusted_ca.crt"), command[:-1])

        folder = os.path.join(work, "install")
        tool = receiver_support.make_install(folder, command[-1], LOG_TEXT)
        run = [*command[:-1], tool]

        # A few MiB that do not compress, so the body is still on its way when the answer is ready.
        with open(os.path.join(folder, "log", "bulk.log"), "w") as f:
            f.write(base64.b64encode(random.Random(3).randbytes(3 << 20)).decode())
        tokens = os.path.join(work, "tokens.txt")
        with open(tokens, "w") as f:
            f.write("TLS-01 tls-token\n")
        os.chmod(tokens, 0o600)

        good = receiver_support.Receiver(receiver_binary, os.path.join(work, "data"),
                                         ["--cert", os.path.join(work, "server.crt"),
                                          "--key", os.path.join(work, "server.key"), "--tokens", tokens])
        receivers.append(good)
        url = "https://localhost:%d" % good.port
        for version, ciphers, expected in HANDSHAKES:
            got = negotiated(good.port, version, ciphers)
            assert (got is None) if expected is None else (got or "").startswith(expected), \
                "%s %s: negotiated %r, expected %r" % (version.name, ciphers, got, expected)
        # A wrong token is answered 401 before the archive is stored, and the tool must get that answer
        # (not a reset connection) although it sends its whole body first.
        run_log = receiver_support.run_tool(run, folder, "TLS-01", "wrong-token", url)
        assert run_log.startswith("401"), "a wrong token must give 401: " + run_log
        run_log = receiver_support.run_tool(run, folder, "TLS-01", "tls-token", url)
        assert run_log == "", "the upload over TLS failed: " + run_log
        stored = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(work, "data", "TLS-01")) for f in files]
        assert len(stored) == 1, stored
        assert open(stored[0], "rb").read() == open(os.path.join(folder, "logs.zip"), "rb").read()

        stranger = receiver_support.Receiver(receiver_binary, os.path.join(work, "data2"),
                                             ["--cert", os.path.join(work, "stranger.crt"),
                                              "--key", os.path.join(work, "stranger.key")])
        receivers.append(stranger)
        run_log = receiver_support.run_tool(run, folder, "TLS-01", "tls-token",
                                            "https://localhost:%d" % stranger.port)
        assert expected_untrusted in run_log, "expected %r in the run log, got %r" % (expected_untrusted, run_log)
        assert not os.path.exists(os.path.join(work, "data2", "TLS-01")), "nothing may arrive over an untrusted link"
        trust.remove()
        print("1 passed, 0 failed")
    finally:
        for r in receivers:
            r.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
