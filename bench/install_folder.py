#!/usr/bin/env python3
"""Lays out a generated install folder for the whole-run benchmarks: log/ and dump/ beside where the tool
will be copied, the same bytes every time, every file young enough to be collected.

  install_folder.py FOLDER standard     332 files, about 223 MB: 320 logs of 0.5 KB to 6 MB in nested
                                        folders, 12 crash dumps of 1 to 5 MB
  install_folder.py FOLDER bytes N      about N bytes of logs and dumps of every size up to the 10 MiB limit,
                                        a few of them at the limit
  install_folder.py FOLDER small N      N small logs (0.2 to 4 KB) spread over 100 nested folders
  install_folder.py FOLDER logs N F S   N logs of S bytes each, spread over F folders under log/

A file FOLDER/.generated records what was made; a folder that has one is left as it is.
"""
import os
import random
import sys
import time

LIMIT = 10485760
LEVELS = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
EVENTS = ["session %d opened for station %d", "session %d closed after %d s",
          "heartbeat from client %d, latency %d ms", "config reloaded: %d entries",
          "failed to open C:\\netbar\\cache\\item_%d.dat (error %d)", "download of patch %d finished, %d bytes",
          "user %d logged in at terminal %d", "billing tick: station %d balance %d",
          "retrying request %d, attempt %d", "GPU temperature %d C on station %d"]
FOLDERS = ["log", "log/service", "log/service/archive", "log/client", "log/client/games", "log/billing",
           "log/net/2026-12", "dump", "dump/crashes", "dump/crashes/games"]


class generator_t:
    def __init__(self, root):
        self.root = root
        self.rng = random.Random(2026)
        self.now = time.time()
        self.pool = [self.fill(self.rng.choice(EVENTS)) for _ in range(40000)]
        self.files = 0
        self.total = 0
        for f in FOLDERS:
            os.makedirs(os.path.join(root, f), exist_ok=True)

    def fill(self, event):
        return event % tuple(self.rng.randrange(100000) for _ in range(event.count("%d")))

    def log_bytes(self, size, seed):
        r = random.Random(seed)
        out, n, t = [], 0, r.randrange(86400)
        while n < size:
            t += r.randrange(3)
            line = "2026-12-16 %02d:%02d:%02d.%03d [%5s] [T%04d] %s\r\n" % (
                t // 3600 % 24, t // 60 % 60, t % 60, r.randrange(1000), r.choice(LEVELS), 1000 + r.randrange(24),
                r.choice(self.pool))
            out.append(line)
            n += len(line)
        return "".join(out).encode()[:size]

    @staticmethod
    def dump_bytes(size, seed):
        r = random.Random(seed)
        data = bytearray(b"MDMP\x93\xa7\x00\x00")
        while len(data) < size:
            k = r.random()
            if k < 0.35:
                data += bytes(r.randrange(64, 8192))
            elif k < 0.6:
                data += r.randbytes(r.randrange(16, 1024))
            else:
                base = r.choice([0x7FF61000, 0x7FFB2000])
                for _ in range(r.randrange(16, 256)):
                    data += (base + r.randrange(0x40000)).to_bytes(4, "little") + b"\xf6\x7f\x00\x00"
        return bytes(data[:size])

    def write(self, relative, data):
        path = os.path.join(self.root, relative)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (self.now - self.rng.randrange(60, 40 * 3600),) * 2)
        self.files += 1
        self.total += len(data)

    def log_size(self, largest):
        k = self.rng.random()
        return self.rng.randrange(500, 20000) if k < 0.5 else self.rng.randrange(20000, 400000) if k < 0.85 else \
            self.rng.randrange(400000, largest)

    def standard(self):
        for i in range(320):
            size = self.log_size(6000000)
            self.write(os.path.join(self.rng.choice(FOLDERS[:7]), "part%03d.log" % i), self.log_bytes(size, i))
        for i in range(12):
            size = self.rng.randrange(1 << 20, 5 << 20)
            self.write(os.path.join(self.rng.choice(FOLDERS[7:]), "crash%02d.dmp" % i),
                       self.dump_bytes(size, 1000 + i))

    def sized(self, target):
        i = 0
        while self.total < target:
            left = target - self.total
            if i % 10 == 9:
                size = LIMIT if i % 40 == 39 else self.rng.randrange(1 << 20, LIMIT)
                self.write(os.path.join(self.rng.choice(FOLDERS[7:]), "crash%04d.dmp" % i),
                           self.dump_bytes(min(size, left), 1000 + i))
            else:
                size = LIMIT if i % 50 == 24 else self.log_size(LIMIT)
                self.write(os.path.join(self.rng.choice(FOLDERS[:7]), "part%04d.log" % i),
                           self.log_bytes(min(size, left), i))
            i += 1

    def small(self, count):
        folders = ["log/%s/%02d" % (self.rng.choice(["service", "client", "billing", "net"]), k) for k in range(100)]
        for f in folders:
            os.makedirs(os.path.join(self.root, f), exist_ok=True)
        for i in range(count):
            self.write(os.path.join(folders[i % len(folders)], "small%05d.log" % i),
                       self.log_bytes(self.rng.randrange(200, 4000), i))

    def logs(self, count, folders, size):
        names = ["log/%s/%02d" % (["service", "client", "billing", "net"][k % 4], k) for k in range(folders)]
        for f in names:
            os.makedirs(os.path.join(self.root, f), exist_ok=True)
        for i in range(count):
            self.write(os.path.join(names[i % folders], "station%05d.log" % i), self.log_bytes(size, i))


def main():
    root, kind = sys.argv[1], sys.argv[2]
    if os.path.exists(os.path.join(root, ".generated")):
        return
    os.makedirs(root, exist_ok=True)
    g = generator_t(root)
    if kind == "standard":
        g.standard()
    elif kind == "bytes":
        g.sized(int(sys.argv[3]))
    elif kind == "small":
        g.small(int(sys.argv[3]))
    elif kind == "logs":
        g.logs(int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit("unknown kind " + kind)
    with open(os.path.join(root, ".generated"), "w") as f:
        f.write("%d files, %d bytes\n" % (g.files, g.total))


main()
