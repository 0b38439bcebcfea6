#!/usr/bin/env python3
"""Times sheerdot against cat and, when installed, gifsicle, on inputs it
makes itself, on tmpfs and on a disk file system: a 1 KiB GIF, a 6 MB
animated GIF, and two 1 GiB files, one without a colour table and one with
a full table of 256 colours; then both 1 GiB files written into a pipe.

Each comparison runs the two commands in pairs, alternating which goes
first, and prints the median wall and CPU times, the median of the per-pair
ratios, and the peak resident memory of each (ru_maxrss, the figure
/usr/bin/time -v prints as "Maximum resident set size").

    bench/bench.py [--sheerdot build/sheerdot] [--tmpfs DIR] [--disk DIR]
                   [--pairs 15] [--sink 'tail -c 1'] [--clean]

--tmpfs names a directory on tmpfs (default /dev/shm/sheerdot-bench), --disk
one on a disk file system (default sheerdot-bench in the system's temporary
directory, when that is not tmpfs); "none" leaves a place out. Each needs
about 4.2 GiB free: the inputs are made once and kept for the next run
unless --clean is given, and the outputs are removed at the end. Into a
pipe, the CPU time is that of the writing command alone; the reader is
--sink, which reads and discards.
"""

import argparse
import os
import random
import shlex
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from make_sample import gif as sample_gif, lzw_literals  # noqa: E402

GIB = 1 << 30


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


def large_file(path, head):
    """1 GiB: a GIF head, then random bytes, which no file system compresses."""
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        f.write(head)
        for _ in range(1024):
            f.write(block)


def make_inputs(directory, animation_source=None):
    """The inputs in `directory`, made when missing; the animation is copied
    from `animation_source` when given, so that every place times the same
    file."""
    paths = {
        "1 KiB GIF": os.path.join(directory, "small.gif"),
        "6 MB animated GIF": os.path.join(directory, "animated.gif"),
        "1 GiB, no colour table": os.path.join(directory, "large-no-table.gif"),
        "1 GiB, 256-colour table": os.path.join(directory, "large-full-table.gif"),
    }
    if not os.path.exists(paths["1 KiB GIF"]):
        head = sample_gif()[:-1]
        with open(paths["1 KiB GIF"], "wb") as f:
            f.write(head + bytes(1024 - len(head) - 1) + b";")
    animation = paths["6 MB animated GIF"]
    if not os.path.exists(animation):
        if animation_source:
            shutil.copyfile(animation_source, animation)
        elif not imagemagick_animation(animation):
            print("ImageMagick not found: the animation is noise, which favours gifsicle")
            with open(animation, "wb") as f:
                f.write(animated_gif(frames=27, width=400, height=400))
    screen = b"GIF89a\x00\x04\x00\x03"
    if not os.path.exists(paths["1 GiB, no colour table"]):
        large_file(paths["1 GiB, no colour table"], screen + b"\x00\x00\x00")
    if not os.path.exists(paths["1 GiB, 256-colour table"]):
        large_file(paths["1 GiB, 256-colour table"], screen + b"\xf7\x00\x00" + os.urandom(768))
    return paths


def file_system(path):
    """The type of the file system holding `path`, from the mount table."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    try:
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields = line.split()
                mount_point = fields[4].replace("\\040", " ")
                fs_type = fields[fields.index("-") + 1]
                inside = path == mount_point or path.startswith(mount_point.rstrip("/") + "/")
                if inside and len(mount_point) >= len(best):
                    best, kind = mount_point, fs_type
    except OSError:
        pass
    return kind


def places(args):
    """(name, directory) of each place to measure, made if missing."""
    chosen = []
    tmpfs = args.tmpfs
    if tmpfs is None and os.path.isdir("/dev/shm") and file_system("/dev/shm") == "tmpfs":
        tmpfs = "/dev/shm/sheerdot-bench"
    if tmpfs is None:
        print("no tmpfs found at /dev/shm: name one with --tmpfs")
    elif tmpfs != "none":
        chosen.append(("tmpfs", tmpfs))
    disk = args.disk
    if disk is None:
        temporary = tempfile.gettempdir()
        if file_system(temporary) == "tmpfs":
            print(f"the temporary directory {temporary} is on tmpfs: name a disk-backed directory with --disk")
        else:
            disk = os.path.join(temporary, "sheerdot-bench")
    if disk is not None and disk != "none":
        chosen.append(("disk", disk))
    for _, directory in chosen:
        os.makedirs(directory, exist_ok=True)
    return chosen


def wait_cpu(pid, argv):
    """CPU seconds of the finished child `pid`, which must have succeeded."""
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed with status {os.waitstatus_to_exitcode(status)}")
    return usage.ru_utime + usage.ru_stime


def run_once(argv, stdout_path=None, emptied=None):
    """Wall and CPU seconds of one run; `emptied` is a file truncated first,
    outside the timed process."""
    if emptied:
        open(emptied, "wb").close()
    out = open(stdout_path, "wb") if stdout_path else open(os.devnull, "wb")
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, out.fileno(), 1)])
    cpu = wait_cpu(pid, argv)
    wall = time.perf_counter() - start
    out.close()
    return wall, cpu


def start_sink(sink):
    """The reader at the end of a pipe: its pid and the pipe's write end."""
    read_end, write_end = os.pipe()
    with open(os.devnull, "wb") as devnull:
        pid = os.posix_spawn(sink[0], sink, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, read_end, 0), (os.POSIX_SPAWN_DUP2, devnull.fileno(), 1)])
    os.close(read_end)
    return pid, write_end


def run_into_pipe(argv, sink):
    """Wall seconds until the sink has read everything, and the CPU seconds
    of the writing command alone."""
    start = time.perf_counter()
    sink_pid, write_end = start_sink(sink)
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, write_end, 1)])
    os.close(write_end)
    cpu = wait_cpu(pid, argv)
    wait_cpu(sink_pid, sink)
    return time.perf_counter() - start, cpu


def peak_rss_kib(argv, stdout_path=None, sink=None):
    """Peak resident memory as /usr/bin/time reports it. A child spawned from
    this script would report the script's own memory, so time forks it."""
    time_tool = "/usr/bin/time"
    if not os.path.exists(time_tool):
        return float("nan")
    report_fd, report = tempfile.mkstemp(prefix="sheerdot-bench-rss-")
    os.close(report_fd)
    argv = [time_tool, "-f", "%M", "-o", report] + argv
    if sink:
        sink_pid, out_fd = start_sink(sink)
    else:
        sink_pid, out_fd = None, os.open(stdout_path or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    pid = os.posix_spawn(time_tool, argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, out_fd, 1)])
    os.close(out_fd)
    os.waitpid(pid, 0)
    if sink_pid:
        os.waitpid(sink_pid, 0)
    with open(report) as f:
        kib = float(f.read().split()[-1])
    os.remove(report)
    return kib


def compare(label, a, b, pairs, runner=run_once, sink=None):
    """a and b are (name, argv timed, argv for the memory figure, stdout path
    or None, file to empty before each run or None). With a sink, runner
    times a command writing into it."""
    runs = {a[0]: [], b[0]: []}
    for i in range(pairs + 1):
        order = (a, b) if i % 2 == 0 else (b, a)
        results = {}
        for name, argv, _, path, emptied in order:
            results[name] = runner(argv, sink) if sink else runner(argv, path, emptied)
        if i == 0:
            continue  # warm-up: page cache, binaries
        for name in runs:
            runs[name].append(results[name])
    print(f"\n{label}: {pairs} pairs")
    for name, _, direct, path, _ in (a, b):
        walls, cpus = zip(*runs[name])
        rss = peak_rss_kib(direct, path, sink)
        print(f"  {name:<10} wall median {statistics.median(walls) * 1000:9.2f} ms"
              f"   cpu median {statistics.median(cpus) * 1000:9.2f} ms   peak RSS {rss / 1024:6.2f} MiB")
    wall_ratios = [x[0] / y[0] for x, y in zip(runs[a[0]], runs[b[0]])]
    cpu_ratios = [x[1] / y[1] if y[1] else float("nan") for x, y in zip(runs[a[0]], runs[b[0]])]
    wall_ratio = statistics.median(wall_ratios)
    print(f"  {a[0]} / {b[0]}: wall {wall_ratio:.3f}, cpu {statistics.median(cpu_ratios):.3f}"
          f" (median of per-pair ratios; cpu from {min(cpu_ratios):.3f} to {max(cpu_ratios):.3f})")
    if wall_ratio < 0.5:
        print(f"  {a[0]} is {1 / wall_ratio:.0f} times as fast as {b[0]}")


def measure_place(kind, directory, paths, tool, args, with_gifsicle):
    cat = shutil.which("cat")
    shell = shutil.which("sh")
    gifsicle = shutil.which("gifsicle")
    out = os.path.join(directory, "out.gif")
    out_cat = os.path.join(directory, "out-cat.gif")
    print(f"\n=== {kind}: {directory} is on {file_system(directory)}")

    # As a user runs them: each run replaces the output of the one before, so
    # both commands pay for truncating it. Large inputs go through sh -c for
    # both, since "cat in > out" needs a shell to open and truncate out inside
    # the timed process. The 1 KiB case starts both directly, so that the
    # shell's start-up does not hide the tool's; there both outputs are
    # emptied before each run, since cat's is opened by this script.
    for label, path in paths.items():
        size = os.path.getsize(path)
        pairs = args.pairs
        tool_direct = [tool, path, out]
        cat_direct = [cat, path]
        if size < (1 << 20):
            tool_timed, cat_timed, cat_stdout, emptied, pairs = tool_direct, cat_direct, out_cat, out, pairs * 4
        else:
            tool_timed = [shell, "-c", 'exec "$0" "$1" "$2"', tool, path, out]
            cat_timed = [shell, "-c", 'exec "$0" "$1" > "$2"', cat, path, out_cat]
            cat_stdout, emptied = None, None
        compare(f"{label} ({size} bytes), {kind}", ("sheerdot", tool_timed, tool_direct, None, emptied),
                ("cat", cat_timed, cat_direct, cat_stdout, None), pairs)
        if gifsicle and with_gifsicle and label.startswith("6 MB"):
            gifsicle_argv = [gifsicle, "--no-warnings", "-t", "1", path, "-o", out_cat]
            compare(f"{label} ({size} bytes), {kind}", ("sheerdot", tool_direct, tool_direct, None, None),
                    ("gifsicle", gifsicle_argv, gifsicle_argv, None, None), args.pairs)
    for name in (out, out_cat):
        if os.path.exists(name):
            os.remove(name)

    # Into a pipe, as in "sheerdot in /dev/stdout | tail -c 1".
    sink = shlex.split(args.sink)
    sink[0] = shutil.which(sink[0]) or sink[0]
    for label, path in paths.items():
        if os.path.getsize(path) < GIB:
            continue
        tool_argv = [tool, path, "/dev/stdout"]
        cat_argv = [cat, path]
        compare(f"{label}, {kind}, into a pipe to {args.sink}", ("sheerdot", tool_argv, tool_argv, None, None),
                ("cat", cat_argv, cat_argv, None, None), args.pairs, runner=run_into_pipe, sink=sink)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sheerdot", default="build/sheerdot")
    parser.add_argument("--tmpfs", help="a directory on tmpfs, or none")
    parser.add_argument("--disk", help="a directory on a disk file system, or none")
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--sink", default="tail -c 1", help="the command that reads the pipe")
    parser.add_argument("--clean", action="store_true", help="remove the inputs at the end")
    args = parser.parse_args()

    tool = os.path.abspath(args.sheerdot)
    animation = None
    made = []
    for number, (kind, directory) in enumerate(places(args)):
        paths = make_inputs(directory, animation)
        animation = paths["6 MB animated GIF"]
        made += paths.values()
        measure_place(kind, directory, paths, tool, args, with_gifsicle=number == 0)
    if args.clean:
        for path in made:
            os.remove(path)


if __name__ == "__main__":
    main()
