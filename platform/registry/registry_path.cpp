#include "registry/registry_path.h"

#include "base/wide_string.h"

namespace sim {
namespace {

constexpr std::u16string_view kWow64Node = u"Wow6432Node";

// Subkeys of HKLM\SOFTWARE that 32-bit and 64-bit callers share (not redirected), relative to SOFTWARE.
constexpr std::u16string_view kWow64SharedSoftwareKeys[] = {
    u"Classes",
    u"Clients",
    u"Microsoft\\COM3",
    u"Microsoft\\Cryptography\\Calais",
    u"Microsoft\\EventSystem",
    u"Microsoft\\Ole",
    u"Microsoft\\RAS",
    u"Microsoft\\Rpc",
    u"Microsoft\\SystemCertificates",
    u"Microsoft\\Windows\\CurrentVersion\\App Paths",
    u"Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    u"Microsoft\\Windows\\CurrentVersion\\Group Policy",
    u"Microsoft\\Windows\\CurrentVersion\\Policies",
    u"Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    u"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    u"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    u"Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
    u"Policies",
};

// Subkeys of a Classes key that each view keeps apart (Classes\Wow6432Node\...).
constexpr std::u16string_view kWow64RedirectedClassesKeys[] = {
    u"CLSID", u"DirectShow", u"Interface", u"Media Type", u"MediaFoundation",
};

struct RootName {
    std::u16string_view longName;
    std::u16string_view shortName;
    RegistryRoot root;
};
constexpr RootName kRootNames[] = {
    { .longName = u"HKEY_LOCAL_MACHINE", .shortName = u"HKLM", .root = RegistryRoot::LocalMachine },
    { .longName = u"HKEY_USERS", .shortName = u"HKU", .root = RegistryRoot::Users },
    { .longName = u"HKEY_CURRENT_USER", .shortName = u"HKCU", .root = RegistryRoot::CurrentUser },
    { .longName = u"HKEY_CLASSES_ROOT", .shortName = u"HKCR", .root = RegistryRoot::ClassesRoot },
    { .longName = u"HKEY_CURRENT_CONFIG", .shortName = u"HKCC", .root = RegistryRoot::CurrentConfig },
};

bool Is(const std::u16string& component, std::u16string_view name) { return WideEqualNoCase(component, name); }

// Whether components [first, ...) start with the backslash-separated prefix.
bool StartsWith(const RegistryComponents& path, size_t first, std::u16string_view prefix)
{
    size_t index = first;
    while (!prefix.empty()) {
        const size_t cut = prefix.find(u'\\');
        const std::u16string_view head = prefix.substr(0, cut);
        if (index >= path.size() || !Is(path[index], head)) {
            return false;
        }
        ++index;
        prefix = cut == std::u16string_view::npos ? std::u16string_view() : prefix.substr(cut + 1);
    }
    return true;
}

bool IsRedirectedClassesKey(const std::u16string& component)
{
    for (std::u16string_view name : kWow64RedirectedClassesKeys) {
        if (Is(component, name)) {
            return true;
        }
    }
    return false;
}

// Classes at index 'classes': redirect its COM subkeys, leave the rest shared.
void RedirectClasses(RegistryComponents& path, size_t classes)
{
    const size_t next = classes + 1;
    if (next < path.size() && Is(path[next], kWow64Node)) {
        path.erase(path.begin() + ptrdiff_t(next));
    }
    if (next < path.size() && IsRedirectedClassesKey(path[next])) {
        path.insert(path.begin() + ptrdiff_t(next), std::u16string(kWow64Node));
    }
}

} // namespace

NTSTATUS SplitRelativePath(std::u16string_view path, RegistryComponents* out)
{
    out->clear();
    if (path.empty()) {
        return STATUS_SUCCESS;
    }
    if (path.front() == u'\\') {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    if (path.back() == u'\\') {
        path.remove_suffix(1);
    }
    size_t start = 0;
    while (true) {
        const size_t cut = path.find(u'\\', start);
        const std::u16string_view component = path.substr(start, cut == std::u16string_view::npos ? cut : cut - start);
        if (component.empty()) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        out->emplace_back(component);
        if (cut == std::u16string_view::npos) {
            return STATUS_SUCCESS;
        }
        start = cut + 1;
    }
}

NTSTATUS SplitNtPath(std::u16string_view path, RegistryComponents* out)
{
    out->clear();
    if (path.size() < kRegistryRootName.size() ||
        !WideEqualNoCase(path.substr(0, kRegistryRootName.size()), kRegistryRootName)) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    path.remove_prefix(kRegistryRootName.size());
    if (path.empty()) {
        return STATUS_SUCCESS;
    }
    if (path.front() != u'\\') {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    path.remove_prefix(1);
    if (path.empty()) {
        return STATUS_SUCCESS;
    }
    return SplitRelativePath(path, out);
}

std::u16string JoinNtPath(const RegistryComponents& components)
{
    std::u16string path(kRegistryRootName);
    for (const std::u16string& component : components) {
        path += u'\\';
        path += component;
    }
    return path;
}

RegistryComponents ApplyWow64View(const RegistryComponents& logical)
{
    RegistryComponents path = logical;
    if (path.size() >= 2 && Is(path[0], u"MACHINE") && Is(path[1], u"SOFTWARE")) {
        if (path.size() >= 3 && Is(path[2], kWow64Node)) {
            path.erase(path.begin() + 2);
        }
        if (path.size() >= 3 && Is(path[2], u"Classes")) {
            RedirectClasses(path, 2);
            return path;
        }
        for (std::u16string_view shared : kWow64SharedSoftwareKeys) {
            if (StartsWith(path, 2, shared)) {
                return path;
            }
        }
        path.insert(path.begin() + 2, std::u16string(kWow64Node));
        return path;
    }
    if (path.size() >= 4 && Is(path[0], u"USER") && Is(path[2], u"Software") && Is(path[3], u"Classes")) {
        RedirectClasses(path, 3);
    }
    return path;
}

bool SplitWin32Path(std::u16string_view path, RegistryRoot* root, std::u16string_view* subkey)
{
    const size_t cut = path.find(u'\\');
    const std::u16string_view head = path.substr(0, cut);
    for (const RootName& name : kRootNames) {
        if (WideEqualNoCase(head, name.longName) || WideEqualNoCase(head, name.shortName)) {
            *root = name.root;
            *subkey = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut + 1);
            return true;
        }
    }
    return false;
}

} // namespace sim
