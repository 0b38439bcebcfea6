#include "linux_mounts.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace sheerdot::testing {

namespace {

std::string failure_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

tmpfs_mount::tmpfs_mount(const fs::path& point, const std::string& size) : point_(point) {
    std::error_code error;
    fs::create_directories(point, error);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_not_ = failure_text("cannot mount a tmpfs here (needs root)");
    }
}

tmpfs_mount::~tmpfs_mount() {
    if (mounted()) ::umount2(point_.c_str(), MNT_DETACH);
}

loop_device::loop_device(const fs::path& backing_file) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why_not_ = failure_text("no loop devices here (needs root)");
        return;
    }
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    ::close(control);
    path_ = "/dev/loop" + std::to_string(number);
    loop_ = number < 0 ? -1 : ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    backing_ = ::open(backing_file.c_str(), O_RDWR | O_CLOEXEC);
    if (backing_ < 0 && errno == EACCES) backing_ = ::open(backing_file.c_str(), O_RDONLY | O_CLOEXEC);
    attached_ = loop_ >= 0 && backing_ >= 0 && ::ioctl(loop_, LOOP_SET_FD, backing_) == 0;
    if (!attached_) why_not_ = failure_text("cannot set up a loop device");
}

loop_device::~loop_device() {
    if (attached_) ::ioctl(loop_, LOOP_CLR_FD);
    if (loop_ >= 0) ::close(loop_);
    if (backing_ >= 0) ::close(backing_);
}

#ifdef SHEERDOT_FAILING_FS
namespace {

constexpr long fuse_magic = 0x65735546;

bool is_fuse(const fs::path& point) {
    struct statfs status = {};
    return ::statfs(point.c_str(), &status) == 0 && status.f_type == fuse_magic;
}

// Between fork and exec only async-signal-safe calls: the test process has
// other threads.
[[noreturn]] void become_server(char* const* argv, int notices) {
    if (::dup2(notices, STDOUT_FILENO) < 0) ::_exit(126);
    ::execv(argv[0], argv);
    ::_exit(127);
}

}  // namespace

test_file_system::test_file_system(const fs::path& point, const std::vector<std::string>& arguments) : point_(point) {
    std::vector<std::string> words{SHEERDOT_FAILING_FS, point.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // A const string's data() is no char*, which execv takes.
    // cppcheck-suppress constVariableReference
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    notices_ = ends[0];
    server_ = ::fork();
    if (server_ == 0) become_server(argv.data(), ends[1]);
    ::close(ends[1]);
    if (server_ < 0) return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (!is_fuse(point) && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mounted_ = is_fuse(point);
}

test_file_system::~test_file_system() {
    stop();
    if (notices_ >= 0) ::close(notices_);
}

std::string test_file_system::next_notice() {
    std::string line;
    char c = 0;
    pollfd ready{notices_, POLLIN, 0};
    while (::poll(&ready, 1, 20000) == 1 && ::read(notices_, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

void test_file_system::stop() {
    ::umount2(point_.c_str(), MNT_DETACH);
    if (server_ <= 0) return;
    ::kill(server_, SIGTERM);
    int status = 0;
    while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
    }
    server_ = -1;
}
#endif

}  // namespace sheerdot::testing
