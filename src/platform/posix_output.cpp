// Looking at, creating, claiming and discarding the output on POSIX systems.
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

using posix::apart_name;
using posix::close_directory;
using posix::create_apart;
using posix::create_named;
using posix::names_base;
using posix::output;
using posix::take_turn;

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

}  // namespace

namespace posix {

// The base of the *at() calls on the output's names.
int names_base() { return output.directory >= 0 ? output.directory : AT_FDCWD; }

void close_directory() {
    if (output.directory >= 0) ::close(output.directory);
    output.directory = -1;
}

// A new file, named from the start, that a failed or interrupted run
// removes: the handlers are in place and the signals held before it exists.
// Open for reading too, so that a file written apart can still be copied
// where it cannot be renamed.
int create_named(const char* name) {
    posix::hold_signals();
    posix::catch_fatal_signals();
    return posix::above_standard(::openat(names_base(), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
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
    return ::fstatat(names_base(), name, &named, 0) == 0 && is_same_node(opened, named);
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
    if (named && created && output.regular) removal_armed = 1;
    return descriptor;
}

}  // namespace posix

namespace {

using posix::remember;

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
    if (::fstatat(names_base(), output.name.c_str(), &look.status, AT_SYMLINK_NOFOLLOW) != 0) {
        look.absent = errno == ENOENT;
        look.error = errno;
        return look.absent;
    }
    if (S_ISLNK(look.status.st_mode))
        look.leads_somewhere = ::fstatat(names_base(), output.name.c_str(), &look.target, 0) == 0;
    return true;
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
        if (::fstatat(names_base(), output.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode)) {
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
    const int opened =
        posix::above_standard(::openat(names_base(), output.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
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

discard_outcome discard_output() {
    posix::hold_signals();
    const posix::cleanup_outcome cleanup = posix::clean_up_output();
    if (output.descriptor >= 0) ::close(output.descriptor);
    output.descriptor = -1;
    posix::close_directory();
    posix::release_signals();
    return {cleanup.error, cleanup.emptied};
}

}  // namespace sheerdot::platform
