#include <windows.h>

#include "platform_errors.hpp"
#include "windows_support.hpp"

namespace sheerdot::testing {

int error_number(failure kind) {
    switch (kind) {
        case failure::no_such_file:
            return ERROR_FILE_NOT_FOUND;
        case failure::no_such_path:
            return ERROR_PATH_NOT_FOUND;
        case failure::full_disk:
            return ERROR_DISK_FULL;
        case failure::closed_pipe:
            return ERROR_NO_DATA;
        case failure::failed_read:
            // Wine passes the failed read of /proc/self/mem on as "device
            // not ready".
            return ERROR_NOT_READY;
    }
    return 0;
}

std::string description(failure kind) { return describe(static_cast<DWORD>(error_number(kind))); }

}  // namespace sheerdot::testing
