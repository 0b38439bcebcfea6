// POSIX systems other than Linux (macOS, the BSDs): no file is made without
// a name, no loop device is seen through, and only POSIX's own signals end
// the process.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/posix_internal.hpp"

namespace sheerdot::platform::posix {

std::vector<int> more_fatal_signals() { return {}; }

// O_SEARCH, where the system has it, needs only the right to search.
int open_directory(int base, const char* path) {
#ifdef O_SEARCH
    constexpr int mode = O_SEARCH;
#else
    constexpr int mode = O_RDONLY;
#endif
    return above_standard(::openat(base, path, mode | O_DIRECTORY | O_CLOEXEC));
}

int open_unnamed_file(int /*directory*/) {
    errno = EOPNOTSUPP;
    return -1;
}

int give_name(int /*descriptor*/, int /*directory*/, const char* /*name*/) { return EOPNOTSUPP; }

bool share_storage(int /*first*/, const struct stat& /*first_status*/, int /*second*/,
                   const struct stat& /*second_status*/) {
    return false;
}

}  // namespace sheerdot::platform::posix
