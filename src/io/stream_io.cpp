#include "io/stream_io.hpp"

#include <array>

#include "platform/platform.hpp"

namespace sheerdot::io {

namespace {

// Large enough that the loop keeps pace with the kernel's own copy, small
// enough that a 1 GiB input needs no more memory than a 1 KiB one.
constexpr std::size_t copy_buffer_size = std::size_t{1} << 18;

copy_result failed(copy_failure side) { return {side, platform::last_error()}; }

}  // namespace

copy_result read_full(int input, unsigned char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const long long n = platform::read_some(input, buffer + got, size - got);
        if (n < 0) return failed(copy_failure::reading);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}

copy_result write_all(int output, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const long long n = platform::write_some(output, data, size);
        if (n < 0) return failed(copy_failure::writing);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

copy_result copy_rest_by_buffer(int input, int output) {
    // One buffer for the whole run keeps memory constant whatever the size.
    static std::array<unsigned char, copy_buffer_size> buffer;
    for (;;) {
        const long long n = platform::read_some(input, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) return failed(copy_failure::reading);
        const copy_result written = write_all(output, buffer.data(), static_cast<std::size_t>(n));
        if (written.failed()) return written;
    }
}

copy_result copy_rest(int input, int output) {
    switch (platform::copy_in_kernel(input, output)) {
        case platform::kernel_copy_outcome::failed_reading:
            return failed(copy_failure::reading);
        case platform::kernel_copy_outcome::failed_writing:
            return failed(copy_failure::writing);
        case platform::kernel_copy_outcome::use_the_loop:
            break;
    }
    return copy_rest_by_buffer(input, output);
}

}  // namespace sheerdot::io
