// The few file and console operations the driver needs, one implementation
// per platform. Paths are UTF-8; on Windows they are converted to wide
// characters so that any file name can be opened.
#ifndef SHEERDOT_PLATFORM_HPP
#define SHEERDOT_PLATFORM_HPP

#include <string>
#include <string_view>

namespace sheerdot::platform {

// Each returns a file descriptor, or -1 with errno set. A directory is
// refused as input (EISDIR) so that it cannot pass for an empty file.
int open_input(const std::string& path);
int open_output(const std::string& path);

// True when `path` names an existing regular file that is the very file open
// as `input`, whatever link or spelling leads to it.
bool is_same_file(int input, const std::string& path);

// False with errno set when closing fails (a delayed write error).
bool close_file(int descriptor);

// Removes `path` when it is a regular file, so that a failed run leaves no
// truncated image behind; anything else (a device, a pipe) is left alone.
void remove_partial_output(const std::string& path);

// The platform's description of an error number.
std::string error_description(int error_number);

// Writes `text` to standard error at once; each '\n' goes out as the
// platform's line ending.
void write_error(std::string_view text);

}  // namespace sheerdot::platform

#endif
