// Descriptors on POSIX systems: opening the input, reading and writing,
// telling whether two open files are one, error texts and standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace sheerdot::platform {

namespace posix {

int above_standard(int descriptor) {
    if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return moved;
}

}  // namespace posix

int last_error() { return errno; }

// cp's refusal, in the form of the system's own texts.
std::string error_description(int error_number) {
    if (error_number == posix::dangling_link_error) return "Not writing through a dangling symbolic link";
    return std::strerror(error_number);
}

int open_input(const std::string& path) {
    const int descriptor = posix::above_standard(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (descriptor < 0) return -1;
    struct stat status = {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

bool leads_to(const std::string& path, int descriptor) {
    struct stat there = {};
    struct stat open = {};
    return ::stat(path.c_str(), &there) == 0 && ::fstat(descriptor, &open) == 0 && there.st_dev == open.st_dev &&
           there.st_ino == open.st_ino;
}

// Reading back its own output, a run would never end on a FIFO or a device
// and would empty a file before reading it: any two open files that are one
// node are refused, as cp refuses them.
bool is_same_file(int input, int output) {
    struct stat in = {};
    struct stat out = {};
    if (::fstat(input, &in) != 0 || ::fstat(output, &out) != 0) return false;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) return true;
    if (S_ISBLK(in.st_mode) && S_ISBLK(out.st_mode) && in.st_rdev == out.st_rdev) return true;
    return posix::share_storage(input, in, output, out);
}

bool close_file(int descriptor) { return ::close(descriptor) == 0; }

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
