// A run that does not finish leaves no partial output, and removes nothing
// it did not write: interruptions, file size limits, links, files swapped in
// meanwhile, closed standard descriptors, read errors part way. Linux
// only, for its loop devices, tmpfs mounts and atomic exchange of names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "linux_mounts.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace {

using namespace sheerdot::testing;

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool has_data(const fs::path& path) {
    std::error_code error;
    return fs::file_size(path, error) > 0 && !error;
}

bool exists_as_anything(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

void write_bytes(int descriptor, const std::string& bytes) {
    ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Unmounts at the end of the test, however it ends.
struct mount_guard {
    fs::path point;
    mount_guard(const mount_guard&) = delete;
    mount_guard& operator=(const mount_guard&) = delete;
    ~mount_guard() { ::umount2(point.c_str(), MNT_DETACH); }
};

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

    temp_dir dir_;
    const std::string head_ = gif_input(0x81, 4096);
};

TEST_F(OutputSafety, InterruptionRemovesThePartialOutputAndEndsByTheSameSignal) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove(in());
        const int fifo = open_fifo_input();
        ASSERT_GE(fifo, 0);
        write_bytes(fifo, head_);
        tool_process tool({in(), out()});
        ASSERT_TRUE(wait_until([&] { return has_data(out()); })) << "no output from the run";
        tool.send(signal_number);
        const tool_run run = tool.wait();
        ::close(fifo);
        EXPECT_EQ(run.signal, signal_number) << strsignal(signal_number);
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(exists_as_anything(out())) << strsignal(signal_number);
    }
}

// nohup, and background jobs of a non-interactive shell.
TEST_F(OutputSafety, SignalIgnoredAtStartStaysIgnored) {
    const int fifo = open_fifo_input();
    ASSERT_GE(fifo, 0);
    write_bytes(fifo, head_);
    start_options options;
    options.ignored_signals = {SIGHUP};
    tool_process tool({in(), out()}, options);
    ASSERT_TRUE(wait_until([&] { return has_data(out()); }));
    tool.send(SIGHUP);
    const std::string rest(20000, 'r');
    write_bytes(fifo, rest);
    ::close(fifo);
    const tool_run run = tool.wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_file(out()) == expected_output(head_ + rest));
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

// Another process puts its own file at the output path while the run
// writes; the run then fails, by a signal or by a write error.
TEST_F(OutputSafety, FilePutAtTheOutputPathMeanwhileSurvives) {
    for (const bool by_signal : {true, false}) {
        fs::remove(in());
        fs::remove(out());
        const int fifo = open_fifo_input();
        ASSERT_GE(fifo, 0);
        write_bytes(fifo, head_);
        start_options options;
        options.file_size_limit = 16ULL * 1024;
        tool_process tool({in(), out()}, options);
        ASSERT_TRUE(wait_until([&] { return has_data(out()); }));
        write_file(dir_ / "theirs.gif", "their own file");
        fs::rename(out(), dir_ / "moved-away.gif");
        fs::rename(dir_ / "theirs.gif", out());
        if (by_signal) {
            tool.send(SIGTERM);
        } else {
            write_bytes(fifo, std::string(std::size_t{32} * 1024, 'r'));
        }
        const tool_run run = tool.wait();
        ::close(fifo);
        EXPECT_EQ(run.status, by_signal ? 128 + SIGTERM : 2);
        EXPECT_EQ(read_file(out()), "their own file") << (by_signal ? "signal" : "write error");
    }
}

// The partial data sits where the link leads; that file goes, the link stays.
void expect_link_kept_and_target_gone(const fs::path& link, const fs::path& target, const std::string& what) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << what;
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(link, error), target) << what;
    EXPECT_FALSE(exists_as_anything(target)) << what;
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
        EXPECT_EQ(run.err, out() + ": File too large\n");
        expect_link_kept_and_target_gone(out(), target, target_exists ? "existing target" : "dangling link");
    }
}

TEST_F(OutputSafety, FullDiskThroughALinkLeavesNeitherPartialFileNorChangedLink) {
    const fs::path disk = dir_ / "small-disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    const mount_guard mounted{disk};
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    const fs::path target = disk / "target.gif";
    fs::create_symlink(target, out());
    for (const bool target_exists : {false, true}) {
        if (target_exists) write_file(target, std::string(1000, 'o'));
        const tool_run run = run_tool({in(), out()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, out() + ": No space left on device\n");
        expect_link_kept_and_target_gone(out(), target, target_exists ? "existing target" : "dangling link");
    }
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
// input, whichever the run opens must not be its own input emptied.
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
// numbers and a message would go into a file.
TEST_F(OutputSafety, ClosedStandardDescriptorsTakeNoMessageIntoAFile) {
    const std::string input = gif_input(0x80, 20000);
    write_file(in(), input);
    start_options options;
    options.closed_descriptors = {0, 2};

    const tool_run same = tool_process({in(), in()}, options).wait();
    EXPECT_EQ(same.status, 2);
    EXPECT_TRUE(read_file(in()) == input) << "the input changed";

    const tool_run written = tool_process({in(), out()}, options).wait();
    EXPECT_EQ(written.status, 0);
    EXPECT_TRUE(read_file(out()) == expected_output(input));

    options.closed_descriptors = {0, 1, 2};
    fs::remove(out());
    EXPECT_EQ(tool_process({in(), out()}, options).wait().status, 0);
    EXPECT_TRUE(read_file(out()) == expected_output(input));
}

// Root may remove files anywhere, so the run drops to nobody there.
bool reachable_by_everyone(const fs::path& path) {
    for (fs::path at = path; at != at.root_path(); at = at.parent_path()) {
        const fs::perms permissions = fs::status(at).permissions();
        if ((permissions & fs::perms::others_exec) == fs::perms::none) return false;
    }
    return true;
}

// The second line names the output whichever side failed first.
TEST_F(OutputSafety, CleanupThatFailsIsReported) {
    if (!reachable_by_everyone(SHEERDOT_EXECUTABLE) || !reachable_by_everyone(dir_.path())) {
        GTEST_SKIP() << "the program or the temporary directory is not reachable by an ordinary user";
    }
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    const fs::path target = locked / "out.gif";
    struct failed_side {
        std::string input;
        std::string first_line;
    };
    const failed_side sides[] = {{in(), target.string() + ": File too large\n"},
                                 {"/proc/self/mem", "/proc/self/mem: Input/output error\n"}};
    write_file(target, "old");
    fs::permissions(target, fs::perms::all);
    start_options options;
    options.file_size_limit = 100ULL * 1024;
    options.as_nobody = true;
    if (::geteuid() != 0) fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    for (const failed_side& side : sides) {
        write_file(target, "old");
        const tool_run run = tool_process({side.input, target.string()}, options).wait();
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, side.first_line + target.string() + ": partial output not removed: Permission denied\n");
        EXPECT_TRUE(fs::exists(target));
    }
    fs::permissions(locked, fs::perms::owner_all);
}

// The same device under two names is one output, as cp sees it: refused
// before a byte is written. A fault would write only the test's own file.
TEST(SameBlockDevice, IsRefusedUnderAnyName) {
    temp_dir dir;
    const std::string contents = gif_input(0x80, std::size_t{64} * 1024);
    write_file(dir / "backing", contents);
    const loop_device device(dir / "backing");
    if (!device.attached()) GTEST_SKIP() << device.why_not();
    struct stat status {};
    ASSERT_EQ(::stat(device.path().c_str(), &status), 0);
    const std::string alias = (dir / "alias").string();
    ASSERT_EQ(::mknod(alias.c_str(), S_IFBLK | 0600, status.st_rdev), 0) << std::strerror(errno);
    for (const std::string& output : {device.path(), alias}) {
        const tool_run run = run_tool({device.path(), output});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, output + ": input and output are the same file\n");
    }
    EXPECT_TRUE(read_file(dir / "backing") == contents) << "the device was written";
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
