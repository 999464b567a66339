#pragma once
// The machine's driver store. Adding a package INF keeps a copy in
// C:\Windows\System32\DriverStore\FileRepository\<name>_amd64_<8 hex digits of its content>\ and publishes it
// as C:\Windows\INF\oemN.inf with its precompiled oemN.pnf, N the lowest free number; the catalog its
// "Version" section names, when it lies beside the INF, becomes oemN.cat in the system catalog folder. The
// same content published again keeps its oemN name. A test can take an INF out of the store.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

namespace sim {

class Context;

struct DriverPackage {
    std::u16string publishedName;       // "oem3.inf"
    std::u16string storePath;           // the stored copy
    std::u16string originalPath;        // where it was added from
};

class DriverStore {
public:
    explicit DriverStore(Context& context);

    // ERROR_SUCCESS, or the file error. `existed` tells an INF already published.
    DWORD Add(std::u16string_view infPath, DriverPackage* out, bool* existed);
    // By published name ("oem3.inf", any case) or its full path in the INF folder.
    std::optional<DriverPackage> Find(std::u16string_view name) const;
    DWORD Remove(std::u16string_view publishedName);
    std::vector<DriverPackage> Packages() const;

private:
    Context& m_context;
    mutable std::mutex m_lock;
    std::vector<DriverPackage> m_packages;
};

} // namespace sim
