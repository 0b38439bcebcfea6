#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/platform.hpp"
#include "platform/windows_paths.hpp"
#include "platform/wtf8.hpp"

namespace sheerdot::platform {

namespace {

// Error numbers are Windows error codes, as GetLastError gives them. Two
// failures are the program's own; bit 29 marks a code that the system never
// uses.
constexpr int is_a_directory = 0x20000000 | 1;
constexpr int is_a_device = 0x20000000 | 2;

int saved_error = 0;

// For the functions that return a descriptor, or -1.
int fail(int error) {
    saved_error = error;
    return -1;
}

bool failed(int error) {
    saved_error = error;
    return false;
}

int last_windows_error() { return static_cast<int>(GetLastError()); }

std::wstring file_path(const std::string& path) {
    const std::u16string wide = utf16_from_wtf8(path);
    return long_path_form(std::wstring(wide.begin(), wide.end()));
}

// The C runtime hands handles out as integers.
HANDLE handle_of(int descriptor) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));  // NOLINT(performance-no-int-to-ptr)
}

bool names_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Either side may be open elsewhere for any use, and the input may be the
// output's file (which the driver then refuses).
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE create_file(const std::wstring& path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, share_all, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The rest of the program keeps C runtime descriptors; the handle goes
// with it and is closed by _close.
int descriptor_for(HANDLE handle, int flags) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
    if (descriptor >= 0) return descriptor;
    CloseHandle(handle);
    return fail(ERROR_TOO_MANY_OPEN_FILES);
}

// Windows refuses to open a directory as a file with "access denied"; say
// what is really wrong, as POSIX systems do.
int open_failure(const std::wstring& path, int error) {
    if (error == ERROR_ACCESS_DENIED && names_directory(path)) return fail(is_a_directory);
    return fail(error);
}

// NUL, and on Wine the Unix null devices, which it treats alike.
bool is_null_device(HANDLE handle) {
    IO_STATUS_BLOCK status{};
    FILE_FS_DEVICE_INFORMATION device{};
    return NtQueryVolumeInformationFile(handle, &status, &device, sizeof device, FileFsDeviceInformation) >= 0 &&
           device.DeviceType == FILE_DEVICE_NULL;
}

bool set_delete_on_close(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool disk_file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, &information) != 0;
}

bool close_descriptor(int descriptor) {
    if (_close(descriptor) == 0) return true;
    return failed(_doserrno != 0 ? static_cast<int>(_doserrno) : ERROR_INVALID_HANDLE);
}

// The output this run is writing. A disk file has its delete disposition
// set from the claim on, so that Windows itself removes it when the process
// ends in any way but keep_output: an error, Ctrl-C, a closed console,
// TerminateProcess.
struct claimed_output {
    int descriptor = -1;
    bool open = false;
    bool delete_on_close = false;
    int removal_error = 0;  // why a failed run cannot remove it
};

claimed_output claimed;

// The report is one line: a line break inside the text becomes a blank,
// those and the blanks at its end go.
std::string one_line(const std::wstring& text) {
    std::u16string line;
    bool broken = false;
    for (const wchar_t c : text) {
        if (c == L'\r' || c == L'\n') {
            broken = true;
            continue;
        }
        if (broken && !line.empty() && line.back() != u' ' && c != L' ') line += u' ';
        broken = false;
        line += static_cast<char16_t>(c);
    }
    while (!line.empty() && line.back() == u' ') line.pop_back();
    return wtf8_from_utf16(line);
}

}  // namespace

int last_error() { return saved_error; }

// Nothing to prepare. The C runtime keeps descriptors 0 to 2 for the
// standard handles even where these are missing, so no file takes them, and
// messages go to the standard error handle itself. The delete disposition
// does for every way a run can end what a POSIX signal handler does for
// some.
void prepare_process() {}

int open_input(const std::string& path) {
    const std::wstring wide = file_path(path);
    const HANDLE handle = create_file(wide, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return open_failure(wide, last_windows_error());
    BY_HANDLE_FILE_INFORMATION information{};
    if (disk_file_identity(handle, information) && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return fail(is_a_directory);
    }
    return descriptor_for(handle, _O_RDONLY);
}

// DELETE access lets claim_output set the delete disposition. A file or a
// device may let a user write to it but not delete it; it is opened again
// without, and written as before, only a failed run cannot remove it then.
// Consoles and devices other than NUL would take the image as text or
// commands; they are refused.
int open_output(const std::string& path) {
    const std::wstring wide = file_path(path);
    HANDLE handle = create_file(wide, GENERIC_WRITE | DELETE, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = last_windows_error();
        if (error != ERROR_ACCESS_DENIED || names_directory(wide)) return open_failure(wide, error);
        handle = create_file(wide, GENERIC_WRITE, OPEN_ALWAYS);
        if (handle == INVALID_HANDLE_VALUE) return fail(error);
    }
    if (GetFileType(handle) == FILE_TYPE_CHAR && !is_null_device(handle)) {
        CloseHandle(handle);
        return fail(is_a_device);
    }
    return descriptor_for(handle, _O_WRONLY);
}

// Nothing to look at: a new output is created under its name, and only
// the delete disposition keeps a failed run from leaving it.
void look_at_output(const std::string& /*path*/) {}

namespace {

bool same_disk_file(HANDLE first, HANDLE second) {
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    return disk_file_identity(first, one) && disk_file_identity(second, other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

// Opened only to read its attributes, which a file the user may not write
// still allows.
bool leads_to(const std::string& path, int descriptor) {
    const HANDLE handle = create_file(file_path(path), FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool same = same_disk_file(handle, handle_of(descriptor));
    CloseHandle(handle);
    return same;
}

bool is_same_file(int input, int output) { return same_disk_file(handle_of(input), handle_of(output)); }

// The disposition goes on before the old content goes: if emptying fails,
// it is taken off again and the file is left as it was. A file opened
// without DELETE access takes no disposition; it is written all the same.
bool claim_output(int descriptor) {
    claimed = claimed_output{descriptor, true};
    const HANDLE handle = handle_of(descriptor);
    if (GetFileType(handle) != FILE_TYPE_DISK) return true;
    claimed.delete_on_close = set_delete_on_close(handle, true);
    if (!claimed.delete_on_close) claimed.removal_error = last_windows_error();
    if (SetEndOfFile(handle) != 0) return true;
    const int error = last_windows_error();
    if (set_delete_on_close(handle, false)) claimed.delete_on_close = false;
    return failed(error);
}

bool keep_output() {
    if (claimed.delete_on_close) {
        if (!set_delete_on_close(handle_of(claimed.descriptor), false)) return failed(last_windows_error());
        claimed.delete_on_close = false;
    }
    claimed.open = false;
    if (close_descriptor(claimed.descriptor)) return true;
    claimed.removal_error = saved_error;
    return false;
}

// Closing a disk file with its delete disposition removes it. One that took
// none, or whose final close failed after it was taken off, stays, as far
// as it was written.
discard_outcome discard_output() {
    if (claimed.open) _close(claimed.descriptor);
    claimed.open = false;
    return {claimed.removal_error, false};
}

bool close_file(int descriptor) { return close_descriptor(descriptor); }

// The system's description, in the user's language, with its full stop.
std::string error_description(int error_number) {
    if (error_number == is_a_directory) return "Is a directory";
    if (error_number == is_a_device) return "Is a device, not a file";
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string description;
    if (length != 0) description = one_line(std::wstring(text, length));
    LocalFree(text);
    if (description.empty()) description = "Unknown error " + std::to_string(error_number);
    return description;
}

// ReadFile and WriteFile take a 32-bit count; the copy buffer is far below
// this.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

long long read_some(int input, unsigned char* buffer, std::size_t size) {
    const auto count = static_cast<DWORD>(std::min(size, largest_transfer));
    DWORD got = 0;
    if (ReadFile(handle_of(input), buffer, count, &got, nullptr) != 0) return got;
    const int error = last_windows_error();
    // A pipe whose writer has closed it has ended.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return fail(error);
}

long long write_some(int output, const unsigned char* data, std::size_t size) {
    const auto count = static_cast<DWORD>(std::min(size, largest_transfer));
    DWORD written = 0;
    if (WriteFile(handle_of(output), data, count, &written, nullptr) == 0) return fail(last_windows_error());
    // A write that takes nothing would loop for ever; call it a write fault.
    if (written == 0) return fail(ERROR_WRITE_FAULT);
    return written;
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
