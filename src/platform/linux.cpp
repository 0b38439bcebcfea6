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
// input. Every copy the kernel makes of the data itself (copy_file_range,
// sendfile or splice into a file, a write from a mapping) then has its
// destination 8 bytes past its source within 4 KiB, where the processor's
// copy instruction runs at about a quarter of its speed: that, not the
// page fragments, is why they all lose to the buffered loop, which places
// its data away from that zone. Into a pipe or a socket, sendfile passes
// page references and copies nothing, two to three times faster than the
// loop: that is where the kernel gets the copy.
//
// The pipe keeps its capacity. Widened to 1 MiB (F_SETPIPE_SZ), it halved
// the time only for a reader that takes 1 MiB a read. For one that takes a
// quarter of the pipe or less a read (cat's 128 KiB; 16 or 64 KiB) this side
// spun on the pipe's lock and took two to three times the CPU time that it
// takes with the pipe left alone.
kernel_copy_outcome copy_in_kernel(int input, int output, std::uint64_t& copied) {
    if (!is_pipe_or_socket(output)) return kernel_copy_outcome::use_the_loop;
    constexpr std::size_t chunk = std::size_t{1} << 30;
    for (;;) {
        const ssize_t n = ::sendfile(output, input, nullptr, chunk);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) return kernel_copy_outcome::use_the_loop;
        if (errno == EINTR) continue;
        if (is_refusal(errno)) return kernel_copy_outcome::use_the_loop;
        return is_output_error(errno) ? kernel_copy_outcome::failed_writing : kernel_copy_outcome::failed_reading;
    }
}

}  // namespace sheerdot::platform
