#include "gif/stream_io.hpp"

#include <array>
#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifdef __linux__
#include <sys/sendfile.h>
#include <sys/stat.h>
#endif

namespace sheerdot {

namespace {

// Large enough that the loop keeps pace with the kernel's own copy, small
// enough that a 1 GiB input needs no more memory than a 1 KiB one.
constexpr std::size_t copy_buffer_size = std::size_t{1} << 18;

#ifdef _WIN32
// The CRT's low-level calls take an unsigned count; the copy buffer is far
// below its limit.
long long read_once(int input, unsigned char* buffer, std::size_t size) {
    return _read(input, buffer, static_cast<unsigned>(size));
}

long long write_once(int output, const unsigned char* data, std::size_t size) {
    return _write(output, data, static_cast<unsigned>(size));
}
#else
long long read_once(int input, unsigned char* buffer, std::size_t size) { return ::read(input, buffer, size); }

long long write_once(int output, const unsigned char* data, std::size_t size) { return ::write(output, data, size); }
#endif

#ifdef __linux__
// Past the block every output byte stands 8 bytes further on than in the
// input, so the two files' pages never line up. Into a file, the kernel's
// own copies (copy_file_range, sendfile) then move page fragments and run
// about 1.5 times slower than the plain loop with one buffer, on tmpfs and
// ext4 alike. Into a pipe or a socket, sendfile passes page references and
// copies nothing, two to three times faster than the loop: that is where the
// kernel gets the copy.
//
// It stops at the first refusal (an input that cannot be spliced), at any
// error and at a zero count, which some pseudo file systems give for files
// that do have data; the buffered loop then carries on from the same offset,
// so it both confirms the end and names the side that failed.
void copy_in_kernel(int input, int output) {
    struct stat status {};
    if (::fstat(output, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) return;
    constexpr std::size_t chunk = std::size_t{1} << 30;
    for (;;) {
        const ssize_t copied = ::sendfile(output, input, nullptr, chunk);
        if (copied > 0) continue;
        if (copied < 0 && errno == EINTR) continue;
        return;
    }
}
#else
// Elsewhere the buffered loop does the whole copy.
void copy_in_kernel(int /*input*/, int /*output*/) {}
#endif

}  // namespace

bool read_full(int input, unsigned char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const long long n = read_once(input, buffer + got, size - got);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int output, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const long long n = write_once(output, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing would loop for ever; call it an I/O error.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

rewrite_result copy_rest_by_buffer(int input, int output) {
    // One buffer for the whole run keeps memory constant whatever the size.
    static std::array<unsigned char, copy_buffer_size> buffer;
    for (;;) {
        const long long n = read_once(input, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return {rewrite_failure::reading, errno};
        }
        if (!write_all(output, buffer.data(), static_cast<std::size_t>(n))) {
            return {rewrite_failure::writing, errno};
        }
    }
}

rewrite_result copy_rest(int input, int output) {
    copy_in_kernel(input, output);
    return copy_rest_by_buffer(input, output);
}

}  // namespace sheerdot
