// What the Windows tests need beyond test_support: the system's error
// descriptions, wide text, and the program run in the background, so that a
// test can feed it slowly, interrupt it or kill it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace sheerdot::testing {

// FormatMessageW's description of `code` in `language` (0: the user's),
// without its trailing line break, as UTF-8; empty when the system has no
// text for it.
std::string describe(DWORD code, DWORD language = 0);

std::wstring wide(const std::string& text);

// The built program as Windows names it.
std::wstring executable_path();

// The built program, started with `operands`, standard input empty and
// both output streams going to files. `creation_flags` and `environment`
// (a block for CREATE_UNICODE_ENVIRONMENT, or null for this process's) go
// to CreateProcessW. A run still going at destruction is killed.
class tool_process {
public:
    explicit tool_process(const std::vector<std::string>& operands, DWORD creation_flags = 0,
                          const std::wstring* environment = nullptr);
    ~tool_process();
    tool_process(const tool_process&) = delete;
    tool_process& operator=(const tool_process&) = delete;

    bool started() const { return process_.hProcess != nullptr; }
    DWORD id() const { return process_.dwProcessId; }
    // False while the program still runs after `milliseconds`.
    bool wait(DWORD milliseconds) const;
    void kill() const;
    // Waits for the end and collects the exit status and both streams.
    tool_run finish();

private:
    temp_dir dir_;
    PROCESS_INFORMATION process_{};
};

}  // namespace sheerdot::testing
