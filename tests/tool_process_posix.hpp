// Starting the built program on POSIX systems in the states users start it
// in: interrupted, under a file size limit, with standard descriptors
// closed or a standard error nobody reads, or without root's rights.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace sheerdot::testing {

// Beyond these, the program starts as run_tool starts it: every signal at
// its default action and none blocked, standard input /dev/null, standard
// output and error into files of their own.
struct start_options {
    std::vector<int> closed_descriptors;  // of 0, 1 and 2
    std::vector<int> ignored_signals;
    unsigned long long file_size_limit = 0;  // bytes; 0 for none
    int standard_output = -1;                // a descriptor to use instead of the file
    int standard_error = -1;                 // a descriptor to use instead of the file
    bool as_nobody = false;                  // when root, without root's rights
    int file_mode_mask = -1;                 // the umask to start with; -1 for the test's own
    // Runs in the child last before exec, with `context`, for what only one
    // test needs; async-signal-safe calls only.
    void (*in_child)(const void* context) = nullptr;
    const void* context = nullptr;
};

// The program, running until wait() reaps it; killed and reaped at the
// latest when this goes.
class tool_process {
public:
    explicit tool_process(const std::vector<std::string>& operands, const start_options& options = {});
    ~tool_process();
    tool_process(const tool_process&) = delete;
    tool_process& operator=(const tool_process&) = delete;

    void send(int signal_number) const;
    pid_t pid() const { return pid_; }
    tool_run wait();

private:
    temp_dir dir_;
    pid_t pid_ = -1;
};

// The user and group that as_nobody runs as.
constexpr uid_t nobody = 65534;

}  // namespace sheerdot::testing
