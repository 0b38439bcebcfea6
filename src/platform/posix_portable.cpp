// POSIX systems other than Linux (macOS, the BSDs): no file is made without
// a name, no loop device is seen through, and the signals that end the
// process are POSIX's own, real-time ones included where the system has them.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/posix_internal.hpp"

namespace sheerdot::platform::posix {

std::vector<int> more_fatal_signals() {
    std::vector<int> signals;
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) signals.push_back(signal_number);
#endif
    return signals;
}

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

// Only macOS says whether a file system folds case, in a call of its own;
// the listing of the output's directory tells it everywhere
// (posix_descriptors.cpp).
bool names_may_fold(int /*descriptor*/) { return false; }

}  // namespace sheerdot::platform::posix
