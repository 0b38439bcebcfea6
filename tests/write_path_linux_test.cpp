// How the output is written on the file systems users meet: writes that take
// less than they are offered, an output that cannot be emptied, a close that
// reports a delayed write error or takes its time, no rename, and a run
// killed part way through a copy into an existing file. The tests' FUSE file system plays the file systems
// that behave so; it needs root, as do its mounts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "expected_output.hpp"
#include "io/stream_io.hpp"
#include "linux_mounts.hpp"
#include "linux_support.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace {

using namespace sheerdot::testing;
namespace io = sheerdot::io;

// A memory file sealed against shrinking, reached as any file through
// /proc: opening it for writing works, emptying it fails with EPERM.
TEST(WritePath, OutputThatCannotBeEmptiedKeepsItsContent) {
    temp_dir dir;
    write_file(dir / "in.gif", gif_input(0x80, 64));
    const int memory = ::memfd_create("old-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(memory, 0);
    const std::string old(1000, 'o');
    ASSERT_EQ(::write(memory, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    ASSERT_EQ(::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const std::string output = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(memory);
    const tool_run run = run_tool({(dir / "in.gif").string(), output});
    std::string now(old.size() + 100, '\0');
    const ssize_t length = ::pread(memory, now.data(), now.size(), 0);
    ::close(memory);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, output + ": Operation not permitted\n");
    ASSERT_GE(length, 0);
    now.resize(static_cast<std::size_t>(length));
    EXPECT_TRUE(now == old) << "the old content changed: " << first_difference(now, old);
}

#ifdef SHEERDOT_FAILING_FS
// The output in the writable directory of the tests' file system, mounted
// with the options of the test.
class WritePathOnTestFileSystem : public ::testing::Test {
protected:
    bool mount(const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"directory"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        fs::create_directory(dir_ / "mnt");
        file_system_ = std::make_unique<test_file_system>(dir_ / "mnt", arguments);
        return file_system_->mounted();
    }

    std::string in() const { return (dir_ / "in.gif").string(); }
    std::string out() const { return (dir_ / "mnt" / "out.gif").string(); }
    std::vector<std::string> names_on_mount() const { return names_in(dir_ / "mnt"); }

    temp_dir dir_;
    std::unique_ptr<test_file_system> file_system_;
};

// Every write, the head's too, takes at most 700 bytes: the rest must
// follow from where each stopped, or the image is corrupt.
TEST_F(WritePathOnTestFileSystem, ShortWritesGiveEveryByte) {
    if (!mount({"short-writes=700"})) GTEST_SKIP() << "cannot mount a FUSE file system here";
    const std::string input = unrepeating_input(0x87, 200003);
    write_file(in(), input);
    const tool_run run = run_tool({in(), out()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string output = read_file(out());
    const std::string expected = expected_output(input);
    EXPECT_TRUE(output == expected) << first_difference(output, expected);
}

// As NFS reports a write the server refused only when the file is closed.
// A new output, written apart, never had its name; nothing is left.
TEST_F(WritePathOnTestFileSystem, CloseThatFailsIsAWriteErrorAndLeavesNoOutput) {
    if (!mount({"failing-flush"})) GTEST_SKIP() << "cannot mount a FUSE file system here";
    write_file(in(), gif_input(0x81, 20000));
    const tool_run run = run_tool({in(), out()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": Input/output error\n");
    EXPECT_TRUE(names_on_mount().empty());
}

// A signal that comes while a slow file system creates a new output waits
// until the file is made, and then removes it: no empty file is left, also
// where the path leads there through a symbolic link to the directory.
TEST_F(WritePathOnTestFileSystem, SignalDuringASlowCreateLeavesNoFile) {
    if (!mount({"create-delay=1000"})) GTEST_SKIP() << "cannot mount a FUSE file system here";
    write_file(in(), gif_input(0x81, 20000));
    fs::create_directory_symlink(dir_ / "mnt", dir_ / "linked");
    for (const std::string& path : {out(), (dir_ / "linked" / "out.gif").string()}) {
        tool_process tool({in(), path});
        ASSERT_EQ(file_system_->next_notice(), "create /.sheerdot-" + std::to_string(tool.pid()) + "-0") << path;
        tool.send(SIGTERM);
        EXPECT_EQ(tool.wait().signal, SIGTERM) << path;
        EXPECT_TRUE(names_on_mount().empty()) << path;
    }
}

// A file system that cannot rename, however it says so: the whole output
// is copied into a file made under its name, and the apart one goes.
TEST_F(WritePathOnTestFileSystem, WithoutRenameTheOutputIsCopiedUnderItsName) {
    const std::string input = unrepeating_input(0x83, 300007);
    write_file(in(), input);
    for (const char* refusal : {"ENOSYS", "EPERM", "EOPNOTSUPP"}) {
        file_system_.reset();
        if (!mount({std::string("refused-rename=") + refusal})) GTEST_SKIP() << "cannot mount a FUSE file system here";
        const tool_run run = run_tool({in(), out()});
        EXPECT_EQ(run.status, 0) << refusal << ": " << run.err;
        EXPECT_TRUE(read_file(out()) == expected_output(input)) << refusal;
        EXPECT_EQ(names_on_mount(), std::vector<std::string>{"out.gif"}) << refusal;
    }
}

// The first look at the output fails, as on a flaky share, though an
// output stands there: the run says so and ends, rather than take the
// path as free and put a new file over the one it could not see.
TEST_F(WritePathOnTestFileSystem, FirstLookThatFailsEndsTheRunAndKeepsWhatIsThere) {
    if (!mount({"failing-lookups=out.gif:1", "file=out.gif:an older image"})) {
        GTEST_SKIP() << "cannot mount a FUSE file system here";
    }
    write_file(in(), gif_input(0x81, 20000));
    const tool_run run = run_tool({in(), out()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": Input/output error\n");
    EXPECT_TRUE(read_file(out()) == "an older image") << "the output was replaced";
    EXPECT_EQ(names_on_mount(), std::vector<std::string>{"out.gif"});
}

// A signal while the file system takes its time over the final close of an
// existing output waits until the output is whole and kept, then ends the
// run by that signal with the output in place.
TEST_F(WritePathOnTestFileSystem, SignalDuringTheFinalCloseKeepsTheWholeOutput) {
    if (!mount({"flush-delay=500", "file=out.gif:an older image"})) {
        GTEST_SKIP() << "cannot mount a FUSE file system here";
    }
    const std::string input = unrepeating_input(0x81, 20000);
    write_file(in(), input);
    tool_process tool({in(), out()});
    ASSERT_EQ(file_system_->next_notice().rfind("flush ", 0), 0U) << "the close never reached the file system";
    tool.send(SIGTERM);
    EXPECT_EQ(tool.wait().signal, SIGTERM);
    ASSERT_TRUE(exists_as_anything(out())) << "the finished output was removed";
    EXPECT_TRUE(read_file(out()) == expected_output(input));
}

// The cleanup cannot empty a failed new output, but removes its only name:
// nothing is left, and nothing is said of a cleanup that failed, although
// the file system can tell nothing of a file without a name.
TEST_F(WritePathOnTestFileSystem, OutputThatCannotBeEmptiedButIsRemovedIsNotReported) {
    if (!mount({"refused-truncate"})) GTEST_SKIP() << "cannot mount a FUSE file system here";
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    start_options limited;
    limited.file_size_limit = 100ULL * 1024;
    const tool_run run = tool_process({in(), out()}, limited).wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": File too large\n");
    EXPECT_TRUE(names_on_mount().empty());
}

// Emptying the existing output fails: it keeps its old content and its
// name, which the test reaches as users do, by that name.
TEST_F(WritePathOnTestFileSystem, ExistingOutputThatCannotBeEmptiedIsKept) {
    if (!mount({"refused-truncate", "file=out.gif:an older image"})) {
        GTEST_SKIP() << "cannot mount a FUSE file system here";
    }
    write_file(in(), gif_input(0x81, 20000));
    const tool_run run = run_tool({in(), out()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": Operation not permitted\n");
    ASSERT_TRUE(exists_as_anything(out())) << "the old output was removed";
    EXPECT_EQ(read_file(out()), "an older image");
}

// Another process that holds the output open while the run ends in a
// delayed write error reads no partial image: the run empties the file
// through a descriptor it kept for that before the close that failed.
// A descriptor closed at the end of the test, however it ends, or before.
class descriptor {
public:
    explicit descriptor(int number) : number_(number) {}
    ~descriptor() { close(); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int number() const { return number_; }
    void close() {
        if (number_ >= 0) ::close(number_);
        number_ = -1;
    }

private:
    int number_;
};

TEST_F(WritePathOnTestFileSystem, HolderOfTheOutputReadsNothingAfterAFailedClose) {
    if (!mount({"failing-flush", "file=out.gif:an older image"})) {
        GTEST_SKIP() << "cannot mount a FUSE file system here";
    }
    ASSERT_TRUE(make_fifo(in()));
    descriptor fifo(::open(in().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(fifo.number(), 0);
    const std::string head = gif_input(0x81, 20000);
    ASSERT_TRUE(write_bytes(fifo.number(), head));
    tool_process tool({in(), out()});
    ASSERT_TRUE(wait_until([&] {
        std::error_code error;
        return fs::file_size(out(), error) >= head.size() + 8 && !error;
    })) << "the output never had its head";
    const descriptor holder(::open(out().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(holder.number(), 0);
    fifo.close();
    const tool_run run = tool.wait();
    const std::string held = read_all(holder.number());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": Input/output error\n");
    EXPECT_EQ(held.size(), 0U) << "the holder read a partial image";
    EXPECT_FALSE(exists_as_anything(out()));
}

// The first `size` bytes of the file, or fewer when it cannot give them;
// it is not read further.
std::string first_bytes(const std::string& path, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    const bool failed = io::read_full(descriptor, reinterpret_cast<unsigned char*>(bytes.data()), size, got).failed();
    ::close(descriptor);
    bytes.resize(failed ? 0 : got);
    return bytes;
}

// The input's reads stall after its first 300000 bytes of 512 MiB, with
// space reserved ahead on a disk file system; killed there, the run can
// clean nothing up. What it leaves must be no longer than what it wrote (a
// tail of reserved zeros would pass for the end of the image), and it holds
// little more room than that: not the whole input's.
TEST(WritePath, KilledCopyInPlaceLeavesOnlyTheBytesWritten) {
    temp_dir dir;
    if (is_tmpfs(dir.path())) GTEST_SKIP() << "the temporary directory is on tmpfs, where no space is reserved";
    fs::create_directory(dir / "mnt");
    constexpr std::size_t good = 300000;
    test_file_system file_system(dir / "mnt", {std::to_string(std::size_t{512} << 20), std::to_string(good), "stall"});
    if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here";
    const std::string input = (dir / "mnt" / "input.gif").string();
    const std::string head = first_bytes(input, good);
    ASSERT_EQ(head.size(), good);

    const std::string output = (dir / "out.gif").string();
    write_file(output, "an older image");
    tool_process tool({input, output});
    ASSERT_EQ(file_system.next_notice(), "stall /input.gif");
    tool.send(SIGKILL);
    file_system.stop();
    EXPECT_EQ(tool.wait().signal, SIGKILL);

    const std::string left = read_file(output);
    const std::string written = expected_output(head);
    ASSERT_LE(left.size(), written.size()) << "longer than what was written";
    EXPECT_TRUE(left == written.substr(0, left.size())) << first_difference(left, written);
    struct stat status = {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_LE(static_cast<std::uint64_t>(status.st_blocks) * 512, left.size() + (std::uint64_t{40} << 20))
        << "room held past what was written";
}

// The input ends long before its size said, so the room reserved past the
// output's end must be given back; where that fails, the output is no good
// and the run fails, leaving nothing.
TEST(WritePath, RoomThatCannotBeGivenBackFailsTheRun) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    if (!linux_platform) GTEST_SKIP() << "built as for other POSIX systems, the program reserves no room";
    temp_dir dir;
    if (is_tmpfs(dir.path())) GTEST_SKIP() << "the temporary directory is on tmpfs, where no space is reserved";
    fs::create_directory(dir / "mnt");
    test_file_system file_system(dir / "mnt", {std::to_string(std::size_t{64} << 20), "300000", "short"});
    if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here";
    const std::string input = (dir / "mnt" / "input.gif").string();
    const std::string output = (dir / "out.gif").string();
    const refusal no_truncate{"ftruncate", SYS_ftruncate, EIO};
    const tool_run run = tool_process({input, output}, refusing(no_truncate)).wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, output + ": Input/output error\n");
    EXPECT_FALSE(exists_as_anything(output));

    const tool_run given_back = run_tool({input, output});
    EXPECT_EQ(given_back.status, 0) << given_back.err;
    EXPECT_EQ(fs::file_size(output), 300000U + 8);
}
#endif

}  // namespace
