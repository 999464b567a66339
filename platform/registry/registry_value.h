#pragma once
// One value of a key and the summary of a key, as the store hands them out (copies, never live references).
#include <string>
#include <vector>

#include "base/types.h"

namespace sim {

struct RegistryValue {
    std::u16string name;            // "" is the key's default value
    ULONG type = 0;
    std::vector<BYTE> data;         // exactly the bytes that were set, any length

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

struct RegistryKeyInfo {
    std::u16string name;            // last component, as created
    std::u16string path;            // full NT path, "\REGISTRY\MACHINE\..."
    LONGLONG lastWriteTime = 0;     // 100-ns units of the store's clock
    ULONG subkeys = 0;
    ULONG maxSubkeyNameBytes = 0;
    ULONG values = 0;
    ULONG maxValueNameBytes = 0;
    ULONG maxValueDataBytes = 0;
};

} // namespace sim
