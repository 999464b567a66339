#pragma once
// Windows paths of one machine: a drive letter, then components separated by backslashes (forward
// slashes are taken as backslashes). Every path resolves to components below the machine's C: root, so no
// spelling can leave the machine: ".." stops at the drive root as it does on Windows, a host-style
// "/etc/x" is root-relative on C:, and other drives, UNC shares and device paths ("\\.\COM1") are
// refused here (device paths belong to the I/O manager, not the file system).
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace sim {

struct FilePath {
    std::vector<std::u16string> components;     // as spelled by the caller; empty is the drive root

    bool IsRoot() const { return components.empty(); }
    FilePath Parent() const;
    std::u16string_view Leaf() const { return components.empty() ? std::u16string_view() : components.back(); }
    std::u16string ToString() const;            // "C:\Windows\INF", "C:\" for the root
};

// Parses `path` against `currentDirectory` (an absolute path of the same form). Returns ERROR_SUCCESS,
// ERROR_INVALID_NAME (an empty path, a character Windows forbids in a name, a wildcard unless
// `allowWildcards`), ERROR_PATH_NOT_FOUND (another drive, a UNC share, a device path) or
// ERROR_FILENAME_EXCED_RANGE (the full path would not fit MAX_PATH). Trailing dots and spaces of a
// component are dropped, as Windows drops them.
DWORD ParseFilePath(std::u16string_view path, const FilePath& currentDirectory, FilePath* out,
                    bool allowWildcards = false);

// True for "\\.\NAME" and "\\?\GLOBALROOT..."-style device paths the file system does not serve.
bool IsDevicePath(std::u16string_view path);

// '*' matches any run, '?' one character; names compare case-insensitively. "*.*" and "*" match every
// name, also one without a dot. 8.3 short names are not modelled, so "*.INI" does not match "x.inix".
bool MatchFileName(std::u16string_view pattern, std::u16string_view name);

} // namespace sim
