// Boot and shutdown of a machine with the loopback driver: the order of what reaches the driver, the node
// states, and the pool's leak report at teardown.
#include <algorithm>
#include <filesystem>

#include "loopback_machine.h"
#include "user/gdi/font_mapper.h"
#include "user/gdi/gdi.h"
#include "user/window/window_manager.h"

namespace {

using Events = std::vector<std::string>;

std::vector<UCHAR> PnpMinors(sim::IoManager& io)
{
    std::vector<UCHAR> minors;
    for (const sim::IoRequest& r : io.Requests()) {
        if (r.major == IRP_MJ_PNP) {
            minors.push_back(r.minor);
        }
    }
    return minors;
}

TEST(MachineBoot, LoadsTheServiceDriverAndStartsTheFunction)
{
    mtest::LoopbackMachine m;
    EXPECT_EQ(m.Log().Events(),
              (Events { "driver-entry \\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\loopback", "add-device",
                        "pnp start" }));
    std::optional<sim::DeviceNode> node = m.machine.Io().Node(m.machine.FunctionNode());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->state, sim::DeviceNodeState::Started);
    EXPECT_EQ(node->service, u"loopback");
    EXPECT_EQ(node->hardwareIds.front(), u"HDAUDIO\\FUNC_01&VEN_0000&DEV_0000&SUBSYS_00000000&REV_1000");
    EXPECT_EQ(node->hardwareIds.back(), u"HDAUDIO\\FUNC_01&VEN_0000");
    ASSERT_NE(node->pdo->AttachedDevice, nullptr);
    EXPECT_EQ(node->pdo->AttachedDevice->StackSize, 2);
    EXPECT_EQ(m.machine.Io().Interfaces().size(), 2u);
}

TEST(MachineBoot, FontsComeFromTheMachinesDirectoryAndAMissingOneFailsTheBoot)
{
    std::string error;
    {
        sim::Machine broken({ .fontDirectory = (std::filesystem::temp_directory_path() / "no-fonts-here").string() });
        EXPECT_FALSE(broken.Boot(&error));
        EXPECT_NE(error.find("LiberationSans-Regular.ttf' is missing: install the Debian package fonts-liberation2"),
                  std::string::npos)
            << error;
    }
    sim::Machine machine;
    ASSERT_TRUE(machine.Boot(&error)) << error;
    sim::FontMapper& fonts = machine.Ctx().Service<sim::FontMapper>();
    EXPECT_EQ(fonts.Directory(), sim::FontMapper::kDefaultDirectory);
    EXPECT_EQ(&machine.Ctx().Service<sim::Gdi>().Fonts(), &fonts) << "one mapper per machine";
    EXPECT_EQ(&machine.Ctx().Service<sim::WindowManager>().Graphics(), &machine.Ctx().Service<sim::Gdi>())
        << "window DCs and drawing calls share the machine's one GDI";
}

TEST(MachineBoot, RemovalQueriesThenRemovesThenUnloadsAndShutdownReportsNoLeak)
{
    mtest::LoopbackMachine m;
    m.Log().Clear();
    EXPECT_TRUE(m.machine.RemoveFunction());
    EXPECT_EQ(m.Log().Events(), (Events { "pnp query-remove", "pnp remove", "unload" }));
    EXPECT_EQ(PnpMinors(m.machine.Io()),
              (std::vector<UCHAR> { IRP_MN_START_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE }));
    EXPECT_EQ(m.machine.Io().Node(m.machine.FunctionNode())->pdo, nullptr);
    m.machine.Shutdown();
    EXPECT_TRUE(m.machine.LeakReport().empty());
}

TEST(MachineBoot, AnEndingProgramsDeviceHandlesGetCleanupAndClose)
{
    mtest::LoopbackMachine m;
    sim::Process& program = m.machine.Processes().Create({});
    {
        sim::ProcessScope scope(program);
        ASSERT_NE(CreateFileW(u"\\\\.\\LOOPBACK", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    }
    m.Log().Clear();
    program.End(0);
    EXPECT_EQ(m.Log().Events(), (Events { "cleanup ", "close " }));
    EXPECT_EQ(program.ExitCode(), 0u);
    EXPECT_EQ(m.machine.Io().OpenFileCount(), 0u);
}

TEST(MachineBoot, SleepAndWakeSendSystemThenDevicePowerRequests)
{
    mtest::LoopbackMachine m;
    m.Log().Clear();
    m.machine.Io().ClearRequests();
    EXPECT_EQ(m.machine.SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(m.machine.Io().Node(m.machine.FunctionNode())->powerState, PowerDeviceD3);
    EXPECT_EQ(m.machine.SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(m.machine.Io().Node(m.machine.FunctionNode())->powerState, PowerDeviceD0);
    EXPECT_EQ(m.Log().Events(), (Events(4, "power")));
    for (const sim::IoRequest& r : m.machine.Io().Requests()) {
        EXPECT_EQ(r.major, IRP_MJ_POWER);
        EXPECT_EQ(r.minor, IRP_MN_SET_POWER);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
    }
}

TEST(MachineBoot, RefusedQueryRemoveIsCancelledThenTheDeviceIsSurpriseRemoved)
{
    mtest::LoopbackMachine m;
    m.Log().knobs.refuseQueryRemove = true;
    m.Log().Clear();
    EXPECT_FALSE(m.machine.RemoveFunction());
    EXPECT_EQ(m.Log().Events(), (Events { "pnp query-remove", "pnp cancel-remove", "pnp surprise-removal",
                                          "pnp remove", "unload" }));
    EXPECT_EQ(m.machine.Io().Node(m.machine.FunctionNode())->state, sim::DeviceNodeState::Removed);
}

TEST(MachineBoot, PoolLeakOfTheDriverIsReportedByTag)
{
    mtest::LoopbackMachine m;
    m.Log().knobs.leakAtUnload = true;
    EXPECT_VIOLATION(m.Ctx(), sim::Rule::PoolLeak, m.machine.Shutdown());
    std::vector<std::string> report = m.machine.LeakReport();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("'LbLk'"), std::string::npos) << report[0];
    EXPECT_NE(report[0].find("48 bytes"), std::string::npos) << report[0];
}

TEST(MachineBoot, DeviceLeftAttachedAtRemoveIsReported)
{
    mtest::LoopbackMachine m;
    m.Log().knobs.skipDelete = true;
    EXPECT_VIOLATION(m.Ctx(), sim::Rule::InvalidObject, m.machine.RemoveFunction());
}

TEST(MachineBoot, BadFilesFailTheBootWithAReadableMessage)
{
    struct Case {
        const char* registry;
        const char* codec;
        const char* expected;
    };
    const std::string bad = mtest::TestFile("bad.reg");
    const Case cases[] = {
        { bad.c_str(), "", "line 3" },
        { "/nonexistent/machine.reg", "", "/nonexistent/machine.reg" },
        { "", "/nonexistent/codec.codec", "codec file '/nonexistent/codec.codec': cannot be read" },
    };
    for (const Case& c : cases) {
        sim::MachineConfig config;
        config.registryFile = c.registry;
        config.codecFile = c.codec;
        sim::Machine machine(config);
        std::string error;
        EXPECT_FALSE(machine.Boot(&error)) << c.expected;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(MachineBoot, DriverMissingFromTheCatalogLeavesTheNodeFailed)
{
    sim::Machine machine(mtest::LoopbackConfig());
    std::string error;
    ASSERT_TRUE(machine.Boot(&error)) << error;
    std::optional<sim::DeviceNode> node = machine.Io().Node(machine.FunctionNode());
    EXPECT_EQ(node->state, sim::DeviceNodeState::Failed);
    EXPECT_EQ(node->problem, "driver Loopback.sys is not in the module catalog");
}

TEST(MachineBoot, CodecLoaderDescribesTheFunction)
{
    sim::MachineConfig config = mtest::LoopbackConfig();
    config.codecFile = "any.codec";
    config.codecLoader = [](sim::Context&, const std::string&, sim::FunctionDeviceConfig* function, std::string*) {
        function->instanceId = u"HDAUDIO\\FUNC_01&VEN_1234&DEV_5678&SUBSYS_00000001&REV_1001\\4&1&0&0001";
        function->service = u"loopback";
        return true;
    };
    mtest::LoopbackMachine m(config);
    std::optional<sim::DeviceNode> node = m.machine.Io().Node(m.machine.FunctionNode());
    EXPECT_EQ(node->instanceId, u"HDAUDIO\\FUNC_01&VEN_1234&DEV_5678&SUBSYS_00000001&REV_1001\\4&1&0&0001");
    EXPECT_EQ(node->state, sim::DeviceNodeState::Started);
}

}  // namespace
