// Paths as the Windows file functions must be given them. Without the
// prefix \\?\ they refuse a path of MAX_PATH (260) characters or more
// unless the system allows long paths; with it they take up to 32767 but
// skip the normalisation that turns "/" into "\" and resolves "." and "..".
#pragma once

#include <string>

namespace sheerdot::platform {

// The form of `path` to open: unchanged while it is short, or else made
// absolute with GetFullPathNameW and prefixed with \\?\ (\\?\UNC\ for a
// \\server\share path). A path that is already verbatim (\\?\ or \??\) or
// names a device (\\.\) is never changed. Relative paths are measured as
// the absolute path they lead to, so a short name in a deep working
// directory is handled too.
std::wstring long_path_form(const std::wstring& path);

}  // namespace sheerdot::platform
