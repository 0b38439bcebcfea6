// Creating, claiming, naming and discarding the output on POSIX systems.
//
// A new output is made without a name in its directory where the system
// can, and named only once its last byte is written: a run that ends in
// any way before, kill -9 included, leaves no file and holds no space.
// Elsewhere it is created under its name. An existing output is written in
// place, so that its inode, hard links, permissions and owner stay; so is a
// file that a symbolic link leads to, but no file is created through a link.
// The name is kept beside a descriptor of its directory, so that a long path
// or a parent renamed meanwhile does not keep the cleanup from finding it.
#include <fcntl.h>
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

void close_directory() {
    if (output.directory >= 0) ::close(output.directory);
    output.directory = -1;
}

int fail_keeping_errno() {
    const int error = errno;
    if (output.descriptor >= 0) ::close(output.descriptor);
    output.descriptor = -1;
    close_directory();
    errno = error;
    return -1;
}

// Takes `descriptor` as the output. A regular file that this run created
// is removed by a failed run from now on.
int remember(int descriptor, bool named, bool created) {
    output.descriptor = descriptor;
    output.named = named;
    output.created = created;
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0) return fail_keeping_errno();
    output.device = status.st_dev;
    output.inode = status.st_ino;
    output.regular = S_ISREG(status.st_mode);
    if (named && created && output.regular) posix::removal_armed = 1;
    return descriptor;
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
        const int base = target[0] == '/' ? AT_FDCWD : directory;
        const int next = posix::open_directory(base, parts.directory.c_str());
        if (next < 0) return false;
        ::close(directory);
        directory = next;
        name = parts.name;
    }
    return false;
}

// Where the output path leads through links, as the cleanup needs it, from
// the directory of the path's last component (held already, or opened
// here); the whole resolved path where the directories cannot be held.
void locate_link_target(const std::string& path) {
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
int create_named(int directory, const char* name) {
    posix::hold_signals();
    posix::catch_fatal_signals();
    return posix::above_standard(::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

// The route of a path whose file only open() can find: a symbolic link
// (written where it leads), a path that ends in a slash, a directory that
// cannot be held. O_EXCL never follows a link, so a link that leads
// nowhere, or to a name another user picks, makes no file there.
int open_by_path(const std::string& path) {
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int existing = posix::above_standard(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (existing >= 0) {
            if (remember(existing, true, false) < 0) return -1;
            // A pipe or a device (/dev/stdout) is never removed.
            if (output.regular) locate_link_target(path);
            return existing;
        }
        if (errno != ENOENT) return fail_keeping_errno();
        const int created = create_named(AT_FDCWD, path.c_str());
        if (created >= 0) {
            if (remember(created, true, true) < 0) return -1;
            output.name = path;
            close_directory();
            return created;
        }
        if (errno != EEXIST) return fail_keeping_errno();
        posix::release_signals();
        struct stat status = {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            errno = posix::dangling_link_error;
            return fail_keeping_errno();
        }
    }
    return fail_keeping_errno();
}

int open_output_file(const std::string& path) {
    output = posix::output_record{};
    output.failure_prefix = path + ": partial output not removed: ";
    path_parts parts;
    if (!split_path(path, parts)) return open_by_path(path);
    output.directory = posix::open_directory(AT_FDCWD, parts.directory.c_str());
    // Its own open says why, if anything is wrong.
    if (output.directory < 0) return open_by_path(path);
    output.name = parts.name;
    const char* const name = parts.name.c_str();
    // The name can come and go under other processes' hands meanwhile.
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        struct stat status = {};
        if (::fstatat(output.directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(status.st_mode)) return open_by_path(path);
            const int existing = posix::above_standard(::openat(output.directory, name, O_WRONLY | O_CLOEXEC));
            if (existing >= 0) return remember(existing, true, false);
            if (errno != ENOENT) return fail_keeping_errno();
            continue;
        }
        if (errno != ENOENT) return fail_keeping_errno();
        const int unnamed = posix::open_unnamed_file(output.directory);
        if (unnamed >= 0) return remember(unnamed, false, true);
        const int created = create_named(output.directory, name);
        if (created >= 0) return remember(created, true, true);
        if (errno != EEXIST) return fail_keeping_errno();
        posix::release_signals();
    }
    return fail_keeping_errno();
}

int close_the_spare() {
    const int spare = output.descriptor;
    output.descriptor = -1;
    return spare < 0 || ::close(spare) == 0 ? 0 : errno;
}

// The last close of a file on NFS or FUSE reports a delayed write error;
// a second descriptor still lets the cleanup empty the file then, so that
// another process that holds it open reads no partial image. The second is
// also the one an unnamed output is named by. A pipe or a device needs none.
int close_keeping_a_spare() {
    if (output.named && posix::removal_armed == 0) return close_the_spare();
    const int spare = ::fcntl(output.descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (spare < 0 && !output.named) return errno;
    const int closing = output.descriptor;
    output.descriptor = spare;
    return ::close(closing) == 0 ? 0 : errno;
}

// Copies the flushed unnamed output into `descriptor` from its start.
int copy_unnamed_into(int unnamed, int descriptor) {
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(unnamed, buffer.data(), buffer.size(), offset);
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

// Where the system will not name an unnamed file at all (a sandbox that
// refuses linkat, an older kernel without /proc), its bytes go into a file
// created under `name`, as where none can be made unnamed, which is then
// renamed to `final_name` unless that is empty. EEXIST, with nothing
// changed, where `name` is taken.
int copy_into_a_named_file(const std::string& name, const std::string& final_name) {
    const int unnamed = output.descriptor;
    const int named = create_named(output.directory, name.c_str());
    if (named < 0) return errno;
    struct stat status = {};
    if (::fstat(named, &status) != 0) {
        const int error = errno;
        ::close(named);
        ::unlinkat(output.directory, name.c_str(), 0);
        return error;
    }
    output.descriptor = named;
    output.name = name;
    output.named = true;
    output.created = true;
    output.claimed = true;
    output.device = status.st_dev;
    output.inode = status.st_ino;
    posix::removal_armed = 1;
    int error = copy_unnamed_into(unnamed, named);
    // What the unnamed file's close says changes nothing that was copied.
    ::close(unnamed);
    if (error == 0) error = close_keeping_a_spare();
    if (error == 0 && !final_name.empty()) {
        if (::renameat(output.directory, name.c_str(), output.directory, final_name.c_str()) != 0) return errno;
        output.name = final_name;
    }
    if (error == 0) posix::removal_armed = 0;
    return error;
}

// The finished, flushed unnamed output gets its name. Where another file
// has taken the name meanwhile, the output replaces it as rename(2) does:
// named apart, then renamed over that file, with the signals held. Only
// between those two calls is the name apart there, and a kill -9 then
// leaves the whole output under it. Once the output has its name it stays,
// whatever signal comes.
int name_the_output() {
    const std::string wanted = output.name;
    int error = posix::give_name(output.descriptor, output.directory, wanted.c_str());
    if (error == 0) output.named = true;
    bool can_link = error == EEXIST;
    if (error != EEXIST) {
        if (error != 0) error = copy_into_a_named_file(wanted, "");
        if (error != EEXIST) return error;
    }
    const std::string prefix = ".sheerdot-" + std::to_string(::getpid()) + "-";
    posix::hold_signals();
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
        const std::string apart = prefix + std::to_string(attempt);
        error = can_link ? posix::give_name(output.descriptor, output.directory, apart.c_str()) : EPERM;
        if (error == 0) {
            output.named = true;
            if (::renameat(output.directory, apart.c_str(), output.directory, wanted.c_str()) == 0) return 0;
            error = errno;
            // Left to the cleanup, whose handlers are then ready for a
            // signal held until the end of the run.
            posix::catch_fatal_signals();
            output.name = apart;
            posix::removal_armed = 1;
            return error;
        }
        if (error != EEXIST) {
            can_link = false;
            error = copy_into_a_named_file(apart, wanted);
        }
    }
    return error;
}

}  // namespace

// Signals wait from before a file is created until it is claimed: one that
// came in between would leave an empty file behind. Opening an existing file
// is not held up, so that a FIFO without a reader can still be given up.
int open_output(const std::string& path) {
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
    if (error == 0 && !output.named) error = name_the_output();
    if (error == 0 && output.named) {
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

int discard_output() {
    posix::hold_signals();
    const int error = posix::clean_up_output();
    if (output.descriptor >= 0) ::close(output.descriptor);
    output.descriptor = -1;
    close_directory();
    posix::release_signals();
    return error;
}

}  // namespace sheerdot::platform
