#include "setup/device_installer.h"

#include <gtest/gtest.h>

#include <map>

#include "base/wide_string.h"
#include "registry/machine_registry.h"
#include "setup/driver_store.h"
#include "setup/setup_errors.h"
#include "setup/setup_install_api.h"
#include "setup/section_installer.h"
#include "setup/setupapi_device_api.h"
#include "setup_fixture.h"
#include "test_package.h"
#include "user/core/win_process.h"
#include "user/services/service_control_manager.h"

namespace {

using sim::Seconds;
using sim::ToUtf8;
using setup_test::kInstanceId;

constexpr GUID kMedia = sim::GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}");

// What a test co-installer saw of one call.
struct Seen {
    DI_FUNCTION function;
    bool post;
    DWORD installResult;
    bool privateDataKept;       // post-processing got back what pre-processing left
    bool started;               // the node was DN_STARTED when the call came
    std::string userSid;
};

class Recorder {
public:
    explicit Recorder(std::string name) : m_name(std::move(name)) {}
    DWORD failOn = 0;           // a function code whose pre-processing this co-installer fails
    bool askFinishAction = true;
    std::vector<Seen> seen;

    sim::CoInstallerEntry Entry(sim::Context& context)
    {
        return [this, &context](DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data, PCOINSTALLER_CONTEXT_DATA ctx) {
            ULONG status = 0, problem = 0;
            const bool started = CM_Get_DevNode_Status(&status, &problem, data->DevInst, 0) == CR_SUCCESS &&
                                 (status & DN_STARTED);
            const std::string sid = ToUtf8(context.Service<sim::MachineRegistry>().Store().CurrentUserSid());
            if (ctx->PostProcessing) {
                seen.push_back({ function, true, ctx->InstallResult, ctx->PrivateData == &m_tokens[function], started, sid });
                return ctx->InstallResult;
            }
            seen.push_back({ function, false, 0, ctx->PrivateData == nullptr, started, sid });
            if (function == failOn) {
                return DWORD(ERROR_DI_DONT_INSTALL);
            }
            if (function == DIF_NEWDEVICEWIZARD_FINISHINSTALL && askFinishAction) {
                SP_DEVINSTALL_PARAMS_W params { .cbSize = sizeof params };
                SetupDiGetDeviceInstallParamsW(set, data, &params);
                params.FlagsEx |= DI_FLAGSEX_FINISHINSTALL_ACTION;
                SetupDiSetDeviceInstallParamsW(set, data, &params);
            }
            ctx->PrivateData = &m_tokens[function];
            return DWORD(ERROR_DI_POSTPROCESSING_REQUIRED);
        };
    }
    std::vector<std::pair<DI_FUNCTION, bool>> Order() const
    {
        std::vector<std::pair<DI_FUNCTION, bool>> order;
        for (const Seen& s : seen) {
            order.emplace_back(s.function, s.post);
        }
        return order;
    }

private:
    std::string m_name;
    std::map<DI_FUNCTION, int> m_tokens;
};

class DeviceInstallerTest : public setup_test::MachineTest {
protected:
    void SetUp() override
    {
        Put(u"C:\\Pkg\\test.inf", setup_test::kTestInf);
        Put(u"C:\\Pkg\\testdrv.sys", "driver image");
        Put(u"C:\\Pkg\\testco.dll", "co-installer image");
        installer().SetCoInstallerResolver([this](const std::u16string& module, const std::string& entry)
                                               -> std::optional<sim::CoInstallerEntry> {
            if (sim::WideEqualNoCase(module, u"testco.dll") && entry == "TestCoInstaller") {
                return co.Entry(context);
            }
            if (sim::WideEqualNoCase(module, u"second.dll")) {
                return second.Entry(context);
            }
            return std::nullopt;
        });
        device = installer().AddDevice({
            .instanceId = std::u16string(kInstanceId),
            .hardwareIds = { std::u16string(setup_test::kHardwareId),
                             u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640&SUBSYS_51540001" },
            .compatibleIds = { u"HDAUDIO\\FUNC_01&VEN_5154" },
            .classGuid = kMedia,
            .className = u"MEDIA",
            .description = u"High Definition Audio Device",
        });
    }
    sim::DeviceInstaller& installer() { return context.Service<sim::DeviceInstaller>(); }
    sim::RegistryStore& store() { return context.Service<sim::MachineRegistry>().Store(); }
    DWORD Install()
    {
        sim::InstallOutcome outcome;
        DWORD result = installer().Install(device, u"C:\\Pkg\\test.inf", &outcome);
        journal = outcome.journal;
        return result;
    }
    ULONG Status()
    {
        ULONG status = 0, problem = 0;
        EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, device, 0), CR_SUCCESS);
        lastProblem = problem;
        return status;
    }
    std::string Journal() const
    {
        std::string text;
        for (const auto& line : journal) {
            text += line + "\n";
        }
        return text;
    }

    Recorder co { "testco" };
    Recorder second { "second" };
    DEVINST device = 0;
    ULONG lastProblem = 0;
    std::vector<std::string> journal;
    const std::string user = ToUtf8(sim::RegistryStore::kDefaultUserSid);
};

using Order = std::vector<std::pair<DI_FUNCTION, bool>>;

TEST_F(DeviceInstallerTest, InstallCallsTheCoInstallerForEveryCodeInOrder)
{
    ASSERT_EQ(Install(), NO_ERROR) << Journal();
    const Order expected = {
        { DIF_ALLOW_INSTALL, false }, { DIF_ALLOW_INSTALL, true },
        { DIF_INSTALLDEVICE, false }, { DIF_INSTALLDEVICE, true },
        { DIF_INSTALLINTERFACES, false }, { DIF_INSTALLINTERFACES, true },
        { DIF_NEWDEVICEWIZARD_FINISHINSTALL, false }, { DIF_NEWDEVICEWIZARD_FINISHINSTALL, true },
        { DIF_FINISHINSTALL_ACTION, false }, { DIF_FINISHINSTALL_ACTION, true },
    };
    EXPECT_EQ(co.Order(), expected) << Journal();
    for (const Seen& s : co.seen) {
        EXPECT_TRUE(s.privateDataKept) << s.function << (s.post ? " post" : " pre");
        // Server-side codes see SYSTEM's HKCU; the finish-install action the logged-on user's.
        EXPECT_EQ(s.userSid, s.function == DIF_FINISHINSTALL_ACTION ? user : "S-1-5-18") << s.function;
        if (s.post) {
            EXPECT_EQ(s.installResult, NO_ERROR);
        }
    }
    EXPECT_FALSE(co.seen[2].started);                         // a fresh install: not started before
    EXPECT_TRUE(co.seen[3].started);                          // started by the default action
    EXPECT_EQ(ToUtf8(store().CurrentUserSid()), user);        // HKCU is the user's again

    EXPECT_EQ(Status() & DN_STARTED, DN_STARTED);
    const std::u16string driverKey = installer().DriverKeyPath(device);
    EXPECT_EQ(ToUtf8(driverKey),
              "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000");
    for (std::u16string_view name : { u"InfPath", u"MatchingDeviceId", u"DriverVersion", u"ProviderName",
                                      u"CoInstallers32", u"SetupParameters" }) {
        EXPECT_TRUE(store().GetValue(driverKey, name)) << ToUtf8(name);
    }
    EXPECT_TRUE(store().GetValue(driverKey + u"\\Settings", u"Gain"));
    EXPECT_TRUE(store().GetValue(installer().DeviceKeyPath(device) + u"\\Device Parameters", u"PinMask"));
    EXPECT_TRUE(Files().Exists(u"C:\\Windows\\System32\\Drivers\\testdrv.sys"));
    EXPECT_TRUE(Files().Exists(u"C:\\Windows\\System32\\testco.dll"));
    EXPECT_TRUE(Files().Exists(u"C:\\Windows\\INF\\oem0.inf"));
    EXPECT_TRUE(Files().Exists(u"C:\\Windows\\INF\\oem0.pnf"));
    auto service = context.Service<sim::ServiceControlManager>().Config(u"testdrv");
    ASSERT_TRUE(service);
    SERVICE_STATUS status {};
    ASSERT_EQ(context.Service<sim::ServiceControlManager>().Query(u"testdrv", &status), NO_ERROR);
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

    // The property calls' size protocol on the installed device.
    HDEVINFO set = SetupDiGetClassDevsW(&kMedia, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data { .cbSize = sizeof data };
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    DWORD type = 0, required = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_SERVICE, &type, nullptr, 0, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, 16u);                                 // "testdrv" and its terminator
    std::vector<BYTE> buffer(required);
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_SERVICE, &type, buffer.data(), required, nullptr));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, &type, buffer.data(), required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    SP_DEVINSTALL_PARAMS_A wrong { .cbSize = sizeof(SP_DEVINSTALL_PARAMS_W) };
    EXPECT_FALSE(SetupDiGetDeviceInstallParamsA(set, &data, &wrong));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DeviceInstallerTest, BeforeVistaEverythingRunsAsTheUserWithoutFinishInstall)
{
    installer().SetOptions({ .vistaOrLater = false });
    ASSERT_EQ(Install(), NO_ERROR) << Journal();
    const Order expected = {
        { DIF_ALLOW_INSTALL, false }, { DIF_ALLOW_INSTALL, true }, { DIF_INSTALLDEVICE, false },
        { DIF_INSTALLDEVICE, true }, { DIF_INSTALLINTERFACES, false }, { DIF_INSTALLINTERFACES, true },
    };
    EXPECT_EQ(co.Order(), expected);
    for (const Seen& s : co.seen) {
        EXPECT_EQ(s.userSid, user);
    }
}

TEST_F(DeviceInstallerTest, UpgradeFindsTheDeviceStarted)
{
    co.askFinishAction = false;
    ASSERT_EQ(Install(), NO_ERROR) << Journal();
    const std::u16string driverKey = installer().DriverKeyPath(device);
    co.seen.clear();
    ASSERT_EQ(Install(), NO_ERROR) << Journal();
    // The registered co-installer now also sees DIF_REGISTER_COINSTALLERS, before the rest.
    ASSERT_GE(co.seen.size(), 6u);
    EXPECT_EQ(co.seen[0].function, DIF_REGISTER_COINSTALLERS);
    EXPECT_EQ(co.seen[4].function, DIF_INSTALLDEVICE);
    EXPECT_FALSE(co.seen[4].post);
    EXPECT_TRUE(co.seen[4].started);                          // the upgrade case
    EXPECT_EQ(installer().DriverKeyPath(device), driverKey);  // the same driver key
    EXPECT_EQ(context.Service<sim::DriverStore>().Packages().size(), 1u);   // the same oem0.inf
    EXPECT_EQ(Status() & DN_STARTED, DN_STARTED);
}

TEST_F(DeviceInstallerTest, RemovalCallsPreAndPostAndKeepsTheInf)
{
    // The package brings its catalog: it is installed as oem0.cat beside the system's catalogs.
    constexpr char16_t kCatalog[] = u"C:\\Windows\\System32\\CATROOT\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\oem0.cat";
    std::string inf(setup_test::kTestInf);
    inf.insert(inf.find("Provider "), "CatalogFile = test.cat\n");
    Put(u"C:\\Pkg\\test.inf", inf);
    Put(u"C:\\Pkg\\test.cat", "catalog");
    ASSERT_EQ(Install(), NO_ERROR) << Journal();
    EXPECT_TRUE(Files().Exists(kCatalog));
    const std::u16string driverKey = installer().DriverKeyPath(device);
    co.seen.clear();
    sim::InstallOutcome outcome;
    ASSERT_EQ(installer().Remove(device, &outcome), NO_ERROR);
    EXPECT_EQ(co.Order(), (Order { { DIF_REMOVE, false }, { DIF_REMOVE, true } }));
    EXPECT_TRUE(co.seen[0].started);
    EXPECT_TRUE(co.seen[1].privateDataKept);                  // post-processing after the key went
    EXPECT_FALSE(store().KeyExists(driverKey));
    EXPECT_FALSE(store().KeyExists(installer().DeviceKeyPath(device)));
    ULONG status = 0, problem = 0;
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, device, 0), CR_NO_SUCH_DEVNODE);
    DEVINST found = 0;
    EXPECT_EQ(CM_Locate_DevNodeW(&found, std::u16string(kInstanceId).c_str(), 0), CR_NO_SUCH_DEVNODE);

    // The INF stays in the store until a test takes it out.
    char location[MAX_PATH];
    ASSERT_TRUE(SetupGetInfDriverStoreLocationA("oem0.inf", nullptr, nullptr, location, sizeof location, nullptr));
    EXPECT_EQ(std::string(location).rfind("C:\\Windows\\System32\\DriverStore\\FileRepository\\test.inf_amd64_", 0), 0u)
        << location;
    ASSERT_TRUE(SetupUninstallOEMInfW(u"oem0.inf", 0, nullptr));
    EXPECT_FALSE(SetupGetInfDriverStoreLocationA("oem0.inf", nullptr, nullptr, location, sizeof location, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Files().Exists(u"C:\\Windows\\INF\\oem0.inf"));
    EXPECT_FALSE(Files().Exists(kCatalog));
}

TEST_F(DeviceInstallerTest, AFailingCoInstallerStopsTheInstall)
{
    // Two co-installers: the second fails DIF_ALLOW_INSTALL; the first, which asked, gets the failure.
    Put(u"C:\\Pkg\\second.dll", "x");
    std::string inf(setup_test::kTestInf);
    inf.replace(inf.find("\"testco.dll,TestCoInstaller\""), 28, "\"testco.dll,TestCoInstaller\",\"second.dll\"");
    Put(u"C:\\Pkg\\test.inf", inf);
    second.failOn = DIF_ALLOW_INSTALL;
    EXPECT_EQ(Install(), ERROR_DI_DONT_INSTALL) << Journal();
    EXPECT_EQ(co.Order(), (Order { { DIF_ALLOW_INSTALL, false }, { DIF_ALLOW_INSTALL, true } }));
    EXPECT_EQ(co.seen[1].installResult, ERROR_DI_DONT_INSTALL);
    EXPECT_EQ(second.Order(), (Order { { DIF_ALLOW_INSTALL, false } }));
    EXPECT_EQ(Status() & DN_STARTED, 0u);
    EXPECT_FALSE(Files().Exists(u"C:\\Windows\\System32\\Drivers\\testdrv.sys"));
}

TEST_F(DeviceInstallerTest, AMalformedInfInstallsNothing)
{
    std::string inf(setup_test::kTestInf);
    inf.replace(inf.find("[CoFiles]"), 9, "[CoFiles");
    Put(u"C:\\Pkg\\test.inf", inf);
    EXPECT_EQ(Install(), ERROR_BAD_SECTION_NAME_LINE);
    EXPECT_NE(Journal().find("test.inf, line 43"), std::string::npos) << Journal();
    EXPECT_TRUE(co.seen.empty());
    EXPECT_TRUE(installer().DriverKeyPath(device).empty());
    EXPECT_TRUE(context.Service<sim::DriverStore>().Packages().empty());
    EXPECT_FALSE(context.Service<sim::ServiceControlManager>().Exists(u"testdrv"));
}

TEST_F(DeviceInstallerTest, PropertyChangeTakesVirtualTime)
{
    co.askFinishAction = false;
    ASSERT_EQ(Install(), NO_ERROR) << Journal();
    installer().SetStateChangeDelay(Seconds(2));
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kMedia, nullptr);
    SP_DEVINFO_DATA data { .cbSize = sizeof data };
    ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, std::u16string(kInstanceId).c_str(), nullptr, 0, &data));
    auto change = [&](DWORD state) {
        SP_PROPCHANGE_PARAMS params {
            .ClassInstallHeader = { .cbSize = sizeof(SP_CLASSINSTALL_HEADER), .InstallFunction = DIF_PROPERTYCHANGE },
            .StateChange = state, .Scope = DICS_FLAG_GLOBAL, .HwProfile = 0 };
        EXPECT_TRUE(SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader, sizeof params));
        return SetupDiChangeState(set, &data);
    };
    ASSERT_TRUE(change(DICS_DISABLE));
    EXPECT_EQ(Status() & DN_STARTED, DN_STARTED);             // not yet
    context.Scheduler().Advance(Seconds(2));
    EXPECT_EQ(Status() & (DN_STARTED | DN_HAS_PROBLEM), DN_HAS_PROBLEM);
    EXPECT_EQ(lastProblem, CM_PROB_DISABLED);
    ASSERT_TRUE(change(DICS_ENABLE));
    context.Scheduler().Advance(Seconds(1));
    EXPECT_EQ(Status() & DN_STARTED, 0u);
    context.Scheduler().Advance(Seconds(1));
    EXPECT_EQ(Status() & DN_STARTED, DN_STARTED);

    // A device that will not stop asks for a reboot and stays as it is.
    installer().SetRefusesStateChange(device, true);
    ASSERT_TRUE(change(DICS_DISABLE));
    context.Scheduler().Advance(Seconds(3));
    EXPECT_EQ(Status() & (DN_STARTED | DN_NEED_RESTART), DN_STARTED | DN_NEED_RESTART);
    SP_DEVINSTALL_PARAMS_W params { .cbSize = sizeof params };
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set, &data, &params));
    EXPECT_TRUE(params.Flags & DI_NEEDREBOOT);

    // Class-install parameters with a wrong header size are refused.
    SP_PROPCHANGE_PARAMS bad { .ClassInstallHeader = { .cbSize = sizeof(SP_PROPCHANGE_PARAMS) } };
    EXPECT_FALSE(SetupDiSetClassInstallParamsW(set, &data, &bad.ClassInstallHeader, sizeof bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DeviceInstallerTest, ConfigurationManagerCalls)
{
    DEVINST found = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&found, sim::ToUtf8(kInstanceId).c_str(), 0), CR_SUCCESS);
    EXPECT_EQ(found, device);
    EXPECT_EQ(CM_Locate_DevNodeA(&found, nullptr, 0), CR_SUCCESS);
    EXPECT_EQ(found, 1u);
    char small[8];
    EXPECT_EQ(CM_Get_Device_IDA(device, small, sizeof small, 0), CR_BUFFER_SMALL);
    char id[200];
    ASSERT_EQ(CM_Get_Device_IDA(device, id, sizeof id, 0), CR_SUCCESS);
    EXPECT_EQ(std::string(id), ToUtf8(kInstanceId));
    EXPECT_EQ(Status(), ULONG(DN_HAS_PROBLEM));                // present, no driver yet

    installer().SetPendingInstallPolls(2);
    const sim::Ticks before = context.Scheduler().Now();
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(100), WAIT_TIMEOUT);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), WAIT_TIMEOUT);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), 0u);
    EXPECT_EQ(context.Scheduler().Now() - before, sim::Milliseconds(100).ticks);

    GUID guids[2];
    DWORD required = 0;
    ASSERT_TRUE(SetupDiClassGuidsFromNameA("media", guids, 2, &required));
    EXPECT_EQ(required, 1u);
    EXPECT_EQ(guids[0], kMedia);
    EXPECT_FALSE(SetupDiClassGuidsFromNameA("Modem", guids, 0, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, 1u);

    EXPECT_EQ(SetupPromptReboot(nullptr, nullptr, FALSE), 0);
    EXPECT_EQ(installer().RebootPrompts(), 1u);
}

} // namespace

namespace {

// A co-installer's own use of the device keys: it opens the driver key, installs a section of the
// installed INF there, and reads the result with the Reg calls.
TEST_F(DeviceInstallerTest, DeviceKeysAndSectionInstallThroughHandles)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kMedia, nullptr);
    SP_DEVINFO_DATA data { .cbSize = sizeof data };
    ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, std::u16string(kInstanceId).c_str(), nullptr, 0, &data));
    EXPECT_EQ(SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
              reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));                      // no driver yet
    EXPECT_EQ(GetLastError(), ERROR_KEY_DOES_NOT_EXIST);
    co.askFinishAction = false;
    ASSERT_EQ(Install(), NO_ERROR) << Journal();

    HKEY driverKey = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS);
    ASSERT_NE(driverKey, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    HINF inf = SetupOpenInfFileW(u"C:\\Windows\\INF\\oem0.inf", nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf, INVALID_HINF);
    // The registry pass only: the settings are written again, no file is copied.
    ASSERT_TRUE(Files().Delete(u"C:\\Windows\\System32\\Drivers\\testdrv.sys") == 0);
    ASSERT_TRUE(SetupInstallFromInfSectionW(nullptr, inf, u"TestDrv.NTamd64.HW", sim::SPINST_REGISTRY, driverKey, nullptr, 0,
                                            nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(Files().Exists(u"C:\\Windows\\System32\\Drivers\\testdrv.sys"));
    DWORD type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(driverKey, u"PinMask", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 5u);
    // Without a key for HKR the same section fails, and says so.
    EXPECT_FALSE(SetupInstallFromInfSectionW(nullptr, inf, u"TestDrv.NTamd64.HW", sim::SPINST_REGISTRY, nullptr, nullptr, 0,
                                             nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    RegCloseKey(driverKey);
    SetupCloseInfFile(inf);

    HKEY deviceKey = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    ASSERT_NE(deviceKey, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    ASSERT_EQ(RegQueryValueExW(deviceKey, u"PinMask", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
    RegCloseKey(deviceKey);
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace
