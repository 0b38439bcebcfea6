#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.hpp"

namespace sheerdot::platform {

namespace {

// The output this run is writing, as the cleanup needs it: the file where
// the output path led when it was opened, and that file's identity, so that
// a file someone else has put there since is left alone. Filled in before
// `armed` is set and read by the signal handler, which can do no more than
// look at plain data.
struct claimed_output {
    int descriptor = -1;
    bool open = false;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

claimed_output claimed;
volatile std::sig_atomic_t armed = 0;

// The signals that end a run from outside: Ctrl-C, kill, a closed terminal.
constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: lstat and unlink only. Returns 0, or the error number
// of an unlink that failed.
int remove_claimed_output() {
    if (armed == 0) return 0;
    armed = 0;
    struct stat now {};
    if (::lstat(claimed.path.c_str(), &now) != 0) return 0;
    if (!S_ISREG(now.st_mode) || now.st_dev != claimed.device || now.st_ino != claimed.inode) return 0;
    return ::unlink(claimed.path.c_str()) == 0 ? 0 : errno;
}

extern "C" void on_interruption(int signal_number) {
    remove_claimed_output();
    // Die by the same signal, so that a shell or xargs sees the real cause.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

sigset_t interruption_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : interruptions) sigaddset(&set, signal_number);
    return set;
}

void catch_interruptions() {
    struct sigaction action {};
    action.sa_handler = on_interruption;
    action.sa_mask = interruption_set();
    for (const int signal_number : interruptions) {
        struct sigaction previous {};
        // One ignored at start (nohup, a background job) stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

// Opened on /dev/null where closed, as coreutils does.
void open_standard_descriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one, since those below are open.
        if (::open("/dev/null", O_RDWR) < 0) return;
    }
}

// Where the output path leads now, links followed, so that the cleanup
// removes the file that was written and not a link to it.
std::string resolved_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

int last_error() { return errno; }

void prepare_process() {
    open_standard_descriptors();
    // A write past a file size limit then fails with EFBIG and takes the
    // normal way out, partial output removed, instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    catch_interruptions();
}

int open_input(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

int open_output(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }

bool is_same_file(int input, int output) {
    struct stat in {};
    struct stat out {};
    if (::fstat(input, &in) != 0 || ::fstat(output, &out) != 0) return false;
    if (S_ISREG(in.st_mode)) return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    return S_ISBLK(in.st_mode) && S_ISBLK(out.st_mode) && in.st_rdev == out.st_rdev;
}

bool claim_output(int output, const std::string& path) {
    claimed.descriptor = output;
    claimed.open = true;
    struct stat status {};
    if (::fstat(output, &status) != 0) return false;
    // Pipes and devices are not truncated and never removed.
    if (!S_ISREG(status.st_mode)) return true;
    claimed.path = resolved_path(path);
    claimed.device = status.st_dev;
    claimed.inode = status.st_ino;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armed = 1;
    if (::ftruncate(output, 0) == 0) return true;
    const int error = errno;
    armed = 0;
    errno = error;
    return false;
}

bool keep_output() {
    claimed.open = false;
    if (::close(claimed.descriptor) != 0) return false;
    armed = 0;
    return true;
}

int discard_output() {
    // Not twice: an interruption now waits until the file is gone, and then
    // ends the run by its signal.
    const sigset_t blocked = interruption_set();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    if (claimed.open) ::close(claimed.descriptor);
    claimed.open = false;
    const int error = remove_claimed_output();
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

bool close_file(int descriptor) { return ::close(descriptor) == 0; }

std::string error_description(int error_number) { return std::strerror(error_number); }

long long read_some(int input, unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(input, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

long long write_some(int output, const unsigned char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(output, data, size);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing would loop for ever; call it an I/O error.
        if (n == 0) errno = EIO;
        return -1;
    }
}

void write_error(std::string_view text) {
    // One call for the whole message keeps lines from parallel runs apart.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace sheerdot::platform
