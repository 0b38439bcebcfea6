// The routes that only Linux takes after the block: sendfile into a pipe,
// and space reserved ahead of the copy into a file, on tmpfs and on a disk
// file system, with the reservation refused as some file systems refuse it.
// The program runs as a user starts it; a seccomp filter in the child plays
// the file system that refuses.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "expected_output.hpp"
#include "io/stream_io.hpp"
#include "linux_support.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace {

using namespace sheerdot::testing;
namespace io = sheerdot::io;
namespace platform = sheerdot::platform;

// Where users keep their files: a tmpfs, and the temporary directory when it
// lies on a disk file system. Empty when the machine has no such place.
enum class place { tmpfs, disk };

void PrintTo(place p, std::ostream* os) { *os << (p == place::tmpfs ? "tmpfs" : "disk"); }

fs::path base_directory(place p) {
    // An ordinary user on a /dev bind-mounted into a chroot may not write
    // there.
    if (p == place::tmpfs) {
        return is_tmpfs("/dev/shm") && ::access("/dev/shm", W_OK | X_OK) == 0 ? fs::path("/dev/shm") : fs::path();
    }
    const fs::path temporary = fs::temp_directory_path();
    return is_tmpfs(temporary) ? fs::path() : temporary;
}

// No colour table, then every size of table: the nine insert offsets.
const std::vector<unsigned char> every_table = {0x00, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};

class FileRoute : public ::testing::TestWithParam<place> {
protected:
    void SetUp() override {
        base_ = base_directory(GetParam());
        if (base_.empty()) {
            GTEST_SKIP() << (GetParam() == place::tmpfs ? "no tmpfs at /dev/shm that this user may write to"
                                                        : "the temporary directory is on tmpfs, not on a disk");
        }
    }

    fs::path base_;
};

// Without a reservation, and with one refused as a file system without it
// refuses (EOPNOTSUPP), as a kernel without the call does (ENOSYS) and as a
// full disk does part way (ENOSPC).
TEST_P(FileRoute, EveryTableSizeGivesTheSameBytesWithOrWithoutReservation) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    const temp_dir dir(base_);
    const refusal refusals[] = {{"reserved", -1, 0},
                                {"refused with EOPNOTSUPP", SYS_fallocate, EOPNOTSUPP},
                                {"refused with ENOSYS", SYS_fallocate, ENOSYS},
                                {"refused with ENOSPC", SYS_fallocate, ENOSPC}};
    for (const unsigned char flags : every_table) {
        const std::string input = unrepeating_input(flags);
        write_file(dir / "in.gif", input);
        for (const refusal& r : refusals) {
            ASSERT_EQ(tool_process({(dir / "in.gif").string(), (dir / "out.gif").string()}, refusing(r)).wait().status,
                      0)
                << r.name;
            const std::string output = read_file(dir / "out.gif");
            const std::string expected = expected_output(input);
            EXPECT_TRUE(output == expected)
                << "flags " << unsigned{flags} << ", " << r.name << ": " << first_difference(output, expected);
        }
    }
}

std::uint64_t allocated_bytes(const std::string& path) {
    struct stat status = {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// Told that it starts at the input's first byte when 3 MiB are already
// read, the copy finds the input 3 MiB shorter than its size said.
TEST_P(FileRoute, SpaceReservedPastTheEndIsGivenBack) {
    const temp_dir dir(base_);
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string input = unrepeating_input(0x00, 4 * mib);
    write_file(dir / "in.gif", input);
    const int in = platform::open_input((dir / "in.gif").string());
    const int out = open_for_writing(dir / "out.gif");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // tmpfs gains nothing by it and is not asked; a disk file system is. A
    // skip here would hide a reservation that goes to the wrong one.
    std::uint64_t reserved = 0;
    ASSERT_TRUE(platform::reserve_output_space(in, 0, out, 0, reserved));
    if (GetParam() == place::tmpfs || !linux_platform) {
        EXPECT_EQ(reserved, 0U) << "tmpfs was asked to reserve";
        platform::close_file(in);
        platform::close_file(out);
        return;
    }
    ASSERT_EQ(reserved, 4 * mib) << "the disk file system was not asked to reserve";
    ASSERT_GE(allocated_bytes((dir / "out.gif").string()), 4 * mib);

    std::vector<unsigned char> head(3 * mib);
    std::size_t got = 0;
    ASSERT_FALSE(io::read_full(in, head.data(), head.size(), got).failed());
    const io::copy_result result = io::copy_rest(in, out, {0, 0});
    platform::close_file(in);
    platform::close_file(out);
    EXPECT_FALSE(result.failed());
    EXPECT_TRUE(read_file(dir / "out.gif") == input.substr(3 * mib));
    EXPECT_LE(allocated_bytes((dir / "out.gif").string()), mib + mib / 16);
}

// Some file systems hold a reservation against the file size limit; the
// program must meet the limit where a write does: an output that just fits
// is written whole, one byte more fails.
TEST_P(FileRoute, FileSizeLimitIsMetWhereTheWritesMeetIt) {
    const temp_dir dir(base_);
    const std::string input = unrepeating_input(0x87);
    write_file(dir / "in.gif", input);
    const std::string expected = expected_output(input);
    start_options options;
    options.file_size_limit = expected.size();
    EXPECT_EQ(tool_process({(dir / "in.gif").string(), (dir / "out.gif").string()}, options).wait().status, 0);
    EXPECT_TRUE(read_file(dir / "out.gif") == expected);

    options.file_size_limit = expected.size() - 1;
    const tool_run run = tool_process({(dir / "in.gif").string(), (dir / "out.gif").string()}, options).wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, (dir / "out.gif").string() + ": File too large\n");
}

INSTANTIATE_TEST_SUITE_P(Places, FileRoute, ::testing::Values(place::tmpfs, place::disk),
                         [](const ::testing::TestParamInfo<place>& info) {
                             return std::string(info.param == place::tmpfs ? "tmpfs" : "disk");
                         });

// Into a pipe the kernel copies; the bytes must be those of the files.
TEST(PipeRoute, EveryTableSizeGivesTheSameBytes) {
    temp_dir dir;
    for (const unsigned char flags : every_table) {
        const std::string input = unrepeating_input(flags);
        write_file(dir / "in.gif", input);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        start_options options;
        options.standard_output = ends[1];
        tool_process tool({(dir / "in.gif").string(), "/dev/stdout"}, options);
        ::close(ends[1]);
        const std::string received = read_all(ends[0]);
        ::close(ends[0]);
        ASSERT_EQ(tool.wait().status, 0);
        const std::string expected = expected_output(input);
        EXPECT_TRUE(received == expected)
            << "flags " << unsigned{flags} << ": " << first_difference(received, expected);
    }
}

}  // namespace
