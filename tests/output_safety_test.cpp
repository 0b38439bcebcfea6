// A run that does not finish leaves no partial output, and removes nothing
// it did not write: interruptions, file size limits, links, files swapped in
// meanwhile, closed standard descriptors, read errors part way. Linux
// only, for its loop devices, tmpfs mounts and atomic exchange of names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "expected_output.hpp"
#include "linux_mounts.hpp"
#include "linux_support.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace {

using namespace sheerdot::testing;

class OutputSafety : public ::testing::Test {
protected:
    std::string in() const { return (dir_ / "in.gif").string(); }
    std::string out() const { return (dir_ / "out.gif").string(); }

    // A named pipe as input that this test holds open for reading and
    // writing: the program never sees its end, and writes to it never
    // raise SIGPIPE here, until the test closes it.
    int open_fifo_input() {
        EXPECT_TRUE(make_fifo(in()));
        return ::open(in().c_str(), O_RDWR | O_CLOEXEC);
    }

    // Once the run has written all of head_ that the test gave it.
    bool has_written_the_head(const tool_process& tool) const {
        return wait_until([&] { return largest_open_file(tool.pid(), dir_.path()) >= head_.size() + 8; });
    }

    temp_dir dir_;
    const std::string head_ = gif_input(0x81, 4096);
};

// Every signal whose default action ends the process, into a new output and
// into one that exists.
TEST_F(OutputSafety, InterruptionRemovesThePartialOutputAndEndsByTheSameSignal) {
    if (under_emulator) {
        GTEST_SKIP() << "qemu-user delivers signals its own way: it reports a signal that dumps core itself, and a "
                        "SIGUSR1 sent by one emulated process to another never arrives";
    }
    // SIGXFSZ as another process sends it, not as a write past a limit
    // raises it; Linux's own ones only where the program is built with
    // Linux's means.
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,  SIGUSR2,      SIGALRM, SIGPIPE,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGRTMIN, SIGRTMIN + 1, SIGABRT, SIGILL,
                                SIGTRAP, SIGBUS,  SIGFPE,    SIGSYS,  SIGSEGV,  SIGRTMAX};
    if (linux_platform) signals.insert(signals.end(), {SIGPWR, SIGIO, SIGSTKFLT});
    for (const bool existing : {false, true}) {
        for (const int signal_number : signals) {
            // A new output leaves nothing to clean up at the default action.
            const bool fault = signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE;
            if (!existing && fault && sanitizer_takes_faults) continue;
            const std::string what =
                std::string(existing ? "existing output, " : "new output, ") + strsignal(signal_number);
            fs::remove(in());
            if (existing) write_file(out(), "an older image");
            const int fifo = open_fifo_input();
            ASSERT_GE(fifo, 0);
            ASSERT_TRUE(write_bytes(fifo, head_));
            tool_process tool({in(), out()});
            ASSERT_TRUE(has_written_the_head(tool)) << "no output from the run: " << what;
            tool.send(signal_number);
            const tool_run run = tool.wait();
            ::close(fifo);
            EXPECT_EQ(run.signal, signal_number) << what;
            EXPECT_EQ(run.err, "") << what;
            EXPECT_FALSE(exists_as_anything(out())) << what;
        }
    }
}

// Killed part way, the cleanup cannot empty the output: where another hard
// link keeps the file, the partial image stays there and the run says so;
// a new output, which has no name yet, goes with the run and leaves nothing
// to report.
TEST_F(OutputSafety, CleanupThatCannotEmptyTheOutputSaysSoWhereALinkKeepsIt) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    const std::vector<refusal> refused = {{"ftruncate", SYS_ftruncate, EIO}};
    const fs::path keep = dir_ / "keep.gif";
    for (const bool linked : {true, false}) {
        const char* const what = linked ? "output with another link" : "new output";
        fs::remove(in());
        fs::remove(keep);
        if (linked) {
            // Empty, so that claiming it truncates nothing.
            write_file(keep, "");
            fs::create_hard_link(keep, out());
        }
        const int fifo = open_fifo_input();
        ASSERT_GE(fifo, 0);
        ASSERT_TRUE(write_bytes(fifo, head_));
        tool_process tool({in(), out()}, refusing_all(refused));
        ASSERT_TRUE(has_written_the_head(tool)) << what;
        tool.send(SIGTERM);
        const tool_run run = tool.wait();
        ::close(fifo);
        EXPECT_EQ(run.signal, SIGTERM) << what;
        EXPECT_EQ(run.err, linked ? out() + ": partial output not removed: Input/output error\n" : "") << what;
        EXPECT_FALSE(exists_as_anything(out())) << what;
    }
}

// A disk that fills up while room is reserved, where the part found cannot
// be given back: the output fails as a write does, and nothing is left.
TEST_F(OutputSafety, ReservationThatCannotBeGivenBackFailsTheOutput) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    if (!linux_platform) GTEST_SKIP() << "built as for other POSIX systems, the program reserves no room";
    if (is_tmpfs(dir_.path())) GTEST_SKIP() << "the temporary directory is on tmpfs, where no room is reserved";
    write_file(in(), gif_input(0x81, std::size_t{1} << 20));
    const std::vector<refusal> refused = {{"fallocate", SYS_fallocate, ENOSPC}, {"ftruncate", SYS_ftruncate, EIO}};
    const tool_run run = tool_process({in(), out()}, refusing_all(refused)).wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": Input/output error\n");
    EXPECT_FALSE(exists_as_anything(out()));
}

// Opening a FIFO waits for its reader; Ctrl-C must still end that wait.
TEST_F(OutputSafety, OutputFifoWithoutAReaderCanBeInterrupted) {
    write_file(in(), gif_input(0x80, 1000));
    ASSERT_TRUE(make_fifo(out()));
    tool_process tool({in(), out()});
    ASSERT_TRUE(wait_until([&] {
        return read_file("/proc/" + std::to_string(tool.pid()) + "/wchan") == "wait_for_partner";
    })) << "the run never waited for a reader";
    tool.send(SIGINT);
    const bool ended = wait_until([&] { return has_ended(tool.pid()); });
    if (!ended) ::close(::open(out().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(ended) << "the signal waited for a reader";
    EXPECT_EQ(tool.wait().signal, SIGINT);
}

// nohup, and background jobs of a non-interactive shell: into a new output,
// which needs no handlers, and into an existing one, which gets them.
TEST_F(OutputSafety, SignalIgnoredAtStartStaysIgnored) {
    for (const bool existing : {false, true}) {
        const char* const what = existing ? "existing output" : "new output";
        fs::remove(in());
        fs::remove(out());
        if (existing) write_file(out(), "an older image");
        const int fifo = open_fifo_input();
        ASSERT_GE(fifo, 0);
        ASSERT_TRUE(write_bytes(fifo, head_));
        start_options options;
        options.ignored_signals = {SIGHUP};
        tool_process tool({in(), out()}, options);
        ASSERT_TRUE(has_written_the_head(tool)) << what;
        tool.send(SIGHUP);
        const std::string rest(20000, 'r');
        ASSERT_TRUE(write_bytes(fifo, rest));
        ::close(fifo);
        const tool_run run = tool.wait();
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(run.err, "") << what;
        EXPECT_TRUE(read_file(out()) == expected_output(head_ + rest)) << what;
    }
}

// The default action of SIGXFSZ would end the run without a word.
TEST_F(OutputSafety, FileSizeLimitIsAWriteErrorAndRemovesThePartialOutput) {
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    start_options options;
    options.file_size_limit = 100ULL * 1024;
    const tool_run run = tool_process({in(), out()}, options).wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err, out() + ": File too large\n");
    EXPECT_FALSE(exists_as_anything(out()));
}

// While the run writes, another process puts its own file at the output
// path (a new output has no name yet; an existing one is renamed away
// first), or removes the output. The run then fails, by a signal or by a
// write error: their file stays, and a name already gone is no failed
// cleanup.
enum class meanwhile { theirs_at_new_path, theirs_at_existing_path, output_removed };

// A switch, so that the compiler names a case added without its text.
void PrintTo(meanwhile change, std::ostream* os) {
    switch (change) {
        case meanwhile::theirs_at_new_path:
            *os << "their file at a new output's path";
            return;
        case meanwhile::theirs_at_existing_path:
            *os << "their file at an existing output's path";
            return;
        case meanwhile::output_removed:
            *os << "output removed";
            return;
    }
}

class OthersMeanwhile : public OutputSafety, public ::testing::WithParamInterface<meanwhile> {
protected:
    void change_the_path() {
        if (GetParam() == meanwhile::output_removed) {
            fs::remove(out());
            return;
        }
        write_file(dir_ / "theirs.gif", "their own file");
        if (GetParam() == meanwhile::theirs_at_existing_path) fs::rename(out(), dir_ / "moved-away.gif");
        fs::rename(dir_ / "theirs.gif", out());
    }
};

TEST_P(OthersMeanwhile, WhatTheyDidIsLeftAlone) {
    for (const bool by_signal : {true, false}) {
        const char* const what = by_signal ? "signal" : "write error";
        fs::remove(in());
        fs::remove(out());
        if (GetParam() != meanwhile::theirs_at_new_path) write_file(out(), "an older image");
        const int fifo = open_fifo_input();
        ASSERT_GE(fifo, 0);
        ASSERT_TRUE(write_bytes(fifo, head_));
        start_options options;
        options.file_size_limit = 16ULL * 1024;
        tool_process tool({in(), out()}, options);
        ASSERT_TRUE(has_written_the_head(tool)) << what;
        change_the_path();
        if (by_signal) {
            tool.send(SIGTERM);
        } else {
            ASSERT_TRUE(write_bytes(fifo, std::string(std::size_t{32} * 1024, 'r')));
        }
        const tool_run run = tool.wait();
        ::close(fifo);
        EXPECT_EQ(run.status, by_signal ? 128 + SIGTERM : 2) << what;
        EXPECT_EQ(run.err, by_signal ? "" : out() + ": File too large\n") << what;
        const std::string left = exists_as_anything(out()) ? read_file(out()) : "(nothing)";
        EXPECT_EQ(left, GetParam() == meanwhile::output_removed ? "(nothing)" : "their own file") << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, OthersMeanwhile,
                         ::testing::Values(meanwhile::theirs_at_new_path, meanwhile::theirs_at_existing_path,
                                           meanwhile::output_removed),
                         [](const ::testing::TestParamInfo<meanwhile>& info) {
                             return info.param == meanwhile::output_removed            ? "output_removed"
                                    : info.param == meanwhile::theirs_at_existing_path ? "theirs_at_existing_path"
                                                                                       : "theirs_at_new_path";
                         });

// The partial data sits where the link leads; that file goes, the link stays.
void expect_link_kept_and_target_gone(const fs::path& link, const fs::path& target, const std::string& what) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << what;
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(link, error), target) << what;
    EXPECT_FALSE(exists_as_anything(target)) << what;
}

// A link that leads nowhere is refused before anything is made, as cp
// refuses it.
std::string failure_through(const std::string& link, bool target_exists, const std::string& failure) {
    return link + (target_exists ? failure : ": Not writing through a dangling symbolic link\n");
}

TEST_F(OutputSafety, FailedWriteThroughALinkRemovesTheFileItLeadsTo) {
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    const fs::path target = dir_ / "target.gif";
    fs::create_symlink(target, out());
    for (const bool target_exists : {false, true}) {
        if (target_exists) write_file(target, std::string(300000, 'o'));
        start_options options;
        options.file_size_limit = 100ULL * 1024;
        const tool_run run = tool_process({in(), out()}, options).wait();
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, failure_through(out(), target_exists, ": File too large\n"));
        expect_link_kept_and_target_gone(out(), target, target_exists ? "existing target" : "dangling link");
    }
}

// Run as root in a directory that another user can write to, a link of
// theirs must not make the run create a file where it leads: not directly,
// not at the end of a chain of links, not relative or absolute.
TEST_F(OutputSafety, DanglingLinkIsRefusedAndNothingIsCreated) {
    write_file(in(), gif_input(0x80, 1000));
    fs::create_directory(dir_ / "elsewhere");
    struct dangling {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        fs::path planted;
    };
    const fs::path absolute = dir_ / "elsewhere" / "planted.gif";
    const dangling cases[] = {
        {"absolute", {{"out.gif", absolute.string()}}, absolute},
        {"relative", {{"out.gif", "elsewhere/planted.gif"}}, absolute},
        {"chain", {{"out.gif", "step"}, {"step", absolute.string()}}, absolute},
        {"into a missing directory",
         {{"out.gif", "elsewhere/missing/planted.gif"}},
         dir_ / "elsewhere" / "missing" / "planted.gif"},
    };
    for (const dangling& link : cases) {
        for (const auto& made : link.links) fs::create_symlink(made.second, dir_ / made.first);
        const tool_run run = run_tool({in(), out()});
        EXPECT_EQ(run.status, 2) << link.what;
        EXPECT_EQ(run.err, out() + ": Not writing through a dangling symbolic link\n") << link.what;
        EXPECT_FALSE(exists_as_anything(link.planted)) << link.what << ": created where the link leads";
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(out(), error).string(), link.links.front().second) << link.what;
        for (const auto& made : link.links) fs::remove(dir_ / made.first);
    }
}

TEST_F(OutputSafety, FullDiskThroughALinkLeavesNeitherPartialFileNorChangedLink) {
    const fs::path disk = dir_ / "small-disk";
    const tmpfs_mount mounted(disk, "64k");
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    const fs::path target = disk / "target.gif";
    fs::create_symlink(target, out());
    for (const bool target_exists : {false, true}) {
        if (target_exists) write_file(target, std::string(1000, 'o'));
        const tool_run run = run_tool({in(), out()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, failure_through(out(), target_exists, ": No space left on device\n"));
        expect_link_kept_and_target_gone(out(), target, target_exists ? "existing target" : "dangling link");
    }
}

// Another hard link of an existing output keeps no partial image, and the
// space comes back, whichever way the write fails.
TEST_F(OutputSafety, FailedRunLeavesAnotherHardLinkEmpty) {
    const fs::path disk = dir_ / "small-disk";
    const tmpfs_mount mounted(disk, "1m");
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    write_file(in(), gif_input(0xF7, std::size_t{2} << 20));
    const fs::path keep = disk / "keep.gif";
    const fs::path output = disk / "out.gif";
    struct failure {
        const char* what;
        unsigned long long file_size_limit;
        const char* message;
    };
    for (const failure& way : {failure{"file size limit", 100ULL * 1024, ": File too large\n"},
                               failure{"full disk", 0, ": No space left on device\n"}}) {
        write_file(keep, "an older image");
        fs::create_hard_link(keep, output);
        const std::uint64_t free_before = free_blocks(disk);
        start_options options;
        options.file_size_limit = way.file_size_limit;
        const tool_run run = tool_process({in(), output.string()}, options).wait();
        EXPECT_EQ(run.status, 2) << way.what;
        EXPECT_EQ(run.err, output.string() + way.message) << way.what;
        EXPECT_FALSE(exists_as_anything(output)) << way.what;
        EXPECT_EQ(fs::file_size(keep), 0U) << way.what;
        EXPECT_GE(free_blocks(disk), free_before) << way.what;
    }
}

// The run starts in a directory whose absolute path is longer than PATH_MAX
// and writes through a link there: the cleanup still finds the file.
struct deep_directory {
    const char* top;
    const char* component;
    int depth;
};

void enter_deep_directory(const void* context) {
    const auto& deep = *static_cast<const deep_directory*>(context);
    if (::chdir(deep.top) != 0) ::_exit(125);
    for (int level = 0; level < deep.depth; ++level) {
        if (::chdir(deep.component) != 0) ::_exit(125);
    }
}

TEST_F(OutputSafety, CleanupFindsAFileWhosePathIsLongerThanPathMax) {
    const std::string component(200, 'd');
    const deep_directory deep{dir_.path().c_str(), component.c_str(), 24};
    std::vector<int> levels{::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int level = 0; level < deep.depth; ++level) {
        ASSERT_EQ(::mkdirat(levels.back(), component.c_str(), 0700), 0);
        levels.push_back(::openat(levels.back(), component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
    }
    const int bottom = levels.back();
    const int target = ::openat(bottom, "target.gif", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(target, 0);
    ASSERT_TRUE(write_bytes(target, "an older image"));
    ::close(target);
    ASSERT_EQ(::symlinkat("target.gif", bottom, "out.gif"), 0);
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    start_options options;
    options.file_size_limit = 100ULL * 1024;
    options.in_child = enter_deep_directory;
    options.context = &deep;
    const tool_run run = tool_process({in(), "out.gif"}, options).wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "out.gif: File too large\n");
    struct stat status = {};
    EXPECT_NE(::fstatat(bottom, "target.gif", &status, AT_SYMLINK_NOFOLLOW), 0) << "the partial target is left";
    EXPECT_EQ(::fstatat(bottom, "out.gif", &status, AT_SYMLINK_NOFOLLOW), 0) << "the link went";
    // Taken down from the bottom: no path to it fits PATH_MAX.
    ::unlinkat(bottom, "target.gif", 0);
    ::unlinkat(bottom, "out.gif", 0);
    for (std::size_t level = levels.size() - 1; level > 0; --level) {
        ::close(levels[level]);
        ::unlinkat(levels[level - 1], component.c_str(), AT_REMOVEDIR);
    }
    ::close(levels[0]);
}

// A real CPU time limit, as ulimit -t and batch schedulers set it: the child
// spends most of it before it starts the program. The kernel checks the limit
// against CPU time counted by ticks, which on a loaded machine runs well ahead
// of CLOCK_PROCESS_CPUTIME_ID (seen: the limit of 1 s struck at 0.82 s of the
// clock on two busy cores), so the child waits for the profiling timer, which
// the kernel checks on the same count, not for the clock.
volatile std::sig_atomic_t profiling_time_spent = 0;

extern "C" void note_profiling_time_spent(int /*signal_number*/) { profiling_time_spent = 1; }

void spend_cpu_time_up_to_a_limit(const void* /*context*/) {
    const rlimit limit{1, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CPU, &limit) != 0) ::_exit(125);
    struct sigaction action = {};
    action.sa_handler = note_profiling_time_spent;
    if (::sigaction(SIGPROF, &action, nullptr) != 0) ::_exit(125);
    // A tenth of a second of the limit left for the program to start and
    // begin its copy.
    const itimerval most_of_the_limit{{0, 0}, {0, 900000}};
    if (::setitimer(ITIMER_PROF, &most_of_the_limit, nullptr) != 0) ::_exit(125);
    while (profiling_time_spent == 0) {
    }
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPROF, &action, nullptr);
}

TEST_F(OutputSafety, CpuTimeLimitRemovesThePartialOutput) {
    const fs::path disk = dir_ / "disk";
    const tmpfs_mount mounted(disk, "4g");
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    const fs::path output = disk / "out.gif";
    write_file(output, "an older image");
    start_options options;
    options.in_child = spend_cpu_time_up_to_a_limit;
    const tool_run run = tool_process({"/dev/zero", output.string()}, options).wait();
    EXPECT_EQ(run.signal, SIGXCPU) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(exists_as_anything(output));
}

// A closed pipe as standard error ends the process when the message goes
// out; the partial output must be gone by then.
TEST_F(OutputSafety, BrokenPipeAsStandardErrorStillRemovesThePartialOutput) {
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    start_options options;
    options.file_size_limit = 100ULL * 1024;
    options.standard_error = ends[1];
    const tool_run run = tool_process({in(), out()}, options).wait();
    ::close(ends[1]);
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(exists_as_anything(out()));
}

// When the output path is swapped between a plain file and a link to the
// input, whichever the run opens must not be its own input emptied. A run
// that looked at one and opens the other replaces what is there at its
// end, the link too, which is then made again.
TEST_F(OutputSafety, SameFileCheckHoldsWhileTheOutputPathIsSwapped) {
    const std::string input = gif_input(0x80, 20000);
    write_file(in(), input);
    write_file(out(), "plain");
    const fs::path other = dir_ / "other";
    fs::create_symlink(in(), other);
    if (::renameat2(AT_FDCWD, out().c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) {
        GTEST_SKIP() << "no atomic exchange of names here: " << std::strerror(errno);
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) ::renameat2(AT_FDCWD, out().c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    int refused = 0;
    for (int i = 0; i < 300 && read_file(in()) == input; ++i) {
        if (!fs::is_symlink(out()) && !fs::is_symlink(other)) {
            fs::remove(other);
            fs::create_symlink(in(), other);
        }
        const tool_run run = run_tool({in(), out()});
        if (run.status == 2) {
            EXPECT_EQ(run.err, out() + ": input and output are the same file\n");
            ++refused;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_TRUE(read_file(in()) == input) << "the input changed";
    EXPECT_GT(refused, 0) << "the swap never reached the open";
}

// Started with standard input and error closed, the files would take their
// numbers and a message would go into a file; also where there is no /dev
// (a chroot or a sandbox).
TEST_F(OutputSafety, ClosedStandardDescriptorsTakeNoMessageIntoAFile) {
    const std::string input = gif_input(0x80, 20000);
    write_file(in(), input);
    const std::string why_dev_stays = why_directory_cannot_be_hidden("/dev");
    for (const bool has_dev : {true, false}) {
        const char* const what = has_dev ? "with /dev" : "without /dev";
        if (!has_dev && !why_dev_stays.empty()) GTEST_SKIP() << "the run without /dev: " << why_dev_stays;
        start_options options;
        if (!has_dev) {
            options.in_child = hide_directory_in_child;
            options.context = "/dev";
        }
        options.closed_descriptors = {0, 2};

        const tool_run same = tool_process({in(), in()}, options).wait();
        EXPECT_EQ(same.status, 2) << what;
        EXPECT_TRUE(read_file(in()) == input) << what << ": the input changed";

        fs::remove(out());
        const tool_run written = tool_process({in(), out()}, options).wait();
        EXPECT_EQ(written.status, 0) << what;
        EXPECT_TRUE(read_file(out()) == expected_output(input)) << what;

        options.closed_descriptors = {0, 1, 2};
        fs::remove(out());
        EXPECT_EQ(tool_process({in(), out()}, options).wait().status, 0) << what;
        EXPECT_TRUE(read_file(out()) == expected_output(input)) << what;
    }
}

// As for cat: a closed standard stream is no file to read or write. As an
// output, /dev/stdout is then a link to nothing, as cp calls it.
TEST_F(OutputSafety, ClosedStandardStreamCannotBeNamed) {
    write_file(in(), gif_input(0x80, 20000));
    struct closed_stream {
        int descriptor;
        std::string input;
        std::string output;
        std::string named;
        std::string description;
    };
    for (const closed_stream& stream :
         {closed_stream{0, "/dev/stdin", out(), "/dev/stdin", "No such file or directory"},
          closed_stream{1, in(), "/dev/stdout", "/dev/stdout", "Not writing through a dangling symbolic link"}}) {
        start_options options;
        options.closed_descriptors = {stream.descriptor};
        const tool_run run = tool_process({stream.input, stream.output}, options).wait();
        EXPECT_EQ(run.status, 2) << stream.named;
        EXPECT_EQ(run.err, stream.named + ": " + stream.description + "\n");
        EXPECT_FALSE(exists_as_anything(out())) << stream.named;
    }
}

// Root may remove files anywhere, so the run drops to nobody there.
// On the error path, whichever side failed first, and on the signal path.
TEST_F(OutputSafety, CleanupThatFailsIsReported) {
    if (!reachable_by_everyone(dir_.path())) {
        GTEST_SKIP() << "the temporary directory is not reachable by an ordinary user";
    }
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    write_file(dir_ / "big.gif", gif_input(0xF7, std::size_t{512} * 1024));
    const fs::path target = locked / "out.gif";
    const std::string not_removed = target.string() + ": emptied but not removed: Permission denied\n";
    const fs::perms searchable_by_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;
    struct ending {
        const char* what;
        std::string input;  // empty for a FIFO that the test feeds and then a signal
        std::string first_line;
    };
    const ending endings[] = {{"write error", (dir_ / "big.gif").string(), target.string() + ": File too large\n"},
                              {"read error", "/proc/self/mem", "/proc/self/mem: Input/output error\n"},
                              {"signal", "", ""}};
    for (const ending& end : endings) {
        const bool by_signal = end.input.empty();
        fs::permissions(locked, searchable_by_all);
        write_file(target, "old");
        fs::permissions(target, fs::perms::all);
        int fifo = -1;
        if (by_signal) {
            fifo = open_fifo_input();
            ASSERT_GE(fifo, 0);
            fs::permissions(in(), fs::perms::all);
            ASSERT_TRUE(write_bytes(fifo, head_));
        }
        start_options options;
        options.file_size_limit = 100ULL * 1024;
        options.as_nobody = true;
        if (::geteuid() != 0) fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        tool_process tool({by_signal ? in() : end.input, target.string()}, options);
        if (by_signal) {
            EXPECT_TRUE(has_written_the_head(tool)) << end.what;
            tool.send(SIGTERM);
        }
        const tool_run run = tool.wait();
        if (fifo >= 0) ::close(fifo);
        fs::permissions(locked, searchable_by_all);
        EXPECT_EQ(run.status, by_signal ? 128 + SIGTERM : 2) << end.what;
        EXPECT_EQ(run.err, end.first_line + not_removed) << end.what;
        EXPECT_TRUE(fs::exists(target)) << end.what;
    }
}

// As cp does, a run told to write its own input says so whatever the
// rights: a user who may not write the file hears that the two are one,
// not "Permission denied". The path may lead there through a link.
TEST_F(OutputSafety, InputThatCannotBeWrittenIsStillTheSameFile) {
    const std::string input = gif_input(0x80, 1000);
    write_file(in(), input);
    fs::create_symlink(in(), dir_ / "link.gif");
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(in(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root may write any file: the run is then nobody's, who must reach the
    // program and the file. An ordinary user is refused by the mode alone.
    if (::geteuid() == 0 && !reachable_by_everyone(dir_.path())) {
        GTEST_SKIP() << "the temporary directory is not reachable by an ordinary user";
    }
    start_options options;
    options.as_nobody = true;
    for (const std::string& output : {in(), (dir_ / "link.gif").string()}) {
        const tool_run run = tool_process({in(), output}, options).wait();
        EXPECT_EQ(run.status, 2) << output;
        EXPECT_EQ(run.err, output + ": input and output are the same file\n");
    }
    EXPECT_TRUE(read_file(in()) == input) << "the input changed";
}

// The same device under two names is one output, as cp sees it, and so is
// a loop device and the file behind it: refused before a byte is written.
// A fault would write only the test's own file.
TEST(SameBlockDevice, IsRefusedUnderAnyNameAndWithTheFileBehindIt) {
    temp_dir dir;
    const std::string contents = gif_input(0x80, std::size_t{64} * 1024);
    const std::string backing = (dir / "backing").string();
    write_file(backing, contents);
    const loop_device device(backing);
    if (!device.attached()) GTEST_SKIP() << device.why_not();
    struct stat status = {};
    ASSERT_EQ(::stat(device.path().c_str(), &status), 0);
    const std::string alias = (dir / "alias").string();
    ASSERT_EQ(::mknod(alias.c_str(), S_IFBLK | 0600, status.st_rdev), 0) << std::strerror(errno);
    std::vector<std::vector<std::string>> pairs = {{device.path(), device.path()}, {device.path(), alias}};
    if (linux_platform) {
        pairs.push_back({device.path(), backing});
        pairs.push_back({backing, device.path()});
    }
    for (const std::vector<std::string>& operands : pairs) {
        const tool_run run = run_tool(operands);
        EXPECT_EQ(run.status, 2) << operands[0] << " " << operands[1];
        EXPECT_EQ(run.err, operands[1] + ": input and output are the same file\n");
    }
    EXPECT_TRUE(read_file(backing) == contents) << "the device was written";
}

// Read back as it is written, a FIFO or a device would keep the run busy for
// ever. An alarm ends a run that is not refused.
void end_in_ten_seconds(const void* /*context*/) { ::alarm(10); }

// Held open for reading and writing, a FIFO never ends and never breaks.
int open_both_ways(const std::string& fifo) { return ::open(fifo.c_str(), O_RDWR | O_CLOEXEC); }

TEST(SameFifoOrDevice, IsRefused) {
    temp_dir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_TRUE(make_fifo(fifo));
    const int writer = open_both_ways(fifo);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(write_bytes(writer, gif_input(0x80, 1000)));
    start_options options;
    options.in_child = end_in_ten_seconds;
    for (const std::string& both : {fifo, std::string("/dev/zero")}) {
        const tool_run run = tool_process({both, both}, options).wait();
        EXPECT_EQ(run.status, 2) << both;
        EXPECT_EQ(run.err, both + ": input and output are the same file\n");
    }
    ::close(writer);
}

#ifdef SHEERDOT_FAILING_FS
TEST(ReadErrorPartWay, IsReportedAndLeavesNoOutput) {
    temp_dir dir;
    fs::create_directory(dir / "mnt");
    // A file that fails to read after its first 300000 bytes.
    const test_file_system file_system(dir / "mnt", {"1048576", "300000"});
    if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here";
    const std::string input = (dir / "mnt" / "input.gif").string();
    const std::string output = (dir / "out.gif").string();
    const tool_run run = run_tool({input, output});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, input + ": Input/output error\n");
    EXPECT_FALSE(exists_as_anything(output));
}
#endif

}  // namespace
