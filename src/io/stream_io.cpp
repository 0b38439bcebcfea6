#include "io/stream_io.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "io/copy_result.hpp"
#include "platform/platform.hpp"

namespace sheerdot::io {

namespace {

// Each read and write costs the file system a fixed amount on top of the
// copy: on ext4 a 1 MiB buffer took about 0.85 of the CPU time of a 256 KiB
// one. Twice that gained about 4 % more for 1 MiB more memory. The memory
// stays the same from 1 MiB to any size of input.
constexpr std::size_t copy_buffer_size = std::size_t{1} << 20;

// The processor's copy instruction, which the kernel uses for every copy
// into and out of a process, runs at about a quarter of its speed when the
// destination lies 1 to 31 bytes past the source within 4 KiB. The output
// stands a few bytes further on than the input (8 after the block), so a
// buffer in the wrong place puts the read (file to buffer) or the write
// (buffer to file) in that zone, depending on the insert offset. Each read
// therefore lands 2 KiB past the input position within 4 KiB: the read's
// destination is then 2048 bytes past its source and the write's about as
// far from its own, for every insert offset.
constexpr std::size_t copy_alignment = 4096;

unsigned char* landing_place(unsigned char* aligned_buffer, std::uint64_t input_position) {
    return aligned_buffer + (input_position + copy_alignment / 2) % copy_alignment;
}

copy_result failed(copy_failure side) { return {side, platform::last_error()}; }

}  // namespace

copy_result read_at_least(int input, unsigned char* buffer, std::size_t least, std::size_t room, std::size_t& got) {
    got = 0;
    while (got < least) {
        const long long n = platform::read_some(input, buffer + got, room - got);
        if (n < 0) return failed(copy_failure::reading);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}

copy_result read_full(int input, unsigned char* buffer, std::size_t size, std::size_t& got) {
    return read_at_least(input, buffer, size, size, got);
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

namespace {

// Room for the output reserved ahead of the writes, a part at a time, for as
// long as the platform grants it.
struct space_ahead {
    int input = -1;
    int output = -1;
    bool asking = false;
    std::uint64_t reserved_end = 0;

    // False when the output failed.
    bool before_writing(std::uint64_t input_position, std::uint64_t output_position, std::size_t size) {
        if (!asking || output_position + size <= reserved_end) return true;
        if (!platform::reserve_output_space(input, input_position, output, output_position, reserved_end)) {
            return false;
        }
        asking = reserved_end != 0;
        return true;
    }
};

copy_result copy_by_buffer(int input, int output, std::uint64_t input_position, std::uint64_t output_position,
                           std::uint64_t& copied, space_ahead& space) {
    // One buffer for the whole run keeps memory constant whatever the size.
    alignas(copy_alignment) static std::array<unsigned char, copy_buffer_size + copy_alignment> buffer;
    for (;;) {
        unsigned char* const landing = landing_place(buffer.data(), input_position);
        const long long n = platform::read_some(input, landing, copy_buffer_size);
        if (n == 0) return {};
        if (n < 0) return failed(copy_failure::reading);
        const auto size = static_cast<std::size_t>(n);
        if (!space.before_writing(input_position, output_position, size)) return failed(copy_failure::writing);
        const copy_result written = write_all(output, landing, size);
        if (written.failed()) return written;
        input_position += size;
        output_position += size;
        copied += size;
    }
}

// The kernel's copy where it serves, then the loop; the room reserved past
// an input that ended before its size said is given back.
copy_result copy_after(int input, int output, copy_start start, space_ahead& space) {
    std::uint64_t copied = 0;
    switch (platform::copy_in_kernel(input, output, copied)) {
        case platform::kernel_copy_outcome::failed_reading:
            return failed(copy_failure::reading);
        case platform::kernel_copy_outcome::failed_writing:
            return failed(copy_failure::writing);
        case platform::kernel_copy_outcome::use_the_loop:
            break;
    }
    const copy_result result =
        copy_by_buffer(input, output, start.input_position + copied, start.output_position + copied, copied, space);
    const std::uint64_t length = start.output_position + copied;
    if (!result.failed() && length < space.reserved_end && !platform::release_output_space(output, length)) {
        return failed(copy_failure::writing);
    }
    return result;
}

}  // namespace

copy_result copy_rest_by_buffer(int input, int output, std::uint64_t input_position, std::uint64_t& copied) {
    space_ahead none;
    return copy_by_buffer(input, output, input_position, 0, copied, none);
}

copy_result write_then_copy_rest(int input, int output, const unsigned char* head, std::size_t size,
                                 std::uint64_t input_position) {
    space_ahead space{input, output, true};
    // The head is the output from its start, what the input from its start gave.
    if (!space.before_writing(0, 0, size)) return failed(copy_failure::writing);
    if (const copy_result written = write_all(output, head, size); written.failed()) return written;
    return copy_after(input, output, {input_position, size}, space);
}

copy_result copy_rest(int input, int output, copy_start start) {
    space_ahead space{input, output, true};
    return copy_after(input, output, start, space);
}

}  // namespace sheerdot::io
