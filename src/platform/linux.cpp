// What only Linux offers: the kernel's own copy into pipes and sockets, and
// space reserved ahead of the copy.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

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

// Memory holds a tmpfs file, so there are no blocks to find: reserving
// only allocates the pages in a pass of its own, about 5 % more CPU time
// for 1 GiB.
bool is_tmpfs(int descriptor) {
    struct statfs status {};
    return ::fstatfs(descriptor, &status) == 0 && status.f_type == TMPFS_MAGIC;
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

// On a disk file system a file that grows write by write has its blocks
// found piece by piece; with the space reserved ahead, ext4 took about three
// quarters of the CPU time for 1 GiB, and less for 6 MB too.
// FALLOC_FL_KEEP_SIZE leaves the length to the writes, so the output never
// shows bytes that were not written. posix_fallocate is no substitute: where
// the file system cannot reserve, it writes the whole file once more.
std::uint64_t reserve_output_space(int input, std::uint64_t input_position, int output, std::uint64_t output_position) {
    struct stat in {};
    struct stat out {};
    if (::fstat(input, &in) != 0 || ::fstat(output, &out) != 0) return 0;
    if (!S_ISREG(in.st_mode) || !S_ISREG(out.st_mode) || is_tmpfs(output)) return 0;
    const auto input_size = static_cast<std::uint64_t>(in.st_size);
    if (input_size <= input_position) return 0;
    const std::uint64_t end = output_position + (input_size - input_position);
    if (::fallocate(output, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(output_position),
                    static_cast<off_t>(end - output_position)) == 0) {
        return end;
    }
    // A file system that cannot reserve has set nothing aside; one that ran
    // out of room part way may have kept what it found.
    if (errno != EOPNOTSUPP && errno != ENOSYS) ::ftruncate(output, out.st_size);
    return 0;
}

// Truncating to the length the file already has frees the blocks reserved
// past its end (ext4, tmpfs); closing the file does not. A failure leaves
// the blocks reserved and the bytes and the length as they are.
void release_output_space(int output, std::uint64_t length) { ::ftruncate(output, static_cast<off_t>(length)); }

}  // namespace sheerdot::platform
