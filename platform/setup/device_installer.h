#pragma once
// The machine's device installer: installs a driver package on a device node as Windows' installer does,
// calling the co-installers the driver key's "CoInstallers32" names ("module,entry", entry
// "CoDeviceInstall" when omitted) for every function code:
//
//   each co-installer in order gets pre-processing (PostProcessing FALSE); ERROR_DI_POSTPROCESSING_REQUIRED
//   asks for post-processing, NO_ERROR or ERROR_DI_DO_DEFAULT passes, any other result fails the code;
//   then the default action runs (unless a co-installer failed); then the co-installers that asked get
//   post-processing in reverse order, each with its own context (the same PrivateData), PostProcessing TRUE
//   and InstallResult the result so far, and their answer becomes the result.
//
// The install sequence (Install): DIF_REGISTER_COINSTALLERS, DIF_ALLOW_INSTALL, DIF_INSTALLDEVICE,
// DIF_INSTALLINTERFACES, and on Vista and later DIF_NEWDEVICEWIZARD_FINISHINSTALL, then
// DIF_FINISHINSTALL_ACTION when a participant set DI_FLAGSEX_FINISHINSTALL_ACTION. On Vista and later
// every code but the finish-install action runs as the system account (HKCU and TEMP are SYSTEM's), the
// finish-install action as the logged-on user. Installing over a started device is an upgrade: the node
// is still started when DIF_INSTALLDEVICE's pre-processing runs. Remove: DIF_REMOVE, whose default action
// stops the device and deletes its driver and Enum keys (the INF stays in the driver store).
// DIF_PROPERTYCHANGE (SetupDiChangeState) changes the node's state after the configured virtual delay.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "setup/device_info_set.h"
#include "setup/setupapi_types.h"
#include "sim/duration.h"

namespace sim {

class Context;
class InfFile;

using CoInstallerEntry = std::function<DWORD(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA)>;
// Loads "module" and finds "entry" (the module catalog); nothing when either is missing.
using CoInstallerResolver = std::function<std::optional<CoInstallerEntry>(const std::u16string& module,
                                                                         const std::string& entry)>;

enum class InstallerPhase { Pre, Default, Post };

struct InstallerCall {
    DI_FUNCTION function;
    InstallerPhase phase;
    std::u16string participant;         // "dvprep.dll,QAUDCoInstaller"; empty for the default action
    DWORD result;
    std::u16string userSid;             // whose HKCU the call saw
    Ticks duration = 0;                 // the virtual time the call took
};

struct DeviceInstallerOptions {
    bool vistaOrLater = true;
};

struct DeviceDescription {
    std::u16string instanceId;
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
    GUID classGuid {};
    std::u16string className;
    std::u16string description;
};

struct InstallOutcome {
    DWORD error = 0;
    std::string message;
    bool rebootRequired = false;
    std::vector<std::string> journal;   // what the installer did, for people and qhda-sim
};

class DeviceInstaller {
public:
    static constexpr std::u16string_view kSystemSid = u"S-1-5-18";
    static constexpr std::u16string_view kClassRoot = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class";
    static constexpr std::u16string_view kEnumRoot = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum";

    explicit DeviceInstaller(Context& context);

    void SetOptions(DeviceInstallerOptions options);
    DeviceInstallerOptions Options() const;
    void SetCoInstallerResolver(CoInstallerResolver resolver);
    // Starts (true) or stops the device's driver; its error fails the start. Unset: state only.
    void SetDriverHook(std::function<DWORD(DEVINST, bool start)> hook);
    void SetStateChangeDelay(Duration delay);
    void SetRefusesStateChange(DEVINST device, bool refuses);
    // CMP_WaitNoPendingInstallEvents answers "pending" this many more times.
    void SetPendingInstallPolls(ULONG polls);
    ULONG TakePendingInstallPoll();
    // What SetupPromptReboot answers (SPFILEQ_REBOOT_IN_PROGRESS when the user "accepts").
    void SetRebootPromptAnswer(INT answer);
    INT RecordRebootPrompt(bool scanOnly);
    ULONG RebootPrompts() const;

    // A present device without a driver: a node of the machine's PnP tree and its Enum key.
    DEVINST AddDevice(const DeviceDescription& device);

    // The whole sequence with the INF's best driver for the device (an upgrade if one is installed).
    DWORD Install(DEVINST device, std::u16string_view infPath, InstallOutcome* outcome);
    DWORD Remove(DEVINST device, InstallOutcome* outcome);

    // What SetupDiCallClassInstaller does.
    DWORD CallClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data);
    // The default action of a code alone (SetupDiRemoveDevice is DIF_REMOVE's).
    DWORD DefaultAction(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data);
    // Chooses the INF's driver for the element's device (SetupDiBuildDriverInfoList + select, in one step).
    DWORD SelectDriver(HDEVINFO set, PSP_DEVINFO_DATA data, std::u16string_view infPath);

    // CM_Get_DevNode_Status: DN_* flags and the problem; false for no such (or a removed) node.
    bool NodeStatus(DEVINST device, ULONG* status, ULONG* problem);
    std::u16string DriverKeyPath(DEVINST device) const;     // empty before a driver is installed
    std::u16string DeviceKeyPath(DEVINST device) const;     // Enum\<instance id>

    std::vector<InstallerCall> Calls() const;
    void ClearCalls();

private:
    struct NodeRecord {
        bool disabled = false;
        bool refuses = false;
        bool rebootPending = false;
        std::optional<DWORD> pendingChange;  // DICS_* due at `due`
        Ticks due = 0;
    };
    struct Participant {
        std::u16string name;
        CoInstallerEntry entry;
    };

    std::vector<Participant> LoadParticipants(DEVINST device, std::vector<std::string>* journal);
    DWORD RegisterCoInstallers(HDEVINFO set, PSP_DEVINFO_DATA data);
    DWORD InstallDevice(HDEVINFO set, PSP_DEVINFO_DATA data);
    DWORD RemoveDevice(DEVINST device);
    DWORD PropertyChange(HDEVINFO set, PSP_DEVINFO_DATA data);
    DWORD EnsureDriverKey(DEVINST device, const GUID& classGuid, std::u16string* path);
    DWORD StartNode(DEVINST device);
    void StopNode(DEVINST device);
    void ApplyDueChanges(DEVINST device);
    void Record(InstallerCall call);
    void Journal(std::string line);
    std::u16string CurrentSid() const;

    Context& m_context;
    mutable std::recursive_mutex m_lock;            // never held while a participant runs
    DeviceInstallerOptions m_options;
    CoInstallerResolver m_resolver;
    std::function<DWORD(DEVINST, bool)> m_driverHook;
    Duration m_stateDelay {};
    std::map<DEVINST, NodeRecord> m_nodes;
    std::vector<InstallerCall> m_calls;
    std::vector<std::string>* m_journal = nullptr;  // the outcome of the sequence running, if any
    std::vector<std::string> m_lastInstallJournal;
    ULONG m_pendingPolls = 0;
    INT m_rebootAnswer = 0;
    ULONG m_rebootPrompts = 0;
};

} // namespace sim
