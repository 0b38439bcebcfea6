#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"

namespace sheerdot::platform {

int last_error() { return errno; }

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

int open_output(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool is_same_file(int input, const std::string& path) {
    struct stat in {};
    struct stat out {};
    if (::fstat(input, &in) != 0 || ::stat(path.c_str(), &out) != 0) return false;
    return S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bool close_file(int descriptor) { return ::close(descriptor) == 0; }

void remove_partial_output(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path.c_str());
}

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
