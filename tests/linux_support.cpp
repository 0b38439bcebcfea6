#include "linux_support.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/loop.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace sheerdot::testing {

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool exists_as_anything(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

bool has_ended(pid_t pid) {
    // The state follows the command's name, which is in parentheses.
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = status.rfind(')');
    return name_end == std::string::npos || status.size() < name_end + 3 || status[name_end + 2] == 'Z';
}

bool write_bytes(int descriptor, const std::string& bytes) {
    return ::write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// /proc shows a path from the reader's root; in a mount namespace of the
// child's own inside a chroot, the path starts outside the chroot instead,
// and `dir` is then found within it.
void for_each_open_file(pid_t pid, const fs::path& dir, const std::function<void(const struct stat&)>& take) {
    const std::string inside = dir.string() + "/";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        struct stat status = {};
        if (target.find(inside) != std::string::npos && ::stat(entry.path().c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            take(status);
        }
    }
}

std::uintmax_t largest_open_file(pid_t pid, const fs::path& dir) {
    std::uintmax_t largest = 0;
    for_each_open_file(pid, dir, [&](const struct stat& status) {
        largest = std::max(largest, static_cast<std::uintmax_t>(status.st_size));
    });
    return largest;
}

bool reachable_by_everyone(const fs::path& path) {
    for (fs::path at = path; at != at.root_path(); at = at.parent_path()) {
        const fs::perms permissions = fs::status(at).permissions();
        if ((permissions & fs::perms::others_exec) == fs::perms::none) return false;
    }
    return true;
}

bool is_tmpfs(const fs::path& directory) {
    constexpr long tmpfs_magic = 0x01021994;
    struct statfs status = {};
    return ::statfs(directory.c_str(), &status) == 0 && status.f_type == tmpfs_magic;
}

std::uint64_t free_blocks(const fs::path& path) {
    struct statvfs status = {};
    if (::statvfs(path.c_str(), &status) != 0) return 0;
    return status.f_bfree;
}

namespace {

// In the child before exec: a seccomp filter, system calls only, one block
// of instructions for each refused call, which jumps on to the next block
// when its call or flag does not match. The argument's low 32 bits are
// where the kernel's flags lie.
constexpr std::size_t most_refusals = 4;
constexpr std::size_t block_size = 7;

int hide_directory(const char* directory);

void install_refusals(const refusal* refused, std::size_t count) {
    if (count > most_refusals) ::_exit(127);
    std::array<sock_filter, most_refusals * block_size + 1> filter{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const refusal& r = refused[i];
        if (r.hidden != nullptr && hide_directory(r.hidden) != 0) ::_exit(125);
        if (r.call < 0) continue;
        const std::uint32_t refuse = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(r.error) & 0xFFFF);
        const auto argument = static_cast<std::uint32_t>(offsetof(seccomp_data, args) + std::size_t{r.argument} * 8);
        const unsigned char skip_flag_check = r.flag == 0 ? 3 : 0;
        const sock_filter block[block_size] = {
            {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 5, static_cast<std::uint32_t>(r.call)},
            {BPF_JMP | BPF_JA, 0, 0, skip_flag_check},
            {BPF_LD | BPF_W | BPF_ABS, 0, 0, argument},
            {BPF_ALU | BPF_AND | BPF_K, 0, 0, r.flag},
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, r.flag},
            {BPF_RET | BPF_K, 0, 0, refuse},
        };
        for (const sock_filter& instruction : block) filter[at++] = instruction;
    }
    if (at == 0) return;
    filter[at++] = {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW};
    sock_fprog program{static_cast<unsigned short>(at), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        ::_exit(127);
    }
}

void refuse_in_child(const void* context) { install_refusals(static_cast<const refusal*>(context), 1); }

void refuse_all_in_child(const void* context) {
    const auto& refused = *static_cast<const std::vector<refusal>*>(context);
    install_refusals(refused.data(), refused.size());
}

}  // namespace

namespace {

// 0, or the error number of the step that failed. Only system calls: it
// runs between fork and exec.
int hide_directory(const char* directory) {
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    // Nothing mounted here may reach the other namespaces. In a chroot whose
    // root is no mount point, "/" cannot be made private; the directory
    // itself can where it is one (a bind mount).
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
        ::mount(nullptr, directory, nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return errno;
    }
    return ::mount("tmpfs", directory, "tmpfs", 0, nullptr) == 0 ? 0 : errno;
}

}  // namespace

void hide_directory_in_child(const void* context) {
    if (hide_directory(static_cast<const char*>(context)) != 0) ::_exit(125);
}

std::string why_directory_cannot_be_hidden(const char* directory) {
    const pid_t child = ::fork();
    if (child < 0) return std::string("cannot start a child: ") + std::strerror(errno);
    if (child == 0) ::_exit(hide_directory(directory) & 0xFF);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int error = WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
    if (error == 0) return {};
    return std::string("cannot hide ") + directory + " in a mount namespace of its own (needs root, and a root " +
           "or a " + directory + " that is a mount point): " + std::strerror(error);
}

start_options refusing_all(const std::vector<refusal>& refused, start_options options) {
    options.in_child = refuse_all_in_child;
    options.context = &refused;
    return options;
}

start_options refusing(const refusal& refused, start_options options) {
    if (refused.call >= 0 || refused.hidden != nullptr) {
        options.in_child = refuse_in_child;
        options.context = &refused;
    }
    return options;
}

}  // namespace sheerdot::testing
