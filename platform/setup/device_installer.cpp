#include "setup/device_installer.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "kernel/io_manager.h"
#include "registry/machine_registry.h"
#include "registry/value_strings.h"
#include "setup/driver_store.h"
#include "setup/inf_file.h"
#include "setup/inf_parser.h"
#include "setup/section_installer.h"
#include "setup/setup_errors.h"
#include "sim/context.h"
#include "user/files/file_system.h"
#include "user/services/service_control_manager.h"

namespace sim {

namespace {

constexpr ULONG CM_PROB_FAILED_INSTALL = 28;

struct SequenceStep {
    DI_FUNCTION function;
    bool vistaOnly;
    bool userContext;           // runs as the logged-on user on Vista and later (else as SYSTEM)
    const char* name;
};

constexpr SequenceStep kInstallSequence[] = {
    { .function = DIF_REGISTER_COINSTALLERS, .vistaOnly = false, .userContext = false, .name = "DIF_REGISTER_COINSTALLERS" },
    { .function = DIF_ALLOW_INSTALL, .vistaOnly = false, .userContext = false, .name = "DIF_ALLOW_INSTALL" },
    { .function = DIF_INSTALLDEVICE, .vistaOnly = false, .userContext = false, .name = "DIF_INSTALLDEVICE" },
    { .function = DIF_INSTALLINTERFACES, .vistaOnly = false, .userContext = false, .name = "DIF_INSTALLINTERFACES" },
    { .function = DIF_NEWDEVICEWIZARD_FINISHINSTALL, .vistaOnly = true, .userContext = false,
      .name = "DIF_NEWDEVICEWIZARD_FINISHINSTALL" },
    { .function = DIF_FINISHINSTALL_ACTION, .vistaOnly = true, .userContext = true, .name = "DIF_FINISHINSTALL_ACTION" },
};

std::u16string Lower(std::u16string_view text)
{
    std::u16string out(text);
    for (WCHAR& c : out) {
        c = DowncaseChar(c);
    }
    return out;
}

std::u16string Trim(std::u16string_view text)
{
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) {
        text.remove_suffix(1);
    }
    return std::u16string(text);
}

std::u16string FolderOf(std::u16string_view path)
{
    size_t slash = path.rfind(u'\\');
    return std::u16string(slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash));
}

void DeleteKeyTree(RegistryStore& store, const std::u16string& path)
{
    for (const std::u16string& sub : store.SubkeyNames(path)) {
        DeleteKeyTree(store, path + u"\\" + sub);
    }
    RegistryKeyPtr key;
    if (store.OpenKey(nullptr, path, { .access = KEY_ALL_ACCESS }, &key) == STATUS_SUCCESS) {
        key->Delete();
    }
}

const char* DifName(DI_FUNCTION function)
{
    for (const SequenceStep& step : kInstallSequence) {
        if (step.function == function) {
            return step.name;
        }
    }
    switch (function) {
    case DIF_REMOVE: return "DIF_REMOVE";
    case DIF_PROPERTYCHANGE: return "DIF_PROPERTYCHANGE";
    default: return "DIF_?";
    }
}

// Swaps HKCU to `sid` for the scope of one function code.
class UserScope {
public:
    UserScope(RegistryStore& store, std::u16string_view sid) : m_store(store), m_previous(store.CurrentUserSid())
    {
        m_store.SetCurrentUserSid(sid);
    }
    ~UserScope() { m_store.SetCurrentUserSid(m_previous); }
    UserScope(const UserScope&) = delete;
    UserScope& operator=(const UserScope&) = delete;

private:
    RegistryStore& m_store;
    std::u16string m_previous;
};

} // namespace

DeviceInstaller::DeviceInstaller(Context& context) : m_context(context)
{
    // Created first, so they outlive the installer.
    context.Service<IoManager>();
    context.Service<DeviceInfoSetTable>();
    context.Service<ServiceControlManager>();
    context.Service<DriverStore>();
}

void DeviceInstaller::SetOptions(DeviceInstallerOptions options)
{
    std::lock_guard lock(m_lock);
    m_options = options;
}

DeviceInstallerOptions DeviceInstaller::Options() const
{
    std::lock_guard lock(m_lock);
    return m_options;
}

void DeviceInstaller::SetCoInstallerResolver(CoInstallerResolver resolver)
{
    std::lock_guard lock(m_lock);
    m_resolver = std::move(resolver);
}

void DeviceInstaller::SetDriverHook(std::function<DWORD(DEVINST, bool)> hook)
{
    std::lock_guard lock(m_lock);
    m_driverHook = std::move(hook);
}

void DeviceInstaller::SetStateChangeDelay(Duration delay)
{
    std::lock_guard lock(m_lock);
    m_stateDelay = delay;
}

void DeviceInstaller::SetRefusesStateChange(DEVINST device, bool refuses)
{
    std::lock_guard lock(m_lock);
    m_nodes[device].refuses = refuses;
}

void DeviceInstaller::SetPendingInstallPolls(ULONG polls)
{
    std::lock_guard lock(m_lock);
    m_pendingPolls = polls;
}

ULONG DeviceInstaller::TakePendingInstallPoll()
{
    std::lock_guard lock(m_lock);
    if (m_pendingPolls == 0) {
        return 0;
    }
    return m_pendingPolls--;
}

void DeviceInstaller::SetRebootPromptAnswer(INT answer)
{
    std::lock_guard lock(m_lock);
    m_rebootAnswer = answer;
}

INT DeviceInstaller::RecordRebootPrompt(bool scanOnly)
{
    std::lock_guard lock(m_lock);
    ++m_rebootPrompts;
    Journal(scanOnly ? "reboot prompt (scan only)" : "reboot prompt");
    return scanOnly ? 0 : m_rebootAnswer;
}

ULONG DeviceInstaller::RebootPrompts() const
{
    std::lock_guard lock(m_lock);
    return m_rebootPrompts;
}

std::u16string DeviceInstaller::CurrentSid() const
{
    return m_context.Service<MachineRegistry>().Store().CurrentUserSid();
}

void DeviceInstaller::Record(InstallerCall call)
{
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
}

void DeviceInstaller::Journal(std::string line)
{
    std::lock_guard lock(m_lock);
    if (m_journal) {
        m_journal->push_back(std::move(line));
    }
}

std::vector<InstallerCall> DeviceInstaller::Calls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

void DeviceInstaller::ClearCalls()
{
    std::lock_guard lock(m_lock);
    m_calls.clear();
}

DEVINST DeviceInstaller::AddDevice(const DeviceDescription& device)
{
    DeviceNode node;
    node.instanceId = device.instanceId;
    node.hardwareIds = device.hardwareIds;
    node.compatibleIds = device.compatibleIds;
    node.classGuid = device.classGuid;
    node.className = device.className;
    node.description = device.description;
    node.state = DeviceNodeState::Enumerated;
    const DEVINST id = m_context.Service<IoManager>().AddNode(std::move(node), 1);
    RegistryStore& store = m_context.Service<MachineRegistry>().Store();
    const std::u16string key = std::u16string(kEnumRoot) + u"\\" + device.instanceId;
    store.PutKey(key);
    if (!device.hardwareIds.empty()) {
        store.PutValue(key, u"HardwareID", REG_MULTI_SZ, RegMultiStringBytes(device.hardwareIds));
    }
    if (!device.compatibleIds.empty()) {
        store.PutValue(key, u"CompatibleIDs", REG_MULTI_SZ, RegMultiStringBytes(device.compatibleIds));
    }
    store.PutValue(key, u"ClassGUID", REG_SZ, RegStringBytes(Lower(FormatGuid(device.classGuid))));
    if (!device.className.empty()) {
        store.PutValue(key, u"Class", REG_SZ, RegStringBytes(device.className));
    }
    if (!device.description.empty()) {
        store.PutValue(key, u"DeviceDesc", REG_SZ, RegStringBytes(device.description));
    }
    return id;
}

std::u16string DeviceInstaller::DriverKeyPath(DEVINST device) const
{
    std::optional<DeviceNode> node = m_context.Service<IoManager>().Node(device);
    if (!node || node->driverKey.empty()) {
        return {};
    }
    return std::u16string(kClassRoot) + u"\\" + node->driverKey;
}

std::u16string DeviceInstaller::DeviceKeyPath(DEVINST device) const
{
    std::optional<DeviceNode> node = m_context.Service<IoManager>().Node(device);
    return node ? std::u16string(kEnumRoot) + u"\\" + node->instanceId : std::u16string();
}

DWORD DeviceInstaller::EnsureDriverKey(DEVINST device, const GUID& classGuid, std::u16string* path)
{
    IoManager& io = m_context.Service<IoManager>();
    RegistryStore& store = m_context.Service<MachineRegistry>().Store();
    std::optional<DeviceNode> node = io.Node(device);
    if (!node) {
        return ERROR_NO_SUCH_DEVINST;
    }
    if (!node->driverKey.empty() && store.KeyExists(std::u16string(kClassRoot) + u"\\" + node->driverKey)) {
        *path = std::u16string(kClassRoot) + u"\\" + node->driverKey;
        return ERROR_SUCCESS;
    }
    const std::u16string guid = Lower(FormatGuid(classGuid));
    const std::u16string classKey = std::u16string(kClassRoot) + u"\\" + guid;
    store.PutKey(classKey);
    if (!node->className.empty() && !store.GetValue(classKey, u"Class")) {
        store.PutValue(classKey, u"Class", REG_SZ, RegStringBytes(node->className));
    }
    for (unsigned n = 0; n < 10000; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%04u", n);
        const std::u16string instance = guid + u"\\" + FromUtf8(number);
        if (!store.KeyExists(std::u16string(kClassRoot) + u"\\" + instance)) {
            store.PutKey(std::u16string(kClassRoot) + u"\\" + instance);
            io.UpdateNode(device, [&](DeviceNode& d) { d.driverKey = instance; });
            store.PutValue(DeviceKeyPath(device), u"Driver", REG_SZ, RegStringBytes(instance));
            *path = std::u16string(kClassRoot) + u"\\" + instance;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

DWORD DeviceInstaller::SelectDriver(HDEVINFO set, PSP_DEVINFO_DATA data, std::u16string_view infPath)
{
    DeviceInfoSetTable& sets = m_context.Service<DeviceInfoSetTable>();
    DWORD error = ERROR_SUCCESS;
    std::optional<DeviceElement> element = sets.Element(set, data, &error);
    if (!element) {
        return error;
    }
    std::optional<DeviceNode> node = m_context.Service<IoManager>().Node(element->devInst);
    if (!node) {
        return ERROR_NO_SUCH_DEVINST;
    }
    InfParseError parse;
    std::unique_ptr<InfFile> inf = InfParser::Load(m_context.Service<FileSystem>(), infPath, &parse);
    if (!inf) {
        Journal(parse.message);
        return parse.code;
    }
    if (!inf->HasWin4Signature()) {
        Journal(ToUtf8(infPath) + " has no Windows NT signature");
        return ERROR_WRONG_INF_STYLE;
    }
    std::vector<std::u16string> ids = node->hardwareIds;
    ids.insert(ids.end(), node->compatibleIds.begin(), node->compatibleIds.end());
    const InfSection* manufacturers = inf->FindSection(u"Manufacturer");
    if (!manufacturers) {
        return ERROR_NO_DRIVER_SELECTED;
    }
    // The most specific of the device's ids that any models line names wins.
    for (const std::u16string& id : ids) {
        for (const InfLine& mfg : manufacturers->lines) {
            if (mfg.fields.empty()) {
                continue;
            }
            std::u16string models = mfg.fields[0];
            for (size_t i = 1; i < mfg.fields.size(); ++i) {
                const std::u16string& decoration = mfg.fields[i];
                if (decoration.size() >= 7 && WideEqualNoCase(std::u16string_view(decoration).substr(0, 7), u"NTamd64")) {
                    models += u"." + decoration;
                    break;
                }
            }
            const InfSection* section = inf->FindSection(models);
            if (!section) {
                continue;
            }
            for (const InfLine& model : section->lines) {
                if (model.fields.size() < 2) {
                    continue;
                }
                for (size_t i = 1; i < model.fields.size(); ++i) {
                    if (!WideEqualNoCase(model.fields[i], id)) {
                        continue;
                    }
                    SelectedDriver driver;
                    driver.infPath = std::u16string(infPath);
                    driver.installSection = model.fields[0];
                    driver.actualSection = inf->ActualSection(model.fields[0]);
                    driver.matchingId = Lower(id);
                    driver.description = model.key.value_or(u"");
                    driver.manufacturer = mfg.key.value_or(u"");
                    driver.provider = inf->Value(u"Version", u"Provider").value_or(u"");
                    if (const InfLine* ver = inf->FindLine(u"Version", u"DriverVer")) {
                        driver.driverDate = ver->fields.size() > 0 ? ver->fields[0] : u"";
                        driver.driverVersion = ver->fields.size() > 1 ? ver->fields[1] : u"";
                    }
                    sets.WithElement(set, data, [&](DeviceElement& e) {
                        e.driver = driver;
                        e.driverPath = driver.infPath;
                    });
                    Journal("selected " + ToUtf8(driver.description) + " (" + ToUtf8(driver.actualSection) +
                            ") for " + ToUtf8(id));
                    return ERROR_SUCCESS;
                }
            }
        }
    }
    Journal("no driver in " + ToUtf8(infPath) + " matches " + ToUtf8(node->instanceId));
    return ERROR_NO_DRIVER_SELECTED;
}

std::vector<DeviceInstaller::Participant> DeviceInstaller::LoadParticipants(DEVINST device,
                                                                           std::vector<std::string>* journal)
{
    std::vector<Participant> participants;
    const std::u16string key = DriverKeyPath(device);
    if (key.empty()) {
        return participants;
    }
    std::optional<RegistryValue> value = m_context.Service<MachineRegistry>().Store().GetValue(key, u"CoInstallers32");
    if (!value || value->type != REG_MULTI_SZ) {
        return participants;
    }
    CoInstallerResolver resolver;
    {
        std::lock_guard lock(m_lock);
        resolver = m_resolver;
    }
    for (const std::u16string& item : SplitRegMultiString(value->data)) {
        const size_t comma = item.find(u',');
        const std::u16string module = Trim(std::u16string_view(item).substr(0, comma));
        const std::u16string entry =
            comma == std::u16string::npos ? u"CoDeviceInstall" : Trim(std::u16string_view(item).substr(comma + 1));
        std::optional<CoInstallerEntry> proc = resolver ? resolver(module, ToUtf8(entry)) : std::nullopt;
        if (!proc) {
            if (journal) {
                journal->push_back("co-installer " + ToUtf8(item) + " not found; skipped");
            }
            continue;
        }
        participants.push_back({ module + u"," + entry, std::move(*proc) });
    }
    return participants;
}

DWORD DeviceInstaller::CallClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data)
{
    DeviceInfoSetTable& sets = m_context.Service<DeviceInfoSetTable>();
    DWORD error = ERROR_SUCCESS;
    std::optional<DeviceElement> element = sets.Element(set, data, &error);
    if (!element) {
        return error;
    }
    ApplyDueChanges(element->devInst);
    std::vector<std::string> loadJournal;
    std::vector<Participant> participants = LoadParticipants(element->devInst, &loadJournal);
    for (std::string& line : loadJournal) {
        Journal(std::move(line));
    }
    // One context per participant for this code; a deque keeps their addresses while it grows.
    std::deque<COINSTALLER_CONTEXT_DATA> contexts;
    std::vector<size_t> wantsPost;
    DWORD result = NO_ERROR;
    for (size_t i = 0; i < participants.size(); ++i) {
        contexts.push_back({ .PostProcessing = FALSE, .InstallResult = NO_ERROR, .PrivateData = nullptr });
        const Ticks start = m_context.Scheduler().Now();
        const DWORD answer = participants[i].entry(function, set, data, &contexts.back());
        Record({ function, InstallerPhase::Pre, participants[i].name, answer, CurrentSid(), m_context.Scheduler().Now() - start });
        if (answer == ERROR_DI_POSTPROCESSING_REQUIRED) {
            wantsPost.push_back(i);
        } else if (answer != NO_ERROR && answer != ERROR_DI_DO_DEFAULT) {
            Journal(std::string(DifName(function)) + ": " + ToUtf8(participants[i].name) + " failed it");
            result = answer;
            break;
        }
    }
    if (result == NO_ERROR) {
        const Ticks start = m_context.Scheduler().Now();
        result = DefaultAction(function, set, data);
        if (result == ERROR_DI_DO_DEFAULT) {
            result = NO_ERROR;
        }
        Record({ function, InstallerPhase::Default, {}, result, CurrentSid(), m_context.Scheduler().Now() - start });
    }
    for (auto it = wantsPost.rbegin(); it != wantsPost.rend(); ++it) {
        COINSTALLER_CONTEXT_DATA& context = contexts[*it];
        context.PostProcessing = TRUE;
        context.InstallResult = result;
        const Ticks start = m_context.Scheduler().Now();
        result = participants[*it].entry(function, set, data, &context);
        Record({ function, InstallerPhase::Post, participants[*it].name, result, CurrentSid(), m_context.Scheduler().Now() - start });
    }
    return result;
}

DWORD DeviceInstaller::DefaultAction(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data)
{
    switch (function) {
    case DIF_REGISTER_COINSTALLERS:
        return RegisterCoInstallers(set, data);
    case DIF_INSTALLDEVICE:
        return InstallDevice(set, data);
    case DIF_REMOVE: {
        DWORD error = ERROR_SUCCESS;
        std::optional<DeviceElement> element = m_context.Service<DeviceInfoSetTable>().Element(set, data, &error);
        return element ? RemoveDevice(element->devInst) : error;
    }
    case DIF_PROPERTYCHANGE:
        return PropertyChange(set, data);
    default:
        return NO_ERROR;
    }
}

namespace {

struct LoadedDriver {
    std::unique_ptr<InfFile> inf;
    SelectedDriver driver;
};

} // namespace

DWORD DeviceInstaller::RegisterCoInstallers(HDEVINFO set, PSP_DEVINFO_DATA data)
{
    DWORD error = ERROR_SUCCESS;
    std::optional<DeviceElement> element = m_context.Service<DeviceInfoSetTable>().Element(set, data, &error);
    if (!element) {
        return error;
    }
    if (!element->driver) {
        return ERROR_NO_DRIVER_SELECTED;
    }
    InfParseError parse;
    std::unique_ptr<InfFile> inf = InfParser::Load(m_context.Service<FileSystem>(), element->driver->infPath, &parse);
    if (!inf) {
        return parse.code;
    }
    const std::u16string section = element->driver->actualSection + u".CoInstallers";
    if (!inf->FindSection(section)) {
        return NO_ERROR;
    }
    std::u16string driverKeyPath;
    if (DWORD e = EnsureDriverKey(element->devInst, element->classGuid, &driverKeyPath); e != ERROR_SUCCESS) {
        return e;
    }
    RegistryKeyPtr driverKey;
    m_context.Service<MachineRegistry>().Store().OpenKey(nullptr, driverKeyPath, { .access = KEY_ALL_ACCESS }, &driverKey);
    SectionInstallReport report;
    SectionInstaller installer(m_context);
    DWORD result = installer.Install(*inf, section, { .flags = SPINST_ALL, .relativeKey = driverKey }, &report);
    for (std::string& line : report.journal) {
        Journal(std::move(line));
    }
    if (result != ERROR_SUCCESS) {
        Journal("[" + ToUtf8(section) + "] " + report.message);
    }
    return result;
}

DWORD DeviceInstaller::InstallDevice(HDEVINFO set, PSP_DEVINFO_DATA data)
{
    DeviceInfoSetTable& sets = m_context.Service<DeviceInfoSetTable>();
    IoManager& io = m_context.Service<IoManager>();
    RegistryStore& store = m_context.Service<MachineRegistry>().Store();
    DWORD error = ERROR_SUCCESS;
    std::optional<DeviceElement> element = sets.Element(set, data, &error);
    if (!element) {
        return error;
    }
    if (!element->driver) {
        return ERROR_NO_DRIVER_SELECTED;
    }
    const SelectedDriver& driver = *element->driver;
    const DEVINST device = element->devInst;
    InfParseError parse;
    std::unique_ptr<InfFile> inf = InfParser::Load(m_context.Service<FileSystem>(), driver.infPath, &parse);
    if (!inf) {
        Journal(parse.message);
        return parse.code;
    }
    std::optional<DeviceNode> node = io.Node(device);
    if (!node) {
        return ERROR_NO_SUCH_DEVINST;
    }
    if (node->state == DeviceNodeState::Started) {
        Journal("stop " + ToUtf8(node->instanceId) + " to install over it");
        StopNode(device);
    }
    DriverPackage package;
    bool existed = false;
    if (DWORD e = m_context.Service<DriverStore>().Add(driver.infPath, &package, &existed); e != ERROR_SUCCESS) {
        return e;
    }
    Journal((existed ? "driver store has " : "driver store adds ") + ToUtf8(driver.infPath) + " as " +
            ToUtf8(package.publishedName));
    std::u16string driverKeyPath;
    if (DWORD e = EnsureDriverKey(device, element->classGuid, &driverKeyPath); e != ERROR_SUCCESS) {
        return e;
    }
    RegistryKeyPtr driverKey;
    store.OpenKey(nullptr, driverKeyPath, { .access = KEY_ALL_ACCESS }, &driverKey);

    SectionInstaller installer(m_context);
    const std::u16string sourceRoot = FolderOf(driver.infPath);
    auto run = [&](std::u16string_view section, const RegistryKeyPtr& hkr, bool services, SectionInstallReport* report) {
        DWORD e = services ? installer.InstallServices(*inf, section, { .sourceRoot = sourceRoot, .relativeKey = hkr }, report)
                           : installer.Install(*inf, section, { .sourceRoot = sourceRoot, .relativeKey = hkr }, report);
        for (std::string& line : report->journal) {
            Journal(std::move(line));
        }
        if (e != ERROR_SUCCESS) {
            Journal("[" + ToUtf8(section) + "] " + report->message);
        }
        return e;
    };
    SectionInstallReport main, hardware, services;
    if (DWORD e = run(driver.actualSection, driverKey, false, &main); e != ERROR_SUCCESS) {
        return e;
    }
    const std::u16string hwSection = driver.actualSection + u".HW";
    if (inf->FindSection(hwSection)) {
        RegistryKeyPtr parameters;
        store.CreateKey(nullptr, DeviceKeyPath(device) + u"\\Device Parameters", { .access = KEY_ALL_ACCESS },
                        RegistryCreateMode::CreateIntermediate, &parameters, nullptr);
        if (DWORD e = run(hwSection, parameters, false, &hardware); e != ERROR_SUCCESS) {
            return e;
        }
    }
    const std::u16string serviceSection = driver.actualSection + u".Services";
    if (inf->FindSection(serviceSection)) {
        if (DWORD e = run(serviceSection, driverKey, true, &services); e != ERROR_SUCCESS) {
            return e;
        }
    }
    // The values the installer itself keeps in the driver key.
    const std::pair<std::u16string_view, std::u16string> values[] = {
        { u"DriverDesc", driver.description },     { u"ProviderName", driver.provider },
        { u"DriverDate", driver.driverDate },      { u"DriverVersion", driver.driverVersion },
        { u"InfPath", package.publishedName },     { u"InfSection", driver.installSection },
        { u"InfSectionExt", driver.actualSection.substr(std::min(driver.actualSection.size(), driver.installSection.size())) },
        { u"MatchingDeviceId", driver.matchingId },
    };
    for (const auto& [name, text] : values) {
        store.PutValue(driverKeyPath, name, REG_SZ, RegStringBytes(text));
    }
    const std::u16string enumKey = DeviceKeyPath(device);
    store.PutValue(enumKey, u"DeviceDesc", REG_SZ, RegStringBytes(driver.description));
    store.PutValue(enumKey, u"Mfg", REG_SZ, RegStringBytes(driver.manufacturer));
    if (!services.associatedService.empty()) {
        store.PutValue(enumKey, u"Service", REG_SZ, RegStringBytes(services.associatedService));
    }
    io.UpdateNode(device, [&](DeviceNode& d) {
        d.description = driver.description;
        d.manufacturer = driver.manufacturer;
        if (!services.associatedService.empty()) {
            d.service = services.associatedService;
        }
    });
    const bool reboot = main.rebootNeeded || hardware.rebootNeeded || services.rebootNeeded;
    if (reboot) {
        sets.WithElement(set, data, [](DeviceElement& e) { e.installFlags |= DI_NEEDREBOOT; });
        std::lock_guard lock(m_lock);
        m_nodes[device].rebootPending = true;
    }
    Journal("driver key " + ToUtf8(driverKeyPath));
    if (DWORD e = StartNode(device); e != ERROR_SUCCESS) {
        Journal("start of " + ToUtf8(node->instanceId) + " failed: " + std::to_string(e));
    }
    return NO_ERROR;
}

DWORD DeviceInstaller::StartNode(DEVINST device)
{
    IoManager& io = m_context.Service<IoManager>();
    std::function<DWORD(DEVINST, bool)> hook;
    {
        std::lock_guard lock(m_lock);
        hook = m_driverHook;
        if (m_nodes[device].disabled) {
            return ERROR_NOT_DISABLEABLE;
        }
    }
    std::optional<DeviceNode> node = io.Node(device);
    if (!node) {
        return ERROR_NO_SUCH_DEVINST;
    }
    const DWORD error = hook ? hook(device, true) : ERROR_SUCCESS;
    io.UpdateNode(device, [&](DeviceNode& d) {
        d.state = error == ERROR_SUCCESS ? DeviceNodeState::Started : DeviceNodeState::Failed;
        d.problem = error == ERROR_SUCCESS ? "" : "start failed";
    });
    if (error == ERROR_SUCCESS && !node->service.empty()) {
        m_context.Service<ServiceControlManager>().SetRunning(node->service);
    }
    Journal(error == ERROR_SUCCESS ? "started " + ToUtf8(node->instanceId) : "failed to start " + ToUtf8(node->instanceId));
    return error;
}

void DeviceInstaller::StopNode(DEVINST device)
{
    IoManager& io = m_context.Service<IoManager>();
    std::optional<DeviceNode> node = io.Node(device);
    if (!node || node->state != DeviceNodeState::Started) {
        return;
    }
    std::function<DWORD(DEVINST, bool)> hook;
    {
        std::lock_guard lock(m_lock);
        hook = m_driverHook;
    }
    if (hook) {
        hook(device, false);
    }
    io.UpdateNode(device, [](DeviceNode& d) { d.state = DeviceNodeState::Stopped; });
    if (!node->service.empty()) {
        m_context.Service<ServiceControlManager>().SetStopped(node->service);
    }
    Journal("stopped " + ToUtf8(node->instanceId));
}

DWORD DeviceInstaller::RemoveDevice(DEVINST device)
{
    IoManager& io = m_context.Service<IoManager>();
    RegistryStore& store = m_context.Service<MachineRegistry>().Store();
    std::optional<DeviceNode> node = io.Node(device);
    if (!node || node->state == DeviceNodeState::Removed) {
        return ERROR_NO_SUCH_DEVINST;
    }
    StopNode(device);
    if (const std::u16string key = DriverKeyPath(device); !key.empty()) {
        DeleteKeyTree(store, key);
        Journal("deleted " + ToUtf8(key));
    }
    const std::u16string enumKey = DeviceKeyPath(device);
    DeleteKeyTree(store, enumKey);
    Journal("deleted " + ToUtf8(enumKey));
    io.UpdateNode(device, [](DeviceNode& d) {
        d.state = DeviceNodeState::Removed;
        d.driverKey.clear();
    });
    std::lock_guard lock(m_lock);
    m_nodes.erase(device);
    return NO_ERROR;
}

DWORD DeviceInstaller::PropertyChange(HDEVINFO set, PSP_DEVINFO_DATA data)
{
    DeviceInfoSetTable& sets = m_context.Service<DeviceInfoSetTable>();
    DWORD error = ERROR_SUCCESS;
    std::optional<DeviceElement> element = sets.Element(set, data, &error);
    if (!element) {
        return error;
    }
    SP_PROPCHANGE_PARAMS params {};
    if (element->classInstallParams.size() != sizeof params) {
        return ERROR_NO_CLASSINSTALL_PARAMS;
    }
    std::memcpy(&params, element->classInstallParams.data(), sizeof params);
    if (params.ClassInstallHeader.InstallFunction != DIF_PROPERTYCHANGE || params.StateChange < DICS_ENABLE ||
        params.StateChange > DICS_STOP) {
        return ERROR_INVALID_PARAMETER;
    }
    const DEVINST device = element->devInst;
    std::lock_guard lock(m_lock);
    NodeRecord& record = m_nodes[device];
    if (record.refuses) {
        // The device would not stop: the change waits for a reboot, as Windows reports it.
        record.rebootPending = true;
        sets.WithElement(set, data, [](DeviceElement& e) { e.installFlags |= DI_NEEDREBOOT; });
        Journal("device refused the state change; reboot needed");
        return NO_ERROR;
    }
    if (params.StateChange == DICS_PROPCHANGE) {
        StopNode(device);
    }
    record.pendingChange = params.StateChange;
    record.due = m_context.Scheduler().Now() + m_stateDelay.ticks;
    ApplyDueChanges(device);
    return NO_ERROR;
}

void DeviceInstaller::ApplyDueChanges(DEVINST device)
{
    std::lock_guard lock(m_lock);
    auto it = m_nodes.find(device);
    if (it == m_nodes.end() || !it->second.pendingChange || m_context.Scheduler().Now() < it->second.due) {
        return;
    }
    const DWORD change = *it->second.pendingChange;
    it->second.pendingChange.reset();
    switch (change) {
    case DICS_DISABLE:
        StopNode(device);
        it->second.disabled = true;
        break;
    case DICS_STOP:
        StopNode(device);
        break;
    case DICS_ENABLE:
        it->second.disabled = false;
        StartNode(device);
        break;
    default:
        StartNode(device);
        break;
    }
}

bool DeviceInstaller::NodeStatus(DEVINST device, ULONG* status, ULONG* problem)
{
    ApplyDueChanges(device);
    std::optional<DeviceNode> node = m_context.Service<IoManager>().Node(device);
    if (!node || node->state == DeviceNodeState::Removed) {
        return false;
    }
    std::lock_guard lock(m_lock);
    const NodeRecord record = m_nodes.count(device) ? m_nodes[device] : NodeRecord {};
    ULONG flags = 0, why = 0;
    if (device == 1) {
        flags = DN_ROOT_ENUMERATED | DN_DRIVER_LOADED | DN_STARTED;
    } else if (node->state == DeviceNodeState::Started) {
        flags = DN_DRIVER_LOADED | DN_STARTED | DN_DISABLEABLE;
    } else if (record.disabled) {
        flags = DN_HAS_PROBLEM | DN_DISABLEABLE;
        why = CM_PROB_DISABLED;
    } else if (node->state == DeviceNodeState::Failed) {
        flags = DN_HAS_PROBLEM | DN_DISABLEABLE;
        why = CM_PROB_FAILED_START;
    } else if (node->driverKey.empty()) {
        flags = DN_HAS_PROBLEM;
        why = CM_PROB_FAILED_INSTALL;
    } else {
        flags = DN_DISABLEABLE;
    }
    if (record.rebootPending) {
        flags |= DN_NEED_RESTART;
    }
    *status = flags;
    *problem = why;
    return true;
}

DWORD DeviceInstaller::Install(DEVINST device, std::u16string_view infPath, InstallOutcome* outcome)
{
    *outcome = {};
    DeviceInfoSetTable& sets = m_context.Service<DeviceInfoSetTable>();
    RegistryStore& store = m_context.Service<MachineRegistry>().Store();
    std::optional<DeviceNode> node = m_context.Service<IoManager>().Node(device);
    if (!node || node->state == DeviceNodeState::Removed) {
        return outcome->error = ERROR_NO_SUCH_DEVINST;
    }
    {
        std::lock_guard lock(m_lock);
        m_journal = &outcome->journal;
    }
    struct JournalReset {
        DeviceInstaller& self;
        ~JournalReset()
        {
            std::lock_guard lock(self.m_lock);
            self.m_journal = nullptr;
        }
    } reset { *this };
    const bool vista = Options().vistaOrLater;
    const std::u16string userSid = store.CurrentUserSid();
    HDEVINFO set = sets.Create(node->classGuid);
    SP_DEVINFO_DATA data { .cbSize = sizeof(SP_DEVINFO_DATA) };
    sets.AddElement(set, device, node->classGuid, &data);
    Journal((node->state == DeviceNodeState::Started ? "upgrade " : "install ") + ToUtf8(node->instanceId));
    DWORD result = SelectDriver(set, &data, infPath);
    for (const SequenceStep& step : kInstallSequence) {
        if (result != NO_ERROR) {
            break;
        }
        if (step.vistaOnly && !vista) {
            continue;
        }
        if (step.function == DIF_FINISHINSTALL_ACTION) {
            DWORD ignored = 0;
            std::optional<DeviceElement> element = sets.Element(set, &data, &ignored);
            if (!element || !(element->installFlagsEx & DI_FLAGSEX_FINISHINSTALL_ACTION)) {
                continue;
            }
        }
        UserScope scope(store, vista && !step.userContext ? kSystemSid : std::u16string_view(userSid));
        result = CallClassInstaller(step.function, set, &data);
        Journal(std::string(step.name) + (result == NO_ERROR ? "" : " failed: " + std::to_string(result)));
    }
    DWORD ignored = 0;
    std::optional<DeviceElement> element = sets.Element(set, &data, &ignored);
    outcome->rebootRequired = element && (element->installFlags & (DI_NEEDREBOOT | DI_NEEDRESTART));
    sets.Destroy(set);
    outcome->error = result;
    if (result != NO_ERROR) {
        outcome->message = "installation failed: " + std::to_string(result);
    }
    return result;
}

DWORD DeviceInstaller::Remove(DEVINST device, InstallOutcome* outcome)
{
    *outcome = {};
    DeviceInfoSetTable& sets = m_context.Service<DeviceInfoSetTable>();
    std::optional<DeviceNode> node = m_context.Service<IoManager>().Node(device);
    if (!node || node->state == DeviceNodeState::Removed) {
        return outcome->error = ERROR_NO_SUCH_DEVINST;
    }
    {
        std::lock_guard lock(m_lock);
        m_journal = &outcome->journal;
    }
    HDEVINFO set = sets.Create(node->classGuid);
    SP_DEVINFO_DATA data { .cbSize = sizeof(SP_DEVINFO_DATA) };
    sets.AddElement(set, device, node->classGuid, &data);
    Journal("remove " + ToUtf8(node->instanceId));
    const DWORD result = CallClassInstaller(DIF_REMOVE, set, &data);
    sets.Destroy(set);
    {
        std::lock_guard lock(m_lock);
        m_journal = nullptr;
    }
    outcome->error = result;
    return result;
}

} // namespace sim
