// Everything the operating system decides, behind one interface: opening,
// reading, writing and removing files, the kernel's own copies, error
// descriptions and standard error. One implementation per platform: on
// POSIX systems posix_descriptors.cpp, posix_signals.cpp and posix_output.cpp
// with linux.cpp, or elsewhere with posix_portable.cpp and portable_copy.cpp;
// on Windows windows.cpp with portable_copy.cpp; in the web page browser.cpp.
// no_space_reserved.cpp serves all but Linux.
//
// Paths are UTF-8 (WTF-8 on Windows, so that any file name survives).
// Files are file descriptors. A call that fails leaves its error number for
// last_error(); error_description() turns it into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sheerdot::platform {

// The error number of the last failed call below.
int last_error();

// The platform's description of an error number.
std::string error_description(int error_number);

// Before any file is opened: a run that a signal ends will remove what it
// wrote and then die by that same signal.
void prepare_process();

// Before the input is opened, which for a FIFO waits for its writer: what
// stands at the output's path now decides, as cp decides from its first
// look, whether the output is written in place or is new. A file that
// appears there later is replaced by the whole output at the end.
void look_at_output(const std::string& path);

// Each returns a file descriptor, or -1. A directory is refused, described
// as "Is a directory", so that as input it cannot pass for an empty file.
// No descriptor takes the number of a standard stream.
int open_input(const std::string& path);

// The output, left as it is until claim_output. A missing one is created
// where the system can without a name, otherwise under a name apart from
// `path`, until keep_output gives it its name (so nothing appears at `path`
// before the output is whole); a run that fails removes it. On Windows it is
// created under its name, and a console or a device other than NUL is
// refused. Signals that would end the run wait from the creation of a new
// named file until the claim.
int open_output(const std::string& path);

// True when `path`, followed through its links, leads to the open file
// `descriptor`: an output that cannot be opened may still be the input.
bool leads_to(const std::string& path, int descriptor);

// True when the two open files are one: the same file, FIFO or device,
// whatever link or spelling led to it, the same block device, or a loop
// device and the file behind it.
bool is_same_file(int input, int output);

// From here on the run owns the opened output: its old content is dropped,
// and a failed or interrupted run empties it and removes its name, as long
// as that still leads to the file this run wrote. False when the output
// cannot be emptied; an existing one is then left as it was.
bool claim_output(int descriptor);

// The claimed output is complete: names it where it has no name yet,
// closes it and keeps it. False when naming or closing fails (a delayed
// write error); it stays claimed, for discard_output.
bool keep_output();

// The run failed, or the output was opened and not claimed: closes it and
// removes what this run wrote. `error` is 0, or the error number of a
// removal that failed; `emptied` says that the file left under the name
// holds nothing of the run's any more.
struct discard_outcome {
    int error = 0;
    bool emptied = false;
};
discard_outcome discard_output();

// False when closing fails.
bool close_file(int descriptor);

// Writes `text` to standard error at once; each '\n' goes out as the
// platform's line ending.
void write_error(std::string_view text);

// One read: the number of bytes read, 0 at the end of the input, -1 on
// failure. Interrupted calls are retried.
long long read_some(int input, unsigned char* buffer, std::size_t size);

// One write of at least one byte: the number written, or -1 on failure;
// never 0.
long long write_some(int output, const unsigned char* data, std::size_t size);

// Where the kernel copies between two descriptors faster than a buffer
// does, it copies as much of the rest of `input` to `output` as it can and
// adds the number of bytes to `copied`. It never claims the end of the
// input: some pseudo file systems give the kernel nothing for files that do
// have data, so the buffered loop always carries on from the input's
// current position and meets the end itself.
enum class kernel_copy_outcome {
    use_the_loop,  // copied what it could, possibly nothing
    failed_reading,
    failed_writing,
};
kernel_copy_outcome copy_in_kernel(int input, int output, std::uint64_t& copied);

// Where `input` is a regular file, `output` a regular file and the file
// system sets space aside on request, reserves room for the next part of the
// rest of the input (read up to `input_position`) from `output_position` on,
// at most a few tens of MiB, leaving the output's length to grow with the
// bytes written. Sets `reserved_end` to the output length up to which room
// is reserved, 0 when none is; a refusal is no failure. The copy asks again
// as it reaches that length. File systems that gain nothing by it (tmpfs)
// are not asked. False when the output failed: a reservation that fell
// short could not be given back.
bool reserve_output_space(int input, std::uint64_t input_position, int output, std::uint64_t output_position,
                          std::uint64_t& reserved_end);

// Gives back the room reserved past `length`, the output's final length,
// when the input ended before its size said. False when the output fails.
bool release_output_space(int output, std::uint64_t length);

}  // namespace sheerdot::platform
