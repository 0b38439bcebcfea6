// The failures that the tests provoke whose error number and wording differ
// between platforms: strerror's on POSIX systems, Windows error codes and
// FormatMessageW's text, in the user's language, on Windows.
#pragma once

#include <string>

namespace sheerdot::testing {

enum class failure {
    no_such_file,  // a missing file
    no_such_path,  // a file in a missing directory, or the empty path
    full_disk,     // /dev/full
    closed_pipe,   // writing to a pipe that has no reader
    failed_read,   // reading /proc/self/mem
};

// The platform's error number for it.
int error_number(failure kind);

// Its description, as the program prints it after "path: ".
std::string description(failure kind);

}  // namespace sheerdot::testing
