// The device finder over a scripted device tree: how hardware ids match, which device wins, and what a
// driver-key read gives back.
#include <gtest/gtest.h>

#include <string>

#include "app/device_finder.h"
#include "base/guid.h"
#include "kernel/io_manager.h"
#include "registry/machine_registry.h"
#include "setup/device_installer.h"
#include "setup/setupapi_device_ex.h"
#include "sim/context.h"
#include "user/core/process_table.h"

namespace {

using orv::DeviceFinder;

constexpr GUID kMedia = sim::GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}");
constexpr GUID kSystem = sim::GuidFromString("{4d36e97d-e325-11ce-bfc1-08002be10318}");

struct DeviceTree {
    DEVINST Add(std::u16string instanceId, std::vector<std::u16string> hardwareIds, GUID classGuid = kMedia)
    {
        return installer.AddDevice({ .instanceId = std::move(instanceId), .hardwareIds = std::move(hardwareIds),
                                     .classGuid = classGuid, .className = classGuid == kMedia ? u"MEDIA" : u"System",
                                     .description = u"Device" });
    }
    // A driver key for the device with the values a driver install writes.
    void GiveDriverKey(DEVINST device, std::u16string instance)
    {
        ctx.Service<sim::IoManager>().UpdateNode(device, [&](sim::DeviceNode& d) { d.driverKey = instance; });
        const std::u16string key = std::u16string(sim::DeviceInstaller::kClassRoot) + u"\\" + instance;
        sim::RegistryStore& store = ctx.Service<sim::MachineRegistry>().Store();
        auto putString = [&](std::u16string_view name, std::u16string_view text) {
            std::vector<BYTE> bytes;
            for (char16_t c : std::u16string(text) + u'\0') {
                bytes.push_back(BYTE(c & 0xFF));
                bytes.push_back(BYTE(c >> 8));
            }
            ASSERT_EQ(store.PutValue(key, name, REG_SZ, bytes), STATUS_SUCCESS);
        };
        ASSERT_EQ(store.PutKey(key), STATUS_SUCCESS);
        putString(u"DriverVersion", u"6.0.1.5");
        putString(u"EMFriendlyName", u"Notebook Audio");
    }
    std::string InstanceOf(const DeviceFinder& finder)
    {
        std::optional<sim::DeviceNode> node = ctx.Service<sim::IoManager>().Node(finder.Device().DevInst);
        return node ? std::string(node->instanceId.begin(), node->instanceId.end()) : std::string();
    }

    sim::Context ctx;
    sim::AttachThread attach { ctx };
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope { process };
    sim::DeviceInstaller& installer = ctx.Service<sim::DeviceInstaller>();
};

TEST(DeviceFinder, MatchesHardwareIdsInEitherCaseFirstDeviceWins)
{
    DeviceTree tree;
    tree.Add(u"PCI\\VEN_8086&DEV_27D8\\1", { u"PCI\\VEN_8086&DEV_27D8" });
    tree.Add(u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640\\1", { u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640" });
    tree.Add(u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7641\\2", { u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7641" });
    tree.Add(u"ROOT\\SYSTEM\\0001", { u"ROOT\\X&ven_5154&sys" }, kSystem);

    EXPECT_EQ(DeviceFinder::MakerSearchText(), "&VEN_5154");
    struct Case {
        const char* text;
        const char* className;
        const char* instance;        // empty: not found
    };
    const Case cases[] {
        { "&VEN_5154", "Media", "HDAUDIO\\FUNC_01&VEN_5154&DEV_7640\\1" },      // the first of two
        { "&ven_5154", "MEDIA", "HDAUDIO\\FUNC_01&VEN_5154&DEV_7640\\1" },      // lower-case text
        { "&DEV_7641", "media", "HDAUDIO\\FUNC_01&VEN_5154&DEV_7641\\2" },
        { "&VEN_5154&SYS", "System", "ROOT\\SYSTEM\\0001" },                    // lower-case id
        { "&VEN_5154&SYS", "Media", "" },                                       // not in that class
        { "&VEN_5154&SYS", "NoSuchClass", "ROOT\\SYSTEM\\0001" },              // unknown class: every class
        { "&VEN_5154&SYS", nullptr, "ROOT\\SYSTEM\\0001" },
        { "&VEN_10EC", "Media", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DeviceFinder finder(c.text, c.className);
        EXPECT_EQ(finder.Found(), *c.instance != 0);
        if (finder.Found()) {
            EXPECT_EQ(tree.InstanceOf(finder), c.instance);
        }
    }
}

TEST(DeviceFinder, MatchesOnlyTheFirst500IdsEachCutTo259Characters)
{
    DeviceTree tree;
    std::vector<std::u16string> ids;
    for (int i = 0; i < 500; ++i) {
        ids.push_back(u"HDAUDIO\\FILLER_" + std::u16string(1, char16_t(u'A' + i % 26)));
    }
    ids.push_back(u"HDAUDIO\\LATE_501");
    tree.Add(u"HDAUDIO\\MANY\\1", ids);
    const std::u16string longId = u"HDAUDIO\\" + std::u16string(300 - 8 - 4, u'X') + u"TAIL";   // 300 characters
    tree.Add(u"HDAUDIO\\LONG\\1", { longId });

    EXPECT_TRUE(DeviceFinder("FILLER_Z", "Media").Found());
    EXPECT_FALSE(DeviceFinder("LATE_501", "Media").Found());
    EXPECT_FALSE(DeviceFinder("XTAIL", "Media").Found());          // past the 259th character
    EXPECT_TRUE(DeviceFinder(std::string(251, 'X').c_str(), "Media").Found());

    const char multi[] = "A\0\0B\0";
    EXPECT_EQ(DeviceFinder::SplitHardwareIds(multi, sizeof multi), (std::vector<std::string> { "A", "B" }));
    const std::string unterminated = "ABC";
    EXPECT_EQ(DeviceFinder::SplitHardwareIds(unterminated.data(), 3), (std::vector<std::string> { "ABC" }));
}

TEST(DeviceFinder, ReadsDriverKeyValuesAndGivesZeroOnAnyFailure)
{
    DeviceTree tree;
    const DEVINST audio = tree.Add(u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640\\1", { u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640" });
    tree.Add(u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7641\\2", { u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7641" });
    tree.GiveDriverKey(audio, u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003");

    DeviceFinder finder(DeviceFinder::MakerSearchText().c_str(), "Media");
    ASSERT_TRUE(finder.Found());
    char text[64] {};
    DWORD type = 0, length = sizeof text;
    EXPECT_EQ(finder.ReadDriverValue("DriverVersion", &type, reinterpret_cast<BYTE*>(text), &length), 8u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_STREQ(text, "6.0.1.5");
    length = sizeof text;
    EXPECT_EQ(finder.ReadDriverValue("EMFriendlyName", &type, reinterpret_cast<BYTE*>(text), &length), 15u);
    EXPECT_STREQ(text, "Notebook Audio");

    length = 4;                                                     // too small
    EXPECT_EQ(finder.ReadDriverValue("DriverVersion", &type, reinterpret_cast<BYTE*>(text), &length), 0u);
    EXPECT_EQ(length, 0u);
    length = sizeof text;
    EXPECT_EQ(finder.ReadDriverValue("NoSuchValue", &type, reinterpret_cast<BYTE*>(text), &length), 0u);
    EXPECT_EQ(length, 0u);

    DeviceFinder noDriver("&DEV_7641", "Media");                   // found, but no driver key yet
    ASSERT_TRUE(noDriver.Found());
    length = sizeof text;
    EXPECT_EQ(noDriver.ReadDriverValue("DriverVersion", &type, reinterpret_cast<BYTE*>(text), &length), 0u);
    EXPECT_EQ(length, 0u);
    DeviceFinder none("&VEN_10EC", "Media");
    length = sizeof text;
    EXPECT_EQ(none.ReadDriverValue("DriverVersion", &type, reinterpret_cast<BYTE*>(text), &length), 0u);
    EXPECT_EQ(length, 0u);
}

} // namespace
