#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include "platform/wtf8.hpp"
#include "test_support.hpp"

namespace sheerdot::testing {

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string units = utf16_from_wtf8(text);
    return std::wstring(units.begin(), units.end());
}

// Under Wine the build tree's Unix path is reached through drive Z:, which
// maps the Unix root.
std::wstring executable_path() {
    std::wstring path = wide(SHEERDOT_EXECUTABLE);
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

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
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

tool_run run_tool(const std::vector<std::string>& operands) {
    temp_dir dir;
    const fs::path out_path = dir / "stdout";
    const fs::path err_path = dir / "stderr";

    const std::wstring executable = executable_path();
    std::wstring command_line;
    append_quoted(command_line, executable);
    for (const std::string& operand : operands) {
        command_line += L' ';
        append_quoted(command_line, wide(operand));
    }

    const HANDLE input = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE output = inheritable_file(out_path.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE error = inheritable_file(err_path.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;

    tool_run run;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) != 0) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code) != 0) run.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << SHEERDOT_EXECUTABLE << ": error " << GetLastError();
    }
    for (HANDLE handle : {input, output, error}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

bool posix_facilities() { return false; }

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
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return {forward, (file.parent_path() / upper).u8string()};
}

fs::path wtf8_path(const std::string& text) { return fs::path(wide(text)); }

bool make_fifo(const fs::path& /*path*/) { return false; }

bool set_file_size_limit(unsigned long long /*bytes*/) { return false; }

void clear_file_size_limit() {}

}  // namespace sheerdot::testing
