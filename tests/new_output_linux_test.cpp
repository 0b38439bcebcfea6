// A new output appears at its path only when it is whole: made without a
// name and named after its last byte, so that even kill -9 leaves nothing
// and holds no space. Where the file system or the system cannot make such
// a file, the run falls back to creating it under its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "expected_output.hpp"
#include "linux_mounts.hpp"
#include "linux_support.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace {

using namespace sheerdot::testing;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The input is a FIFO that the test holds open for reading and writing, so
// that the run waits for more until the test closes it.
class NewOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_fifo(in()));
        fifo_ = ::open(in().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fifo_, 0);
    }
    void TearDown() override {
        if (fifo_ >= 0) ::close(fifo_);
    }
    void end_input() {
        ::close(fifo_);
        fifo_ = -1;
    }

    std::string in() const { return (dir_ / "in.gif").string(); }
    std::string out() const { return (dir_ / "out.gif").string(); }
    bool has_written(const tool_process& tool, std::uintmax_t bytes) const {
        return wait_until([&] { return largest_open_file(tool.pid(), dir_.path()) >= bytes; });
    }

    temp_dir dir_;
    int fifo_ = -1;
    // Less than a pipe holds, so that it is written before the run starts.
    const std::string head_ = gif_input(0x81, std::size_t{32} << 10);
};

// The space comes back too: a private tmpfs counts every block.
TEST_F(NewOutput, KillNineLeavesNoNameAndNoSpaceHeld) {
    if (!linux_platform) GTEST_SKIP() << "built without unnamed files";
    const fs::path disk = dir_ / "disk";
    const tmpfs_mount mounted(disk, "64m");
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    const std::string output = (disk / "out.gif").string();
    const std::uint64_t free_before = free_blocks(disk);
    ASSERT_TRUE(write_bytes(fifo_, head_));
    tool_process tool({in(), output});
    ASSERT_TRUE(wait_until([&] { return largest_open_file(tool.pid(), disk) >= head_.size() + 8; }));
    EXPECT_LT(free_blocks(disk), free_before) << "the run wrote nowhere on the mount";
    tool.send(SIGKILL);
    EXPECT_EQ(tool.wait().signal, SIGKILL);
    EXPECT_TRUE(names_in(disk).empty());
    EXPECT_EQ(free_blocks(disk), free_before);
}

// Whenever anything is at the path, it is the whole output.
TEST_F(NewOutput, AnObserverNeverSeesAPartialFile) {
    if (!linux_platform) GTEST_SKIP() << "built without unnamed files";
    const std::string rest = unrepeating_input(0x00, std::size_t{3} << 20);
    const std::string whole = expected_output(head_ + rest);
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::thread observer([&] {
        while (!done) {
            std::error_code error;
            const auto size = fs::file_size(out(), error);
            if (!error && size != whole.size()) ++partial;
        }
    });
    ASSERT_TRUE(write_bytes(fifo_, head_));
    tool_process tool({in(), out()});
    ASSERT_TRUE(has_written(tool, head_.size() + 8));
    ASSERT_TRUE(write_bytes(fifo_, rest));
    end_input();
    const tool_run run = tool.wait();
    done = true;
    observer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(partial, 0);
    EXPECT_TRUE(read_file(out()) == whole);
}

// A slow run and a quick one write one new path; the quick one finishes
// first. Neither's end removes the other's output, and no name of the
// run's own is left behind in the directory.
TEST_F(NewOutput, TwoRunsOnOnePathLeaveAWholeOutput) {
    if (!linux_platform) GTEST_SKIP() << "built without unnamed files";
    const std::string quick_input = gif_input(0x80, 5000);
    write_file(dir_ / "quick.gif", quick_input);
    for (const bool slow_finishes : {true, false}) {
        fs::remove(out());
        ASSERT_TRUE(write_bytes(fifo_, head_));
        tool_process slow({in(), out()});
        ASSERT_TRUE(has_written(slow, head_.size() + 8));
        const tool_run quick = run_tool({(dir_ / "quick.gif").string(), out()});
        EXPECT_EQ(quick.status, 0) << quick.err;
        EXPECT_TRUE(read_file(out()) == expected_output(quick_input));
        if (slow_finishes) {
            end_input();
            EXPECT_EQ(slow.wait().status, 0);
            EXPECT_TRUE(read_file(out()) == expected_output(head_)) << "the last run to finish wins";
            ASSERT_TRUE(make_fifo(in()) || fs::exists(in()));
            fifo_ = ::open(in().c_str(), O_RDWR | O_CLOEXEC);
        } else {
            slow.send(SIGTERM);
            EXPECT_EQ(slow.wait().signal, SIGTERM);
            EXPECT_TRUE(read_file(out()) == expected_output(quick_input)) << "removed by the interrupted run";
        }
        EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"in.gif", "out.gif", "quick.gif"}));
    }
}

// Where no unnamed file can be made (a file system without O_TMPFILE, as
// FUSE and NFS are; no /proc to name it by), the output is created under
// its name: it is there during the run, whole at the end, and removed when
// the run fails.
TEST_F(NewOutput, FallsBackToANamedFileWhereNoneCanBeMadeUnnamed) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    const refusal no_tmpfile{"O_TMPFILE", SYS_openat, EOPNOTSUPP, 2, O_TMPFILE};
    struct route {
        const char* what;
        start_options options;
    };
    start_options no_proc;
    no_proc.in_child = hide_directory_in_child;
    no_proc.context = "/proc";
    std::vector<route> routes = {{"O_TMPFILE refused", refusing(no_tmpfile)}};
    const std::string cannot_hide = why_no_directory_can_be_hidden();
    if (!needs_proc && cannot_hide.empty()) routes.push_back({"no /proc", no_proc});
    for (const route& fallback : routes) {
        if (fifo_ < 0) {
            fifo_ = ::open(in().c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fifo_, 0);
        }
        fs::remove(out());
        ASSERT_TRUE(write_bytes(fifo_, head_));
        tool_process tool({in(), out()}, fallback.options);
        ASSERT_TRUE(has_written(tool, head_.size() + 8)) << fallback.what;
        EXPECT_TRUE(fs::exists(out())) << fallback.what << ": the output has no name during the run";
        end_input();
        const tool_run run = tool.wait();
        EXPECT_EQ(run.status, 0) << fallback.what << ": " << run.err;
        EXPECT_TRUE(read_file(out()) == expected_output(head_)) << fallback.what;

        fs::remove(out());
        start_options limited = fallback.options;
        limited.file_size_limit = 100ULL * 1024;
        write_file(dir_ / "big.gif", gif_input(0xF7, std::size_t{512} * 1024));
        const tool_run failed = tool_process({(dir_ / "big.gif").string(), out()}, limited).wait();
        EXPECT_EQ(failed.status, 2) << fallback.what;
        EXPECT_EQ(failed.err, out() + ": File too large\n") << fallback.what;
        EXPECT_FALSE(exists_as_anything(out())) << fallback.what;
    }
    if (!needs_proc && !cannot_hide.empty()) GTEST_SKIP() << "no /proc route: " << cannot_hide;
}

}  // namespace
