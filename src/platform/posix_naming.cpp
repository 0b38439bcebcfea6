// Giving the finished output its name on POSIX systems: closing it with a
// spare descriptor where a delayed write error must still let the cleanup
// empty it, linking an unnamed output or renaming an apart one onto its
// path, and where the file system cannot rename, copying it onto the file
// at its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace sheerdot::platform {

namespace {

using posix::apart_name;
using posix::create_apart;
using posix::create_named;
using posix::names_base;
using posix::output;
using posix::remember;
using posix::take_turn;

int close_the_spare() {
    const int spare = output.descriptor;
    output.descriptor = -1;
    return spare < 0 || ::close(spare) == 0 ? 0 : errno;
}

// The last close of a file on NFS or FUSE reports a delayed write error;
// a second descriptor still lets the cleanup empty the file then, so that
// another process that holds it open reads no partial image. The second is
// also the one an output is named, renamed or copied by. A pipe or a device
// needs none, nor a new file under an apart name, which no other process
// holds and whose name alone the cleanup then removes: on a network file
// system each close is a round trip.
int close_keeping_a_spare() {
    if (output.named && posix::removal_armed == 0) return close_the_spare();
    if (output.named && output.created && !output.final_name.empty()) return close_the_spare();
    const int spare = ::fcntl(output.descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (spare < 0 && !output.named) return errno;
    const int closing = output.descriptor;
    output.descriptor = spare;
    return ::close(closing) == 0 ? 0 : errno;
}

// Copies the flushed `source` into `descriptor` from its start.
int copy_whole_file(int source, int descriptor) {
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
        if (got == 0) return 0;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        for (ssize_t done = 0; done < got;) {
            const long long put = write_some(descriptor, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) return errno;
            done += static_cast<ssize_t>(put);
        }
        offset += got;
    }
}

// The output's bytes go into `target`, named `name` and empty, whose
// status is `status`; it becomes the output, armed for removal. The source
// is the finished output, whose descriptor the record holds. The signals
// are let through during the copy, so that Ctrl-C ends it at once and the
// cleanup removes the copy, and held again once it is flushed. A named
// source stays open, and in the record, until the caller removes it.
int copy_into(int target, const struct stat& status, const std::string& name) {
    const int source = output.descriptor;
    const bool source_named = output.named;
    if (source_named) {
        output.copied_from = source;
        output.copied_from_name = output.name;
        output.copied_from_device = output.device;
        output.copied_from_inode = output.inode;
    }
    remember(target, status, true, true);
    output.name = name;
    output.claimed = true;
    posix::release_signals();
    int error = copy_whole_file(source, target);
    // What the source's close says changes nothing that was copied.
    if (!source_named) ::close(source);
    if (error == 0) error = close_keeping_a_spare();
    posix::hold_signals();
    return error;
}

// The closed output under its apart name, opened again to be copied, where
// it is still the file this run wrote. False with errno set.
bool reopen_apart() {
    const int opened =
        posix::above_standard(::openat(names_base(), output.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (opened < 0) return false;
    struct stat status = {};
    const bool looked = ::fstat(opened, &status) == 0;
    if (!looked || status.st_dev != output.device || status.st_ino != output.inode) {
        const int error = looked ? ESTALE : errno;
        ::close(opened);
        errno = error;
        return false;
    }
    output.descriptor = opened;
    return true;
}

// Errors of a file system that cannot rename at all (a FUSE file system
// without the call), rather than of this rename.
bool is_rename_refusal(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

// The file at the output's name that a copy goes into, with its status:
// created, or, where another run's output stands there already, emptied
// once it is this run's turn, so that of two runs the last to finish wins.
// A file this run created waits for its turn with the signals held, so
// that it is never left behind empty. -1 with errno set.
int open_copy_target(const std::string& name, struct stat& status) {
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int created = create_named(name.c_str());
        if (created < 0 && errno != EEXIST) return -1;
        const int target =
            created >= 0
                ? created
                : posix::above_standard(::openat(names_base(), name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (target < 0 && errno == ENOENT) continue;
        if (target < 0) return -1;
        if (::fstat(target, &status) != 0) {
            const int error = errno;
            ::close(target);
            if (created >= 0) ::unlinkat(names_base(), name.c_str(), 0);
            errno = error;
            return -1;
        }
        if (created < 0) posix::release_signals();
        const bool turn = take_turn(target, status, name.c_str());
        posix::hold_signals();
        // Another run may have copied into it before this run's turn came.
        if (turn && (::fstat(target, &status) != 0 || (status.st_size != 0 && ::ftruncate(target, 0) != 0))) {
            const int error = errno;
            ::close(target);
            errno = error;
            return -1;
        }
        if (turn) return target;
        ::close(target);
    }
    errno = EBUSY;
    return -1;
}

// The copy is whole and closed: the apart file goes, emptied and closed
// first, since libfuse's default renames a file removed while open, and
// some file systems free it at once.
int remove_the_apart_copy() {
    const int source = output.copied_from;
    output.copied_from = -1;
    // One that cannot be emptied still loses its name.
    [[maybe_unused]] const int emptied = ::ftruncate(source, 0);
    ::close(source);
    return ::unlinkat(names_base(), output.copied_from_name.c_str(), 0) == 0 ? 0 : errno;
}

// The output, whole under its apart name, replaces whatever is at its path
// now, as rename(2) replaces it, with the signals held. Where the file
// system cannot rename, it is copied into the file at its name. The
// apart copy is then removed; where that fails, the output is whole and
// kept, and the failure is the run's.
int rename_into_place() {
    posix::hold_signals();
    const std::string apart = output.name;
    if (::renameat(names_base(), apart.c_str(), names_base(), output.final_name.c_str()) == 0) {
        output.name = output.final_name;
        output.final_name.clear();
        return 0;
    }
    const int error = errno;
    if (!is_rename_refusal(error)) return error;
    if (output.descriptor < 0 && !reopen_apart()) return errno;
    const std::string wanted = output.final_name;
    struct stat status = {};
    const int target = open_copy_target(wanted, status);
    if (target < 0) return errno;
    output.final_name.clear();
    const int copy_error = copy_into(target, status, wanted);
    if (copy_error != 0) return copy_error;
    posix::removal_armed = 0;
    return remove_the_apart_copy();
}

// The finished, flushed unnamed output gets its name. Where another file
// has taken the name meanwhile, it is linked apart, to replace that file as
// rename(2) does; only between the link and the rename can kill -9 leave
// it under the apart name. Where the system will not link it at all (a
// sandbox that refuses linkat, an older kernel without /proc), its bytes
// are copied into an apart file instead. Once the output has its name it
// stays, whatever signal comes.
int name_the_unnamed() {
    int error = posix::give_name(output.descriptor, output.directory, output.name.c_str());
    if (error == 0) {
        output.named = true;
        return 0;
    }
    output.final_name = output.name;
    if (error == EEXIST) {
        posix::hold_signals();
        constexpr int attempts = 100;
        for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
            const std::string apart = apart_name(attempt);
            error = posix::give_name(output.descriptor, output.directory, apart.c_str());
            if (error == 0) {
                // From here a failed rename leaves it to the cleanup.
                posix::catch_fatal_signals();
                output.name = apart;
                output.named = true;
                output.claimed = true;
                posix::removal_armed = 1;
                return 0;
            }
        }
        if (error == EEXIST) return error;
    }
    std::string apart;
    const int created = create_apart(apart);
    if (created < 0) return errno;
    struct stat status = {};
    if (::fstat(created, &status) != 0) {
        error = errno;
        ::close(created);
        ::unlinkat(names_base(), apart.c_str(), 0);
        return error;
    }
    return copy_into(created, status, apart);
}

}  // namespace

// Delayed write errors come before any name is given. A named output is
// whole once closed, and stays from then on: the signals wait until it is
// no longer armed for removal.
bool keep_output() {
    if (posix::removal_armed != 0) posix::hold_signals();
    int error = close_keeping_a_spare();
    if (error == 0 && !output.named) error = name_the_unnamed();
    if (error == 0 && !output.final_name.empty()) error = rename_into_place();
    if (error == 0) {
        posix::removal_armed = 0;
        error = close_the_spare();
    }
    posix::release_signals();
    if (error != 0) {
        errno = error;
        return false;
    }
    posix::close_directory();
    return true;
}

}  // namespace sheerdot::platform
