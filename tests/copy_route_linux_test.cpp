// The routes that only Linux takes after the block: sendfile into a pipe,
// and space reserved ahead of the copy into a file, on tmpfs and on a disk
// file system, with the reservation refused as some file systems refuse it.
// The program runs as a user starts it; a seccomp filter in the child plays
// the file system that refuses.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "io/stream_io.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"

namespace {

using namespace sheerdot::testing;
namespace io = sheerdot::io;
namespace platform = sheerdot::platform;

constexpr long tmpfs_magic = 0x01021994;

bool is_tmpfs(const fs::path& directory) {
    struct statfs status {};
    return ::statfs(directory.c_str(), &status) == 0 && status.f_type == tmpfs_magic;
}

// Where users keep their files: a tmpfs, and the temporary directory when it
// lies on a disk file system. Empty when the machine has no such place.
enum class place { tmpfs, disk };

void PrintTo(place p, std::ostream* os) { *os << (p == place::tmpfs ? "tmpfs" : "disk"); }

fs::path base_directory(place p) {
    if (p == place::tmpfs) return is_tmpfs("/dev/shm") ? fs::path("/dev/shm") : fs::path();
    const fs::path temporary = fs::temp_directory_path();
    return is_tmpfs(temporary) ? fs::path() : temporary;
}

// A fresh directory under `base`, removed with its files at the end.
class scratch_dir {
public:
    explicit scratch_dir(const fs::path& base) {
        std::random_device seed;
        do {
            path_ = base / ("sheerdot-route-" + std::to_string(seed()));
        } while (!fs::create_directory(path_));
    }
    ~scratch_dir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Several copy buffers long and odd in length, with bytes that never repeat
// at a fixed distance, so that a byte taken from the wrong place shows.
std::string input_for(unsigned char flags, std::size_t length = std::size_t{5} * 512 * 1024 + 777) {
    std::string bytes(length, '\0');
    std::mt19937 generator(flags);
    std::generate(bytes.begin(), bytes.end(), [&generator] { return static_cast<char>(generator() & 0xFF); });
    return bytes.replace(0, 13, gif_input(flags, 13));
}

// Where two long byte strings first differ, for a message that fits a screen.
std::string first_difference(const std::string& got, const std::string& want) {
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return "lengths " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
           std::to_string(at);
}

// No colour table, then every size of table: the nine insert offsets.
const std::vector<unsigned char> every_table = {0x00, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};

// What the child changes before it becomes the program.
struct child_setup {
    long refused_call = -1;  // a system call that fails at once with refusal_error
    int refusal_error = 0;
    rlim_t file_size_limit = RLIM_INFINITY;
    int standard_output = -1;
};

// Only system calls between fork and exec: the filter, the limit, the
// descriptors. A call that fails ends the child with status 127.
[[noreturn]] void become_program(std::vector<char*>& argv, const child_setup& setup) {
    if (setup.standard_output >= 0 && ::dup2(setup.standard_output, 1) < 0) ::_exit(127);
    if (setup.file_size_limit != RLIM_INFINITY) {
        // A core dump of the signalled child would land in the working
        // directory.
        const rlimit no_core{0, 0};
        const rlimit limit{setup.file_size_limit, setup.file_size_limit};
        if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        ::signal(SIGXFSZ, SIG_DFL);
    }
    if (setup.refused_call >= 0) {
        sock_filter filter[] = {
            {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, static_cast<std::uint32_t>(setup.refused_call)},
            {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(setup.refusal_error) & 0xFFFF)},
            {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
            ::_exit(127);
        }
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

std::string drain_pipe(int descriptor) {
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The exit status, or 128 + the signal that ended it; -1 when it could not
// be started. With `output_pipe`, everything the program writes to it is
// collected in `received` while it runs.
int run_program(std::vector<std::string> words, const child_setup& setup, const int* output_pipe = nullptr,
                std::string* received = nullptr) {
    words.insert(words.begin(), SHEERDOT_EXECUTABLE);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) become_program(argv, setup);
    if (output_pipe != nullptr) {
        ::close(output_pipe[1]);
        *received = drain_pipe(output_pipe[0]);
        ::close(output_pipe[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

child_setup refusing(long call, int error) {
    child_setup setup;
    setup.refused_call = call;
    setup.refusal_error = error;
    return setup;
}

class FileRoute : public ::testing::TestWithParam<place> {
protected:
    void SetUp() override {
        base_ = base_directory(GetParam());
        if (base_.empty()) {
            GTEST_SKIP() << (GetParam() == place::tmpfs ? "no tmpfs at /dev/shm"
                                                        : "the temporary directory is on tmpfs, not on a disk");
        }
    }

    fs::path base_;
};

// Without a reservation, and with one refused as a file system without it
// refuses (EOPNOTSUPP), as a kernel without the call does (ENOSYS) and as a
// full disk does part way (ENOSPC).
TEST_P(FileRoute, EveryTableSizeGivesTheSameBytesWithOrWithoutReservation) {
    const scratch_dir dir(base_);
    struct refusal {
        const char* name;
        child_setup setup;
    };
    const refusal refusals[] = {{"reserved", {}},
                                {"refused with EOPNOTSUPP", refusing(SYS_fallocate, EOPNOTSUPP)},
                                {"refused with ENOSYS", refusing(SYS_fallocate, ENOSYS)},
                                {"refused with ENOSPC", refusing(SYS_fallocate, ENOSPC)}};
    for (const unsigned char flags : every_table) {
        const std::string input = input_for(flags);
        write_file(dir / "in.gif", input);
        for (const refusal& r : refusals) {
            ASSERT_EQ(run_program({dir / "in.gif", dir / "out.gif"}, r.setup), 0) << r.name;
            const std::string output = read_file(dir / "out.gif");
            const std::string expected = expected_output(input);
            EXPECT_TRUE(output == expected)
                << "flags " << unsigned{flags} << ", " << r.name << ": " << first_difference(output, expected);
        }
    }
}

std::uint64_t allocated_bytes(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// Told that it starts at the input's first byte when 3 MiB are already
// read, the copy finds the input 3 MiB shorter than its size said.
TEST_P(FileRoute, SpaceReservedPastTheEndIsGivenBack) {
    const scratch_dir dir(base_);
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string input = input_for(0x00, 4 * mib);
    write_file(dir / "in.gif", input);
    const int in = platform::open_input(dir / "in.gif");
    const int out = platform::open_output(dir / "out.gif");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    if (platform::reserve_output_space(in, 0, out, 0) == 0) {
        platform::close_file(in);
        platform::close_file(out);
        GTEST_SKIP() << "this file system reserves no space";
    }
    ASSERT_GE(allocated_bytes(dir / "out.gif"), 4 * mib);

    std::vector<unsigned char> head(3 * mib);
    std::size_t got = 0;
    ASSERT_FALSE(io::read_full(in, head.data(), head.size(), got).failed());
    const io::copy_result result = io::copy_rest(in, out, {0, 0});
    platform::close_file(in);
    platform::close_file(out);
    EXPECT_FALSE(result.failed());
    EXPECT_TRUE(read_file(dir / "out.gif") == input.substr(3 * mib));
    EXPECT_LE(allocated_bytes(dir / "out.gif"), mib + mib / 16);
}

// A reservation past the file size limit would raise SIGXFSZ on tmpfs
// before a byte of the rest is written; the program must meet the limit
// where a write does, with the output full up to it.
TEST_P(FileRoute, FileSizeLimitIsMetWhereTheWritesMeetIt) {
    const scratch_dir dir(base_);
    write_file(dir / "in.gif", input_for(0x87));
    child_setup setup;
    setup.file_size_limit = 1 << 20;
    EXPECT_EQ(run_program({dir / "in.gif", dir / "out.gif"}, setup), 128 + SIGXFSZ);
    EXPECT_EQ(fs::file_size(dir / "out.gif"), setup.file_size_limit);
}

INSTANTIATE_TEST_SUITE_P(Places, FileRoute, ::testing::Values(place::tmpfs, place::disk),
                         [](const ::testing::TestParamInfo<place>& info) {
                             return std::string(info.param == place::tmpfs ? "tmpfs" : "disk");
                         });

// Into a pipe the kernel copies; the bytes must be those of the files.
TEST(PipeRoute, EveryTableSizeGivesTheSameBytes) {
    temp_dir dir;
    for (const unsigned char flags : every_table) {
        const std::string input = input_for(flags);
        write_file(dir / "in.gif", input);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        child_setup setup;
        setup.standard_output = ends[1];
        std::string received;
        ASSERT_EQ(run_program({(dir / "in.gif").string(), "/dev/stdout"}, setup, ends, &received), 0);
        const std::string expected = expected_output(input);
        EXPECT_TRUE(received == expected)
            << "flags " << unsigned{flags} << ": " << first_difference(received, expected);
    }
}

}  // namespace
