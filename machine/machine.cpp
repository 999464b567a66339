/*
 * Builds a simulated Windows machine and drives its one audio function driver through Plug and
 * Play: start-up, enumeration, driver load and start, stop, restart, power changes and teardown.
 * The constructor sets up the kernel and its services; Boot then fills the registry and adds the
 * device nodes, so it must come before the operations on the function. Loading returns no status:
 * LoadFunctionDriver and FailNode record the outcome in the node's state, and callers read the
 * node again to learn it. m_driver is non-null while a driver is loaded, and m_functionNode and
 * m_effectsNode are 0 until their nodes exist.
 */
#include "machine/machine.h"

#include "machine/codec_loader.h"

#include <cstring>
#include <fstream>
#include <utility>

#include "base/wide_string.h"
#include "kernel/io_irp.h"
#include "kernel/io_manager.h"
#include "kernel/ex_callback.h"
#include "kernel/kernel_machine.h"
#include "kernel/power_supply.h"
#include "kernel/ps_thread.h"
#include "kernel/ob_object.h"
#include "kernel/object_name.h"
#include "machine/system_keys.h"
#include "micarray/mic_array_library.h"
#include "registry/machine_registry.h"
#include "registry/registry_text.h"
#include "setup/device_installer.h"
#include "user/audio/effects_component.h"
#include "user/audio/mmdeviceapi.h"
#include "user/core/process_table.h"
#include "user/gdi/font_mapper.h"
#include "user/gdi/gdi.h"
#include "user/window/window_manager.h"
#include "user/files/file_system.h"
#include "user/resources/resources.h"
#include "user/gdi/gdi.h"
#include "user/window/window_manager.h"

namespace sim {

namespace {

// Each prefix ends in a backslash, so an instance id, driver key or service name is appended
// directly.
constexpr std::u16string_view kEnumKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";
constexpr std::u16string_view kClassKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr std::u16string_view kServicesKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
constexpr GUID kMediaClass = GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}");
constexpr GUID kSystemClass = GuidFromString("{4d36e97d-e325-11ce-bfc1-08002be10318}");

// Encodes text as registry string data. The buffer is zeroed and one character longer than the
// text, which supplies the terminator: "AB" becomes 6 bytes, the last two zero. Nulls inside the
// text are kept, and the REG_MULTI_SZ caller relies on that.
std::vector<BYTE> StringValue(std::u16string_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
    return bytes;
}

// Reads a string value, giving an empty string for a missing value or another type, so callers
// need just one test for "not set".
std::u16string StringOf(const std::optional<RegistryValue>& value)
{
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) {
        return {};
    }
    // The division rounds down, so an odd last byte is dropped and the copy stays inside the data.
    std::u16string text(value->data.size() / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * sizeof(WCHAR));
    // Cuts at the first null. Data stored without a terminator is returned whole, because find
    // then gives npos.
    return text.substr(0, text.find(u'\0'));
}

// Most specific first: the device id, then the same cut before each '&' down to the vendor.
std::vector<std::u16string> HardwareIds(std::u16string_view instanceId)
{
    // For HDAUDIO\FUNC_01&VEN_1234&DEV_5678\4&1 the device id ends before the last backslash. The
    // loop then yields HDAUDIO\FUNC_01&VEN_1234&DEV_5678 and HDAUDIO\FUNC_01&VEN_1234, and stops
    // at HDAUDIO\FUNC_01, which has no '&' left.
    std::u16string_view deviceId = instanceId.substr(0, instanceId.rfind(u'\\'));
    std::vector<std::u16string> ids;
    for (size_t end = deviceId.size(); end != std::u16string_view::npos && end > 0;) {
        std::u16string_view id = deviceId.substr(0, end);
        if (id.find(u'&') == std::u16string_view::npos) {
            break;  // the bus and function alone is no hardware id
        }
        ids.emplace_back(id);
        // The check above guarantees an '&' here, so each id is strictly shorter than the one
        // before and the loop ends.
        end = id.rfind(u'&');
    }
    return ids;
}

std::string Hex(NTSTATUS status)
{
    // The text takes 10 characters and a terminator, so 16 bytes suffice for any status.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(status));
    return text;
}

}  // namespace

// Leaves the registry unseeded and adds no devices; that is Boot's work. The callbacks installed
// here capture this, so the Machine has to stay at its address for as long as they can be called.
Machine::Machine(MachineConfig config)
    : m_config(std::move(config)),
      m_context({ .timeMode = m_config.timeMode, .processors = m_config.processors }),
      m_thread(std::make_unique<AttachThread>(m_context, "machine"))
{
    StartKernel(m_context);
    m_context.Service<SystemInfo>().SetRelease(m_config.windows);
    RegisterAudioClasses(m_context);    // the endpoint enumerator, from Vista on
    m_context.Service<ModuleCatalog>();
    m_context.Service<ProcessTable>();
    m_context.Service<FileSystem>();    // CreateFileW reaches files from the start
    // The microphone-array library reads its parameter file from the machine's disk, \SystemRoot being
    // the Windows folder.
    m_context.Service<MicArrayLibrary>().readFile = [this](const std::u16string& path, std::vector<BYTE>* bytes) {
        constexpr std::u16string_view kRoot = u"\\SystemRoot\\";
        // The prefix is compared exactly, case included, and any other path is refused.
        // \SystemRoot\a\b.dat is read as a\b.dat below the Windows folder.
        if (!path.starts_with(kRoot)) {
            return false;
        }
        FileSystem& files = m_context.Service<FileSystem>();
        return files.ReadAll(files.WindowsDirectory() + u"\\" + path.substr(kRoot.size()), bytes) == 0;
    };
    // Pictures loaded from files (LR_LOADFROMFILE) come from the machine's disk.
    m_context.Service<Resources>().SetFileReader([this](std::u16string_view path, std::vector<BYTE>& bytes) {
        return m_context.Service<FileSystem>().ReadAll(path, &bytes) == ERROR_SUCCESS;
    });
    // Window DCs and a program's own bitmaps and fonts come from one handle table.
    m_context.Service<WindowManager>().AttachGdi(m_context.Service<Gdi>());
    if (!m_config.fontDirectory.empty()) {
        m_context.Service<FontMapper>().SetDirectory(m_config.fontDirectory);
    }
}

Machine::~Machine() { Shutdown(); }

ModuleCatalog& Machine::Catalog() { return m_context.Service<ModuleCatalog>(); }
RegistryStore& Machine::Registry() { return m_context.Service<MachineRegistry>().Store(); }
IoManager& Machine::Io() { return m_context.Service<IoManager>(); }
ProcessTable& Machine::Processes() { return m_context.Service<ProcessTable>(); }

// Returns true once the configuration is accepted, even if the function's driver then fails to
// load or start; that failure is found in the node's state and problem text. A false return before
// that point leaves m_booted false, but registry content already seeded or loaded stays.
bool Machine::Boot(std::string* error)
{
    if (m_booted) {
        *error = "the machine has booted already";
        return false;
    }
    SeedSystemKeys(Registry());     // first: the registry file's keys below them take their lists
    if (!m_config.registryFile.empty()) {
        RegistryLoadResult loaded = LoadRegistryFile(Registry(), m_config.registryFile);
        if (!loaded) {
            *error = "registry file " + loaded.message;  // the message starts with the file's path
            return false;
        }
    }
    // Text is drawn from the installed outline fonts; without them a program's windows cannot be drawn.
    if (std::string missing = m_context.Service<FontMapper>().CheckFiles(); !missing.empty()) {
        *error = missing;
        return false;
    }
    // The codec loader changes this copy, so m_config.function keeps what the caller configured
    // even if loading fails partway.
    FunctionDeviceConfig function = m_config.function;
    if (!m_config.codecFile.empty()) {
        // The file is probed just for the standard loader. A custom loader gets the name
        // unchecked, so it need not name a readable host file.
        if (!m_config.codecLoader && !std::ifstream(m_config.codecFile)) {
            *error = "codec file '" + m_config.codecFile + "': cannot be read";
            return false;
        }
        const CodecLoader& load = m_config.codecLoader ? m_config.codecLoader : StandardCodecLoader();
        if (!load(m_context, m_config.codecFile, &function, error)) {
            *error = "codec file '" + m_config.codecFile + "': " + *error;
            return false;
        }
    }
    m_booted = true;

    IoManager& io = Io();
    DeviceNode controller;
    controller.instanceId = u"PCI\\CC_0403\\3&0&0&D8";
    controller.hardwareIds = { u"PCI\\CC_0403" };
    controller.service = u"HDAudBus";
    controller.classGuid = kSystemClass;
    controller.className = u"System";
    controller.description = u"High Definition Audio Controller";
    controller.state = DeviceNodeState::Started;
    // EnumerateFunction adds the function under this node, so the controller must be added first.
    m_controllerNode = io.AddNode(controller, 1);

    // Kept with the codec loader's changes, so that a later EnumerateFunction from Restart
    // describes the same device without loading the codec file again.
    m_function = function;
    EnumerateFunction();
    if (m_config.effectsComponent && m_context.Service<SystemInfo>().Version().major >= 6) {
        AddEffectsComponent();
    }
    // Installed after the first enumeration, whose driver load calls LoadFunctionDriver directly;
    // the hook serves the starts and stops that the device installer asks for later.
    m_context.Service<DeviceInstaller>().SetDriverHook([this](DEVINST device, bool start) -> DWORD {
        if (device != m_functionNode) {
            return ERROR_SUCCESS;               // other devices have no driver of their own here
        }
        return start ? StartFunctionDriver() : StopFunctionDriver();
    });
    return true;
}

// The function as the bus driver reports it: its Enum key keeps what an installation wrote, and gets what
// the configuration gives for what it lacks (all of it on a fresh machine, or once a removal deleted it).
void Machine::EnumerateFunction()
{
    // The function's Enum key tells its service and driver key once the device is installed; the
    // configuration fills in what the registry does not have.
    RegistryStore& store = Registry();
    const FunctionDeviceConfig& function = m_function;
    const std::u16string enumPath = std::u16string(kEnumKey) + function.instanceId;
    DeviceNode node;
    node.instanceId = function.instanceId;
    node.hardwareIds = HardwareIds(function.instanceId);
    // The registry wins over the configuration for the service and the driver key, so a driver
    // chosen by an installation or by the loaded registry file is the one used.
    node.service = StringOf(store.GetValue(enumPath, u"Service"));
    if (node.service.empty()) {
        node.service = function.service;
    }
    node.driverKey = StringOf(store.GetValue(enumPath, u"Driver"));
    if (node.driverKey.empty()) {
        node.driverKey = function.driverKey;
    }
    node.classGuid = kMediaClass;
    node.className = u"MEDIA";
    node.description = function.description;
    node.location = u"Internal High Definition Audio Bus";
    node.address = 1;
    node.queryInterface = function.queryInterface;
    store.PutKey(enumPath);
    std::u16string hardwareIds;
    // Each id gets its own null and StringValue adds one more, which gives the double null that
    // closes a REG_MULTI_SZ: ids A and B are stored as A, null, B, null, null.
    for (const std::u16string& id : node.hardwareIds) {
        hardwareIds += id + u'\0';
    }
    const std::pair<std::u16string_view, std::pair<ULONG, std::vector<BYTE>>> enumValues[] = {
        { u"HardwareID", { REG_MULTI_SZ, StringValue(hardwareIds) } },
        { u"ClassGUID", { REG_SZ, StringValue(FormatGuid(kMediaClass)) } },
        { u"Class", { REG_SZ, StringValue(node.className) } },
        { u"DeviceDesc", { REG_SZ, StringValue(node.description) } },
        { u"Driver", { REG_SZ, StringValue(node.driverKey) } },
        { u"Service", { REG_SZ, StringValue(node.service) } },
    };
    for (const auto& [name, value] : enumValues) {
        // Values already present are left alone. An empty service is not written, so the key has
        // no Service value until something installs one.
        if (!store.GetValue(enumPath, name) && !(name == u"Service" && node.service.empty())) {
            store.PutValue(enumPath, name, value.first, value.second);
        }
    }
    if (!node.driverKey.empty()) {
        store.PutKey(std::u16string(kClassKey) + node.driverKey);
    }
    IoManager& io = Io();
    // Zero means the function has not been added yet. Later calls update the same node, so the id
    // that the driver hook compares against stays valid, and an earlier problem text is cleared.
    if (m_functionNode == 0) {
        m_functionNode = io.AddNode(node, m_controllerNode);
        io.CreatePhysicalDevice(m_functionNode);
    } else {
        io.UpdateNode(m_functionNode, [&](DeviceNode& n) {
            n.service = node.service;
            n.driverKey = node.driverKey;
            n.state = DeviceNodeState::Enumerated;
            n.problem.clear();
        });
    }
    // The local node has no physical device set; the I/O manager's record is read back because
    // LoadFunctionDriver hands its pdo to AddDevice.
    LoadFunctionDriver(*io.Node(m_functionNode));
}

// A restart: the files scheduled for it are moved or deleted, then Plug and Play finds the function again:
// a removed one as a boot does, one whose driver is not loaded has it loaded from its Enum key.
DWORD Machine::Restart()
{
    // Done before any driver is loaded, so that replaced files are in place by then.
    m_context.Service<FileSystem>().ApplyPendingRenames();
    std::optional<DeviceNode> node = Io().Node(m_functionNode);
    if (!node) {
        return ERROR_IO_DEVICE;
    }
    if (node->state == DeviceNodeState::Removed) {
        EnumerateFunction();
    } else if (!m_driver) {
        // Read from the registry again, since an installation may have written the service after
        // the node was last enumerated and the node's own copy would be out of date. With no
        // service there, the node is left as it is.
        const std::u16string service =
            StringOf(Registry().GetValue(std::u16string(kEnumKey) + node->instanceId, u"Service"));
        if (!service.empty()) {
            Io().UpdateNode(m_functionNode, [&](DeviceNode& n) { n.service = service; });
            return StartFunctionDriver();
        }
    }
    // The earlier node is a snapshot taken before the enumeration, so the state has to be fetched
    // anew.
    node = Io().Node(m_functionNode);
    return node && node->state == DeviceNodeState::Started ? ERROR_SUCCESS : ERROR_IO_DEVICE;
}

// Stops the function for a disable: the driver goes, but the physical device stays so that
// StartFunctionDriver can use it again. RemoveFunction, by contrast, deletes it. Having nothing to
// stop counts as success.
DWORD Machine::StopFunctionDriver()
{
    IoManager& io = Io();
    std::optional<DeviceNode> node = io.Node(m_functionNode);
    if (!node || !node->pdo) {
        return ERROR_SUCCESS;
    }
    if (node->pdo->AttachedDevice) {
        // A driver may refuse the query. The refusal is answered with a cancel and a surprise
        // removal, so the remove request below goes out either way.
        if (!NT_SUCCESS(io.SendPnp(m_functionNode, IRP_MN_QUERY_REMOVE_DEVICE).status)) {
            io.SendPnp(m_functionNode, IRP_MN_CANCEL_REMOVE_DEVICE);
            io.SendPnp(m_functionNode, IRP_MN_SURPRISE_REMOVAL);
        }
        io.SendPnp(m_functionNode, IRP_MN_REMOVE_DEVICE);
        // The node is a copy, but its pdo points to the live device object, so this sees whether
        // the driver detached during the removal.
        if (node->pdo->AttachedDevice) {
            m_context.Verifier().Record(Rule::InvalidObject,
                                        "the function driver left its device attached after IRP_MN_REMOVE_DEVICE");
        }
    }
    if (m_driver) {
        // The exchange clears m_driver before the unload runs; a null m_driver is what makes the
        // next StartFunctionDriver load the driver again.
        io.UnloadDriver(std::exchange(m_driver, nullptr));
    }
    // Disabled: the node waits for its next start, and interfaces enabled before that start completes are
    // announced after it.
    io.UpdateNode(m_functionNode, [](DeviceNode& n) { n.state = DeviceNodeState::Stopped; });
    return ERROR_SUCCESS;
}

// Needs the physical device. If a driver is already loaded nothing is sent to it, and the result
// just reports whether the node is started.
DWORD Machine::StartFunctionDriver()
{
    std::optional<DeviceNode> node = Io().Node(m_functionNode);
    if (!node || !node->pdo) {
        return ERROR_IO_DEVICE;
    }
    if (!m_driver) {
        LoadFunctionDriver(*node);
    }
    node = Io().Node(m_functionNode);
    return node && node->state == DeviceNodeState::Started ? ERROR_SUCCESS : ERROR_IO_DEVICE;
}

// Takes the file name from the service's ImagePath: \SystemRoot\system32\drivers\abc.sys gives
// abc.sys, and a path without a separator is used whole. Without an ImagePath, service abc gives
// abc.sys.
std::u16string Machine::DriverModuleName(const std::u16string& service)
{
    std::u16string image = StringOf(Registry().GetValue(std::u16string(kServicesKey) + service, u"ImagePath"));
    if (image.empty()) {
        return service + u".sys";
    }
    size_t slash = image.find_last_of(u"\\/");
    return slash == std::u16string::npos ? image : image.substr(slash + 1);
}

// Puts the function's node in the Failed state with a readable reason, which is how a load failure
// reaches callers.
void Machine::FailNode(const std::string& problem)
{
    Io().UpdateNode(m_functionNode, [&](DeviceNode& n) {
        n.state = DeviceNodeState::Failed;
        n.problem = problem;
    });
}

// Runs the stages in Plug and Play order: DriverEntry, AddDevice, then the start request. Each
// failure undoes the stages before it, so m_driver is null again unless the device started. Call
// it with no driver loaded, because m_driver is overwritten.
void Machine::LoadFunctionDriver(const DeviceNode& node)
{
    if (node.service.empty()) {
        FailNode("no driver is installed (the device has no service)");
        return;
    }
    const std::u16string moduleName = DriverModuleName(node.service);
    ModuleEntry module = Catalog().Find(moduleName);
    if (module.name.empty() || module.kind != ModuleKind::Driver || !module.driverEntry) {
        FailNode("driver " + Narrow(moduleName) + " is not in the module catalog");
        return;
    }
    IoManager& io = Io();
    PDRIVER_OBJECT driver = nullptr;
    NTSTATUS status = io.LoadDriver(node.service, module.driverEntry, &driver);
    if (!NT_SUCCESS(status)) {
        FailNode("DriverEntry of " + Narrow(moduleName) + " failed with " + Hex(status));
        return;
    }
    m_driver = driver;
    PDRIVER_ADD_DEVICE addDevice = driver->DriverExtension->AddDevice;
    // A driver without an AddDevice routine cannot attach to the device, so it is handled as a
    // failed AddDevice but with its own message.
    status = addDevice ? addDevice(driver, node.pdo) : STATUS_NOT_SUPPORTED;
    if (!NT_SUCCESS(status)) {
        FailNode(addDevice ? "AddDevice failed with " + Hex(status) : "the driver has no AddDevice routine");
        // No remove request is sent here, because AddDevice did not succeed; after a failed start
        // it is sent, since the driver has a device to tear down by then.
        io.UnloadDriver(driver);
        m_driver = nullptr;
        return;
    }
    io.UpdateNode(m_functionNode, [](DeviceNode& n) { n.state = DeviceNodeState::DriverLoaded; });
    // The answer is not used. The query is made because Plug and Play sends it to a driver before
    // the start request, and the driver may expect to see it.
    DEVICE_CAPABILITIES capabilities {};
    (void)io.QueryCapabilities(m_functionNode, &capabilities);
    IoResult started = io.SendPnp(m_functionNode, IRP_MN_START_DEVICE);
    if (!NT_SUCCESS(started.status)) {
        FailNode("IRP_MN_START_DEVICE failed with " + Hex(started.status));
        io.SendPnp(m_functionNode, IRP_MN_REMOVE_DEVICE);
        io.UnloadDriver(driver);
        m_driver = nullptr;
        return;
    }
    io.UpdateNode(m_functionNode, [](DeviceNode& n) { n.state = DeviceNodeState::Started; });
}

// Adds a root-enumerated device with a built-in driver, following the same stages as the function.
// A failure marks this node Failed and does not stop the boot.
void Machine::AddEffectsComponent()
{
    IoManager& io = Io();
    DeviceNode node;
    node.instanceId = u"ROOT\\AUDIOEFFECTS\\0000";
    node.hardwareIds = { u"ROOT\\AUDIOEFFECTS" };
    node.service = kEffectsComponentService;
    node.classGuid = kSystemClass;
    node.className = u"System";
    node.description = u"Audio Effects Component";
    m_effectsNode = io.AddNode(node, 1);
    PDEVICE_OBJECT pdo = io.CreatePhysicalDevice(m_effectsNode);
    PDRIVER_OBJECT driver = nullptr;
    const bool loaded = NT_SUCCESS(io.LoadDriver(node.service, EffectsComponentDriverEntry, &driver));
    // Kept even if the start below fails, so that RemoveEffectsComponent still unloads the driver.
    m_effectsDriver = loaded ? driver : nullptr;
    // The order of the conditions matters: driver is used after a successful load, and the start
    // request is sent after a successful AddDevice.
    const bool started = loaded && NT_SUCCESS(driver->DriverExtension->AddDevice(driver, pdo)) &&
                         NT_SUCCESS(io.SendPnp(m_effectsNode, IRP_MN_START_DEVICE).status);
    io.UpdateNode(m_effectsNode, [started](DeviceNode& n) {
        n.state = started ? DeviceNodeState::Started : DeviceNodeState::Failed;
    });
}

// Sends the remove request before deleting the physical device and unloading the driver, so the
// driver's code is still there to handle it. Clearing the node id makes a second call do nothing.
void Machine::RemoveEffectsComponent()
{
    if (m_effectsNode == 0) {
        return;
    }
    IoManager& io = Io();
    std::optional<DeviceNode> node = io.Node(m_effectsNode);
    if (node && node->pdo && node->pdo->AttachedDevice) {
        io.SendPnp(m_effectsNode, IRP_MN_REMOVE_DEVICE);
    }
    io.UpdateNode(m_effectsNode, [](DeviceNode& n) { n.state = DeviceNodeState::Removed; });
    io.DeletePhysicalDevice(m_effectsNode);
    if (m_effectsDriver) {
        io.UnloadDriver(std::exchange(m_effectsDriver, nullptr));
    }
    m_effectsNode = 0;
}

// Removes the device for good, whether or not the driver agrees. The result is true if it agreed
// to the query, or if no device was attached to ask; false means it refused, or that there was
// nothing to remove.
bool Machine::RemoveFunction()
{
    std::optional<DeviceNode> node = Io().Node(m_functionNode);
    if (!node || node->state == DeviceNodeState::Removed || !node->pdo) {
        return false;
    }
    IoManager& io = Io();
    bool agreed = true;
    if (node->pdo->AttachedDevice) {
        agreed = NT_SUCCESS(io.SendPnp(m_functionNode, IRP_MN_QUERY_REMOVE_DEVICE).status);
        if (!agreed) {
            io.SendPnp(m_functionNode, IRP_MN_CANCEL_REMOVE_DEVICE);
            io.SendPnp(m_functionNode, IRP_MN_SURPRISE_REMOVAL);
        }
        io.SendPnp(m_functionNode, IRP_MN_REMOVE_DEVICE);
    }
    io.UpdateNode(m_functionNode, [](DeviceNode& n) { n.state = DeviceNodeState::Removed; });
    // Checked before DeletePhysicalDevice, since the test reads the physical device object.
    if (node->pdo->AttachedDevice) {
        m_context.Verifier().Record(Rule::InvalidObject,
                                    "the function driver left its device attached after IRP_MN_REMOVE_DEVICE");
    }
    io.DeletePhysicalDevice(m_functionNode);
    if (m_driver) {
        io.UnloadDriver(std::exchange(m_driver, nullptr));
    }
    return agreed;
}

// Sends the system power request first and the device power request after it. PowerSystemWorking
// maps to D0 and any other state, such as PowerSystemSleeping3, to D3. If the system request
// fails, the device request is not sent and that status is returned.
NTSTATUS Machine::SetSystemPower(SYSTEM_POWER_STATE state)
{
    POWER_STATE system {};
    system.SystemState = state;
    NTSTATUS status = Io().SendPower(m_functionNode, IRP_MN_SET_POWER, SystemPowerState, system).status;
    if (!NT_SUCCESS(status)) {
        return status;
    }
    POWER_STATE device {};
    device.DeviceState = state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    return Io().SendPower(m_functionNode, IRP_MN_SET_POWER, DevicePowerState, device).status;
}

// Changes the battery state and then tells the drivers from a new system thread. The returned
// status covers the creation of that thread; the notification may still be pending when this
// returns, so the Machine must outlive it.
NTSTATUS Machine::SetPowerSource(bool onBattery)
{
    SYSTEM_BATTERY_STATE battery = m_context.Service<PowerSupply>().BatteryState();
    battery.AcOnLine = onBattery ? FALSE : TRUE;
    battery.Discharging = onBattery ? TRUE : FALSE;
    battery.Charging = FALSE;
    m_context.Service<PowerSupply>().SetBatteryState(battery);
    HANDLE thread = nullptr;
    NTSTATUS status = PsCreateSystemThread(
        &thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
        [](PVOID context) {
            auto* machine = static_cast<Machine*>(context);
            // The state is read when the thread runs, so after two quick changes both
            // notifications can carry the later one.
            const bool ac = machine->m_context.Service<PowerSupply>().BatteryState().AcOnLine != FALSE;
            NotifyPowerState(machine->m_context, reinterpret_cast<PVOID>(PO_CB_AC_STATUS),
                             reinterpret_cast<PVOID>(ULONG_PTR(ac ? 1 : 0)));
        },
        this);
    if (NT_SUCCESS(status)) {
        // Closes just the handle; the thread runs on without it.
        ZwClose(thread);
    }
    return status;
}

NTSTATUS Machine::QueryCapabilities(DEVICE_CAPABILITIES* capabilities)
{
    return Io().QueryCapabilities(m_functionNode, capabilities).status;
}

// Starts a program from the module catalog. Returns null if the name is unknown or belongs to
// something other than a program, such as a driver. The process belongs to the process table, so
// the caller must not delete it.
Process* Machine::StartProgram(std::u16string_view name, const ProcessOptions& options)
{
    ModuleEntry module = Catalog().Find(name);
    if (module.name.empty() || module.kind != ModuleKind::Program || !module.programMain) {
        return nullptr;
    }
    ProcessOptions o = options;
    // A name without a backslash, an empty one included, is replaced by the catalog's name, while
    // C:\apps\tool.exe is kept.
    if (o.imageName.find(u'\\') == std::u16string::npos) {
        o.imageName = module.name;               // a program started from a file keeps the file's path
    }
    Process& process = Processes().Create(std::move(o));
    process.Start(module.programMain);
    return &process;
}

// Tears down from the top: programs, then the function and the effects component, then the
// attached thread and the kernel context. Programs go first because they may still be using the
// driver.
void Machine::Shutdown()
{
    if (m_shutDown) {
        return;
    }
    // Set before any work, so a second call, such as the destructor's after an explicit Shutdown,
    // returns at once even if the first ended early.
    m_shutDown = true;
    try {
        // With the scheduler stopped, threads can no longer run to finish and drivers cannot be
        // asked to remove devices, so that whole part is skipped.
        if (!m_context.Scheduler().Stopped()) {
            // All processes are told to end before any is waited for, so one that depends on
            // another is not left waiting on a process still running.
            for (Process* process : Processes().All()) {
                process->End(0);
            }
            // Their threads leave while the machine still runs, the last of each process freeing its
            // statics; a process whose threads do not leave keeps them until it goes with the table.
            for (Process* process : Processes().All()) {
                process->WaitForThreads(Seconds(5));
            }
            if (m_functionNode != 0) {
                RemoveFunction();
            }
            RemoveEffectsComponent();
        }
    } catch (const VerifierStop&) {
        // The machine stopped on a violation; what is left is torn down below.
    }
    // The thread was attached to m_context, so it is released before the context shuts down.
    m_thread.reset();
    m_context.Shutdown();
}

// Picks the pool leaks out of the verifier's recorded violations, in their recorded order. An
// empty list means that none has been recorded so far.
std::vector<std::string> Machine::LeakReport()
{
    std::vector<std::string> report;
    for (const Violation& v : m_context.Verifier().Violations()) {
        if (v.rule == Rule::PoolLeak) {
            report.push_back(v.message);
        }
    }
    return report;
}

}  // namespace sim
