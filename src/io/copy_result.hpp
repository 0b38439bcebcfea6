// How a run of reads and writes ended: which side failed, if any, and the
// platform's error number of the failed call.
#pragma once

namespace sheerdot::io {

enum class copy_failure { none, reading, writing };

struct copy_result {
    copy_failure failure = copy_failure::none;
    int error_number = 0;

    bool failed() const { return failure != copy_failure::none; }
};

}  // namespace sheerdot::io
