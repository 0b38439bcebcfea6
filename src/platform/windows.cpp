#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"
#include "platform/wtf8.hpp"

namespace sheerdot::platform {

namespace {

std::wstring wide_path(const std::string& path) {
    const std::u16string wide = utf16_from_wtf8(path);
    return std::wstring(wide.begin(), wide.end());
}

bool names_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows refuses to open a directory as a file with "access denied"; say
// what is really wrong, as POSIX systems do.
int open_file(const std::string& path, int flags) {
    const std::wstring wide = wide_path(path);
    const int descriptor = _wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (descriptor < 0 && errno == EACCES && names_directory(wide)) errno = EISDIR;
    return descriptor;
}

bool disk_file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, &information) != 0;
}

// The output this run is writing, removed by name when the run fails.
struct claimed_output {
    int descriptor = -1;
    bool open = false;
    std::string path;
};

claimed_output claimed;

}  // namespace

int last_error() { return errno; }

void prepare_process() {}

int open_input(const std::string& path) {
    const int descriptor = open_file(path, _O_RDONLY);
    if (descriptor < 0) return -1;
    BY_HANDLE_FILE_INFORMATION information{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (disk_file_identity(handle, information) && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        _close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

int open_output(const std::string& path) { return open_file(path, _O_WRONLY | _O_CREAT); }

bool is_same_file(int input, int output) {
    BY_HANDLE_FILE_INFORMATION in{};
    BY_HANDLE_FILE_INFORMATION out{};
    const auto input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(input));
    const auto output_handle = reinterpret_cast<HANDLE>(_get_osfhandle(output));
    return disk_file_identity(input_handle, in) && disk_file_identity(output_handle, out) &&
           in.dwVolumeSerialNumber == out.dwVolumeSerialNumber && in.nFileIndexHigh == out.nFileIndexHigh &&
           in.nFileIndexLow == out.nFileIndexLow;
}

bool claim_output(int output, const std::string& path) {
    claimed.descriptor = output;
    claimed.open = true;
    claimed.path = path;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(output));
    if (GetFileType(handle) != FILE_TYPE_DISK) return true;
    return _chsize_s(output, 0) == 0;
}

bool keep_output() {
    claimed.open = false;
    return _close(claimed.descriptor) == 0;
}

int discard_output() {
    if (claimed.open) _close(claimed.descriptor);
    claimed.open = false;
    const std::wstring wide = wide_path(claimed.path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    constexpr DWORD not_a_plain_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & not_a_plain_file) == 0) DeleteFileW(wide.c_str());
    return 0;
}

bool close_file(int descriptor) { return _close(descriptor) == 0; }

std::string error_description(int error_number) { return std::strerror(error_number); }

// The CRT's low-level calls take an unsigned count; the copy buffer is far
// below its limit.
long long read_some(int input, unsigned char* buffer, std::size_t size) {
    return _read(input, buffer, static_cast<unsigned>(size));
}

long long write_some(int output, const unsigned char* data, std::size_t size) {
    const int n = _write(output, data, static_cast<unsigned>(size));
    if (n != 0) return n;
    // A write that takes nothing would loop for ever; call it an I/O error.
    errno = EIO;
    return -1;
}

void write_error(std::string_view text) {
    std::string message;
    message.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '\n') message += '\r';
        message += c;
    }

    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    // A console shows wide characters; anything else gets the UTF-8 bytes.
    // One call for the whole message keeps lines from parallel runs apart.
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode) != 0) {
        const std::u16string wide = utf16_from_wtf8(message);
        const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
        for (std::size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            const auto count = static_cast<DWORD>(wide.size() - at);
            if (WriteConsoleW(error, units + at, count, &written, nullptr) == 0 || written == 0) return;
            at += written;
        }
        return;
    }
    for (std::size_t at = 0; at < message.size();) {
        DWORD written = 0;
        const auto count = static_cast<DWORD>(message.size() - at);
        if (WriteFile(error, message.data() + at, count, &written, nullptr) == 0 || written == 0) return;
        at += written;
    }
}

}  // namespace sheerdot::platform
