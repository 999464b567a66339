/*
 * Starts, watches, opens and ends processes on a simulated machine through the Win32 calls, then
 * checks the records and registry entries they leave. The fixture builds a new machine for each
 * test and makes drvinst.exe the calling process, on whose behalf the calls run until a nested
 * ProcessScope names another. Runs of msiexec.exe and TASKKILL are recorded by OutsidePrograms,
 * while OrvPanel.exe gets its body from the lookup handed to ProgramLauncher. Time is the
 * machine's own: a program moves on while the test waits or sleeps, so the order of the waits
 * decides how far it has come at each check.
 */
#include "user/process/win_processes.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "registry/machine_registry.h"
#include "user/core/win_process.h"
#include "user/core/winreg.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/process/outside_programs.h"
#include "user/process/program_launcher.h"
#include "user/process/win_shell.h"

namespace {

using sim::Seconds;

// Holds the machine and the calling process that the tests share in form but not in state, since
// GoogleTest constructs the fixture anew for each test. A script, lookup or file changed by one
// test is therefore not seen by the next.
class WinProcessesTest : public ::testing::Test {
protected:
    WinProcessesTest()
        : attach(context),
          parent(context.Service<sim::ProcessTable>().Create({ .imageName = u"C:\\Windows\\System32\\drvinst.exe" })),
          scope(parent)
    {
        // Both images have to exist as files before a launch can find them. The folder is created
        // first from the resolved path, then the two bytes M and Z are written as the whole
        // content.
        for (std::u16string_view path : { u"C:\\Windows\\System32\\msiexec.exe",
                                          u"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe" }) {
            sim::FilePath resolved;
            files().Resolve(path, &resolved);
            files().CreateDirectories(resolved.Parent().ToString());
            files().WriteAll(path, std::vector<BYTE> { 'M', 'Z' });
        }
        // This is the default for msiexec.exe: a run lasts 3 s and ends with 1605. Tests that need
        // another outcome call Script again with the same name before they launch.
        context.Service<sim::OutsidePrograms>().Script(u"msiexec.exe", { .exitCode = 1605, .duration = Seconds(3) });
    }
    sim::FileSystem& files() { return context.Service<sim::FileSystem>(); }

    // The order of these members matters. The thread attachment, the parent process and the scope
    // are all built from the context, so it must be declared first; C++ then destroys them in
    // reverse, with the context last.
    sim::Context context;
    sim::AttachThread attach;
    sim::Process& parent;
    sim::ProcessScope scope;
};

TEST_F(WinProcessesTest, ARecorderRecordsItsCommandLineAndEndsWithItsCode)
{
    // CreateProcessW takes the command line as a writable buffer, so the tests pass data() of a
    // named string and not a literal.
    std::u16string line = u"msiexec.exe /X{01234567-89AB-CDEF-0123-456789ABCDEF} /qn";
    STARTUPINFOW startup { .cb = sizeof startup };
    PROCESS_INFORMATION info {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << GetLastError();
    // This wait is meant to time out, and it also moves the clock: 1 s of the scripted 3 s is gone
    // afterwards, which the time check further down counts on.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 1000), WAIT_TIMEOUT);          // 1 s of its 3
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A snapshot lists it with its parent; its image is mapped, so it cannot be deleted meanwhile.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry { .dwSize = sizeof entry };
    bool listed = false;
    // The walk runs to the end even after the process is found. It is the last, failing
    // Process32NextW that leaves ERROR_NO_MORE_FILES for the check after the loop.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == info.dwProcessId) {
            listed = true;
            EXPECT_EQ(sim::ToUtf8(entry.szExeFile), "msiexec.exe");
            EXPECT_EQ(entry.th32ParentProcessID, parent.Id());
        }
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(listed);
    CloseHandle(snapshot);
    EXPECT_EQ(files().Delete(u"C:\\Windows\\System32\\msiexec.exe"), ERROR_ACCESS_DENIED);

    // Taken after the first wait, so only the rest of the run is measured: 3 s scripted less 1 s
    // already waited gives the 2 s expected below.
    const sim::Ticks before = context.Scheduler().Now();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(context.Scheduler().Now() - before, Seconds(2).ticks);            // virtual time only
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 1605u);
    const auto runs = context.Service<sim::OutsidePrograms>().Runs();
    ASSERT_EQ(runs.size(), 1u);
    // The recorded line must equal the one passed in, character for character, with the bare
    // program name not replaced by its full path.
    EXPECT_EQ(runs[0].commandLine, line);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

TEST_F(WinProcessesTest, CatalogProgramsTerminationAndErrors)
{
    bool ran = false;
    // The lookup maps an image name to the code that plays the program. An empty function means
    // that the name is unknown, and the comparison ignores case.
    context.Service<sim::ProgramLauncher>().SetProgramLookup([&](const std::u16string& name) -> std::function<DWORD()> {
        if (!sim::WideEqualNoCase(name, u"OrvPanel.exe")) {
            return {};
        }
        // The flag is captured by reference because the program runs later, during a wait, and not
        // inside CreateProcessW's argument list. The variable has to outlive the process, so it is
        // declared before the lookup is set.
        return [&ran] {
            ran = true;
            Sleep(60'000);
            return DWORD(0);
        };
    });
    std::u16string line = u"\"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe\" /startup";
    STARTUPINFOW startup { .cb = sizeof startup };
    PROCESS_INFORMATION info {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    // The wait gives the program its turn. It sets the flag and then sleeps for 60 s, so after 100
    // ms it has started but not ended.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 100), WAIT_TIMEOUT);
    EXPECT_TRUE(ran);
    // A second handle is opened by identifier and used for the termination, while the wait and the
    // exit code go through the first. That shows both handles name the same process.
    HANDLE again = OpenProcess(PROCESS_TERMINATE, FALSE, info.dwProcessId);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(TerminateProcess(again, 7));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 1000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // The code is 7 from TerminateProcess and not the 0 the program would have returned after its
    // sleep.
    EXPECT_EQ(code, 7u);
    CloseHandle(again);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);

    struct Case { std::u16string_view line; DWORD error; };
    const Case cases[] = {
        { u"C:\\Nope\\missing.exe", ERROR_FILE_NOT_FOUND },
        { u"C:\\Windows\\System32\\drivers", ERROR_FILE_NOT_FOUND },              // a folder is no program
    };
    // This file exists, but the lookup above answers only for OrvPanel.exe. The bare name is
    // launched after the loop and must fail differently from a missing file.
    files().WriteAll(u"C:\\Windows\\notes.exe", std::vector<BYTE> { 'x' });
    for (const Case& c : cases) {
        std::u16string text(c.line);
        EXPECT_FALSE(CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        EXPECT_EQ(GetLastError(), c.error) << sim::ToUtf8(c.line);
    }
    std::u16string unknown = u"notes.exe";
    EXPECT_FALSE(CreateProcessW(nullptr, unknown.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);                              // neither catalog nor stand-in
    // The parent was created directly in the process table and not by the launcher, so there is no
    // process object to hand out, even to itself.
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, parent.Id()), nullptr);
}

TEST_F(WinProcessesTest, ShellLaunchesAreRecordedAndCanBeMadeToFail)
{
    // SEE_MASK_NOCLOSEPROCESS is what makes the call hand back a process handle, which the test
    // then waits on and must close.
    SHELLEXECUTEINFOW info { .cbSize = sizeof info, .fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI,
                             .lpVerb = u"runas", .lpFile = u"C:\\Windows\\System32\\msiexec.exe",
                             .lpParameters = u"/i \"C:\\Pkg\\x.msi\"" };
    // The failure applies to a single launch. The same structure is passed again below without any
    // reset and then succeeds.
    context.Service<sim::ShellLaunches>().FailNext(ERROR_CANCELLED);
    EXPECT_FALSE(ShellExecuteExW(&info));                    // the caller falls back to CreateProcess
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    EXPECT_EQ(info.hProcess, nullptr);
    ASSERT_TRUE(ShellExecuteExW(&info));
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 1605u);
    CloseHandle(info.hProcess);
    const auto runs = context.Service<sim::OutsidePrograms>().Runs();
    // A launch that fails never becomes a run, but it is still logged as a launch. Two calls
    // therefore give one run and two launches, the first of them with its error.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].elevated);
    // The command line is put together from the file in quotes, one space and the parameters
    // unchanged, including the quotes they already contain.
    EXPECT_EQ(sim::ToUtf8(runs[0].commandLine), "\"C:\\Windows\\System32\\msiexec.exe\" /i \"C:\\Pkg\\x.msi\"");
    const auto launches = context.Service<sim::ShellLaunches>().All();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].error, ERROR_CANCELLED);
    EXPECT_TRUE(launches[1].noUi);
}

} // namespace

namespace {

// Which opens a caller's token is granted, and TASKKILL's "/F /PID n".
TEST_F(WinProcessesTest, OpensFollowTheCallersTokenAndProtectionAndTaskKillEndsByIdentifier)
{
    // Whatever the name, the program just sleeps for 60 s. The opens and the three kills below
    // take a few tens of milliseconds, so a program found ended was ended by a kill and not by its
    // own return.
    context.Service<sim::ProgramLauncher>().SetProgramLookup([](const std::u16string&) -> std::function<DWORD()> {
        return [] {
            Sleep(60'000);
            return DWORD(0);
        };
    });
    files().WriteAll(u"C:\\Windows\\System32\\TASKKILL.EXE", std::vector<BYTE> { 'M', 'Z' });
    // Launches on behalf of the given process, which is the caller only while the inner scope
    // lives. Both handles are closed at once; the process runs on without them, and the test
    // refers to it by the identifier returned.
    const auto launch = [&](sim::Process& from, std::u16string line) {
        sim::ProcessScope as(from);
        STARTUPINFOW startup {};
        PROCESS_INFORMATION info {};
        EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return info.dwProcessId;
    };
    const DWORD program = launch(parent, u"\"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe\"");  // an administrator's
    const DWORD guarded = launch(parent, u"\"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe\"");
    context.Service<sim::ProcessTable>().Find(guarded)->SetProtected(true);
    // This process serves only as a caller with a standard user's token. It has no image and runs
    // no code.
    sim::Process& user = context.Service<sim::ProcessTable>().Create({ .token = sim::TokenKind::StandardUser });
    const struct Case {
        const char* what;
        sim::Process* caller;
        DWORD target;
        DWORD access;
        bool opens;
    } cases[] = {
        { "SYSTEM opens a program", &parent, program, PROCESS_ALL_ACCESS, true },
        { "a protected one only for its limited rights", &parent, guarded, PROCESS_ALL_ACCESS, false },
        { "which include ending it", &parent, guarded, PROCESS_TERMINATE, true },
        { "a standard user cannot open an administrator's", &user, program, PROCESS_TERMINATE, false },
    };
    // Each case makes its caller current before the open. PROCESS_ALL_ACCESS asks for more than a
    // protected process gives, so the second case fails, while PROCESS_TERMINATE alone is within
    // the limit and the third succeeds with the same caller and target.
    for (const Case& c : cases) {
        sim::ProcessScope as(*c.caller);
        HANDLE handle = OpenProcess(c.access, FALSE, c.target);
        EXPECT_EQ(handle != nullptr, c.opens) << c.what;
        if (handle) {
            CloseHandle(handle);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
        }
    }

    // The short sleep lets TASKKILL run to its end before its record is read, and back() is the
    // run just made. Without the sleep the exit code could be read too early.
    const auto taskKill = [&](DWORD id) {
        const std::u16string line = u"TASKKILL /F /PID " + sim::FromUtf8(std::to_string(id));
        launch(parent, line);
        Sleep(10);
        return context.Service<sim::OutsidePrograms>().Runs().back().exitCode;
    };
    EXPECT_EQ(taskKill(program), 0u);
    // An ended process can still be found in the table, so its state can be asked for here. That
    // also means the 128 below comes from its having ended and not from an unknown identifier.
    EXPECT_TRUE(context.Service<sim::ProcessTable>().Find(program)->Exited());
    EXPECT_EQ(taskKill(program), 128u);                             // no longer there
    // TASKKILL is refused here although an open with PROCESS_TERMINATE on the same process
    // succeeded above. The process has to be still running afterwards.
    EXPECT_EQ(taskKill(guarded), 1u);
    EXPECT_FALSE(context.Service<sim::ProcessTable>().Find(guarded)->Exited());
}

// The device installer (the system account, session 0) starts programs as itself, except in the
// finish-install action, which acts for the logged-on user: there they run as the user in the user's session.
TEST_F(WinProcessesTest, TheInstallersProgramsRunAsItselfOrAsTheUserItActsFor)
{
    sim::Process& installer = context.Service<sim::ProcessTable>().Create(
        { .imageName = u"C:\\Windows\\System32\\drvinst.exe", .is32Bit = false, .sessionId = 0 });
    sim::RegistryStore& store = context.Service<sim::MachineRegistry>().Store();
    // Both cases have the same parent in session 0. Only the current user's SID in the registry
    // differs, so that alone has to move the child from the system account in session 0 to the
    // user in session 1.
    const struct {
        const char* what;
        sim::Process* parent;
        std::u16string_view hkcu;
        std::u16string_view user;
        ULONG session;
    } cases[] = {
        { "the installer as itself", &installer, sim::kSystemSid, sim::kSystemSid, 0 },
        { "the finish-install action", &installer, sim::RegistryStore::kDefaultUserSid, sim::RegistryStore::kDefaultUserSid, 1 },
    };
    for (const auto& c : cases) {
        // The SID must be in place before the launch, because the child's token and session are
        // checked as soon as it exists.
        store.SetCurrentUserSid(c.hkcu);
        sim::ProcessScope as(*c.parent);
        std::u16string line = u"msiexec.exe /qn";
        STARTUPINFOW startup { .cb = sizeof startup };
        PROCESS_INFORMATION info {};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) << c.what;
        const sim::Process* child = context.Service<sim::ProcessTable>().Find(info.dwProcessId);
        ASSERT_NE(child, nullptr) << c.what;
        EXPECT_EQ(child->Token().user, c.user) << c.what;
        EXPECT_EQ(child->SessionId(), c.session) << c.what;
        // Letting msiexec.exe finish keeps a child of one case from still running when the next
        // case switches the user.
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    store.SetCurrentUserSid(sim::RegistryStore::kDefaultUserSid);
}

// A package's program-list entry (64-bit view) and product entry appear when "/i" ends well and go when
// "/X" does; a failed or endless removal leaves both, as does a run that is ended.
TEST_F(WinProcessesTest, TheWindowsInstallerChangesItsEntriesOnlyWhenARunEndsWell)
{
    constexpr char16_t kCode[] = u"{0A1B2C3D-1111-2222-3333-444455556666}";
    const std::u16string entry = std::u16string(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCode;
    // The key begins with the code's first group read backwards, 0A1B2C3D giving D3C2B1A0, then
    // 1111 and 2222, which read the same both ways. AddMsiPackage is given this key separately
    // from the code, so the two strings must be kept in step by hand.
    const std::u16string product = u"Installer\\Products\\D3C2B1A011112222";
    auto& outside = context.Service<sim::OutsidePrograms>();
    outside.AddMsiPackage({ .path = u"C:\\Pkg\\q.msi", .productCode = kCode, .displayName = u"Tool", .productKey = u"D3C2B1A011112222" });
    // Reads one value as text. A missing key gives "none" and a key without the value gives "no
    // value", so a half-removed entry cannot pass for a removed one.
    const auto text = [](HKEY root, const std::u16string& path, const char16_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
            return std::string("none");
        }
        char16_t data[128] {};
        // Two bytes less than the buffer are offered. As the buffer starts zeroed, its last
        // character stays a terminator even when the value fills the rest.
        DWORD size = sizeof data - 2;
        const LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? sim::ToUtf8(data) : std::string("no value");
    };
    // Runs the line; true when it ended within 10 s, else it is ended.
    const auto run = [&](std::u16string line) {
        STARTUPINFOW startup { .cb = sizeof startup };
        PROCESS_INFORMATION info {};
        EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        // The 10 s limit lies well above the longest finite script here, 2 s, so only the endless
        // one reaches it.
        const bool ended = WaitForSingleObject(info.hProcess, 10000) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(info.hProcess, 1);
            // The second wait makes sure that the process is gone before the entries are read and
            // the next run starts.
            WaitForSingleObject(info.hProcess, INFINITE);
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return ended;
    };
    const struct {
        const char* what;
        sim::OutsideProgramScript removal;
        bool ends;
        bool removed;
    } cases[] = {
        { "ends with 0", { .exitCode = 0, .duration = Seconds(1) }, true, true },
        { "ends with 3010", { .exitCode = 3010, .duration = Seconds(1) }, true, true },
        { "ends with 1603", { .exitCode = 1603, .duration = Seconds(1) }, true, false },
        { "never ends", { .exitCode = 0, .duration = sim::Milliseconds(INFINITE) }, false, false },
    };
    // Every case installs again first. The removal therefore starts from present entries, whether
    // or not the case before it took them away.
    for (const auto& c : cases) {
        outside.Script(u"msiexec.exe", { .exitCode = 0, .duration = Seconds(2) });
        // The path is written in other letter case than the one registered with AddMsiPackage, so
        // finding the package must not depend on case.
        ASSERT_TRUE(run(u"msiexec.exe /i \"c:\\pkg\\Q.MSI\" /qn")) << c.what;
        EXPECT_EQ(text(HKEY_LOCAL_MACHINE, entry, u"DisplayName"), "Tool") << c.what;
        EXPECT_EQ(text(HKEY_LOCAL_MACHINE, entry, u"UninstallString"), sim::ToUtf8(std::u16string(u"MsiExec.exe /I") + kCode));
        EXPECT_EQ(text(HKEY_CLASSES_ROOT, product, u"ProductName"), "Tool") << c.what;

        // The script is exchanged between the two runs, so the outcome under test affects the
        // removal only and the install still ends with 0.
        outside.Script(u"msiexec.exe", c.removal);
        EXPECT_EQ(run(std::u16string(u"MsiExec.exe /X") + kCode + u" /qn"), c.ends) << c.what;
        // The two endings that count as success are 0 and 3010. After 1603, or when the run had to
        // be ended, both entries must still read "Tool".
        EXPECT_EQ(text(HKEY_LOCAL_MACHINE, entry, u"DisplayName"), c.removed ? "none" : "Tool") << c.what;
        EXPECT_EQ(text(HKEY_CLASSES_ROOT, product, u"ProductName"), c.removed ? "none" : "Tool") << c.what;
    }
}

}  // namespace
