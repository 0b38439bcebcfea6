// Descriptors on POSIX systems: opening the input, reading and writing,
// telling whether two open files are one, error texts and standard error.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace sheerdot::platform {

namespace posix {

std::string input_path;
int input_descriptor = -1;
struct stat input_status = {};

int above_standard(int descriptor) {
    if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return moved;
}

// The status that the open of the input or the output found, which the
// device, inode and kind of an open file keep; others asked for.
bool status_of(int descriptor, struct stat& status) {
    if (descriptor == input_descriptor) {
        status = input_status;
        return true;
    }
    if (descriptor == output.descriptor) {
        status = output.status;
        return true;
    }
    return ::fstat(descriptor, &status) == 0;
}

}  // namespace posix

int last_error() { return errno; }

// cp's refusal, in the form of the system's own texts.
std::string error_description(int error_number) {
    if (error_number == posix::dangling_link_error) return "Not writing through a dangling symbolic link";
    return std::strerror(error_number);
}

int open_input(const std::string& path) {
    posix::input_path = path;
    posix::input_descriptor = -1;
    const int descriptor = posix::above_standard(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (descriptor < 0) return -1;
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0) return descriptor;
    if (S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return -1;
    }
    posix::input_descriptor = descriptor;
    posix::input_status = status;
    return descriptor;
}

bool leads_to(const std::string& path, int descriptor) {
    struct stat there = {};
    struct stat open = {};
    return ::stat(path.c_str(), &there) == 0 && ::fstat(descriptor, &open) == 0 && there.st_dev == open.st_dev &&
           there.st_ino == open.st_ino;
}

namespace {

std::string last_component(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The letters that file systems which fold case take as one: ASCII, and
// the capitals of Latin-1, Greek and Cyrillic in UTF-8, each with its
// small letter. More than that is not needed to say that two names may be
// one; a name with other letters is compared as it is.
std::string folded(const std::string& name) {
    std::string result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') {
            result += static_cast<char>(c + ('a' - 'A'));
            continue;
        }
        if (c < 0xC0 || c > 0xDF || i + 1 == name.size()) {
            result += static_cast<char>(c);
            continue;
        }
        const auto next = static_cast<unsigned char>(name[i + 1]);
        unsigned point = ((c & 0x1FU) << 6U) | (next & 0x3FU);
        if ((point >= 0xC0 && point <= 0xDE && point != 0xD7) || (point >= 0x391 && point <= 0x3A9) ||
            (point >= 0x410 && point <= 0x42F)) {
            point += 0x20;
        } else if (point >= 0x400 && point <= 0x40F) {
            point += 0x50;
        }
        result += static_cast<char>(0xC0U | (point >> 6U));
        result += static_cast<char>(0x80U | (point & 0x3FU));
        ++i;
    }
    return result;
}

// The path with every link and dot resolved; for a file not yet there,
// its directory resolved and its name.
std::string resolved(const std::string& path) {
    std::string result;
    if (char* whole = ::realpath(path.c_str(), nullptr)) {
        result = whole;
        std::free(whole);
        return result;
    }
    const std::size_t slash = path.rfind('/');
    std::string directory = ".";
    if (slash == 0) directory = "/";
    if (slash != 0 && slash != std::string::npos) directory = path.substr(0, slash);
    if (char* parent = ::realpath(directory.c_str(), nullptr)) {
        result = std::string(parent) + "/" + last_component(path);
        std::free(parent);
    }
    return result;
}

// Whether the directory of `path` lists its last name spelled as it is
// there: yes, no, or unknown where the directory cannot be read.
enum class listing { yes, no, unknown };

listing listed_as_spelled(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = last_component(path);
    DIR* entries = ::opendir(directory.c_str());
    if (entries == nullptr) return listing::unknown;
    listing listed = listing::no;
    // The program has one thread; readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = ::readdir(entries)) {
        if (name == entry->d_name) {
            listed = listing::yes;
            break;
        }
    }
    ::closedir(entries);
    return listed;
}

// Where a file system gives each spelling of one name an inode number of
// its own, as FUSE does over exFAT and FAT, only the names tell that the
// existing output written in place is the input: a path that differs from
// the input's only in case is the input where its directory does not list
// the output's spelling, which a file system that keeps both spellings
// apart would; where the directory cannot be listed, where the file system
// may fold case (on Linux, FUSE and Windows shares). The names are compared
// last, and only there.
bool may_be_one_by_name(const struct stat& in, const struct stat& out, int output) {
    if (!S_ISREG(in.st_mode) || in.st_dev != out.st_dev) return false;
    // A new output's name was not there at the run's first look, so it
    // named no file, the input neither.
    const posix::output_record& written = posix::output;
    if (written.created || !written.named || !written.final_name.empty()) return false;
    const std::string& input = posix::input_path;
    const std::string& output_path = posix::output.path;
    if (folded(last_component(input)) != folded(last_component(output_path))) return false;
    const std::string one = resolved(input);
    const std::string two = resolved(output_path);
    if (one.empty() || folded(one) != folded(two)) return false;
    const listing listed = listed_as_spelled(two);
    return listed == listing::no || (listed == listing::unknown && posix::names_may_fold(output));
}

}  // namespace

// Reading back its own output, a run would never end on a FIFO or a device
// and would empty a file before reading it: any two open files that are one
// node are refused, as cp refuses them.
bool is_same_file(int input, int output) {
    struct stat in = {};
    struct stat out = {};
    if (!posix::status_of(input, in) || !posix::status_of(output, out)) return false;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) return true;
    if (S_ISBLK(in.st_mode) && S_ISBLK(out.st_mode) && in.st_rdev == out.st_rdev) return true;
    return posix::share_storage(input, in, output, out) || may_be_one_by_name(in, out, output);
}

bool close_file(int descriptor) {
    // Its number may be given to another file next.
    if (descriptor == posix::input_descriptor) posix::input_descriptor = -1;
    return ::close(descriptor) == 0;
}

long long read_some(int input, unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(input, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

long long write_some(int output, const unsigned char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(output, data, size);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing would loop for ever; call it an I/O error.
        if (n == 0) errno = EIO;
        return -1;
    }
}

void write_error(std::string_view text) {
    // One call for the whole message keeps lines from parallel runs apart.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace sheerdot::platform
