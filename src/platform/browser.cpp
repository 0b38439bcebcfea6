// The browser's side of the reads, writes and copies of the pass. Only the
// calls of the pass are here: opening, naming and removing files, and the
// reports, are the page's, which the browser lets choose and save files.
#include "platform/browser.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace sheerdot::platform {

namespace {

// The most the pass writes before the rest: the largest head, the bytes of
// the last read past it, and the block.
constexpr std::size_t output_capacity = 1024;

struct browser_run {
    std::array<unsigned char, browser::head_capacity> head{};
    std::size_t head_length = 0;
    std::uint64_t input_length = 0;
    std::uint64_t input_position = 0;
    std::array<unsigned char, output_capacity> output{};
    std::size_t output_length = 0;
    std::uint64_t rest_from = 0;
    int error = 0;
};

browser_run run;

long long fail(int error_number) {
    run.error = error_number;
    return -1;
}

}  // namespace

namespace browser {

unsigned char* input_head() { return run.head.data(); }

void start_run(std::uint64_t length, std::size_t head_length) {
    run.head_length = head_length < head_capacity ? head_length : head_capacity;
    run.input_length = length;
    run.input_position = 0;
    run.output_length = 0;
    run.rest_from = length;
    run.error = 0;
}

const unsigned char* output_head() { return run.output.data(); }
std::size_t output_head_length() { return run.output_length; }
std::uint64_t rest_from() { return run.rest_from; }

}  // namespace browser

int last_error() { return run.error; }

// The head comes a few bytes a read, so that the pass takes little more
// than the bytes it looks at: the rest, however long a read the pass asks
// for, is the browser's to copy from the file, and the page keeps of each
// file only what the pass took.
constexpr std::size_t most_read = 16;

long long read_some(int input, unsigned char* buffer, std::size_t size) {
    if (input != browser::input_descriptor) return fail(EBADF);
    if (run.input_position == run.input_length) return 0;
    // Past what the page read, and not at the end: the head was too short,
    // which must not pass for the end of the input.
    if (run.input_position >= run.head_length) return fail(EIO);
    const std::size_t left = run.head_length - static_cast<std::size_t>(run.input_position);
    const std::size_t wanted = size < most_read ? size : most_read;
    const std::size_t n = wanted < left ? wanted : left;
    std::memcpy(buffer, run.head.data() + run.input_position, n);
    run.input_position += n;
    return static_cast<long long>(n);
}

long long write_some(int output, const unsigned char* data, std::size_t size) {
    if (output != browser::output_descriptor) return fail(EBADF);
    if (run.rest_from != run.input_length) return fail(ESPIPE);
    if (size > output_capacity - run.output_length) return fail(ENOSPC);
    std::memcpy(run.output.data() + run.output_length, data, size);
    run.output_length += size;
    return static_cast<long long>(size);
}

// The browser copies the rest: the output goes on with the input from here.
kernel_copy_outcome copy_in_kernel(int input, int output, std::uint64_t& copied) {
    run.error = EBADF;
    if (input != browser::input_descriptor) return kernel_copy_outcome::failed_reading;
    if (output != browser::output_descriptor) return kernel_copy_outcome::failed_writing;
    run.error = 0;
    run.rest_from = run.input_position;
    copied += run.input_length - run.input_position;
    run.input_position = run.input_length;
    return kernel_copy_outcome::use_the_loop;
}

}  // namespace sheerdot::platform
