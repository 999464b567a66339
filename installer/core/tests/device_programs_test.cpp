// The device key's program lists on a booted notebook: which kill-list entries end which processes in
// which phase, the three ways of ending one, and the launch list's waits on the virtual clock.
#include <set>
#include <string>
#include <vector>

#include "device_lists_machine.h"
#include "user/process/outside_programs.h"

namespace {

using dtest::DeviceListsMachine;
using dvprep::CDevice;

struct Programs : DeviceListsMachine {
    Programs()
    {
        Program(u"App.exe", dtest::RunsForever);
        Program(u"Other.exe", dtest::RunsForever);
        PutFile(u"C:\\Windows\\System32\\TASKKILL.EXE");
    }
    std::vector<std::u16string> TaskKills()
    {
        std::vector<std::u16string> lines;
        for (const sim::OutsideProgramRun& run : machine.Ctx().Service<sim::OutsidePrograms>().Runs()) {
            if (run.program == u"TASKKILL.EXE") {
                lines.push_back(run.commandLine);
            }
        }
        return lines;
    }
};

TEST(DevicePrograms, AKillListEntryEndsItsProgramInTheModesItNames)
{
    const DWORD modes[] = { 0x1, 0x2, 0x4, 0x8, 0x10, 0x20 };
    const struct Case {
        const char* what;
        const char* list;
        const char* name;
        const char* data;
        std::set<DWORD> endsIn;
    } cases[] = {
        { "no flags text: the data names the program", "KillAppsList", "Anything", "App.exe", { 0x2, 0x4 } },
        { "a flags text: the name names it", "InstallControl\\KillAppsList", "App.exe", "0x1", { 0x1 } },
        { "\"0X\" is a flags text too", "Application\\Kill", "App.exe", "0X30", { 0x10, 0x20 } },
        { "\"2\" is not: it names a program \"2\"", "KillAppsList", "App.exe", "2", {} },
    };
    for (const Case& c : cases) {
        for (DWORD mode : modes) {
            Programs m;
            m.Entry(c.list, c.name, c.data);
            const DWORD app = m.Launch("App.exe");
            const DWORD other = m.Launch("Other.exe");
            m.device.SetRunState(mode, dtest::kDeviceKey);
            m.device.StopRequestedApps();
            EXPECT_EQ(!m.Running(app), c.endsIn.count(mode) == 1) << c.what << ", mode " << mode;
            EXPECT_TRUE(m.Running(other)) << c.what;
        }
    }
}

TEST(DevicePrograms, DirectlyTheFirstMatchEndsThroughTaskKillEveryMatchAndTheParentFlagEndsTheParent)
{
    {
        Programs m;
        const DWORD first = m.Launch("App.exe");
        const DWORD second = m.Launch("app.EXE");
        EXPECT_TRUE(m.device.StopTheApp("APP.exe", 0x1));
        EXPECT_FALSE(m.Running(first));
        EXPECT_TRUE(m.Running(second));
        EXPECT_TRUE(m.TaskKills().empty());
    }
    {
        Programs m;
        const DWORD first = m.Launch("App.exe");
        const DWORD second = m.Launch("App.exe");
        EXPECT_FALSE(m.device.StopTheApp("App.exe", 0x1 | dvprep::kEndThroughTaskKill));   // never a direct end
        EXPECT_FALSE(m.Running(first));
        EXPECT_FALSE(m.Running(second));
        EXPECT_EQ(m.TaskKills(), (std::vector<std::u16string> { u"TASKKILL /F /PID " + sim::FromUtf8(std::to_string(first)),
                                                                u"TASKKILL /F /PID " + sim::FromUtf8(std::to_string(second)) }));
    }
    {
        Programs m;
        DWORD child = 0;
        m.Program(u"Parent.exe", [&m, &child] {
            child = m.Launch("App.exe");
            return dtest::RunsForever();
        });
        const DWORD parent = m.Launch("Parent.exe");
        Sleep(100);
        ASSERT_NE(child, 0u);
        EXPECT_TRUE(m.device.StopTheApp("App.exe", dvprep::kEndParentProcess));
        EXPECT_FALSE(m.Running(parent));
        EXPECT_TRUE(m.Running(child));
    }
}

TEST(DevicePrograms, AProcessThatCannotBeOpenedIsPassedOver)
{
    Programs m;
    const DWORD guarded = m.Launch("App.exe");
    const DWORD plain = m.Launch("App.exe");
    m.machine.Processes().Find(guarded)->SetProtected(true);
    EXPECT_TRUE(m.device.StopTheApp("App.exe", 0x1));
    EXPECT_TRUE(m.Running(guarded));
    EXPECT_FALSE(m.Running(plain));
    EXPECT_FALSE(m.device.StopTheApp("App.exe", 0x1));             // the protected one alone is left
    EXPECT_FALSE(m.device.StopTheApp("Missing.exe", 0x1));
    EXPECT_FALSE(m.device.StopTheApp("", 0x1));
}

TEST(DevicePrograms, TheLaunchListStartsFlaggedEntriesAndWaitsAtMostAMinute)
{
    Programs m;
    auto& outside = m.machine.Ctx().Service<sim::OutsidePrograms>();
    for (const char16_t* tool : { u"Quick.exe", u"Slow.exe", u"Plain.exe", u"Later.exe" }) {
        m.PutFile(std::u16string(u"C:\\Windows\\System32\\") + tool);
    }
    outside.Script(u"Quick.exe", { .duration = sim::Seconds(5) });
    outside.Script(u"Slow.exe", { .duration = sim::Seconds(300) });
    outside.Script(u"Plain.exe", { .duration = sim::Seconds(300) });
    outside.Script(u"Later.exe", {});
    m.Entry("Application\\Launch", "Quick.exe /a", "0x1000002");
    m.Entry("Application\\Launch", "Skipped.exe", "Later.exe");      // no flags: starts nothing
    m.Entry("Application\\Launch", "Slow.exe /b", "0x1000002");
    m.Entry("Application\\Launch", "Plain.exe", "0x2");
    m.Entry("Application\\Launch", "Later.exe /c", "0x4");
    m.device.SetRunState(0x2, dtest::kDeviceKey);
    const double start = m.Seconds();
    m.device.StartRequestedApps();
    EXPECT_NEAR(m.Seconds() - start, 5 + 60, 0.1);                  // Quick ends at 5 s, Slow's wait runs out
    Sleep(10);                                                      // Plain's process records its start
    std::vector<std::u16string> started;
    for (const sim::OutsideProgramRun& run : outside.Runs()) {
        started.push_back(run.commandLine);
    }
    EXPECT_EQ(started, (std::vector<std::u16string> { u"Quick.exe /a", u"Slow.exe /b", u"Plain.exe" }));
}

}  // namespace
