// The sibling program's call on a booted kind-1 notebook whose QHDA64 the installer started: the INI
// beside the program writes one property on the render endpoint its qualifier names, no other.
#include <string>

#include "adapter/driver_entry.h"
#include "base/wide_string.h"
#include "dvprep_machine.h"
#include "dvprep_module.h"
#include "kernel/io_manager.h"
#include "machine/module_catalog.h"
#include "registry/machine_registry.h"
#include "setup/device_installer.h"
#include "user/audio/audio_service.h"

namespace {

// Serves twice, as the property name in the INI text and as the registry value name looked up
// afterwards, so both must keep the same spelling, braces and number included.
constexpr char kEffect[] = "{A4A2C5A8-D979-4939-B4D5-AA85D6F08162},0";
// Ends with a backslash because the flow name, Render or Capture, is appended to it directly.
constexpr std::u16string_view kMmDevices = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";
constexpr char16_t kPackage[] = u"C:\\Pkg\\notebook.inf";

// Installs the driver from a small INF, lets the endpoint keys be built, runs the sibling program
// on an INI file and then searches the endpoints of both flows for the property it should have
// written.
TEST(EndpointProperties, TheSiblingProgramWritesOnTheSpeakersOfTheInstalledDriver)
{
    dtest::DvprepMachine m({ .windows = sim::WindowsRelease::Seven,
                             .codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec" });
    auto& catalog = m.machine.Ctx().Service<sim::ModuleCatalog>();
    dvprep::AddDvPrepModule(catalog);
    catalog.AddDriver(u"QHDA64.sys", qhda::DriverEntry);
    // The service's flag 0x2 makes QHDA64 the function driver of the device, and %12% is the
    // drivers folder. This INF has no CopyFiles section, so dvprep.dll is put into System32 by
    // hand below.
    m.PutFile(kPackage, "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=MEDIA\r\n"
                        "ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\r\nProvider=Maker\r\nDriverVer=06/01/2026,6.0.1.1\r\n"
                        "[Manufacturer]\r\nMaker=Models,NTamd64\r\n[Models.NTamd64]\r\nDev=Dev,HDAUDIO\\FUNC_01&VEN_5154&DEV_7610\r\n"
                        "[Dev.NTamd64]\r\nAddReg=Dev.Reg\r\n[Dev.Reg]\r\nHKR,,CompanyName,,Acme\r\nHKR,,ProductName,,Audio\r\n"
                        "[Dev.NTamd64.Services]\r\nAddService=QHDA64,0x2,Svc\r\n"
                        "[Svc]\r\nServiceType=1\r\nStartType=3\r\nErrorControl=1\r\nServiceBinary=%12%\\QHDA64.sys\r\n");
    m.PutFile(u"C:\\Windows\\System32\\dvprep.dll", "dvprep");
    std::string error;
    ASSERT_TRUE(m.machine.Boot(&error)) << error;
    auto& installer = m.machine.Ctx().Service<sim::DeviceInstaller>();
    sim::InstallOutcome outcome;
    ASSERT_EQ(installer.Install(m.machine.FunctionNode(), kPackage, &outcome), ERROR_SUCCESS) << outcome.message;
    ASSERT_NE(m.machine.FunctionDriver(), nullptr);
    m.machine.Ctx().Service<sim::AudioService>().Devices();           // Windows builds the endpoints' keys

    // Form factor 1: the speakers.
    m.PutFile(std::u16string(sim::kSiblingFolder) + u"\\endpoints.ini",
              std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_INI_FILE=1\r\n[VistaWaveRTEdit1]\r\n"
                          "0,\"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0\",0x11111111,1\r\n1,\"") + kEffect +
                  "\",0x00010001,16\r\n");
    // The instance ID ends the command line and tells the program which device to work on.
    const std::u16string instance = m.machine.Io().Node(m.machine.FunctionNode())->instanceId;
    sim::Process& norvex = sim::StartSiblingProgram(m.machine.Ctx(), u"Norvex.exe",
                                                    u"/VistaWaveRT C:\\Windows\\System32\\dvprep.dll " + instance);
    ASSERT_TRUE(norvex.WaitForExit(sim::Seconds(30)));
    EXPECT_EQ(norvex.ExitCode(), 0u);

    sim::RegistryStore& store = m.machine.Registry();
    int written = 0;
    // Capture endpoints are walked too, so a value written on the wrong flow fails the test
    // instead of going unnoticed.
    for (std::u16string_view flow : { u"Render", u"Capture" }) {
        const std::u16string root = std::u16string(kMmDevices) + std::u16string(flow);
        for (const std::u16string& endpoint : store.SubkeyNames(root)) {
            std::optional<sim::RegistryValue> value = store.GetValue(root + u"\\" + endpoint + u"\\FxProperties",
                                                                     sim::FromUtf8(kEffect));
            if (value) {
                ++written;
                EXPECT_EQ(flow, u"Render");
                ASSERT_EQ(value->data.size(), 4u);
                // A DWORD is stored lowest byte first, so the 16 from the INI line is in byte 0.
                EXPECT_EQ(value->data[0], 16);
            }
        }
    }
    // Together with the flow check this means exactly one render endpoint was written; a second
    // endpoint carrying the value would make the count 2.
    EXPECT_EQ(written, 1);
    // The INI text the program left in the Windows TEMP folder must still hold the effect line,
    // with its quotes, type flag and value.
    EXPECT_NE(m.Contents(u"C:\\Windows\\TEMP\\RTWaveTempINI.ini").find(std::string("\"") + kEffect + "\",0x00010001,16"),
              std::string::npos);
}

}  // namespace
