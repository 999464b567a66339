// The device key's service lists on a booted notebook: the passes of each phase as the service control
// manager's journal shows them, slow and missing services, and what makes a service a driver's.
#include <string>
#include <vector>

#include "device_lists_machine.h"
#include "user/services/service_api.h"
#include "user/services/service_control_manager.h"

namespace {

using dtest::DeviceListsMachine;

std::string Upper(std::u16string text)
{
    std::string out;
    for (char16_t c : text) {
        out += char(c >= u'a' && c <= u'z' ? c - 32 : c);
    }
    return out;
}

struct Services : DeviceListsMachine {
    Services()
    {
        for (const auto& [name, image] : { std::pair { u"Drv", u"\\SystemRoot\\System32\\drivers\\drv.sys" },
                                           std::pair { u"Svc", u"%SystemRoot%\\System32\\svchost.exe -k netsvcs" } }) {
            Create(name, image);
        }
    }
    sim::ServiceControlManager& Scm() { return machine.Ctx().Service<sim::ServiceControlManager>(); }
    void Create(const std::u16string& name, const std::u16string& image)
    {
        ASSERT_EQ(Scm().Create({ .name = name, .displayName = name, .type = SERVICE_WIN32_OWN_PROCESS, .imagePath = image }),
                  ERROR_SUCCESS);
        ASSERT_EQ(Scm().SetRunning(name), ERROR_SUCCESS);
    }
    // The journal's control steps from `from` on: "STOP DRV", "START SVC", "DELETE SVC".
    std::vector<std::string> Steps(size_t from = 0)
    {
        std::vector<std::string> steps;
        const std::vector<sim::ServiceEvent> events = Scm().Events();
        for (size_t i = from; i < events.size(); ++i) {
            const std::string& what = events[i].what;
            if (what == "stop" || what == "start" || what == "delete") {
                steps.push_back(Upper(sim::FromUtf8(what)) + " " + Upper(events[i].name));
            }
        }
        return steps;
    }
    size_t Mark() { return Scm().Events().size(); }
};

TEST(DeviceServices, EachPhaseRunsItsPassesInOrder)
{
    const struct Case {
        const char* what;
        DWORD mode;
        std::vector<const char16_t*> stoppedBefore;
        std::vector<std::pair<const char*, const char*>> entries;   // list subkey, value name = data
        std::vector<std::string> stopPass, startPass, restartPass;
    } cases[] = {
        { "install pre: the others first; deleted unless kept", 0x1, {},
          { { "Services\\Stop", "Drv=0x30001" }, { "ZmkServices\\Stop", "Svc=0x1" } },
          { "STOP SVC", "DELETE SVC", "STOP DRV" }, {}, {} },
        { "install post: unflagged start entries, stopped then started, drivers' first", 0x2, {},
          { { "Services\\Start", "Drv=" }, { "Services\\Start", "Svc=any" } },
          {}, { "STOP SVC", "STOP DRV", "START DRV", "START SVC" }, {} },
        { "a service not running is only started", 0x2, { u"Svc" }, { { "Services\\Start", "Svc=any" } },
          {}, { "START SVC" }, {} },
        { "install post restarts what install pre stopped, drivers' first", 0x2, { u"Svc", u"Drv" },
          { { "Services\\Stop", "Svc=0x20001" }, { "ZmkServices", "Drv=0x20001" }, { "Services", "Other=0x20010" } },
          {}, {}, { "START DRV", "START SVC" } },
        { "upgrade post restarts what upgrade pre stopped", 0x20, { u"Svc", u"Drv" },
          { { "Services", "Svc=0x20010" }, { "Services", "Drv=0x20001" } }, {}, {}, { "START SVC" } },
        { "remove post restarts what remove pre stopped", 0x8, { u"Drv" }, { { "Services\\Stop", "Drv=0x20004" } },
          {}, {}, { "START DRV" } },
        { "remove pre: unflagged stop entries stop and go", 0x4, {},
          { { "Services\\Stop", "Svc=x" }, { "Services\\Start", "Drv=x" } }, { "STOP SVC", "DELETE SVC" }, {}, {} },
    };
    for (const Case& c : cases) {
        Services m;
        for (const char16_t* name : c.stoppedBefore) {
            m.Scm().SetStopped(name);
        }
        for (const auto& [list, entry] : c.entries) {
            const std::string text(entry);
            m.Entry(list, text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
        }
        m.device.SetRunState(c.mode, dtest::kDeviceKey);
        size_t mark = m.Mark();
        m.device.StopRequestedServices();
        EXPECT_EQ(m.Steps(mark), c.stopPass) << c.what;
        mark = m.Mark();
        m.device.StartRequestedServices();
        EXPECT_EQ(m.Steps(mark), c.startPass) << c.what;
        mark = m.Mark();
        m.device.RestartRequestedServices();
        EXPECT_EQ(m.Steps(mark), c.restartPass) << c.what;
    }
}

TEST(DeviceServices, AStoppedAndDeletedServiceComesBackThroughItsRecreation)
{
    Services m;
    m.Entry("Services\\Stop", "Svc", "0x20001");
    m.device.SetRunState(0x1, dtest::kDeviceKey);
    m.device.StopRequestedServices();
    EXPECT_FALSE(m.Scm().Exists(u"Svc"));
    m.Create(u"Svc", u"svchost.exe");                   // the installation's AddService
    m.Scm().SetStopped(u"Svc");
    m.device.SetRunState(0x2, dtest::kDeviceKey);
    const size_t mark = m.Mark();
    m.device.RestartRequestedServices();
    EXPECT_EQ(m.Steps(mark), std::vector<std::string> { "START SVC" });
}

TEST(DeviceServices, ASlowStopCountsAsDoneAndKeepsTheServiceAMissingOneFails)
{
    Services m;
    m.Scm().SetBehaviour(u"Svc", { .stopDelay = sim::Seconds(30) });
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    const double start = m.Seconds();
    EXPECT_TRUE(m.device.StopTheService(manager, "Svc", 1));
    EXPECT_NEAR(m.Seconds() - start, 5.5, 0.01);        // eleven polls of 500 ms
    EXPECT_TRUE(m.Scm().Exists(u"Svc"));
    EXPECT_FALSE(m.Scm().MarkedForDelete(u"Svc"));
    EXPECT_TRUE(m.device.StopTheService(manager, "Drv", 1));
    EXPECT_FALSE(m.device.StopTheService(manager, "Drv", 1));   // gone
    EXPECT_FALSE(m.device.StartTheService(manager, "Drv"));
    CloseServiceHandle(manager);
}

TEST(DeviceServices, AnUnflaggedStopEntryAppliesAgainAfterTheRemoval)
{
    Services m;
    m.Entry("Services\\Stop", "Svc", "Svc");
    m.device.SetRunState(0x4, dtest::kDeviceKey);
    m.device.StopRequestedServices();
    EXPECT_FALSE(m.Scm().Exists(u"Svc"));
    m.device.SetRunState(0x8, dtest::kDeviceKey);
    const size_t mark = m.Mark();
    m.device.StopRequestedServices();                  // collected again, and fails: the service is gone
    EXPECT_TRUE(m.Steps(mark).empty());
}

TEST(DeviceServices, ADriversServiceByItsImagePath)
{
    Services m;
    const struct Case {
        const char16_t* image;
        bool driver;
    } cases[] = {
        { u"\\SystemRoot\\System32\\drivers\\example.sys", true },
        { u"C:\\Windows\\System32\\DRIVERS\\EXAMPLE.SyS", true },
        { u"%SystemRoot%\\System32\\svchost.exe -k netsvcs", false },
        { u"example.sys", false },                          // no folder: taken as written, not upper-cased
        { u"EXAMPLE.SYS", true },
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Case" + std::to_string(n++);
        m.machine.Registry().PutValue(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + sim::FromUtf8(name),
                                      u"ImagePath", REG_EXPAND_SZ, DeviceListsMachine::Text(sim::ToUtf8(c.image)));
        EXPECT_EQ(dvprep::CDevice::IsDriverBasedService(name.c_str()), c.driver) << sim::ToUtf8(c.image);
    }
    EXPECT_FALSE(dvprep::CDevice::IsDriverBasedService("NoSuchService"));
}

}  // namespace
