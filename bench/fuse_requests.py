#!/usr/bin/env python3
"""Counts the requests that sheerdot and cp send a FUSE file system for one
1 KiB GIF, and times a batch of files there with each request delayed, as
over a network. On a FUSE file system every request is a round trip to
the process that serves it, and over sshfs or a cloud drive to the network.

The file system is the tests' own (tests/failing_fs.cpp), in its directory
shape: it opens files without the page cache, so that every read and write
of a program is a request, and it logs each request as libfuse does with
its -d option. The input and the output are both on it.

    bench/fuse_requests.py [--sheerdot build/sheerdot]
                           [--failing-fs build/tests/failing_fs]
                           [--rounds 5] [--batch 100] [--delay-ms 2]

First the counts: for a new output (the path absent) and for an existing
one, the requests logged while each command ran, with their names, each
after a first run that is not counted. Then
the batch: --batch inputs, each copied to a new output by one process per
file, --rounds rounds in alternating order, with --delay-ms added to each
request; the median wall time of each, the range of the rounds, and the
median of the per-round ratios. Mounting needs FUSE (fuse3) and, unless
fusermount3 may be used, root.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def gif_of_about_1k():
    head = b"GIF89a\x10\x00\x10\x00\x81\x00\x00" + bytes(range(12))
    image = b",\x00\x00\x00\x00\x10\x00\x10\x00\x00\x02"
    data = b""
    while len(head) + len(image) + len(data) < 1000:
        data += b"\x40" + bytes(64)
    return head + image + data + b"\x00;"


def is_mounted(point):
    with open("/proc/mounts") as mounts:
        return any(line.split()[1] == point for line in mounts)


class test_fs:
    def __init__(self, program, point, log_path, options):
        self.point = point
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.server = subprocess.Popen([program, point, "directory", "debug"] + options,
                                       stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 20
        while not is_mounted(point):
            if time.monotonic() > deadline or self.server.poll() is not None:
                sys.exit("cannot mount the tests' FUSE file system at " + point)
            time.sleep(0.01)

    def requests_since(self, offset):
        time.sleep(0.2)  # the releases that follow a close come late
        with open(self.log_path, "rb") as log:
            log.seek(offset)
            lines = log.read().decode("latin-1").splitlines()
        return [line.split("opcode: ")[1].split()[0] for line in lines if "opcode: " in line]

    def log_end(self):
        self.log.flush()
        return os.path.getsize(self.log_path)

    def stop(self):
        subprocess.run(["fusermount3", "-u", self.point], stderr=subprocess.DEVNULL)
        if is_mounted(self.point):
            subprocess.run(["umount", "-l", self.point], stderr=subprocess.DEVNULL)
        self.server.terminate()
        self.server.wait()
        self.log.close()


def count(fs, command, prepare):
    # A first run on a mount also asks once for what the mount turns out
    # to lack (unnamed files, SEEK_DATA, fallocate, file capabilities),
    # which the kernel then remembers: that run is not counted.
    prepare()
    subprocess.run(command, check=True)
    prepare()
    time.sleep(0.2)
    start = fs.log_end()
    subprocess.run(command, check=True)
    return fs.requests_since(start)


def counts(program, failing_fs, work):
    point = os.path.join(work, "counted")
    os.mkdir(point)
    fs = test_fs(failing_fs, point, os.path.join(work, "counted.log"), [])
    try:
        source = os.path.join(point, "in.gif")
        with open(source, "wb") as f:
            f.write(gif_of_about_1k())
        out = os.path.join(point, "out.gif")

        def absent():
            if os.path.exists(out):
                os.remove(out)

        def present():
            with open(out, "wb") as f:
                f.write(b"an older image")

        print("Requests for a 1 KiB GIF, input and output on the tests' FUSE file system")
        for what, prepare in (("new output", absent), ("existing output", present)):
            for name, command in (("sheerdot", [program, source, out]), ("cp", ["cp", source, out])):
                names = count(fs, command, prepare)
                print(f"  {what:16} {name:9} {len(names):3}  {' '.join(names)}")
    finally:
        fs.stop()


def batch(program, failing_fs, work, files, rounds, delay_ms):
    point = os.path.join(work, "delayed")
    os.mkdir(point)
    fs = test_fs(failing_fs, point, os.path.join(work, "delayed.log"), [f"request-delay={delay_ms}"])
    try:
        inputs = [os.path.join(point, f"in{i}.gif") for i in range(files)]
        for path in inputs:
            with open(path, "wb") as f:
                f.write(gif_of_about_1k())
        outputs = [os.path.join(point, f"out{i}.gif") for i in range(files)]

        def run(command):
            for path in outputs:
                if os.path.exists(path):
                    os.remove(path)
            start = time.monotonic()
            for source, out in zip(inputs, outputs):
                subprocess.run(command + [source, out], check=True)
            return time.monotonic() - start

        commands = {"sheerdot": [program], "cp": ["cp"]}
        times = {name: [] for name in commands}
        ratios = []
        for r in range(rounds):
            order = list(commands) if r % 2 == 0 else list(reversed(commands))
            this_round = {name: run(commands[name]) for name in order}
            for name, seconds in this_round.items():
                times[name].append(seconds)
            ratios.append(this_round["sheerdot"] / this_round["cp"])
        print(f"\nA batch of {files} new outputs, {delay_ms} ms added to each request, {rounds} rounds")
        for name, seconds in times.items():
            print(f"  {name:9} median {statistics.median(seconds):7.3f} s"
                  f"   rounds {min(seconds):.3f} to {max(seconds):.3f} s")
        print(f"  sheerdot / cp: {statistics.median(ratios):.3f} (rounds from {min(ratios):.3f} to {max(ratios):.3f})")
    finally:
        fs.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sheerdot", default="build/sheerdot")
    parser.add_argument("--failing-fs", default="build/tests/failing_fs")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--batch", type=int, default=100)
    parser.add_argument("--delay-ms", type=int, default=2)
    options = parser.parse_args()
    program = os.path.abspath(options.sheerdot)
    failing_fs = os.path.abspath(options.failing_fs)
    with tempfile.TemporaryDirectory(prefix="sheerdot-fuse-bench-") as work:
        counts(program, failing_fs, work)
        batch(program, failing_fs, work, options.batch, options.rounds, options.delay_ms)


if __name__ == "__main__":
    main()
