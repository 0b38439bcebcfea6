// What only Linux offers: the kernel's own copy into pipes and sockets.
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace sheerdot::platform {

namespace {

bool is_pipe_or_socket(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// What sendfile says when it cannot take this pair (an input that cannot be
// spliced, such as a pipe or some devices): nothing has moved.
bool is_refusal(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE || error == EOVERFLOW;
}

// Errors that only the output can give; any other is the input's.
bool is_output_error(int error) {
    return error == EPIPE || error == ENOSPC || error == EDQUOT || error == EFBIG || error == EAGAIN;
}

}  // namespace

// Past the block every output byte stands 8 bytes further on than in the
// input, so the two files' pages never line up. Into a file, the kernel's
// own copies (copy_file_range, sendfile) then move page fragments and run
// about 1.5 times slower than the plain loop with one buffer, on tmpfs and
// ext4 alike. Into a pipe or a socket, sendfile passes page references and
// copies nothing, two to three times faster than the loop: that is where the
// kernel gets the copy.
kernel_copy_outcome copy_in_kernel(int input, int output) {
    if (!is_pipe_or_socket(output)) return kernel_copy_outcome::use_the_loop;
    constexpr std::size_t chunk = std::size_t{1} << 30;
    for (;;) {
        const ssize_t copied = ::sendfile(output, input, nullptr, chunk);
        if (copied > 0) continue;
        if (copied == 0) return kernel_copy_outcome::use_the_loop;
        if (errno == EINTR) continue;
        if (is_refusal(errno)) return kernel_copy_outcome::use_the_loop;
        return is_output_error(errno) ? kernel_copy_outcome::failed_writing : kernel_copy_outcome::failed_reading;
    }
}

}  // namespace sheerdot::platform
