#pragma once
// Registry paths as lists of components below \REGISTRY ("MACHINE", "SOFTWARE", ...), and the 32-bit view.
#include <string>
#include <string_view>
#include <vector>

#include "base/ntstatus.h"
#include "registry/registry_types.h"

namespace sim {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

using RegistryComponents = std::vector<std::u16string>;

constexpr std::u16string_view kRegistryRootName = u"\\REGISTRY";

// A path below a key: no leading backslash (STATUS_OBJECT_PATH_SYNTAX_BAD), no empty component
// (STATUS_OBJECT_NAME_INVALID); one trailing backslash is accepted. An empty path names the key itself.
NTSTATUS SplitRelativePath(std::u16string_view path, RegistryComponents* out);
// "\REGISTRY\..." in any letter case; anything else is STATUS_OBJECT_PATH_SYNTAX_BAD.
NTSTATUS SplitNtPath(std::u16string_view path, RegistryComponents* out);
std::u16string JoinNtPath(const RegistryComponents& components);

// A 32-bit caller sees the 32-bit view unless it asks for KEY_WOW64_64KEY; anyone may ask for
// KEY_WOW64_32KEY; KEY_WOW64_64KEY wins when both are given.
constexpr bool Uses32BitView(ACCESS_MASK access, bool caller32Bit)
{
    return (access & KEY_WOW64_64KEY) == 0 && ((access & KEY_WOW64_32KEY) != 0 || caller32Bit);
}

// The path a 32-bit caller reaches for the given logical path. HKLM\SOFTWARE and its subkeys go to
// SOFTWARE\Wow6432Node, except the shared keys (Classes, Clients and the system keys of
// kWow64SharedSoftwareKeys), which both views see alike; below Classes (machine and user), the COM
// registration keys (CLSID, Interface, ...) go to Classes\Wow6432Node. A path that already names
// Wow6432Node is taken as the logical path without it, so naming it explicitly changes nothing.
RegistryComponents ApplyWow64View(const RegistryComponents& logical);

// "HKEY_LOCAL_MACHINE\\SOFTWARE\\..." or "HKLM\\SOFTWARE\\..." (any case): the root and the rest after its backslash.
bool SplitWin32Path(std::u16string_view path, RegistryRoot* root, std::u16string_view* subkey);

} // namespace sim
