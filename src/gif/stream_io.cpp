#include "gif/stream_io.hpp"

#include <array>
#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sheerdot {

namespace {

constexpr std::size_t copy_buffer_size = std::size_t{1} << 17;

#ifdef _WIN32
// The CRT's low-level calls take an unsigned count; the copy buffer is far
// below its limit.
long long read_once(int input, unsigned char* buffer, std::size_t size) {
    return _read(input, buffer, static_cast<unsigned>(size));
}

long long write_once(int output, const unsigned char* data, std::size_t size) {
    return _write(output, data, static_cast<unsigned>(size));
}

void copy_in_kernel(int /*input*/, int /*output*/) {}
#else
long long read_once(int input, unsigned char* buffer, std::size_t size) { return ::read(input, buffer, size); }

long long write_once(int output, const unsigned char* data, std::size_t size) { return ::write(output, data, size); }

#ifdef __linux__
// Hands as much of the copy as it will take to copy_file_range. It stops at
// the first refusal (pipes, devices, other file systems), at any error, and
// at a zero count, which some pseudo file systems return for files that do
// have data; the buffered loop then carries on from the same offsets, so it
// both confirms the end and names the side that failed.
void copy_in_kernel(int input, int output) {
    constexpr std::size_t chunk = std::size_t{1} << 30;
    for (;;) {
        const ssize_t copied = ::copy_file_range(input, nullptr, output, nullptr, chunk, 0);
        if (copied > 0) continue;
        if (copied < 0 && errno == EINTR) continue;
        return;
    }
}
#else
void copy_in_kernel(int /*input*/, int /*output*/) {}
#endif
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
