// Creating, claiming, naming and discarding the output on POSIX systems.
//
// A new output is made without a name in its directory where the system
// can, and named only once its last byte is written: a run that ends in
// any way before, kill -9 included, leaves no file and holds no space.
// Elsewhere it is written under a name apart and renamed onto its path when
// whole. Whether the output is new is decided by a look at its path taken
// before the input is opened, as cp decides from its first look. The very
// file that look saw, and only that one, is written in place, so that its
// inode, hard links, permissions and owner stay; so is a file that a
// symbolic link leads to, but no file is created through a link. Anything
// else found at the path when the output is opened appeared since, and the
// whole output replaces it at the end, as rename(2) does.
// The name is kept beside a descriptor of its directory, so that a long path
// or a parent renamed meanwhile does not keep the cleanup from finding it;
// where the directory cannot be held, the names are paths.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace sheerdot::platform {

namespace {

using posix::output;

struct path_parts {
    std::string directory;
    std::string name;
};

// False where the last component names no file that a directory holds
// ("", "dir/", ".", ".."): such a path is left to open() to judge.
bool split_path(const std::string& path, path_parts& parts) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        parts = {".", path};
    } else {
        parts = {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
    }
    return !parts.name.empty() && parts.name != "." && parts.name != "..";
}

// The output's path as given, and split; empty parts for one that does
// not split.
std::string given_path;
path_parts given;
bool given_splits = false;

// The base of the *at() calls on the output's names.
int base() { return output.directory >= 0 ? output.directory : AT_FDCWD; }

void close_directory() {
    if (output.directory >= 0) ::close(output.directory);
    output.directory = -1;
}

// The output's directory, held where the system lets it be held; otherwise
// the names are paths, as given. A directory that appears after the look
// is held from then on.
void hold_directory() {
    output.directory = posix::open_directory(AT_FDCWD, given.directory.c_str());
    output.name = output.directory >= 0 ? given.name : given_path;
}

int fail_keeping_errno() {
    const int error = errno;
    if (output.descriptor >= 0) ::close(output.descriptor);
    output.descriptor = -1;
    close_directory();
    errno = error;
    return -1;
}

bool is_same_node(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Takes `descriptor`, whose status is `status`, as the output. A regular
// file that this run created is removed by a failed run from now on.
int remember(int descriptor, const struct stat& status, bool named, bool created) {
    output.descriptor = descriptor;
    output.named = named;
    output.created = created;
    output.device = status.st_dev;
    output.inode = status.st_ino;
    output.status = status;
    output.regular = S_ISREG(status.st_mode);
    if (named && created && output.regular) posix::removal_armed = 1;
    return descriptor;
}

int remember(int descriptor, bool named, bool created) {
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0) return fail_keeping_errno();
    return remember(descriptor, status, named, created);
}

// Follows the symbolic links from `name` in `directory` to the file that
// was opened, one directory descriptor at a time, so that no whole path
// has to fit PATH_MAX.
bool find_by_links(int& directory, std::string& name) {
    constexpr int most_links = 40;
    std::array<char, PATH_MAX> target{};
    for (int link = 0; link <= most_links; ++link) {
        struct stat status = {};
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISREG(status.st_mode) && status.st_dev == output.device && status.st_ino == output.inode) return true;
        if (!S_ISLNK(status.st_mode)) return false;
        const ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
        path_parts parts;
        if (!split_path(std::string(target.data(), static_cast<std::size_t>(length)), parts)) return false;
        const int from = target[0] == '/' ? AT_FDCWD : directory;
        const int next = posix::open_directory(from, parts.directory.c_str());
        if (next < 0) return false;
        ::close(directory);
        directory = next;
        name = parts.name;
    }
    return false;
}

// Set once the output's names are those of the file a link leads to.
bool located_through_links = false;

// Where the output path leads through links, as the cleanup needs it, from
// the directory of the path's last component (held already, or opened
// here); the whole resolved path where the directories cannot be held.
void locate_link_target(const std::string& path) {
    located_through_links = true;
    path_parts parts;
    if (split_path(path, parts)) {
        if (output.directory < 0) output.directory = posix::open_directory(AT_FDCWD, parts.directory.c_str());
        if (output.directory >= 0 && find_by_links(output.directory, parts.name)) {
            output.name = parts.name;
            return;
        }
        close_directory();
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    output.name = resolved != nullptr ? resolved : path;
    std::free(resolved);
}

// A new file, named from the start, that a failed or interrupted run
// removes: the handlers are in place and the signals held before it exists.
// Open for reading too, so that a file written apart can still be copied
// where it cannot be renamed.
int create_named(const char* name) {
    posix::hold_signals();
    posix::catch_fatal_signals();
    return posix::above_standard(::openat(base(), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

// The route of a path that names no file in a directory ("", "dir/", ".").
// O_EXCL never follows a link, so nothing is made where a link leads.
int open_by_path(const std::string& path) {
    const int existing = posix::above_standard(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (existing >= 0) return remember(existing, true, false);
    if (errno != ENOENT) return fail_keeping_errno();
    const int created = create_named(path.c_str());
    if (created < 0) return fail_keeping_errno();
    output.name = path;
    return remember(created, true, true);
}

// What was at the output's name before the input was opened: that look
// alone says whether the output is new, and which file may be written in
// place.
struct first_look {
    bool done = false;   // look_at_output ran for this run
    bool taken = false;  // and found the name, or found it absent
    bool absent = false;
    int error = 0;            // where the name could not be looked at
    struct stat status = {};  // of the name itself
    // For a symbolic link: whether it led to a file, and to which.
    bool leads_somewhere = false;
    struct stat target = {};
};
first_look look;

// False, with errno set, where the name cannot be looked at.
bool take_look() {
    look.taken = true;
    look.absent = false;
    look.leads_somewhere = false;
    if (::fstatat(base(), output.name.c_str(), &look.status, AT_SYMLINK_NOFOLLOW) != 0) {
        look.absent = errno == ENOENT;
        look.error = errno;
        return look.absent;
    }
    if (S_ISLNK(look.status.st_mode))
        look.leads_somewhere = ::fstatat(base(), output.name.c_str(), &look.target, 0) == 0;
    return true;
}

// The name under which a new output waits beside its path, unique to the
// run: `attempt` counts the names that were taken. In the output's
// directory, so that renaming it onto the path never crosses file systems.
std::string apart_name(int attempt) {
    const std::size_t slash = output.name.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : output.name.substr(0, slash + 1);
    return directory + ".sheerdot-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// A new file under an apart name beside the output's name; -1 with errno
// set. The signals are held from before it exists, and its handlers ready.
// A name left by an earlier process of the same number is passed over.
int create_apart(std::string& name) {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        name = apart_name(attempt);
        const int created = create_named(name.c_str());
        if (created >= 0 || errno != EEXIST) return created;
    }
    return -1;
}

// A new output gets its name only when whole: it is made without one where
// the system can, and otherwise (FUSE, NFS, FAT) written under an apart
// name and renamed onto its path at the end. Either way another run on the
// same path meanwhile never writes into it, and the last to finish wins.
int make_new_output() {
    if (output.directory >= 0) {
        const int unnamed = posix::open_unnamed_file(output.directory);
        if (unnamed >= 0) return remember(unnamed, false, true);
    }
    std::string apart;
    const int created = create_apart(apart);
    if (created < 0) return fail_keeping_errno();
    output.final_name = output.name;
    output.name = apart;
    return remember(created, true, true);
}

// Runs that write one file in place take turns, each from the emptying to
// its close: one that is ended removes the file, and the next must then
// not write a file that has no name. False where the name no longer leads
// to `descriptor`, whose status is `opened`, once it is this run's turn. A
// file system without locks (NFS without its lock daemon) lets the runs
// write together, as two cp do.
bool take_turn(int descriptor, const struct stat& opened, const char* name) {
    while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat named = {};
    return ::fstatat(base(), name, &named, 0) == 0 && is_same_node(opened, named);
}

// The file at the output's path now is a newcomer, or went while this run
// waited for its turn: the whole output replaces what is at the path at
// the end, as rename(2) does, and never goes where a link leads.
int replace_at_the_end(int opened) {
    ::close(opened);
    output.descriptor = -1;
    if (located_through_links) {
        located_through_links = false;
        close_directory();
        hold_directory();
    }
    return make_new_output();
}

// `opened`, whose status is `status`, is what the output's name leads to
// now, `seen` what it led to at the look. Only that very file is written
// in place, once it is this run's turn; any other appeared since. A pipe
// or a device is written as it is.
int take_existing(int opened, const struct stat& status, const struct stat& seen) {
    if (!S_ISREG(status.st_mode)) return remember(opened, status, true, false);
    if (!is_same_node(status, seen)) return replace_at_the_end(opened);
    remember(opened, status, true, false);
    return take_turn(opened, status, output.name.c_str()) ? opened : replace_at_the_end(opened);
}

// The look saw a symbolic link. A link that led nowhere is refused, as cp
// refuses it, and one that is gone now leaves the path free for a new
// output.
int open_through_link(const std::string& path) {
    if (!look.leads_somewhere) {
        errno = posix::dangling_link_error;
        return fail_keeping_errno();
    }
    const int opened = posix::above_standard(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (opened < 0) {
        if (errno != ENOENT) return fail_keeping_errno();
        struct stat now = {};
        if (::fstatat(base(), output.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode)) {
            errno = posix::dangling_link_error;
            return fail_keeping_errno();
        }
        return make_new_output();
    }
    struct stat status = {};
    if (::fstat(opened, &status) != 0) {
        ::close(opened);
        return fail_keeping_errno();
    }
    // A pipe or a device (/dev/stdout) is never removed; a file is named
    // where the link leads.
    if (!S_ISREG(status.st_mode)) return remember(opened, status, true, false);
    if (!is_same_node(status, look.target)) return replace_at_the_end(opened);
    output.device = status.st_dev;
    output.inode = status.st_ino;
    locate_link_target(path);
    return take_existing(opened, status, look.target);
}

// The look saw something other than a link at the name.
int open_in_place() {
    const int opened = posix::above_standard(::openat(base(), output.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (opened < 0) {
        // Gone since the look, or a link put there (EMLINK on FreeBSD).
        if (errno == ENOENT || errno == ELOOP || errno == EMLINK) return make_new_output();
        return fail_keeping_errno();
    }
    struct stat status = {};
    if (::fstat(opened, &status) != 0) {
        ::close(opened);
        return fail_keeping_errno();
    }
    return take_existing(opened, status, look.status);
}

int open_output_file(const std::string& path) {
    if (!given_splits) return open_by_path(path);
    if (output.directory < 0) hold_directory();
    // A look that failed is not taken again: a second one that succeeds
    // could not tell an output that was there from one that came since.
    if (!look.taken && look.error != 0) {
        errno = look.error;
        return fail_keeping_errno();
    }
    if (!look.taken && !take_look()) return fail_keeping_errno();
    if (look.absent) return make_new_output();
    if (S_ISLNK(look.status.st_mode)) return open_through_link(path);
    return open_in_place();
}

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
    output.descriptor = target;
    output.name = name;
    output.named = true;
    output.created = true;
    output.claimed = true;
    output.device = status.st_dev;
    output.inode = status.st_ino;
    output.status = status;
    posix::removal_armed = 1;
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
    const int opened = posix::above_standard(::openat(base(), output.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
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
            created >= 0 ? created
                         : posix::above_standard(::openat(base(), name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (target < 0 && errno == ENOENT) continue;
        if (target < 0) return -1;
        if (::fstat(target, &status) != 0) {
            const int error = errno;
            ::close(target);
            if (created >= 0) ::unlinkat(base(), name.c_str(), 0);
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
    return ::unlinkat(base(), output.copied_from_name.c_str(), 0) == 0 ? 0 : errno;
}

// The output, whole under its apart name, replaces whatever is at its path
// now, as rename(2) replaces it, with the signals held. Where the file
// system cannot rename, it is copied into the file at its name. The
// apart copy is then removed; where that fails, the output is whole and
// kept, and the failure is the run's.
int rename_into_place() {
    posix::hold_signals();
    const std::string apart = output.name;
    if (::renameat(base(), apart.c_str(), base(), output.final_name.c_str()) == 0) {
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
        ::unlinkat(base(), apart.c_str(), 0);
        return error;
    }
    return copy_into(created, status, apart);
}

}  // namespace

void look_at_output(const std::string& path) {
    output = posix::output_record{};
    look = first_look{};
    look.done = true;
    output.failure_prefix = path + ": partial output not removed: ";
    output.emptied_prefix = path + ": emptied but not removed: ";
    given_path = path;
    output.path = path;
    located_through_links = false;
    given = path_parts{};
    given_splits = split_path(path, given);
    if (!given_splits) return;
    hold_directory();
    // A failure is reported when the output is opened, after the input's.
    if (!take_look()) look.taken = false;
}

// Signals wait from before a file is created until it is claimed: one that
// came in between would leave an empty file behind. Opening an existing file
// is not held up, so that a FIFO without a reader can still be given up.
int open_output(const std::string& path) {
    if (!look.done) look_at_output(path);
    look.done = false;
    const int descriptor = open_output_file(path);
    if (descriptor < 0) {
        const int error = errno;
        posix::release_signals();
        errno = error;
    }
    return descriptor;
}

bool claim_output(int descriptor) {
    struct stat status = {};
    bool claimed = ::fstat(descriptor, &status) == 0;
    // Pipes and devices are not emptied and never removed.
    if (claimed && S_ISREG(status.st_mode)) {
        if (output.named) {
            posix::hold_signals();
            posix::catch_fatal_signals();
        }
        // A file this run made is empty already, unless another process
        // wrote to it meanwhile. One that cannot be emptied is left as it
        // was, unless this run made it.
        claimed = status.st_size == 0 || ::ftruncate(descriptor, 0) == 0;
        if (claimed) {
            output.claimed = true;
            if (output.named) posix::removal_armed = 1;
        }
    }
    const int error = errno;
    posix::release_signals();
    errno = error;
    return claimed;
}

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
    close_directory();
    return true;
}

discard_outcome discard_output() {
    posix::hold_signals();
    const posix::cleanup_outcome cleanup = posix::clean_up_output();
    if (output.descriptor >= 0) ::close(output.descriptor);
    output.descriptor = -1;
    close_directory();
    posix::release_signals();
    return {cleanup.error, cleanup.emptied};
}

}  // namespace sheerdot::platform
