#!/usr/bin/env python3
"""Times sheerdot against cat and, when installed, gifsicle, on inputs it
makes itself, on tmpfs and on a disk file system: a 1 KiB GIF, a 6 MB
animated GIF, and two 1 GiB files, one without a colour table and one with
a full table of 256 colours; then both 1 GiB files written into a pipe.

Each comparison runs its commands in rounds, alternating their order, and
prints the median wall and CPU times of each, the median of the per-round
ratios, and the peak resident memory (ru_maxrss, the figure
/usr/bin/time -v prints as "Maximum resident set size").

    bench/bench.py [--sheerdot build/sheerdot] [--also NAME=PATH ...]
                   [--tmpfs DIR] [--disk DIR] [--pairs 15]
                   [--reader 'dd bs=64K' --reader cat ...] [--clean]
                   [--small-run ROUNDS]

The 1 KiB run writes a new output, as a batch over many files does: the
output is removed before each run, outside the timed process, and cat opens
its own output in its own process, as a shell's redirect would, without a
shell (posix_spawn's open action). Beside cat it times the exec floor, an
empty statically linked C program built here with cc: the cost of starting
any program, against which the per-file cost is read. Larger files go
through sh -c for both commands, since "cat in > out" needs a shell.

Into a pipe, as in "sheerdot in /dev/stdout | reader", the CPU time is the
whole pipeline's, writer and reader together, against "cat in | reader",
for each --reader (default dd bs=64K and cat): how fast the reader takes
the data depends on how the writer put it there.

--small-run ROUNDS times nothing but the 1 KiB GIF, the program against
each --also build, ROUNDS rounds in each of three cases on each place: a
new output, removed before each run; an existing output, written in place;
and into a pipe that this script drains (/dev/stdout), the input on that
place. That is the per-file cost of a batch, where a few per cent are
worth telling apart from noise.

Every ratio is the median of the per-round ratios of CPU time (user and
system), followed by a 95 % interval for that median (a bootstrap over the
rounds, with a fixed seed) and the range of the single rounds.

--also names another build of the program (for example
static=build-static/sheerdot, or an unhardened build), timed beside the
first at every size and into every pipe. --tmpfs names a directory on
tmpfs (default /dev/shm/sheerdot-bench), --disk one on a disk file system
(default sheerdot-bench in the system's temporary directory, when that is
not tmpfs); "none" leaves a place out. Each needs about 4.2 GiB free: the
inputs are made once and kept for the next run unless --clean is given,
and the outputs are removed at the end.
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


def small_input(directory):
    """The 1 KiB GIF in `directory`, made when missing."""
    path = os.path.join(directory, "small.gif")
    if not os.path.exists(path):
        head = sample_gif()[:-1]
        with open(path, "wb") as f:
            f.write(head + bytes(1024 - len(head) - 1) + b";")
    return path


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
    small_input(directory)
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


class Command:
    """One command to time: its argv; where its standard output goes (None
    for /dev/null, or a path that the child opens itself, as a redirect
    would, inside the timed process); a file removed before each run,
    outside it; and the argv that /usr/bin/time measures the memory of."""

    def __init__(self, name, argv, stdout_path=None, removed=None, direct=None):
        self.name, self.argv, self.stdout_path, self.removed = name, argv, stdout_path, removed
        self.direct = direct or argv

    def output_actions(self):
        if self.stdout_path:
            flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
            return [(os.POSIX_SPAWN_OPEN, 1, self.stdout_path, flags, 0o644)]
        return [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]


def run_once(command, _reader=None):
    """Wall and CPU seconds of one run."""
    if command.removed and os.path.exists(command.removed):
        os.remove(command.removed)
    start = time.perf_counter()
    pid = os.posix_spawn(command.argv[0], command.argv, os.environ, file_actions=command.output_actions())
    cpu = wait_cpu(pid, command.argv)
    return time.perf_counter() - start, cpu


def start_reader(reader):
    """The reader at the end of a pipe: its pid and the pipe's write end."""
    read_end, write_end = os.pipe()
    pid = os.posix_spawn(reader[0], reader, os.environ, file_actions=[
        (os.POSIX_SPAWN_DUP2, read_end, 0), (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    os.close(read_end)
    return pid, write_end


def run_into_pipe(command, reader):
    """Wall seconds until the reader has read everything, and the CPU
    seconds of the writer and the reader together."""
    start = time.perf_counter()
    reader_pid, write_end = start_reader(reader)
    pid = os.posix_spawn(command.argv[0], command.argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, write_end, 1)])
    os.close(write_end)
    cpu = wait_cpu(pid, command.argv) + wait_cpu(reader_pid, reader)
    return time.perf_counter() - start, cpu


def peak_rss_kib(command, reader=None):
    """Peak resident memory of the writer as /usr/bin/time reports it. A
    child spawned from this script would report the script's own memory,
    so time forks it."""
    time_tool = "/usr/bin/time"
    if not os.path.exists(time_tool):
        return float("nan")
    report_fd, report = tempfile.mkstemp(prefix="sheerdot-bench-rss-")
    os.close(report_fd)
    argv = [time_tool, "-f", "%M", "-o", report] + command.direct
    if reader:
        reader_pid, out_fd = start_reader(reader)
    else:
        reader_pid = None
        out_fd = os.open(command.stdout_path or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    pid = os.posix_spawn(time_tool, argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, out_fd, 1)])
    os.close(out_fd)
    os.waitpid(pid, 0)
    if reader_pid:
        os.waitpid(reader_pid, 0)
    with open(report) as f:
        kib = float(f.read().split()[-1])
    os.remove(report)
    return kib


def run_into_own_pipe(command, _reader=None):
    """Wall and CPU seconds of one run whose standard output is a pipe that
    this process drains."""
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawn(command.argv[0], command.argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, write_end, 1)])
    os.close(write_end)
    while os.read(read_end, 1 << 16):
        pass
    os.close(read_end)
    cpu = wait_cpu(pid, command.argv)
    return time.perf_counter() - start, cpu


def median_interval(ratios, resamples=2000):
    """A 95 % interval for the median of `ratios`: the 2.5th and 97.5th
    percentiles of the medians of resamples drawn with replacement. The seed
    is fixed, so that one set of rounds always gives one interval."""
    draw = random.Random(1)
    medians = sorted(statistics.median(draw.choices(ratios, k=len(ratios))) for _ in range(resamples))
    return medians[int(resamples * 0.025)], medians[int(resamples * 0.975) - 1]


def ratio_text(ratios):
    low, high = median_interval(ratios)
    return (f"{statistics.median(ratios):.3f}, 95 % interval {low:.3f} to {high:.3f}"
            f" (rounds from {min(ratios):.3f} to {max(ratios):.3f})")


def compare(label, commands, rounds, runner=run_once, reader=None, against=None):
    """Times every command once a round, the order turned by one and
    reversed every other round; the first round only warms the page cache.
    Prints each command's medians and, for each command against each of
    `against` (names; default the last command), the median of the
    per-round ratios."""
    runs = {c.name: [] for c in commands}
    for i in range(rounds + 1):
        turn = i % len(commands)
        order = commands[turn:] + commands[:turn]
        if (i // len(commands)) % 2:
            order.reverse()
        results = {c.name: runner(c, reader) for c in order}
        if i == 0:
            continue
        for name in runs:
            runs[name].append(results[name])
    print(f"\n{label}: {rounds} rounds")
    for c in commands:
        walls, cpus = zip(*runs[c.name])
        rss = peak_rss_kib(c, reader)
        print(f"  {c.name:<12} wall median {statistics.median(walls) * 1000:9.2f} ms"
              f"   cpu median {statistics.median(cpus) * 1000:9.2f} ms   peak RSS {rss / 1024:6.2f} MiB")
    for base in against or [commands[-1].name]:
        for c in commands:
            if c.name == base:
                continue
            pairs = list(zip(runs[c.name], runs[base]))
            wall = statistics.median(x[0] / y[0] for x, y in pairs)
            cpu_ratios = [x[1] / y[1] for x, y in pairs if y[1]]
            print(f"  {c.name} / {base}: wall {wall:.3f}, cpu {ratio_text(cpu_ratios)}")


def exec_floor(directory):
    """An empty statically linked C program, built in `directory`, or None
    without a C compiler or a static C library."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        return None
    source = os.path.join(directory, "floor.c")
    program = os.path.join(directory, "floor")
    with open(source, "w") as f:
        f.write("int main(void) { return 0; }\n")
    pid = os.posix_spawn(compiler, [compiler, "-O2", "-static", source, "-o", program], os.environ)
    _, status = os.waitpid(pid, 0)
    return program if os.waitstatus_to_exitcode(status) == 0 else None


def measure_place(kind, directory, paths, tools, args, with_gifsicle):
    cat = shutil.which("cat")
    shell = shutil.which("sh")
    gifsicle = shutil.which("gifsicle")
    out_cat = os.path.join(directory, "out-cat.gif")
    outputs = [out_cat]
    print(f"\n=== {kind}: {directory} is on {file_system(directory)}")
    floor = exec_floor(directory)

    for label, path in paths.items():
        size = os.path.getsize(path)
        commands = []
        for name, tool in tools:
            out = os.path.join(directory, f"out-{name}.gif")
            outputs.append(out)
            direct = [tool, path, out]
            if size < (1 << 20):
                # A new output each run; cat opens its own.
                commands.append(Command(name, direct, removed=out))
            else:
                # As a user runs them: each run replaces the output of the
                # one before, so both pay for truncating it.
                commands.append(Command(name, [shell, "-c", 'exec "$0" "$1" "$2"', tool, path, out], direct=direct))
        if size < (1 << 20):
            commands.append(Command("cat", [cat, path], stdout_path=out_cat, removed=out_cat))
            against = ["cat"]
            if floor:
                commands.append(Command("exec floor", [floor]))
                against.append("exec floor")
            compare(f"{label} ({size} bytes), new output, {kind}", commands, args.pairs * 4, against=against)
        else:
            commands.append(Command("cat", [shell, "-c", 'exec "$0" "$1" > "$2"', cat, path, out_cat],
                                    direct=[cat, path], stdout_path=out_cat))
            compare(f"{label} ({size} bytes), {kind}", commands, args.pairs)
        if gifsicle and with_gifsicle and label.startswith("6 MB"):
            gifsicle_argv = [gifsicle, "--no-warnings", "-t", "1", path, "-o", out_cat]
            compare(f"{label} ({size} bytes), {kind}",
                    [Command(tools[0][0], [tools[0][1], path, outputs[1]]), Command("gifsicle", gifsicle_argv)],
                    args.pairs)
    for name in set(outputs) | {os.path.join(directory, "floor"), os.path.join(directory, "floor.c")}:
        if os.path.exists(name):
            os.remove(name)

    for reader_text in args.reader or ["dd bs=64K", "cat"]:
        reader = shlex.split(reader_text)
        reader[0] = shutil.which(reader[0]) or reader[0]
        for label, path in paths.items():
            if os.path.getsize(path) < GIB:
                continue
            commands = [Command(name, [tool, path, "/dev/stdout"]) for name, tool in tools]
            commands.append(Command("cat", [cat, path]))
            compare(f"{label}, {kind}, into a pipe to {reader_text}, writer and reader", commands, args.pairs,
                    runner=run_into_pipe, reader=reader)


def small_run(kind, directory, tools, rounds):
    """The 1 KiB GIF into a new output, into an existing one and into a
    pipe, each build of the program against the others."""
    print(f"\n=== {kind}: {directory} is on {file_system(directory)}")
    path = small_input(directory)
    names = [name for name, _ in tools]
    against = names[1:]
    cases = [("new output", True), ("existing output, in place", False)]
    outputs = []
    for case, removed in cases:
        commands = []
        for name, tool in tools:
            out = os.path.join(directory, f"small-out-{name}.gif")
            outputs.append(out)
            commands.append(Command(name, [tool, path, out], removed=out if removed else None))
        compare(f"1 KiB GIF, {case}, {kind}", commands, rounds, against=against)
    commands = [Command(name, [tool, path, "/dev/stdout"]) for name, tool in tools]
    compare(f"1 KiB GIF, into a pipe, input on {kind}", commands, rounds, runner=run_into_own_pipe, against=against)
    for out in outputs:
        if os.path.exists(out):
            os.remove(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sheerdot", default="build/sheerdot",
                        help="the program to time (default build/sheerdot), named sheerdot in the results")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the program, timed beside it; may be given more than once")
    parser.add_argument("--tmpfs", help="a directory on tmpfs, or none")
    parser.add_argument("--disk", help="a directory on a disk file system, or none")
    parser.add_argument("--pairs", type=int, default=15,
                        help="rounds of each comparison (default 15; four times as many at 1 KiB)")
    parser.add_argument("--reader", action="append", metavar="COMMAND",
                        help="a command that reads the pipe and discards it; may be given more than once "
                             "(default: dd bs=64K, then cat)")
    parser.add_argument("--clean", action="store_true", help="remove the inputs at the end")
    parser.add_argument("--small-run", type=int, metavar="ROUNDS",
                        help="time only the 1 KiB GIF, new, in place and into a pipe, against each --also build")
    args = parser.parse_args()

    tools = [("sheerdot", os.path.abspath(args.sheerdot))]
    for also in args.also:
        name, _, path = also.partition("=")
        if not name or not path:
            parser.error(f"--also wants NAME=PATH, not {also}")
        tools.append((name, os.path.abspath(path)))
    if args.small_run:
        if len(tools) < 2:
            parser.error("--small-run compares builds: name at least one with --also")
        for kind, directory in places(args):
            small_run(kind, directory, tools, args.small_run)
        return
    animation = None
    made = []
    for number, (kind, directory) in enumerate(places(args)):
        paths = make_inputs(directory, animation)
        animation = paths["6 MB animated GIF"]
        made += paths.values()
        measure_place(kind, directory, paths, tools, args, with_gifsicle=number == 0)
    if args.clean:
        for path in made:
            os.remove(path)


if __name__ == "__main__":
    main()
