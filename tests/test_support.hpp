// Fixtures shared by the tests: temporary files, GIF heads, the expected
// output built straight from the three length cases, and a way to run the
// built program.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_output.hpp"
#include "gif/transparency.hpp"

namespace sheerdot::testing {

namespace fs = std::filesystem;

// A fresh directory in `base`, by default the system's temporary directory,
// removed with everything in it at the end of the test.
class temp_dir {
public:
    explicit temp_dir(const fs::path& base = fs::temp_directory_path());
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / fs::u8path(name); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& path);

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir);
void write_file(const fs::path& path, const std::string& bytes);

// "GIF87a", a 1x1 screen with `flags`, then `length` bytes in all, the bytes
// after the screen descriptor following a fixed pattern.
std::string gif_input(unsigned char flags, std::size_t length);

// `length` bytes that never repeat at a fixed distance, so that a byte taken
// from the wrong place shows, starting like gif_input(flags, 13). The
// default is several copy buffers' worth.
std::string unrepeating_input(unsigned char flags, std::size_t length = std::size_t{5} * 512 * 1024 + 777);

// Where two long byte strings first differ, for a message that fits a screen.
std::string first_difference(const std::string& got, const std::string& want);

// Everything a descriptor gives until its end.
std::string read_all(int descriptor);

// Runs the pass over temporary files and returns what it wrote.
std::string rewrite_bytes(const std::string& input);

struct tool_run {
    int status = -1;  // 128 + the signal's number when one ended it
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs the built program with `operands`, standard input empty, and
// collects its exit status and both output streams.
tool_run run_tool(const std::vector<std::string>& operands);

// Standard error's line ending as the program writes it.
std::string lines(const std::string& text);

// True when the program could open `path` as its input: a probe for the
// devices that some tests use, such as /dev/full, which Wine reaches too.
bool can_open(const std::string& path);

// The platform pieces of the tests, beside run_tool in run_tool_<platform>.cpp.

// True on POSIX systems, which have what some tests need: FIFOs and file
// size limits. Tests that need them are skipped elsewhere.
bool posix_facilities();

// An anonymous pipe of file descriptors, ends[0] for reading; binary.
bool make_pipe(int ends[2]);

// Writing to a pipe without a reader then fails with EPIPE instead of
// ending the test process.
void ignore_broken_pipe_signal();

// Other names by which the platform's file system reaches `file`.
std::vector<std::string> other_spellings(const fs::path& file);

// The path named by WTF-8 text, which on Windows may hold a lone surrogate.
fs::path wtf8_path(const std::string& text);

// A file of the test's own, created or emptied, open for writing as the
// program's descriptors are: for tests of the pass and the copy that read
// the output back by its name.
int open_for_writing(const fs::path& path);

// Only where posix_facilities().
bool make_fifo(const fs::path& path);

// Limits the size of files written by this process and the programs it
// starts, so that a write past `bytes` fails (EFBIG); undone by
// clear_file_size_limit. Only where posix_facilities().
bool set_file_size_limit(unsigned long long bytes);
void clear_file_size_limit();

}  // namespace sheerdot::testing
