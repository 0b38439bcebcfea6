// Creating, claiming, naming and discarding the output on POSIX systems.
//
// A new output is made without a name in its directory where the system
// can, and named only once its last byte is written: a run that ends in
// any way before, kill -9 included, leaves no file and holds no space.
// Elsewhere, and through a symbolic link, it is created under its name. An
// existing output is written in place, so that its inode, hard links,
// permissions and owner stay. The name is kept beside a descriptor of its
// directory, so that a long path or a parent renamed meanwhile does not keep
// the cleanup from finding it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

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
    if (named && created && S_ISREG(status.st_mode)) posix::removal_armed = 1;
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

// The route of a path whose file only open() can find: a symbolic link
// (written where it leads), a path that ends in a slash, a directory that
// cannot be held.
int open_by_path(const std::string& path) {
    struct stat status = {};
    const bool existed = ::stat(path.c_str(), &status) == 0;
    if (!existed) posix::hold_signals();
    const int descriptor = posix::above_standard(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (descriptor < 0) return fail_keeping_errno();
    if (remember(descriptor, true, !existed) < 0) return -1;
    locate_link_target(path);
    return descriptor;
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
        posix::hold_signals();
        const int created =
            posix::above_standard(::openat(output.directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (created >= 0) return remember(created, true, true);
        if (errno != EEXIST) return fail_keeping_errno();
    }
    return fail_keeping_errno();
}

// The finished unnamed output gets its name. Where another file has taken
// the name meanwhile, the output replaces it as rename(2) does: it is first
// named apart, then renamed over that file.
int name_the_output() {
    const std::string wanted = output.name;
    int error = posix::give_name(output.descriptor, output.directory, wanted.c_str());
    if (error != EEXIST) {
        output.named = error == 0;
        posix::removal_armed = output.named ? 1 : 0;
        return error;
    }
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
        const std::string apart = ".sheerdot-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        error = posix::give_name(output.descriptor, output.directory, apart.c_str());
        if (error != 0) continue;
        output.name = apart;
        output.named = true;
        posix::removal_armed = 1;
        if (::renameat(output.directory, apart.c_str(), output.directory, wanted.c_str()) != 0) return errno;
        output.name = wanted;
    }
    return error;
}

// The last close of a file on NFS or FUSE reports a delayed write error;
// a second descriptor still lets the cleanup empty the file then.
int close_output() {
    const int spare = ::fcntl(output.descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int closing = output.descriptor;
    output.descriptor = spare;
    if (::close(closing) != 0) return errno;
    output.descriptor = -1;
    if (spare >= 0 && ::close(spare) != 0) return errno;
    return 0;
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
    posix::hold_signals();
    struct stat status = {};
    bool claimed = ::fstat(descriptor, &status) == 0;
    // Pipes and devices are not emptied and never removed.
    if (claimed && S_ISREG(status.st_mode)) {
        output.claimed = true;
        if (output.named) posix::removal_armed = 1;
        // A file this run made is empty already, unless another process
        // wrote to it meanwhile.
        if (status.st_size > 0 && ::ftruncate(descriptor, 0) != 0) {
            // Left as it was, unless this run made it.
            output.claimed = false;
            if (!output.created) posix::removal_armed = 0;
            claimed = false;
        }
    }
    const int error = errno;
    posix::release_signals();
    errno = error;
    return claimed;
}

bool keep_output() {
    posix::hold_signals();
    int error = output.named ? 0 : name_the_output();
    if (error == 0) error = close_output();
    // A signal that came meanwhile still ends the run without its output.
    posix::release_signals();
    if (error != 0) {
        errno = error;
        return false;
    }
    posix::removal_armed = 0;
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
