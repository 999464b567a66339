#pragma once
// The one registry of a simulated machine, behind the kernel's Zw calls and user mode's Reg calls.
//
// Layout: \REGISTRY\MACHINE (HKLM), \REGISTRY\USER (HKU), HKCU = \REGISTRY\USER\<current user's SID>,
// HKCC = HKLM\SYSTEM\CurrentControlSet\Hardware Profiles\Current. HKCR is a merged view: a key is looked
// up in HKCU\Software\Classes first and then in HKLM\Software\Classes; a create under HKCR opens the key
// where it exists, and otherwise creates it on the side that holds the longest existing part of its path
// (the user's on a tie), which for a wholly new key is HKLM\Software\Classes. HKCR itself is the machine's. A key reached through HKCR stays in
// that view for relative opens; its values and subkeys are those of the one key it resolved to.
// CurrentControlSet is a real key here, not a link to a numbered control set.
//
// Names of keys and values compare case-insensitively and keep the case they were created with. Every call
// takes the store's lock, so kernel threads, DPC-free worker threads and user processes may share it.
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "registry/registry_fault.h"
#include "registry/registry_key.h"
#include "registry/registry_node.h"

namespace sim {

enum class RegistryCreateMode {
    ParentMustExist,        // the kernel's create: only the last component may be new
    CreateIntermediate,     // user mode's create: every missing key on the path is made
};

struct RegistryOpenOptions {
    ACCESS_MASK access = KEY_READ;          // generic rights map to key rights; KEY_WOW64_* select the view
    bool caller32Bit = false;               // a 32-bit process sees the 32-bit view unless KEY_WOW64_64KEY
    ULONG createOptions = REG_OPTION_NON_VOLATILE;
    const AccessToken* token = nullptr;     // user mode's caller; a refused open fails with STATUS_ACCESS_DENIED
};

struct RegistryCreateRecord {
    ULONG call;                             // numbers the create calls of the store, from 1
    std::u16string path;                    // NT path of a key that call created
};

struct RegistryWriteRecord {
    std::u16string path;                    // NT path of the key
    std::u16string name;
    ULONG type;
    ULONG size;
};

class RegistryStore {
public:
    static constexpr std::u16string_view kDefaultUserSid = u"S-1-5-21-1000000000-1000000000-1000000000-1001";

    RegistryStore();
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // The user HKCU refers to; the user's key is created when missing.
    void SetCurrentUserSid(std::u16string_view sid);
    std::u16string CurrentUserSid() const;
    // Source of last-write times (100-ns units); the machine connects its virtual clock. Default: always 0.
    void SetClock(std::function<LONGLONG()> now);

    // With base null, path is an NT path ("\REGISTRY\MACHINE\..."); otherwise it is relative to base.
    NTSTATUS OpenKey(const RegistryKey* base, std::u16string_view path, const RegistryOpenOptions& options,
                     RegistryKeyPtr* out);
    NTSTATUS OpenKey(RegistryRoot root, std::u16string_view subkey, const RegistryOpenOptions& options,
                     RegistryKeyPtr* out);
    // disposition (optional) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
    NTSTATUS CreateKey(const RegistryKey* base, std::u16string_view path, const RegistryOpenOptions& options,
                       RegistryCreateMode mode, RegistryKeyPtr* out, ULONG* disposition);
    NTSTATUS CreateKey(RegistryRoot root, std::u16string_view subkey, const RegistryOpenOptions& options,
                       RegistryCreateMode mode, RegistryKeyPtr* out, ULONG* disposition);

    // NT path of a predefined root plus a subkey, in the 64-bit view (HKCR: the machine's classes).
    std::u16string NtPathOf(RegistryRoot root, std::u16string_view subkey = {}) const;

    // Open-key accounting: a test asserts nothing was left open.
    size_t OpenKeyCount() const;
    std::vector<std::u16string> OpenKeyPaths() const;

    std::vector<RegistryCreateRecord> CreatedKeys() const;
    void ClearCreatedKeys();
    // Every value written through an open key (not PutValue), in order.
    std::vector<RegistryWriteRecord> ValueWrites() const;
    void ClearValueWrites();

    void InjectFault(RegistryFault fault);
    void ClearFaults();

    // Inspection and preloading by NT path, for tests and the text loader: no rights, no faults, no view.
    bool KeyExists(std::u16string_view ntPath) const;
    std::optional<RegistryValue> GetValue(std::u16string_view ntPath, std::u16string_view name) const;
    std::vector<std::u16string> SubkeyNames(std::u16string_view ntPath) const;
    std::vector<RegistryValue> Values(std::u16string_view ntPath) const;
    NTSTATUS PutKey(std::u16string_view ntPath, bool isVolatile = false);
    NTSTATUS PutValue(std::u16string_view ntPath, std::u16string_view name, ULONG type, std::span<const BYTE> data);

    // Every key depth-first, subkeys in enumeration order, the root first.
    using KeyVisitor = std::function<void(const std::u16string& ntPath, bool isVolatile,
                                          const std::vector<RegistryValue>& values)>;
    // The visitor runs under the store's lock and must not call the store.
    void ForEachKey(const KeyVisitor& visit) const;

private:
    friend class RegistryKey;

    struct Target {
        RegistryComponents components;                      // the key reached (after the 32-bit view)
        std::optional<RegistryComponents> classesPath;      // relative to Classes, when in the HKCR view
    };

    NTSTATUS ResolveTarget(const RegistryKey* base, std::u16string_view path, bool view32, Target* target) const;
    RegistryComponents RootComponents(RegistryRoot root) const;
    // HKCR gives an open key of the merged view; every other root gives the NT path of root + subkey.
    NTSTATUS RootKey(RegistryRoot root, const RegistryOpenOptions& options, std::u16string_view subkey,
                     RegistryKeyPtr* classes, std::u16string* ntPath);
    RegistryComponents ClassesComponents(bool user, const RegistryComponents& relative, bool view32) const;
    std::shared_ptr<RegistryNode> FindClassesKey(const RegistryComponents& relative, bool view32) const;
    RegistryComponents ClassesCreateTarget(const RegistryComponents& relative, bool view32) const;
    std::shared_ptr<RegistryNode> Walk(const RegistryComponents& components) const;
    NTSTATUS CreateNode(const RegistryComponents& components, RegistryCreateMode mode, bool isVolatile,
                        ULONG call, std::shared_ptr<RegistryNode>* node, ULONG* disposition);
    bool Admits(const RegistryNode& node, const RegistryOpenOptions& options) const;
    // Whether a create of `components` may open the key or make the missing ones.
    bool AdmitsCreate(const RegistryComponents& components, const RegistryOpenOptions& options) const;
    RegistryKeyPtr MakeKey(std::shared_ptr<RegistryNode> node, ACCESS_MASK access, bool view32,
                           std::optional<RegistryComponents> classesPath);
    void EnsureUserKeys(const std::u16string& sid);

    // Fault check for the operation on the key at ntPath; returns the injected status or STATUS_SUCCESS.
    NTSTATUS Fault(RegistryOperation operation, const std::u16string& ntPath, const std::u16string* valueName);
    LONGLONG Now() const { return m_clock ? m_clock() : 0; }

    mutable std::mutex m_lock;
    std::shared_ptr<RegistryNode> m_root;
    std::u16string m_userSid;
    std::function<LONGLONG()> m_clock;
    std::unordered_set<const RegistryKey*> m_openKeys;
    std::vector<RegistryCreateRecord> m_created;
    std::vector<RegistryWriteRecord> m_writes;
    ULONG m_createCalls = 0;
    std::vector<RegistryFault> m_faults;
};

} // namespace sim
