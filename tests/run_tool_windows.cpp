/*
 * Starts the built program through CreateProcessW and gathers its exit code and output, and gives
 * the Windows answers to the helpers the tests share across platforms. The constructor quotes the
 * operands into one command line and points the standard handles at NUL and two files in dir_;
 * finish() waits for the end and reads those files back. The destructor ends a program that is
 * still running, so a test may return early.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/wtf8.hpp"
#include "test_support.hpp"
#include "windows_support.hpp"

namespace sheerdot::testing {

namespace {

// The quoting that the CRT's start-up code undoes: backslashes are literal
// unless they stand before a quote.
void append_quoted(std::wstring& line, const std::wstring& word) {
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Held-back backslashes double before a quote, and one more escapes the quote itself: one
        // backslash and a quote go out as three backslashes and a quote. Before any other
        // character they go out as they came.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote comes next, so trailing backslashes double too; a single one would escape
    // that quote and run this word into the next.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable, without which the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string describe(DWORD code, DWORD language) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When no message is found, length is 0 and the description comes out empty.
    std::u16string description(text, text + length);
    LocalFree(text);
    while (!description.empty() && (description.back() == u'\n' || description.back() == u'\r')) {
        description.pop_back();
    }
    return wtf8_from_utf16(description);
}

std::wstring wide(const std::string& text) {
    const std::u16string units = utf16_from_wtf8(text);
    return std::wstring(units.begin(), units.end());
}

// Under Wine the build tree's Unix path is reached through drive Z:, which
// maps the Unix root.
std::wstring executable_path() {
    std::wstring path = wide(SHEERDOT_EXECUTABLE);
    // Has to come before the slashes are turned, since it knows a Unix path by its leading slash:
    // /b/tool becomes Z:/b/tool, then Z:\b\tool.
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

tool_process::tool_process(const std::vector<std::string>& operands, DWORD creation_flags,
                           const std::wstring* environment) {
    const std::wstring executable = executable_path();
    std::wstring command_line;
    append_quoted(command_line, executable);
    for (const std::string& operand : operands) {
        command_line += L' ';
        append_quoted(command_line, wide(operand));
    }

    const HANDLE input = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE output = inheritable_file((dir_ / "stdout").wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE error = inheritable_file((dir_ / "stderr").wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    // Without this flag CreateProcessW would read the block as narrow characters.
    if (environment != nullptr) creation_flags |= CREATE_UNICODE_ENVIRONMENT;
    void* block = environment != nullptr ? const_cast<wchar_t*>(environment->c_str()) : nullptr;
    // CreateProcessW may write into its command line, hence data() of a non-const string.
    if (CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, creation_flags, block, nullptr,
                       &startup, &process_) == 0) {
        ADD_FAILURE() << "cannot start " << SHEERDOT_EXECUTABLE << ": error " << GetLastError();
        process_ = {};
    }
    // The child has its own copies by now; these are closed whether or not it started.
    for (HANDLE handle : {input, output, error}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
}

tool_process::~tool_process() {
    if (!started()) return;
    if (!wait(0)) kill();
    // TerminateProcess returns before the process is gone, so this wait is needed even after
    // kill().
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

bool tool_process::wait(DWORD milliseconds) const {
    return started() && WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0;
}

void tool_process::kill() const {
    if (started()) TerminateProcess(process_.hProcess, 1);
}

tool_run tool_process::finish() {
    tool_run run;
    DWORD code = 0;
    // Without an exit code the status stays -1. The handles stay open for the destructor to close.
    if (wait(INFINITE) && GetExitCodeProcess(process_.hProcess, &code) != 0) run.status = static_cast<int>(code);
    run.out = read_file(dir_ / "stdout");
    run.err = read_file(dir_ / "stderr");
    return run;
}

tool_run run_tool(const std::vector<std::string>& operands) { return tool_process(operands).finish(); }

bool posix_facilities() { return false; }

// _O_NOINHERIT keeps a started program from holding the write end, which would keep a reader from
// ever seeing the end.
bool make_pipe(int ends[2]) { return _pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0; }

// Windows has no such signal: the write itself fails.
void ignore_broken_pipe_signal() {}

// Names are looked up without regard to case, and either slash separates.
std::vector<std::string> other_spellings(const fs::path& file) {
    std::string forward = file.u8string();
    for (char& c : forward) {
        if (c == '\\') c = '/';
    }
    std::string upper = file.filename().u8string();
    // Only ASCII letters change: in.gif becomes IN.GIF, while the bytes of other characters stay
    // as they are.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return {forward, (file.parent_path() / upper).u8string()};
}

fs::path wtf8_path(const std::string& text) { return fs::path(wide(text)); }

int open_for_writing(const fs::path& path) {
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool make_fifo(const fs::path& /*path*/) { return false; }

bool set_file_size_limit(unsigned long long /*bytes*/) { return false; }

void clear_file_size_limit() {}

}  // namespace sheerdot::testing
