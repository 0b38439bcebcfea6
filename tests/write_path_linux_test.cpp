// How the output is written on the file systems users meet: writes that take
// less than they are offered, an output that cannot be emptied, a close that
// reports a delayed write error, and a run killed part way through a copy
// into an existing file. The tests' FUSE file system plays the file systems
// that behave so; it needs root, as do its mounts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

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
TEST_F(WritePathOnTestFileSystem, CloseThatFailsIsAWriteErrorAndLeavesNoOutput) {
    if (!mount({"failing-flush"})) GTEST_SKIP() << "cannot mount a FUSE file system here";
    write_file(in(), gif_input(0x81, 20000));
    const tool_run run = run_tool({in(), out()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": Input/output error\n");
    EXPECT_FALSE(exists_as_anything(out()));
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
        ASSERT_EQ(file_system_->next_notice(), "create /out.gif") << path;
        tool.send(SIGTERM);
        EXPECT_EQ(tool.wait().signal, SIGTERM) << path;
        EXPECT_FALSE(exists_as_anything(out())) << path;
    }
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
    if (!mount({"failing-flush"})) GTEST_SKIP() << "cannot mount a FUSE file system here";
    ASSERT_TRUE(make_fifo(in()));
    descriptor fifo(::open(in().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(fifo.number(), 0);
    const std::string head = gif_input(0x81, 20000);
    ASSERT_TRUE(write_bytes(fifo.number(), head));
    tool_process tool({in(), out()});
    ASSERT_TRUE(wait_until([&] {
        std::error_code error;
        return fs::file_size(out(), error) >= head.size() + 8 && !error;
    })) << "the output never had its name and its head";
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
#endif

}  // namespace
