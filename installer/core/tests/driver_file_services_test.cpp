// Services left on the package's driver files, on a booted notebook: which of them go after a removal
// and in the installation form, as the service control manager's journal shows them.
#include <string>
#include <vector>

#include "dev_node.h"
#include "device_lists_machine.h"
#include "user/services/service_api.h"
#include "user/services/service_control_manager.h"

namespace {

using dtest::DeviceListsMachine;

constexpr char kFunctionIdPiece[] = "func_01&ven_0000&dev_0000";

struct FileServices : DeviceListsMachine {
    sim::ServiceControlManager& Scm() { return machine.Ctx().Service<sim::ServiceControlManager>(); }
    void Create(const std::u16string& name, const std::u16string& image, bool running)
    {
        ASSERT_EQ(Scm().Create({ .name = name, .displayName = name, .type = SERVICE_KERNEL_DRIVER, .imagePath = image }),
                  ERROR_SUCCESS);
        if (running) {
            ASSERT_EQ(Scm().SetRunning(name), ERROR_SUCCESS);
        }
    }
    // The journal's stop and delete steps: "stop Old", "delete Old".
    std::vector<std::string> Steps()
    {
        std::vector<std::string> steps;
        for (const sim::ServiceEvent& e : Scm().Events()) {
            if (e.what == "stop" || e.what == "delete") {
                steps.push_back(e.what + " " + sim::ToUtf8(e.name));
            }
        }
        return steps;
    }
};

TEST(DriverFileServices, AfterARemovalOneServiceOfEachListedFileGoesUnlessThePackageListsIt)
{
    const struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;         // "Files\SYS" values
        bool unopenable;
        std::vector<std::string> steps;
    } cases[] = {
        { "no file list, nothing", {}, false, {} },
        { "the listed service stays, the running other one stops and goes; XQHDA64.SYS is another file",
          { { "a", "QHDA64.SYS" } }, false, { "stop Old", "delete Old" } },
        { "a second entry of the same file finds the next service of that image",
          { { "a", "QHDA64.SYS" }, { "b", "qhda64.sys" } }, false, { "stop Old", "delete Old", "delete Older" } },
        { "a service that does not open ends the walk", { { "a", "QHDA64.SYS" } }, true, {} },
    };
    for (const Case& c : cases) {
        FileServices m;
        m.Create(u"Listed", u"\\SystemRoot\\System32\\drivers\\QHDA64.SYS", true);
        m.Create(u"Old", u"\\SystemRoot\\System32\\drivers\\qhda64.sys", true);
        m.Create(u"Older", u"System32\\DRIVERS\\QHDA64.SYS", false);
        m.Create(u"Stranger", u"\\SystemRoot\\System32\\drivers\\XQHDA64.SYS", true);
        if (c.unopenable) {
            // A key without a service behind it, listed before the others.
            m.Put("SYSTEM\\CurrentControlSet\\Services\\Gone", "ImagePath", "\\SystemRoot\\System32\\drivers\\QHDA64.SYS");
        }
        m.Entry("Services\\Stop", "Listed", "x");
        for (const auto& [name, data] : c.files) {
            m.Entry("Files\\SYS", name, data);
        }
        m.device.SetRunState(dvprep::kModeRemovePost, dtest::kDeviceKey);
        m.device.StopRequestedWAServices();
        EXPECT_EQ(m.Steps(), c.steps) << c.what;
        EXPECT_TRUE(m.Scm().Exists(u"Stranger")) << c.what;
        EXPECT_TRUE(m.Scm().Exists(u"Listed")) << c.what;
    }
}

// An OEM INF for the notebook's function that copies QHDA64.SYS and lists `service` as its own (the data
// of a service-list line names the service).
std::string OemInf(const std::string& service)
{
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=MEDIA\r\n"
           "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n"
           "[Models.NTamd64]\r\n%Dev%=Drv,HDAUDIO\\FUNC_01&VEN_0000&DEV_0000\r\n"
           "[Drv.NTamd64]\r\nCopyFiles=Drv.Copy\r\nAddReg=Drv.Reg\r\n"
           "[Drv.Reg]\r\nHKLM,SOFTWARE\\Quintora\\Audio\\Services\\Stop," + service + ",,\"" + service + "\"\r\n"
           "[Drv.Copy]\r\nQHDA64.SYS\r\n"
           "[SourceDisksNames]\r\n1=Disk\r\n[SourceDisksFiles]\r\nQHDA64.SYS=1\r\n"
           "[DestinationDirs]\r\nDefaultDestDir=12\r\n[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n";
}

TEST(DriverFileServices, TheInstallationFormTakesTheFilesOfEveryMatchingOemInf)
{
    FileServices m;
    m.Create(u"Listed", u"\\SystemRoot\\System32\\drivers\\QHDA64.SYS", true);
    m.Create(u"Old", u"\\SystemRoot\\System32\\drivers\\QHDA64.SYS", false);
    m.Create(u"Dormant1", u"\\SystemRoot\\System32\\drivers\\QHDAd.sys", true);
    m.Create(u"Dormant2", u"\\SystemRoot\\System32\\drivers\\QHDAd.sys", false);
    m.PutFile(u"C:\\Windows\\INF\\oem7.inf", OemInf("Listed"));
    m.PutFile(u"C:\\Windows\\INF\\oem8.inf", OemInf("Listed"));
    m.PutFile(u"C:\\Windows\\INF\\oem9.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n");     // another device's
    dvprep::CDevNode node;
    ASSERT_TRUE(node.CreateFromDeviceId(kFunctionIdPiece));
    SP_DEVINFO_DATA element = node.Element();
    const double before = m.Seconds();
    m.device.StopRequestedWAServices(node.Set(), &element);
    // Each INF adds QHDAd.sys once: both of its services go. The class driver's file has no service here.
    EXPECT_EQ(m.Steps(), (std::vector<std::string> { "delete Old", "stop Dormant1", "delete Dormant1", "delete Dormant2" }));
    EXPECT_TRUE(m.Scm().Exists(u"Listed"));
    EXPECT_GE(m.Seconds() - before, 5.0);
}

}  // namespace
