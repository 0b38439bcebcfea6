#include "platform/windows_paths.hpp"

#include <windows.h>

#include <string_view>

namespace sheerdot::platform {

namespace {

// Below this the old limit is never met: CreateDirectoryW's 248, which
// leaves room for an 8.3 name under MAX_PATH, is the smallest of them.
constexpr std::size_t long_path_length = 248;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool starts_with(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Verbatim and device paths are the system's own forms; they are never
// parsed again.
bool is_verbatim_or_device(std::wstring_view path) {
    return starts_with(path, L"\\\\?\\") || starts_with(path, L"\\??\\") || starts_with(path, L"\\\\.\\");
}

// "C:\..." or "\\server\...": these do not depend on the working directory,
// so a short one stays short.
bool is_fully_qualified(std::wstring_view path) {
    if (path.size() >= 3 && path[1] == L':' && is_separator(path[2]) && !is_separator(path[0])) return true;
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::wstring full_path_name(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {};
        // Too small a buffer gives the size needed, terminator included.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// `absolute` is GetFullPathNameW's result: backslashes only, "." and ".."
// resolved, so the prefix may go in front as it stands.
std::wstring verbatim_form(const std::wstring& absolute) {
    if (absolute.size() >= 3 && absolute[1] == L':' && absolute[2] == L'\\') return L"\\\\?\\" + absolute;
    if (starts_with(absolute, L"\\\\") && !is_verbatim_or_device(absolute)) {
        return L"\\\\?\\UNC\\" + absolute.substr(2);
    }
    return {};
}

}  // namespace

std::wstring long_path_form(const std::wstring& path) {
    if (path.empty() || is_verbatim_or_device(path)) return path;
    if (path.size() < long_path_length && is_fully_qualified(path)) return path;
    const std::wstring absolute = full_path_name(path);
    if (absolute.size() < long_path_length) return path;
    const std::wstring verbatim = verbatim_form(absolute);
    return verbatim.empty() ? path : verbatim;
}

}  // namespace sheerdot::platform
