// What only Linux offers: the kernel's own copy into a pipe,
// space reserved ahead of the copy, files made without a name and named at
// the end, loop devices seen through to their files, and Linux's own
// signals.
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace sheerdot::platform {

namespace {

// A socket cannot be an output: no path opens one.
bool is_pipe(int descriptor) {
    struct stat status = {};
    return posix::status_of(descriptor, status) && S_ISFIFO(status.st_mode);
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
    struct statfs status = {};
    return ::fstatfs(descriptor, &status) == 0 && status.f_type == TMPFS_MAGIC;
}

}  // namespace

// Past the block every output byte stands 8 bytes further on than in the
// input. Every copy the kernel makes of the data itself (copy_file_range,
// sendfile or splice into a file, a write from a mapping) then has its
// destination 8 bytes past its source within 4 KiB, where the processor's
// copy instruction runs at about a quarter of its speed: that, not the
// page fragments, is why they all lose to the buffered loop, which places
// its data away from that zone. Into a pipe, sendfile passes
// page references and copies nothing, two to three times faster than the
// loop: that is where the kernel gets the copy.
//
// The pipe keeps its capacity. Widened to 1 MiB (F_SETPIPE_SZ), it halved
// the time only for a reader that takes 1 MiB a read. For one that takes a
// quarter of the pipe or less a read (cat's 128 KiB; 16 or 64 KiB) this side
// spun on the pipe's lock and took two to three times the CPU time that it
// takes with the pipe left alone.
kernel_copy_outcome copy_in_kernel(int input, int output, std::uint64_t& copied) {
    if (!is_pipe(output)) return kernel_copy_outcome::use_the_loop;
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
//
// The room is reserved a window at a time as the copy reaches it, so that
// a run killed part way holds little more than it has written. The sizes
// are those the opens found: on a network file system each question is a
// round trip, and a file that grew since gets no room past what it had.
// Even a small rest written in place is faster on ext4 with its room
// reserved; tmpfs is looked for only before a large one, where its own
// pass over the pages would cost more than the question.
bool reserve_output_space(int input, std::uint64_t input_position, int output, std::uint64_t output_position,
                          std::uint64_t& reserved_end) {
    constexpr std::uint64_t window = std::uint64_t{32} << 20;
    constexpr std::uint64_t small = std::uint64_t{1} << 20;
    reserved_end = 0;
    struct stat in = {};
    struct stat out = {};
    if (!posix::status_of(input, in) || !posix::status_of(output, out)) return true;
    if (!S_ISREG(in.st_mode) || !S_ISREG(out.st_mode)) return true;
    const auto input_size = static_cast<std::uint64_t>(in.st_size);
    if (input_size <= input_position) return true;
    const std::uint64_t length = std::min(window, input_size - input_position);
    if (length > small && is_tmpfs(output)) return true;
    if (::fallocate(output, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(output_position), static_cast<off_t>(length)) ==
        0) {
        reserved_end = output_position + length;
        return true;
    }
    // A file system that cannot reserve has set nothing aside; one that ran
    // out of room part way may have kept what it found, and an output that
    // cannot give it back is an output that fails.
    if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
    // The writes so far, from the start, are the output's whole length.
    return ::ftruncate(output, static_cast<off_t>(output_position)) == 0;
}

// Truncating to the length the file already has frees the blocks reserved
// past its end (ext4, tmpfs); closing the file does not.
bool release_output_space(int output, std::uint64_t length) {
    return ::ftruncate(output, static_cast<off_t>(length)) == 0;
}

namespace posix {

std::vector<int> more_fatal_signals() {
    std::vector<int> signals = {SIGSTKFLT, SIGPWR, SIGIO};
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) signals.push_back(signal_number);
    return signals;
}

// O_PATH needs no read permission: a directory that may only be searched
// and written still takes new files.
int open_directory(int base, const char* path) {
    return above_standard(::openat(base, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

namespace {

std::string descriptor_path(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

}  // namespace

// Ext4, XFS, Btrfs and tmpfs make such files; FUSE, NFS and old kernels
// refuse them. Kernels before 6.10 name one by its descriptor only for a
// process that may link any (CAP_DAC_READ_SEARCH), others through /proc.
// Where neither works the output is copied at the end (posix_output.cpp),
// so /proc is not looked for here: finding it cost a small run about 5 % of
// its CPU time.
int open_unnamed_file(int directory) {
    return above_standard(::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
}

int give_name(int descriptor, int directory, const char* name) {
    if (::linkat(descriptor, "", directory, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    if (::linkat(AT_FDCWD, descriptor_path(descriptor).c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

namespace {

// The file behind a loop device, where `device` is one.
bool is_loop_over(int device, const struct stat& device_status, const struct stat& file_status) {
    if (!S_ISBLK(device_status.st_mode) || major(device_status.st_rdev) != LOOP_MAJOR) return false;
    loop_info64 info{};
    if (::ioctl(device, LOOP_GET_STATUS64, &info) != 0) return false;
    return info.lo_device == file_status.st_dev && info.lo_inode == file_status.st_ino;
}

}  // namespace

bool share_storage(int first, const struct stat& first_status, int second, const struct stat& second_status) {
    return is_loop_over(first, first_status, second_status) || is_loop_over(second, second_status, first_status);
}

// The kernel's own FAT, exFAT and NTFS give both spellings one inode, as
// does a case-folding ext4 or f2fs directory.
bool names_may_fold(int descriptor) {
    constexpr long fuse_magic = 0x65735546;
    constexpr long cifs_magic = static_cast<long>(0xFF534D42U);
    constexpr long smb2_magic = static_cast<long>(0xFE534D42U);
    struct statfs status = {};
    if (::fstatfs(descriptor, &status) != 0) return false;
    const auto type = static_cast<long>(status.f_type);
    return type == fuse_magic || type == cifs_magic || type == smb2_magic;
}

}  // namespace posix

}  // namespace sheerdot::platform
