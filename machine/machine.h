#pragma once
// A simulated notebook: one sim::Context with the kernel, the registry, the I/O manager and the Plug and
// Play tree (the HD Audio controller and its audio function), the module catalog and user-mode processes.
//
// Boot: load the registry file, let the codec loader describe the function, create the function's device
// node and bus device, then load the driver its service names from the catalog (DriverEntry, AddDevice,
// IRP_MN_START_DEVICE). The device installer's state changes of the function (SetupDiChangeState) stop
// and start its driver the same way. Shutdown: end the processes, remove the device (query-remove, remove), unload the
// driver, and tear the machine down, when the pool reports every block still allocated, by tag. From
// Vista on the machine also has the outside audio effects component (user/audio/effects_component.h), a
// root device of its own started after the function.
//
// The thread that makes the machine is attached to it (a PASSIVE_LEVEL thread named "machine") until
// Shutdown, so a test can call kernel and, inside a sim::ProcessScope, user-mode services directly.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/io_device_node.h"
#include "machine/module_catalog.h"
#include "sim/context.h"
#include "user/core/system_info.h"

namespace sim {

class IoManager;
class Process;
class ProcessTable;
class RegistryStore;
struct ProcessOptions;

// The HD Audio function the controller enumerates. The codec loader fills it from the codec file; the
// defaults serve machines without a codec.
struct FunctionDeviceConfig {
    std::u16string instanceId = u"HDAUDIO\\FUNC_01&VEN_0000&DEV_0000&SUBSYS_00000000&REV_1000\\4&0&0&0001";
    std::u16string service;             // empty: the Enum key's "Service" value
    std::u16string driverKey = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
    std::u16string description = u"High Definition Audio Device";
    std::function<NTSTATUS(PIO_STACK_LOCATION)> queryInterface;  // the bus interface, when there is a codec
};

// Reads a codec file into the machine; false with *error for a file it cannot use.
using CodecLoader = std::function<bool(Context& context, const std::string& path, FunctionDeviceConfig* function,
                                       std::string* error)>;

struct MachineConfig {
    WindowsRelease windows = WindowsRelease::Seven;
    std::string codecFile;              // empty: no codec
    CodecLoader codecLoader;            // unset: StandardCodecLoader()
    std::string registryFile;           // empty: start from an empty registry
    ULONG processors = 2;
    TimeMode timeMode = TimeMode::Auto;
    FunctionDeviceConfig function;
    std::string fontDirectory;          // empty: the Debian font paths (sim::FontMapper::kDefaultDirectory)
    bool effectsComponent = true;       // from Vista on: the outside audio effects component's device
};

class Machine {
public:
    explicit Machine(MachineConfig config = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // False with a readable message for a bad registry or codec file. A driver that fails to load or start
    // does not fail the boot: its node records the problem.
    bool Boot(std::string* error);
    // Query-remove, then remove (or cancel-remove, surprise removal and remove when the driver refuses);
    // true when the driver agreed to the query.
    bool RemoveFunction();
    // What a disable and an enable through the device installer do to the function: the driver's stack
    // is removed and the driver unloaded (the device stays present), or the driver is loaded and started
    // again. The device installer calls them through its driver hook, which Boot connects.
    DWORD StopFunctionDriver();
    DWORD StartFunctionDriver();
    // A restart of the machine as the device sees it: the files scheduled for the restart are moved or
    // deleted, then the function is found again (a removed one comes back as a boot finds it) and its
    // driver loaded when its Enum key names one. ERROR_SUCCESS when the function is started.
    DWORD Restart();
    // A system power transition as the power manager sends it: IRP_MN_SET_POWER for the system state, then
    // for the device state that goes with it (D0 when working, D3 otherwise). The first failure is returned.
    NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state);
    // Switches the machine between mains and battery: the battery state the system reports changes at once,
    // and "\Callback\PowerState" is notified (PO_CB_AC_STATUS) from a system thread of its own, as the
    // power manager's worker would; the call does not wait for the callbacks.
    NTSTATUS SetPowerSource(bool onBattery);
    // IRP_MN_QUERY_CAPABILITIES on the function's stack, as Plug and Play sends it before the start; the
    // record as the drivers left it.
    NTSTATUS QueryCapabilities(DEVICE_CAPABILITIES* capabilities);
    void Shutdown();
    bool ShutDown() const { return m_shutDown; }

    Context& Ctx() { return m_context; }
    ModuleCatalog& Catalog();
    RegistryStore& Registry();
    IoManager& Io();
    ProcessTable& Processes();
    ULONG FunctionNode() const { return m_functionNode; }
    ULONG EffectsNode() const { return m_effectsNode; }    // 0: the machine has no effects component
    PDRIVER_OBJECT FunctionDriver() const { return m_driver; }

    // Starts the catalog's program in a new process; null when the catalog has no such program. The image
    // name is the module's, unless the options name a path (a program started from its file).
    Process* StartProgram(std::u16string_view name, const ProcessOptions& options);

    // Pool blocks still allocated at teardown, one line per tag (valid after Shutdown).
    std::vector<std::string> LeakReport();

private:
    void EnumerateFunction();
    void LoadFunctionDriver(const DeviceNode& node);
    void AddEffectsComponent();
    void RemoveEffectsComponent();
    void FailNode(const std::string& problem);
    std::u16string DriverModuleName(const std::u16string& service);

    MachineConfig m_config;
    FunctionDeviceConfig m_function;     // the function the boot found
    Context m_context;
    std::unique_ptr<AttachThread> m_thread;
    ULONG m_controllerNode = 0;
    ULONG m_functionNode = 0;
    PDRIVER_OBJECT m_driver = nullptr;
    ULONG m_effectsNode = 0;
    PDRIVER_OBJECT m_effectsDriver = nullptr;
    bool m_booted = false;
    bool m_shutDown = false;
};

}  // namespace sim
