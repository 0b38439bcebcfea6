/*
 * Gives the expected errno constant and message text for each failure in two parallel switches, so
 * a new enumerator needs a case in both. A missing file and a missing directory share ENOENT here.
 */
#include <cerrno>
#include <string>

#include "platform_errors.hpp"

namespace sheerdot::testing {

int error_number(failure kind) {
    switch (kind) {
        case failure::no_such_file:
        case failure::no_such_path:
            return ENOENT;
        case failure::full_disk:
            return ENOSPC;
        case failure::closed_pipe:
            return EPIPE;
        case failure::failed_read:
            return EIO;
    }
    // Reached just for a value outside the enumeration.
    return 0;
}

std::string description(failure kind) {
    switch (kind) {
        case failure::no_such_file:
        case failure::no_such_path:
            return "No such file or directory";
        case failure::full_disk:
            return "No space left on device";
        case failure::closed_pipe:
            return "Broken pipe";
        case failure::failed_read:
            return "Input/output error";
    }
    return {};
}

}  // namespace sheerdot::testing
