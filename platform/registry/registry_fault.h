#pragma once
// A registry failure a test asks for: the operation, where, what it returns and how often.
#include <limits>
#include <optional>
#include <string>

#include "base/ntstatus.h"

namespace sim {

enum class RegistryOperation {
    Open,       // opening an existing key (ZwOpenKey, RegOpenKeyEx)
    Create,     // a create call for the key, whether it exists or not
    Query,      // reading or enumerating a value
    Write,      // setting a value
    Delete,     // deleting a value or the key itself
};

struct RegistryFault {
    static constexpr ULONG kAlways = std::numeric_limits<ULONG>::max();

    RegistryOperation operation = RegistryOperation::Open;
    std::u16string keyPath;                     // NT path of the key reached, any case; empty: every key
    bool subtree = false;                       // also the keys below keyPath
    std::optional<std::u16string> valueName;    // for value operations; unset: every value
    NTSTATUS status = STATUS_ACCESS_DENIED;
    ULONG skip = 0;                             // matching calls that still succeed first
    ULONG count = kAlways;                      // failures to give, then the fault is spent
};

} // namespace sim
