#include "registry/registry_store.h"

#include "base/wide_string.h"

namespace sim {
namespace {

ACCESS_MASK MapKeyAccess(ACCESS_MASK requested)
{
    ACCESS_MASK granted = requested & ~(KEY_WOW64_RES | GENERIC_ALL | GENERIC_EXECUTE | GENERIC_WRITE |
                                        GENERIC_READ | MAXIMUM_ALLOWED);
    if (requested & (GENERIC_ALL | MAXIMUM_ALLOWED)) granted |= KEY_ALL_ACCESS;
    if (requested & GENERIC_READ) granted |= KEY_READ;
    if (requested & GENERIC_WRITE) granted |= KEY_WRITE;
    if (requested & GENERIC_EXECUTE) granted |= KEY_EXECUTE;
    return granted;
}

bool Uses32BitView(const RegistryOpenOptions& options) { return sim::Uses32BitView(options.access, options.caller32Bit); }

RegistryComponents Concat(RegistryComponents head, const RegistryComponents& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

bool PathMatches(const RegistryFault& fault, const std::u16string& ntPath)
{
    if (fault.keyPath.empty()) {
        return true;
    }
    if (WideEqualNoCase(fault.keyPath, ntPath)) {
        return true;
    }
    return fault.subtree && ntPath.size() > fault.keyPath.size() && ntPath[fault.keyPath.size()] == u'\\' &&
           WideEqualNoCase(std::u16string_view(ntPath).substr(0, fault.keyPath.size()), fault.keyPath);
}

constexpr std::u16string_view kHiveKeys[] = {
    u"MACHINE", u"USER", u"MACHINE\\HARDWARE", u"MACHINE\\SAM", u"MACHINE\\SECURITY", u"MACHINE\\SOFTWARE",
    u"MACHINE\\SYSTEM", u"USER\\.DEFAULT",
};
constexpr std::u16string_view kInitialKeys[] = {
    u"MACHINE\\SOFTWARE\\Classes",
    u"MACHINE\\SOFTWARE\\Wow6432Node",
    u"MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current",
};

} // namespace

RegistryStore::RegistryStore() : m_root(std::make_shared<RegistryNode>(u"REGISTRY", nullptr))
{
    m_root->isHiveRoot = true;
    std::shared_ptr<RegistryNode> node;
    RegistryComponents components;
    for (std::u16string_view path : kHiveKeys) {
        SplitRelativePath(path, &components);
        CreateNode(components, RegistryCreateMode::CreateIntermediate, false, 0, &node, nullptr);
        node->isHiveRoot = true;
    }
    for (std::u16string_view path : kInitialKeys) {
        SplitRelativePath(path, &components);
        CreateNode(components, RegistryCreateMode::CreateIntermediate, false, 0, &node, nullptr);
    }
    m_userSid = std::u16string(kDefaultUserSid);
    EnsureUserKeys(m_userSid);
}

RegistryStore::~RegistryStore()
{
    // Keys still open outlive the store only through a caller's bug; they are cut loose so that using or
    // releasing them later does not touch freed memory.
    std::lock_guard lock(m_lock);
    for (const RegistryKey* key : m_openKeys) {
        const_cast<RegistryKey*>(key)->m_store = nullptr;
    }
}

void RegistryStore::EnsureUserKeys(const std::u16string& sid)
{
    const RegistryComponents user = { u"USER", sid };
    std::shared_ptr<RegistryNode> node;
    CreateNode(user, RegistryCreateMode::CreateIntermediate, false, 0, &node, nullptr);
    node->isHiveRoot = true;
    CreateNode(Concat(user, { u"Software", u"Classes" }), RegistryCreateMode::CreateIntermediate, false, 0, &node,
               nullptr);
}

void RegistryStore::SetCurrentUserSid(std::u16string_view sid)
{
    std::lock_guard lock(m_lock);
    m_userSid = std::u16string(sid);
    EnsureUserKeys(m_userSid);
}

std::u16string RegistryStore::CurrentUserSid() const
{
    std::lock_guard lock(m_lock);
    return m_userSid;
}

void RegistryStore::SetClock(std::function<LONGLONG()> now)
{
    std::lock_guard lock(m_lock);
    m_clock = std::move(now);
}

RegistryComponents RegistryStore::RootComponents(RegistryRoot root) const
{
    switch (root) {
    case RegistryRoot::LocalMachine: return { u"MACHINE" };
    case RegistryRoot::Users: return { u"USER" };
    case RegistryRoot::CurrentUser: return { u"USER", m_userSid };
    case RegistryRoot::CurrentConfig:
        return { u"MACHINE", u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles", u"Current" };
    case RegistryRoot::ClassesRoot: return { u"MACHINE", u"SOFTWARE", u"Classes" };
    }
    return {};
}

RegistryComponents RegistryStore::ClassesComponents(bool user, const RegistryComponents& relative, bool view32) const
{
    RegistryComponents base = user ? RegistryComponents { u"USER", m_userSid, u"Software", u"Classes" }
                                   : RegistryComponents { u"MACHINE", u"SOFTWARE", u"Classes" };
    RegistryComponents full = Concat(std::move(base), relative);
    return view32 ? ApplyWow64View(full) : full;
}

std::shared_ptr<RegistryNode> RegistryStore::FindClassesKey(const RegistryComponents& relative, bool view32) const
{
    if (!relative.empty()) {
        if (std::shared_ptr<RegistryNode> user = Walk(ClassesComponents(true, relative, view32))) {
            return user;
        }
    }
    return Walk(ClassesComponents(false, relative, view32));
}

RegistryComponents RegistryStore::ClassesCreateTarget(const RegistryComponents& relative, bool view32) const
{
    for (size_t depth = relative.size(); depth > 0; --depth) {
        const RegistryComponents prefix(relative.begin(), relative.begin() + ptrdiff_t(depth));
        if (Walk(ClassesComponents(true, prefix, view32))) {
            return ClassesComponents(true, relative, view32);
        }
        if (Walk(ClassesComponents(false, prefix, view32))) {
            break;
        }
    }
    return ClassesComponents(false, relative, view32);
}

std::u16string RegistryStore::NtPathOf(RegistryRoot root, std::u16string_view subkey) const
{
    std::lock_guard lock(m_lock);
    RegistryComponents relative;
    SplitRelativePath(subkey, &relative);
    return JoinNtPath(Concat(RootComponents(root), relative));
}

std::shared_ptr<RegistryNode> RegistryStore::Walk(const RegistryComponents& components) const
{
    std::shared_ptr<RegistryNode> node = m_root;
    for (const std::u16string& name : components) {
        node = node->FindSubkey(name);
        if (!node) {
            return nullptr;
        }
    }
    return node;
}

NTSTATUS RegistryStore::ResolveTarget(const RegistryKey* base, std::u16string_view path, bool view32,
                                      Target* target) const
{
    RegistryComponents relative;
    if (base == nullptr) {
        const NTSTATUS status = SplitNtPath(path, &relative);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        target->components = view32 ? ApplyWow64View(relative) : relative;
        return STATUS_SUCCESS;
    }
    if (base->m_node->deleted) {
        return STATUS_KEY_DELETED;
    }
    const NTSTATUS status = SplitRelativePath(path, &relative);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (base->m_classesPath) {
        target->classesPath = Concat(*base->m_classesPath, relative);
        return STATUS_SUCCESS;
    }
    RegistryComponents full = Concat(base->m_components, relative);
    target->components = view32 ? ApplyWow64View(full) : std::move(full);
    return STATUS_SUCCESS;
}

bool RegistryStore::Admits(const RegistryNode& node, const RegistryOpenOptions& options) const
{
    if (options.token == nullptr || !node.security) {
        return true;
    }
    return GrantsAccess(*node.security, *options.token, MapKeyAccess(options.access));
}

bool RegistryStore::AdmitsCreate(const RegistryComponents& components, const RegistryOpenOptions& options) const
{
    std::shared_ptr<RegistryNode> node = m_root;
    for (const std::u16string& name : components) {
        std::shared_ptr<RegistryNode> next = node->FindSubkey(name);
        if (!next) {
            // The new keys take this one's list: it must let the caller add a key and grant what is asked.
            if (options.token == nullptr || !node->security) {
                return true;
            }
            return GrantsAccess(*node->security, *options.token, MapKeyAccess(options.access) | KEY_CREATE_SUB_KEY);
        }
        node = std::move(next);
    }
    return Admits(*node, options);
}

RegistryKeyPtr RegistryStore::MakeKey(std::shared_ptr<RegistryNode> node, ACCESS_MASK access, bool view32,
                                      std::optional<RegistryComponents> classesPath)
{
    RegistryKeyPtr key(new RegistryKey(this, std::move(node), access, view32, std::move(classesPath)));
    m_openKeys.insert(key.get());
    return key;
}

NTSTATUS RegistryStore::OpenKey(const RegistryKey* base, std::u16string_view path, const RegistryOpenOptions& options,
                                RegistryKeyPtr* out)
{
    const bool view32 = Uses32BitView(options);
    RegistryKeyPtr key;
    {
        std::lock_guard lock(m_lock);
        Target target;
        NTSTATUS status = ResolveTarget(base, path, view32, &target);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        std::shared_ptr<RegistryNode> node =
            target.classesPath ? FindClassesKey(*target.classesPath, view32) : Walk(target.components);
        const std::u16string ntPath = node ? JoinNtPath(node->Components()) : JoinNtPath(target.components);
        status = Fault(RegistryOperation::Open, ntPath, nullptr);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (!node) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (!Admits(*node, options)) {
            return STATUS_ACCESS_DENIED;
        }
        key = MakeKey(std::move(node), MapKeyAccess(options.access), view32, std::move(target.classesPath));
    }
    *out = std::move(key);
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::RootKey(RegistryRoot root, const RegistryOpenOptions& options, std::u16string_view subkey,
                                RegistryKeyPtr* classes, std::u16string* ntPath)
{
    std::lock_guard lock(m_lock);
    if (root == RegistryRoot::ClassesRoot) {
        std::shared_ptr<RegistryNode> node = Walk(RootComponents(root));
        if (!node) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        *classes = MakeKey(std::move(node), KEY_READ, Uses32BitView(options), RegistryComponents {});
        return STATUS_SUCCESS;
    }
    RegistryComponents relative;
    const NTSTATUS status = SplitRelativePath(subkey, &relative);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *ntPath = JoinNtPath(Concat(RootComponents(root), relative));
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::OpenKey(RegistryRoot root, std::u16string_view subkey, const RegistryOpenOptions& options,
                                RegistryKeyPtr* out)
{
    RegistryKeyPtr classes;
    std::u16string ntPath;
    const NTSTATUS status = RootKey(root, options, subkey, &classes, &ntPath);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return classes ? OpenKey(classes.get(), subkey, options, out) : OpenKey(nullptr, ntPath, options, out);
}

NTSTATUS RegistryStore::CreateNode(const RegistryComponents& components, RegistryCreateMode mode, bool isVolatile,
                                   ULONG call, std::shared_ptr<RegistryNode>* node, ULONG* disposition)
{
    std::shared_ptr<RegistryNode> current = m_root;
    bool created = false;
    for (size_t i = 0; i < components.size(); ++i) {
        std::shared_ptr<RegistryNode> next = current->FindSubkey(components[i]);
        if (!next) {
            const bool last = i + 1 == components.size();
            if (!last && mode == RegistryCreateMode::ParentMustExist) {
                return STATUS_OBJECT_NAME_NOT_FOUND;
            }
            if (current->isVolatile && !isVolatile) {
                return STATUS_CHILD_MUST_BE_VOLATILE;
            }
            next = current->AddSubkey(components[i]);
            next->security = current->security;
            next->isVolatile = isVolatile;
            next->lastWriteTime = Now();
            current->lastWriteTime = next->lastWriteTime;
            if (call != 0) {
                m_created.push_back({ .call = call, .path = JoinNtPath(next->Components()) });
            }
            created = last;
        }
        current = std::move(next);
    }
    *node = std::move(current);
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::CreateKey(const RegistryKey* base, std::u16string_view path, const RegistryOpenOptions& options,
                                  RegistryCreateMode mode, RegistryKeyPtr* out, ULONG* disposition)
{
    if (options.createOptions & ~REG_OPTION_VOLATILE) {
        return STATUS_INVALID_PARAMETER;
    }
    const bool view32 = Uses32BitView(options);
    const bool isVolatile = (options.createOptions & REG_OPTION_VOLATILE) != 0;
    RegistryKeyPtr key;
    {
        std::lock_guard lock(m_lock);
        const ULONG call = ++m_createCalls;
        Target target;
        NTSTATUS status = ResolveTarget(base, path, view32, &target);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        const RegistryComponents components =
            target.classesPath ? ClassesCreateTarget(*target.classesPath, view32) : std::move(target.components);
        status = Fault(RegistryOperation::Create, JoinNtPath(components), nullptr);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (!AdmitsCreate(components, options)) {
            return STATUS_ACCESS_DENIED;
        }
        std::shared_ptr<RegistryNode> node;
        ULONG result = 0;
        status = CreateNode(components, mode, isVolatile, call, &node, &result);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (disposition != nullptr) {
            *disposition = result;
        }
        key = MakeKey(std::move(node), MapKeyAccess(options.access), view32, std::move(target.classesPath));
    }
    *out = std::move(key);
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::CreateKey(RegistryRoot root, std::u16string_view subkey, const RegistryOpenOptions& options,
                                  RegistryCreateMode mode, RegistryKeyPtr* out, ULONG* disposition)
{
    RegistryKeyPtr classes;
    std::u16string ntPath;
    const NTSTATUS status = RootKey(root, options, subkey, &classes, &ntPath);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return classes ? CreateKey(classes.get(), subkey, options, mode, out, disposition)
                   : CreateKey(nullptr, ntPath, options, mode, out, disposition);
}

size_t RegistryStore::OpenKeyCount() const
{
    std::lock_guard lock(m_lock);
    return m_openKeys.size();
}

std::vector<std::u16string> RegistryStore::OpenKeyPaths() const
{
    std::lock_guard lock(m_lock);
    std::vector<std::u16string> paths;
    for (const RegistryKey* key : m_openKeys) {
        paths.push_back(key->Path());
    }
    return paths;
}

std::vector<RegistryCreateRecord> RegistryStore::CreatedKeys() const
{
    std::lock_guard lock(m_lock);
    return m_created;
}

std::vector<RegistryWriteRecord> RegistryStore::ValueWrites() const
{
    std::lock_guard lock(m_lock);
    return m_writes;
}

void RegistryStore::ClearValueWrites()
{
    std::lock_guard lock(m_lock);
    m_writes.clear();
}

void RegistryStore::ClearCreatedKeys()
{
    std::lock_guard lock(m_lock);
    m_created.clear();
}

void RegistryStore::InjectFault(RegistryFault fault)
{
    std::lock_guard lock(m_lock);
    m_faults.push_back(std::move(fault));
}

void RegistryStore::ClearFaults()
{
    std::lock_guard lock(m_lock);
    m_faults.clear();
}

NTSTATUS RegistryStore::Fault(RegistryOperation operation, const std::u16string& ntPath, const std::u16string* valueName)
{
    for (RegistryFault& fault : m_faults) {
        if (fault.operation != operation || fault.count == 0 || !PathMatches(fault, ntPath)) {
            continue;
        }
        if (fault.valueName && (valueName == nullptr || !WideEqualNoCase(*fault.valueName, *valueName))) {
            continue;
        }
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        if (fault.count != RegistryFault::kAlways) {
            --fault.count;
        }
        return fault.status;
    }
    return STATUS_SUCCESS;
}

bool RegistryStore::KeyExists(std::u16string_view ntPath) const
{
    RegistryComponents components;
    if (!NT_SUCCESS(SplitNtPath(ntPath, &components))) {
        return false;
    }
    std::lock_guard lock(m_lock);
    return Walk(components) != nullptr;
}

std::optional<RegistryValue> RegistryStore::GetValue(std::u16string_view ntPath, std::u16string_view name) const
{
    RegistryComponents components;
    if (!NT_SUCCESS(SplitNtPath(ntPath, &components))) {
        return std::nullopt;
    }
    std::lock_guard lock(m_lock);
    const std::shared_ptr<RegistryNode> node = Walk(components);
    if (!node) {
        return std::nullopt;
    }
    const RegistryValue* value = node->FindValue(name);
    return value ? std::optional<RegistryValue>(*value) : std::nullopt;
}

std::vector<std::u16string> RegistryStore::SubkeyNames(std::u16string_view ntPath) const
{
    std::vector<std::u16string> names;
    RegistryComponents components;
    if (!NT_SUCCESS(SplitNtPath(ntPath, &components))) {
        return names;
    }
    std::lock_guard lock(m_lock);
    if (const std::shared_ptr<RegistryNode> node = Walk(components)) {
        for (const auto& subkey : node->Subkeys()) {
            names.push_back(subkey->Name());
        }
    }
    return names;
}

std::vector<RegistryValue> RegistryStore::Values(std::u16string_view ntPath) const
{
    RegistryComponents components;
    if (!NT_SUCCESS(SplitNtPath(ntPath, &components))) {
        return {};
    }
    std::lock_guard lock(m_lock);
    const std::shared_ptr<RegistryNode> node = Walk(components);
    return node ? node->Values() : std::vector<RegistryValue>();
}

NTSTATUS RegistryStore::PutKey(std::u16string_view ntPath, bool isVolatile)
{
    RegistryComponents components;
    const NTSTATUS status = SplitNtPath(ntPath, &components);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::lock_guard lock(m_lock);
    std::shared_ptr<RegistryNode> node;
    return CreateNode(components, RegistryCreateMode::CreateIntermediate, isVolatile, 0, &node, nullptr);
}

NTSTATUS RegistryStore::PutValue(std::u16string_view ntPath, std::u16string_view name, ULONG type,
                                 std::span<const BYTE> data)
{
    RegistryComponents components;
    NTSTATUS status = SplitNtPath(ntPath, &components);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::lock_guard lock(m_lock);
    std::shared_ptr<RegistryNode> node;
    status = CreateNode(components, RegistryCreateMode::CreateIntermediate, false, 0, &node, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    node->SetValue(name, type, std::vector<BYTE>(data.begin(), data.end()));
    node->lastWriteTime = Now();
    return STATUS_SUCCESS;
}

void RegistryStore::ForEachKey(const KeyVisitor& visit) const
{
    std::lock_guard lock(m_lock);
    std::function<void(const RegistryNode&, const std::u16string&)> walk = [&](const RegistryNode& node,
                                                                               const std::u16string& path) {
        visit(path, node.isVolatile, node.Values());
        for (const auto& subkey : node.Subkeys()) {
            walk(*subkey, path + u"\\" + subkey->Name());
        }
    };
    walk(*m_root, JoinNtPath({}));
}

} // namespace sim
