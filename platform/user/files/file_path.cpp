#include "user/files/file_path.h"

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "user/files/file_constants.h"

namespace sim {

FilePath FilePath::Parent() const
{
    FilePath parent = *this;
    if (!parent.components.empty()) {
        parent.components.pop_back();
    }
    return parent;
}

std::u16string FilePath::ToString() const
{
    std::u16string text = u"C:";
    if (components.empty()) {
        return text + u"\\";
    }
    for (const std::u16string& c : components) {
        text += u'\\';
        text += c;
    }
    return text;
}

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool IsForbidden(WCHAR c, bool allowWildcards)
{
    if (c < 0x20) {
        return true;
    }
    switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|':
        return true;
    case u'*': case u'?':
        return !allowWildcards;
    default:
        return false;
    }
}

} // namespace

bool IsDevicePath(std::u16string_view path)
{
    return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'.' &&
           IsSeparator(path[3]);
}

DWORD ParseFilePath(std::u16string_view path, const FilePath& currentDirectory, FilePath* out,
                    bool allowWildcards)
{
    if (path.empty()) {
        return ERROR_INVALID_NAME;
    }
    // "\\?\C:\..." is the long-path form of the same name.
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'?' &&
        IsSeparator(path[3])) {
        path.remove_prefix(4);
    }
    if (IsDevicePath(path) || (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))) {
        return ERROR_PATH_NOT_FOUND;
    }
    FilePath result;
    if (path.size() >= 2 && path[1] == u':') {
        if (UpcaseChar(path[0]) != u'C') {
            return ERROR_PATH_NOT_FOUND;
        }
        path.remove_prefix(2);
        if (path.empty() || !IsSeparator(path[0])) {
            result = currentDirectory;              // "C:name" is relative to the drive's current folder
        }
    } else if (!IsSeparator(path[0])) {
        result = currentDirectory;
    }
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        std::u16string_view part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == u".") {
            continue;
        }
        if (part == u"..") {
            if (!result.components.empty()) {
                result.components.pop_back();
            }
            continue;
        }
        for (WCHAR c : part) {
            if (IsForbidden(c, allowWildcards)) {
                return ERROR_INVALID_NAME;
            }
        }
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) {
            part.remove_suffix(1);
        }
        if (part.empty()) {
            continue;
        }
        result.components.emplace_back(part);
    }
    if (result.ToString().size() >= MAX_PATH) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    *out = std::move(result);
    return ERROR_SUCCESS;
}

namespace {

bool Match(std::u16string_view p, std::u16string_view n)
{
    size_t pi = 0, ni = 0, starP = std::u16string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == u'?' || UpcaseChar(p[pi]) == UpcaseChar(n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == u'*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::u16string_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*') {
        ++pi;
    }
    return pi == p.size();
}

} // namespace

bool MatchFileName(std::u16string_view pattern, std::u16string_view name)
{
    if (pattern == u"*.*" || pattern == u"*") {
        return true;
    }
    return Match(pattern, name);
}

} // namespace sim
