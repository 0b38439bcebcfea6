/*
 * Gives tests real file systems: a tmpfs, a loop device, a FAT or exFAT image served through FUSE,
 * and a separate test server. Constructors do the system work and, when a step fails, leave the
 * object unmounted or unattached; the first three also keep a reason in why_not_. A FUSE mount
 * counts as ready once statfs reports the FUSE type. On the way out the mount goes first, then its
 * server or device.
 */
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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace sheerdot::testing {

namespace {

std::string failure_text(const std::string& what) { return what + ": " + std::strerror(errno); }

constexpr long fuse_magic = 0x65735546;

bool is_fuse(const fs::path& point) {
    struct statfs status = {};
    return ::statfs(point.c_str(), &status) == 0 && status.f_type == fuse_magic;
}

// An administrator's program such as mkfs.fat, which an ordinary PATH may
// leave out; empty where it is not installed.
std::string system_program(const std::string& name) {
    std::vector<std::string> directories;
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    // Cuts one entry off the front per round: for "a:b" the loop stores a, and the push after it
    // stores b, which has no colon behind it.
    for (std::size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1)) {
        directories.push_back(rest.substr(0, colon));
    }
    directories.push_back(rest);
    directories.insert(directories.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    for (const std::string& directory : directories) {
        std::string candidate = directory;
        candidate += '/';
        candidate += name;
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Starts `words` with its output and errors thrown away; the process, or -1.
pid_t start_quietly(std::vector<std::string> words) {
    // Built before the fork, since the child must not allocate. The pointers lead into words, a
    // by-value copy that lives until the function returns.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // cppcheck-suppress constVariableReference
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec: the test has threads.
        const int null = ::open("/dev/null", O_RDWR);
        // _exit skips the exit handlers and buffers copied from the test process. Callers see a
        // failed exec as status 127, not as -1.
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

// Whether the process ended with status 0.
bool finished_well(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runs_well(const std::vector<std::string>& words) {
    const pid_t child = start_quietly(words);
    // The check for a positive number matters: waitpid with -1 would wait for any child.
    return child > 0 && finished_well(child);
}

bool becomes_fuse(const fs::path& point) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!is_fuse(point) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return is_fuse(point);
}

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
    backing_ = ::open(backing_file.c_str(), O_RDWR | O_CLOEXEC);
    if (backing_ < 0 && errno == EACCES) backing_ = ::open(backing_file.c_str(), O_RDONLY | O_CLOEXEC);
    // Tests that run at once may be handed the same free device: the one
    // that loses is told EBUSY and asks again.
    for (int attempt = 0; backing_ >= 0 && !attached_ && attempt < 20; ++attempt) {
        if (loop_ >= 0) ::close(loop_);
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        path_ = "/dev/loop" + std::to_string(number);
        loop_ = number < 0 ? -1 : ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        attached_ = loop_ >= 0 && ::ioctl(loop_, LOOP_SET_FD, backing_) == 0;
        // errno comes from whichever of the three calls failed; only EBUSY is worth another try,
        // up to 20 attempts in all.
        if (!attached_ && errno != EBUSY) break;
    }
    if (!attached_) why_not_ = failure_text("cannot set up a loop device");
    ::close(control);
}

fat_mount::fat_mount(fat_kind kind, const fs::path& image_dir, const fs::path& point) : point_(point) {
    const bool fat = kind == fat_kind::fat;
    const std::string mkfs = system_program(fat ? "mkfs.fat" : "mkfs.exfat");
    const std::string server = system_program(fat ? "fusefat" : "mount.exfat-fuse");
    if (mkfs.empty() || server.empty()) {
        why_not_ = fat ? "needs dosfstools and fusefat" : "needs exfatprogs and exfat-fuse";
        return;
    }
    const fs::path image = image_dir / (fat ? "fat.img" : "exfat.img");
    std::error_code error;
    fs::create_directories(point, error);
    write_file(image, "");
    // 16 << 20 is 16,777,216 bytes. The file must exist already, hence the empty write before it.
    // Success clears error, so a failed create_directories shows only when mounting.
    fs::resize_file(image, std::uintmax_t{16} << 20, error);
    if (error || !runs_well({mkfs, image.string()})) {
        why_not_ = "cannot make the file system";
        return;
    }
    if (fat) {
        // In the foreground, so that the test ends it; rw+ lets it write.
        server_ = start_quietly({server, "-f", "-o", "rw+", image.string(), point.string()});
        // start_quietly returns at once, so the mount has to be waited for. On failure server_
        // stays set and the destructor ends the process.
        if (server_ < 0 || !becomes_fuse(point)) why_not_ = "cannot mount it through fusefat (needs root)";
        return;
    }
    device_ = std::make_unique<loop_device>(image);
    if (!device_->attached()) {
        why_not_ = device_->why_not();
        return;
    }
    // Here the helper is waited for until it exits with 0, so one look at the mount point replaces
    // the polling.
    if (!runs_well({server, device_->path(), point.string()}) || !is_fuse(point)) {
        why_not_ = "cannot mount it through exfat-fuse (needs root)";
    }
}

// Unmounts first, then ends and reaps the server. device_ is destroyed after this body, so the
// loop device is released only once the mount has been detached.
fat_mount::~fat_mount() {
    if (mounted()) ::umount2(point_.c_str(), MNT_DETACH);
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        finished_well(server_);
    }
}

loop_device::~loop_device() {
    if (attached_) ::ioctl(loop_, LOOP_CLR_FD);
    if (loop_ >= 0) ::close(loop_);
    if (backing_ >= 0) ::close(backing_);
}

#ifdef SHEERDOT_FAILING_FS
namespace {

// Between fork and exec only async-signal-safe calls: the test process has
// other threads.
[[noreturn]] void become_server(char* const* argv, int notices) {
    // The copy on standard output lacks the close-on-exec flag and so survives the exec, unlike
    // the pipe's own descriptors.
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
    // Close-on-exec keeps the write end out of other programs the test starts; a leftover copy
    // would hide the end of the pipe from next_notice.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    notices_ = ends[0];
    server_ = ::fork();
    if (server_ == 0) become_server(argv.data(), ends[1]);
    ::close(ends[1]);
    if (server_ < 0) return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (!is_fuse(point) && std::chrono::steady_clock::now() < deadline) {
        // Notices a server that ended early instead of waiting out the 20 seconds. It is reaped
        // now, so server_ is cleared lest stop() signal a reused number.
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

// Reads a byte at a time so that nothing after the newline is lost: two lines written at once come
// out in two calls. The 20 seconds apply to each byte, not to the line. A timeout, an error or the
// end of the pipe gives an empty string and drops a partial line.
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

// A test may call this before the destructor does: server_ is -1 after the first time, so no
// process is signalled twice. The result of the unmount is ignored.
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
