// Runs the rewriting pass over the fuzzer's bytes through real descriptors,
// once per copy route, and compares each result with the output built
// straight from the three length cases. The first input byte is the colour
// index, the rest is the stream.
//
// Every run reuses the same two file names in one directory made for the
// process, and closes every descriptor it opens, so long runs leave nothing
// behind.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expected_output.hpp"
#include "gif/transparency.hpp"

namespace {

using byte_string = std::vector<unsigned char>;

struct scratch {
    std::string directory;
    std::string input_path;
    std::string output_path;
    int pipe_read = -1;  // non-blocking, drained after every run
    int pipe_write = -1;
    std::size_t pipe_capacity = 0;
};

// Made on the first run and kept to the end of the process.
scratch* the_scratch = nullptr;

void remove_scratch() {
    if (the_scratch == nullptr) return;
    ::unlink(the_scratch->input_path.c_str());
    ::unlink(the_scratch->output_path.c_str());
    ::rmdir(the_scratch->directory.c_str());
}

// libFuzzer keeps the input that stopped the run; the scratch files go.
[[noreturn]] void stop() {
    remove_scratch();
    std::abort();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    stop();
}

void write_bytes(int descriptor, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(descriptor, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("writing the fuzz input");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads until the end, or, on a non-blocking descriptor, until nothing is
// left for now.
byte_string read_bytes(int descriptor) {
    byte_string bytes;
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n == 0) return bytes;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return bytes;
            fail("reading the pass's output");
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

void close_descriptor(int descriptor) {
    if (::close(descriptor) != 0) fail("closing");
}

// Pipes as large as the system allows, so that a whole input or output fits
// without a second thread. A refusal keeps the old size, which the answer
// below then reports; inputs that do not fit skip the pipe routes. Should the
// pass ever write more than fits, the write blocks and libFuzzer's timeout
// reports the input.
std::size_t widen_pipe(int descriptor) {
    static_cast<void>(::fcntl(descriptor, F_SETPIPE_SZ, 1 << 20));
    const int capacity = ::fcntl(descriptor, F_GETPIPE_SZ);
    if (capacity < 0) fail("asking the pipe's capacity");
    return static_cast<std::size_t>(capacity);
}

scratch& get_scratch() {
    if (the_scratch != nullptr) return *the_scratch;
    the_scratch = new scratch;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sheerdot-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("making the scratch directory");
    the_scratch->directory = pattern;
    the_scratch->input_path = pattern + "/in";
    the_scratch->output_path = pattern + "/out";
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("making the output pipe");
    the_scratch->pipe_read = ends[0];
    the_scratch->pipe_write = ends[1];
    if (::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) fail("making the output pipe non-blocking");
    the_scratch->pipe_capacity = widen_pipe(ends[1]);
    if (std::atexit(remove_scratch) != 0) fail("arranging the removal of the scratch directory");
    return *the_scratch;
}

int open_or_fail(const std::string& path, int flags) {
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (descriptor < 0) fail(path.c_str());
    return descriptor;
}

byte_string read_file(const std::string& path) {
    const int descriptor = open_or_fail(path, O_RDONLY);
    byte_string bytes = read_bytes(descriptor);
    close_descriptor(descriptor);
    return bytes;
}

void check(const char* route, sheerdot::rewrite_result result, const byte_string& got, const byte_string& expected) {
    if (result.failure != sheerdot::rewrite_failure::none) {
        std::fprintf(stderr, "%s: the pass failed: %s\n", route, std::strerror(result.error_number));
        stop();
    }
    if (got == expected) return;
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    std::fprintf(stderr, "%s: %zu bytes written, %zu expected, first difference at offset %zu\n", route, got.size(),
                 expected.size(), at);
    stop();
}

// File to file: the buffered copy, which beats the kernel's own copies here
// because the output is shifted by the block.
void file_to_file(const scratch& s, const byte_string& expected) {
    const int input = open_or_fail(s.input_path, O_RDONLY);
    const int output = open_or_fail(s.output_path, O_WRONLY | O_CREAT | O_TRUNC);
    const sheerdot::rewrite_result result = sheerdot::rewrite_stream(input, output);
    close_descriptor(output);
    close_descriptor(input);
    check("file to file", result, read_file(s.output_path), expected);
}

// File to pipe: the kernel copy (sendfile on Linux).
void file_to_pipe(const scratch& s, const byte_string& expected) {
    if (expected.size() > s.pipe_capacity) return;
    const int input = open_or_fail(s.input_path, O_RDONLY);
    const sheerdot::rewrite_result result = sheerdot::rewrite_stream(input, s.pipe_write);
    close_descriptor(input);
    check("file to pipe", result, read_bytes(s.pipe_read), expected);
}

// Pipe to file: the head is gathered from a pipe, the rest copied by buffer.
void pipe_to_file(const scratch& s, const unsigned char* stream, std::size_t length, const byte_string& expected) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("making the input pipe");
    if (length > widen_pipe(ends[1])) {
        close_descriptor(ends[0]);
        close_descriptor(ends[1]);
        return;
    }
    write_bytes(ends[1], stream, length);
    close_descriptor(ends[1]);
    const int output = open_or_fail(s.output_path, O_WRONLY | O_CREAT | O_TRUNC);
    const sheerdot::rewrite_result result = sheerdot::rewrite_stream(ends[0], output);
    close_descriptor(output);
    close_descriptor(ends[0]);
    check("pipe to file", result, read_file(s.output_path), expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char index = data[0];
    const unsigned char* stream = data + 1;
    const std::size_t length = size - 1;

    const scratch& s = get_scratch();
    const int input = open_or_fail(s.input_path, O_WRONLY | O_CREAT | O_TRUNC);
    write_bytes(input, stream, length);
    close_descriptor(input);

    sheerdot::set_colour_index(index);
    const std::string model =
        sheerdot::testing::expected_output(std::string(reinterpret_cast<const char*>(stream), length), index);
    const byte_string expected(model.begin(), model.end());
    file_to_file(s, expected);
    file_to_pipe(s, expected);
    pipe_to_file(s, stream, length, expected);
    return 0;
}
