// The device finder after the device installer installed the product's QHDA64.inf on a notebook's audio
// function: the panel's search finds the function device in class "Media" and reads the driver key's
// "DriverVersion" and "EMFriendlyName" as the package wrote them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/device_finder.h"
#include "app/ui_language_map.h"
#include "base/wide_string.h"
#include "machine/catalog_coinstallers.h"
#include "registry/machine_registry.h"
#include "setup/device_installer.h"
#include "setup/inf_parser.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"

namespace {

constexpr GUID kMedia = sim::GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}");
constexpr char16_t kPackage[] = u"C:\\Packages\\package";

// The package folder in the machine, with a small stand-in for each source file a build makes.
void ImportPackage(sim::FileSystem& files)
{
    files.CreateDirectories(kPackage);
    for (const auto& entry : std::filesystem::directory_iterator(QHDA_PACKAGE_DIR)) {
        if (entry.is_regular_file()) {
            ASSERT_EQ(files.ImportHostFile(entry.path().string(),
                                           std::u16string(kPackage) + u"\\" + sim::FromUtf8(entry.path().filename().string())),
                      ERROR_SUCCESS);
        }
    }
    sim::InfParseError error;
    std::unique_ptr<sim::InfFile> inf = sim::InfParser::Load(files, std::u16string(kPackage) + u"\\QHDA64.inf", &error);
    ASSERT_TRUE(inf) << error.message;
    for (std::u16string_view section : { u"SourceDisksFiles", u"SourceDisksFiles.amd64" }) {
        if (const sim::InfSection* s = inf->FindSection(section)) {
            for (const sim::InfLine& line : s->lines) {
                const std::u16string path = std::u16string(kPackage) + u"\\" + *line.Field(0);
                if (!files.Exists(path)) {
                    files.CreateDirectories(path.substr(0, path.rfind(u'\\')));
                    files.WriteAll(path, std::vector<BYTE> { 'M', 'Z' });
                }
            }
        }
    }
}

std::string Text(const BYTE* data, DWORD length)
{
    return std::string(reinterpret_cast<const char*>(data), length ? length - 1 : 0);   // without the terminator
}

TEST(DeviceFinderScenario, FindsTheInstalledFunctionAndReadsItsDriverKey)
{
    sim::Context machine;
    sim::AttachThread self(machine, "scenario");
    sim::Process& installerProcess =
        machine.Service<sim::ProcessTable>().Create({ .imageName = u"drvinst.exe", .is32Bit = false });
    DEVINST device = 0;
    {
        sim::ProcessScope scope(installerProcess);
        sim::DeviceInstaller& installer = machine.Service<sim::DeviceInstaller>();
        sim::UseCatalogModules(machine);
        ImportPackage(machine.Service<sim::FileSystem>());
        installer.SetCoInstallerResolver([&](const std::u16string& module, const std::string& entry) {
            return sim::FindCatalogCoInstaller(machine, module, entry);
        });
        device = installer.AddDevice({
            .instanceId = u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640&SUBSYS_51540001&REV_1001\\4&1c2d3e4f&0&0001",
            .hardwareIds = { u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640&SUBSYS_51540001&REV_1001",
                             u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640" },
            .compatibleIds = { u"HDAUDIO\\FUNC_01" },
            .classGuid = kMedia,
            .className = u"MEDIA",
            .description = u"High Definition Audio Device",
        });
        sim::InstallOutcome outcome;
        ASSERT_EQ(installer.Install(device, std::u16string(kPackage) + u"\\QHDA64.inf", &outcome), DWORD(NO_ERROR))
            << outcome.message;
    }
    const std::u16string driverKey = machine.Service<sim::DeviceInstaller>().DriverKeyPath(device);
    sim::RegistryStore& store = machine.Service<sim::MachineRegistry>().Store();
    auto written = [&](std::u16string_view name) {
        std::optional<sim::RegistryValue> v = store.GetValue(driverKey, name);
        EXPECT_TRUE(v) << sim::ToUtf8(name);
        std::u16string text(v ? v->data.size() / 2 : 0, u'\0');
        if (v) {
            std::memcpy(text.data(), v->data.data(), text.size() * 2);
        }
        return sim::ToUtf8(std::u16string(text.c_str()));
    };

    sim::Process& panel = machine.Service<sim::ProcessTable>().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope(panel);
    orv::DeviceFinder finder(orv::DeviceFinder::MakerSearchText().c_str(), "Media");
    ASSERT_TRUE(finder.Found());
    EXPECT_EQ(finder.Device().DevInst, device);
    BYTE data[256] {};
    DWORD type = 0, length = sizeof data;
    ASSERT_GT(finder.ReadDriverValue("DriverVersion", &type, data, &length), 0u);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(Text(data, length), written(u"DriverVersion"));
    EXPECT_FALSE(Text(data, length).empty());
    length = sizeof data;
    ASSERT_GT(finder.ReadDriverValue("EMFriendlyName", &type, data, &length), 0u);
    EXPECT_EQ(Text(data, length), written(u"EMFriendlyName"));
    EXPECT_EQ(Text(data, length), "Quintora High Definition Audio");   // the device description

    // The panel's language libraries: one beside the program for every language it maps a user's onto, so
    // no user is told that a library is missing.
    sim::FileSystem& files = machine.Service<sim::FileSystem>();
    const std::u16string libraries = u"C:\\Program Files\\Quintora\\Audio\\dll\\";
    for (LANGID language : orv::kLibraryLanguages) {
        EXPECT_TRUE(files.Exists(libraries + orv::LanguageLibraryName(language))) << std::hex << language;
    }
}

} // namespace
