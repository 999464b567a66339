/*
 * Records a machine's registry keys, the files on C: and the services, and turns two such records
 * into lines of text. The constructor copies what it finds, so a snapshot keeps its contents while
 * the machine goes on changing. Differences takes its own object as the earlier state and the
 * argument as the later one. Keys and files share one comparison, which hands an entry present on
 * both sides to a callback that compares the contents; services have only names to compare.
 */
#include "machine/machine_snapshot.h"

#include "base/wide_string.h"
#include "machine/machine.h"
#include "registry/registry_store.h"
#include "sim/context.h"
#include "user/files/file_system.h"
#include "user/services/service_control_manager.h"

namespace sim {

namespace {

constexpr DWORD kDirectory = 0x10;          // FILE_ATTRIBUTE_DIRECTORY

// Walks the tree depth first. A folder that cannot be searched ends its own branch only. Folders
// are stored with a trailing backslash and empty content, so even an empty folder shows when it is
// added or removed, and can never show as changed.
void AddFiles(FileSystem& files, const std::u16string& folder, std::map<std::u16string, std::vector<BYTE>>* out)
{
    std::vector<FindEntry> entries;
    if (files.Find(folder + u"\\*", &entries) != ERROR_SUCCESS) {
        return;
    }
    for (const FindEntry& entry : entries) {
        // Descending into these two would walk the same folders without end.
        if (entry.name == u"." || entry.name == u"..") {
            continue;
        }
        const std::u16string path = folder + u"\\" + entry.name;
        if (entry.attributes & kDirectory) {
            (*out)[path + u"\\"];                           // a folder, empty or not
            AddFiles(files, path, out);
        } else {
            files.ReadAll(path, &(*out)[path]);
        }
    }
}

// Upper case, so that a key or file spelled differently is the same entry.
std::u16string Key(const std::u16string& path) { return WideUpcase(path); }

// The index holds pointers into before, which must stay unmodified during the call. Added and
// common entries are handled in the order of after, then the removed ones in the order of before.
// With C:\A.txt before and C:\a.TXT after, both fold to one key, so same is called with the later
// spelling and nothing is reported as added or removed.
template <class Map, class Same>
void Compare(const Map& before, const Map& after, const char* what, Same same, std::vector<std::string>* out)
{
    std::map<std::u16string, const typename Map::mapped_type*> old;
    for (const auto& [path, item] : before) {
        old[Key(path)] = &item;
    }
    std::set<std::u16string> seen;
    for (const auto& [path, item] : after) {
        const auto it = old.find(Key(path));
        seen.insert(Key(path));
        if (it == old.end()) {
            out->push_back(std::string(what) + " added: " + ToUtf8(path));
        } else {
            same(path, *it->second, item, out);
        }
    }
    for (const auto& [path, item] : before) {
        if (!seen.count(Key(path))) {
            out->push_back(std::string(what) + " removed: " + ToUtf8(path));
        }
    }
}

}  // namespace

MachineSnapshot::MachineSnapshot(Machine& machine)
{
    machine.Registry().ForEachKey([this](const std::u16string& path, bool, const std::vector<RegistryValue>& values) {
        m_keys[path] = values;
    });
    AddFiles(machine.Ctx().Service<FileSystem>(), u"C:", &m_files);
    for (const ServiceConfig& service : machine.Ctx().Service<ServiceControlManager>().List()) {
        // Folded when stored, so that Differences can look the names up directly; service lines
        // therefore show upper case names.
        m_services.insert(WideUpcase(service.name));
    }
}

std::vector<std::string> MachineSnapshot::Differences(const MachineSnapshot& later) const
{
    std::vector<std::string> out;
    Compare(m_keys, later.m_keys, "key",
            [](const std::u16string& path, const std::vector<RegistryValue>& a, const std::vector<RegistryValue>& b,
               std::vector<std::string>* lines) {
                // Null when the key has no value of that name. The cast gives both returns the
                // same type, which the deduced return type needs.
                const auto find = [](const std::vector<RegistryValue>& values, const std::u16string& name) {
                    for (const RegistryValue& v : values) {
                        if (WideEqualNoCase(v.name, name)) {
                            return &v;
                        }
                    }
                    return static_cast<const RegistryValue*>(nullptr);
                };
                const std::string where = ToUtf8(path) + " : ";
                // Type and data both count: the same bytes under another type are a change, while
                // a value rewritten as it was gives no line.
                for (const RegistryValue& v : b) {
                    const RegistryValue* old = find(a, v.name);
                    if (!old) {
                        lines->push_back("value added: " + where + ToUtf8(v.name));
                    } else if (old->type != v.type || old->data != v.data) {
                        lines->push_back("value changed: " + where + ToUtf8(v.name));
                    }
                }
                for (const RegistryValue& v : a) {
                    if (!find(b, v.name)) {
                        lines->push_back("value removed: " + where + ToUtf8(v.name));
                    }
                }
            },
            &out);
    Compare(m_files, later.m_files, "file",
            [](const std::u16string& path, const std::vector<BYTE>& a, const std::vector<BYTE>& b,
               std::vector<std::string>* lines) {
                if (a != b) {
                    lines->push_back("file changed: " + ToUtf8(path));
                }
            },
            &out);
    for (const std::u16string& name : later.m_services) {
        if (!m_services.count(name)) {
            out.push_back("service added: " + ToUtf8(name));
        }
    }
    for (const std::u16string& name : m_services) {
        if (!later.m_services.count(name)) {
            out.push_back("service removed: " + ToUtf8(name));
        }
    }
    return out;
}

}  // namespace sim
