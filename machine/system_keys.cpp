#include "machine/system_keys.h"

#include <string_view>
#include <vector>

#include "registry/registry_key.h"
#include "registry/registry_store.h"
#include "user/core/process_token.h"

namespace sim {

namespace {

constexpr std::u16string_view kMachine = u"\\REGISTRY\\MACHINE\\";
constexpr std::u16string_view kComNameArbiter = u"SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter";
constexpr std::u16string_view kEnum = u"SYSTEM\\CurrentControlSet\\Enum";

constexpr std::u16string_view kKeys[] = {
    kComNameArbiter,
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Unimodem\\DeviceSpecific",
    u"SOFTWARE\\Microsoft\\Ras\\Tapi Devices\\Unimodem",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    u"SYSTEM\\CurrentControlSet\\Services",
    kEnum,
};

std::u16string Path(std::u16string_view key) { return std::u16string(kMachine) + std::u16string(key); }

}  // namespace

void SeedSystemKeys(RegistryStore& store)
{
    for (std::u16string_view key : kKeys) {
        store.PutKey(Path(key));
    }
    if (!store.GetValue(Path(kComNameArbiter), u"ComDB")) {
        std::vector<BYTE> ports(32, 0);
        ports[0] = 0x01;                                    // COM1
        store.PutValue(Path(kComNameArbiter), u"ComDB", REG_BINARY, ports);
    }
    RegistryKeyPtr key;
    if (store.OpenKey(nullptr, Path(kEnum), { .access = KEY_ALL_ACCESS }, &key) == STATUS_SUCCESS) {
        key->SetSecurity({ .owner = std::u16string(kAdministratorsSid),
                           .hasDacl = true,
                           .dacl = { { std::u16string(kSystemSid), KEY_ALL_ACCESS },
                                     { std::u16string(kEveryoneSid), KEY_READ } } },
                         true, true);
    }
    store.PutKey(Path(kEnum) + u"\\MODEMWAVE");         // takes the tree's list
}

}  // namespace sim
