#!/usr/bin/env python3
"""Times sheerdot against cat and, when installed, gifsicle, on inputs it
makes itself: a 1 KiB GIF, a 6 MB animated GIF and a 1 GiB file.

Each comparison runs the two commands in pairs, alternating which goes
first, and prints the median wall and CPU times, the median of the per-pair
ratios, and the peak resident memory of each (ru_maxrss, the figure
/usr/bin/time -v prints as "Maximum resident set size").

    bench/bench.py [--sheerdot build/sheerdot] [--dir /dev/shm/x] [--pairs 15]

Put --dir on tmpfs (/dev/shm) to time the tool rather than the disk. The
directory needs about 2.2 GiB free; the inputs are made once and kept.
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from make_sample import gif as sample_gif, lzw_literals  # noqa: E402


def animated_gif(frames, width, height, seed=1):
    """A GIF89a animation of noise frames over a 256-colour table: the data
    does not compress, so its size is set by the pixel count."""
    rng = random.Random(seed)
    out = bytearray(b"GIF89a")
    out += width.to_bytes(2, "little") + height.to_bytes(2, "little") + bytes([0xF7, 0, 0])
    out += bytes(rng.randrange(256) for _ in range(768))
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for _ in range(frames):
        out += b"\x21\xf9\x04\x04\x05\x00\x00\x00"
        out += b"\x2c" + bytes(4) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00"
        out.append(8)
        data = lzw_literals(rng.randbytes(width * height), 8)
        for i in range(0, len(data), 255):
            chunk = data[i : i + 255]
            out.append(len(chunk))
            out += chunk
        out.append(0)
    out.append(0x3B)
    return bytes(out)


def imagemagick_animation(path, frames=34):
    """A camera panning over a smooth picture, 640x480, dithered to 256
    colours by ImageMagick: compresses like a real animation, unlike noise.
    False when ImageMagick is missing."""
    convert = shutil.which("convert")
    if not convert:
        return False
    argv = [convert, "-size", "1200x900", "-seed", "7", "plasma:fractal", "-blur", "0x3",
            "-write", "mpr:source", "+delete"]
    for i in range(frames):
        argv += ["(", "mpr:source", "-crop", f"640x480+{i * 8}+{i * 6}", "+repage", ")"]
    argv += ["-delay", "4", "-loop", "0", path]
    pid = os.posix_spawn(convert, argv, os.environ)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) == 0 and os.path.exists(path)


def make_inputs(directory):
    paths = {
        "1 KiB GIF": os.path.join(directory, "small.gif"),
        "6 MB animated GIF": os.path.join(directory, "animated.gif"),
        "1 GiB file": os.path.join(directory, "large.gif"),
    }
    if not os.path.exists(paths["1 KiB GIF"]):
        head = sample_gif()[:-1]
        with open(paths["1 KiB GIF"], "wb") as f:
            f.write(head + bytes(1024 - len(head) - 1) + b";")
    if not os.path.exists(paths["6 MB animated GIF"]) and not imagemagick_animation(paths["6 MB animated GIF"]):
        print("ImageMagick not found: the animation is noise, which favours gifsicle")
        with open(paths["6 MB animated GIF"], "wb") as f:
            f.write(animated_gif(frames=27, width=400, height=400))
    if not os.path.exists(paths["1 GiB file"]):
        block = os.urandom(1 << 20)
        with open(paths["1 GiB file"], "wb") as f:
            f.write(sample_gif()[:-1])
            for _ in range(1024):
                f.write(block)
    return paths


def run_once(argv, stdout_path=None):
    """Wall and CPU seconds of one run."""
    out = open(stdout_path, "wb") if stdout_path else open(os.devnull, "wb")
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, out.fileno(), 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    out.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed with status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_rss_kib(argv, stdout_path=None):
    """Peak resident memory as /usr/bin/time reports it. A child spawned from
    this script would report the script's own memory, so time forks it."""
    time_tool = "/usr/bin/time"
    if not os.path.exists(time_tool):
        return float("nan")
    report = os.path.join(os.path.dirname(stdout_path or argv[-1]), "rss.txt")
    out = open(stdout_path, "wb") if stdout_path else open(os.devnull, "wb")
    pid = os.posix_spawn(time_tool, [time_tool, "-f", "%M", "-o", report] + argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, out.fileno(), 1)])
    os.waitpid(pid, 0)
    out.close()
    with open(report) as f:
        kib = float(f.read().split()[-1])
    os.remove(report)
    return kib


def compare(label, a, b, pairs):
    """a and b are (name, argv timed, argv for the memory figure, stdout path
    or None)."""
    runs = {a[0]: [], b[0]: []}
    for i in range(pairs + 1):
        order = (a, b) if i % 2 == 0 else (b, a)
        results = {name: run_once(argv, path) for name, argv, _, path in order}
        if i == 0:
            continue  # warm-up: page cache, binaries
        for name in runs:
            runs[name].append(results[name])
    print(f"\n{label}: {pairs} pairs")
    for name, _, direct, path in (a, b):
        walls, cpus = zip(*runs[name])
        rss = peak_rss_kib(direct, path)
        print(f"  {name:<10} wall median {statistics.median(walls) * 1000:9.2f} ms"
              f"   cpu median {statistics.median(cpus) * 1000:9.2f} ms   peak RSS {rss / 1024:6.2f} MiB")
    wall_ratio = statistics.median(x[0] / y[0] for x, y in zip(runs[a[0]], runs[b[0]]))
    cpu_ratio = statistics.median(x[1] / y[1] if y[1] else float("nan") for x, y in zip(runs[a[0]], runs[b[0]]))
    print(f"  {a[0]} / {b[0]}: wall {wall_ratio:.3f}, cpu {cpu_ratio:.3f} (median of per-pair ratios)")
    if wall_ratio < 0.5:
        print(f"  {a[0]} is {1 / wall_ratio:.0f} times as fast as {b[0]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sheerdot", default="build/sheerdot")
    parser.add_argument("--dir", default="/dev/shm/sheerdot-bench" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--pairs", type=int, default=15)
    args = parser.parse_args()

    directory = args.dir or os.path.join(os.getcwd(), "bench-data")
    os.makedirs(directory, exist_ok=True)
    tool = os.path.abspath(args.sheerdot)
    cat = shutil.which("cat")
    shell = shutil.which("sh")
    gifsicle = shutil.which("gifsicle")
    paths = make_inputs(directory)
    out = os.path.join(directory, "out.gif")
    out_cat = os.path.join(directory, "out-cat.gif")

    # As a user runs them: each run replaces the output of the one before, so
    # both commands pay for truncating it. Large inputs go through sh -c for
    # both, since "cat in > out" needs a shell to open and truncate out inside
    # the timed process; the 1 KiB case starts both directly, so that the
    # shell's start-up does not hide the tool's.
    for label, path in paths.items():
        size = os.path.getsize(path)
        pairs = args.pairs if size < (1 << 29) else max(9, args.pairs // 2)
        tool_direct = [tool, path, out]
        cat_direct = [cat, path]
        if size < (1 << 20):
            tool_timed, cat_timed, cat_stdout, pairs = tool_direct, cat_direct, out_cat, pairs * 4
        else:
            tool_timed = [shell, "-c", 'exec "$0" "$1" "$2"', tool, path, out]
            cat_timed = [shell, "-c", 'exec "$0" "$1" > "$2"', cat, path, out_cat]
            cat_stdout = None
        compare(f"{label} ({size} bytes)", ("sheerdot", tool_timed, tool_direct, None),
                ("cat", cat_timed, cat_direct, cat_stdout), pairs)
        if gifsicle and label.startswith("6 MB"):
            gifsicle_argv = [gifsicle, "--no-warnings", "-t", "1", path, "-o", out_cat]
            compare(f"{label} ({size} bytes)", ("sheerdot", tool_direct, tool_direct, None),
                    ("gifsicle", gifsicle_argv, gifsicle_argv, None), args.pairs)
    for name in (out, out_cat):
        if os.path.exists(name):
            os.remove(name)


if __name__ == "__main__":
    main()
