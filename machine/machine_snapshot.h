#pragma once
// What a machine holds that an installation can leave behind: every registry key with its values, every
// file with its content, every service. Taken of a fresh machine, it tells what a later state differs by.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "registry/registry_value.h"

namespace sim {

class Machine;

class MachineSnapshot {
public:
    explicit MachineSnapshot(Machine& machine);

    // One line per difference, in path order: "key added: PATH", "key removed: PATH", "value added: PATH :
    // NAME", "value changed: ...", "value removed: ...", "file added: PATH", "file changed: PATH", "file
    // removed: PATH", "service added: NAME", "service removed: NAME".
    std::vector<std::string> Differences(const MachineSnapshot& later) const;

private:
    std::map<std::u16string, std::vector<RegistryValue>> m_keys;
    std::map<std::u16string, std::vector<BYTE>> m_files;
    std::set<std::u16string> m_services;
};

}  // namespace sim
