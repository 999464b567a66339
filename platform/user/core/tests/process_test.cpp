// Processes: identity, per-process state, threads and ending a process.
#include <atomic>

#include "base/wide_string.h"
#include "user_fixture.h"

namespace {

TEST(Process, EachProcessHasItsOwnCommandLineDirectoryStaticsAndDebugOutput)
{
    utest::UserMachine m;
    sim::Process& a = m.NewProcess({ .imageName = u"OrvPanel.exe", .commandLine = u"\"OrvPanel.exe\" /tray" });
    sim::Process& b = m.NewProcess({ .imageName = u"OrvPanel.exe", .currentDirectory = u"C:\\Temp" });
    struct Counter {
        int value = 0;
    };
    DWORD idA = 0;
    {
        sim::ProcessScope scope(a);
        idA = GetCurrentProcessId();
        EXPECT_EQ(std::u16string_view(GetCommandLineW()), u"\"OrvPanel.exe\" /tray");
        a.Statics<Counter>().value = 5;
        OutputDebugStringW(u"wide ");
        OutputDebugStringA("narrow\n");
    }
    sim::ProcessScope scope(b);
    EXPECT_NE(GetCurrentProcessId(), idA);
    EXPECT_EQ(GetCurrentProcessId() % 4, 0u);
    EXPECT_EQ(std::u16string_view(GetCommandLineW()), u"OrvPanel.exe");
    EXPECT_EQ(b.Statics<Counter>().value, 0);
    WCHAR small[4];
    EXPECT_EQ(GetCurrentDirectoryW(4, small), 8u);          // needs 8 with the terminator
    WCHAR directory[16];
    EXPECT_EQ(GetCurrentDirectoryW(16, directory), 7u);
    EXPECT_EQ(std::u16string_view(directory), u"C:\\Temp");
    EXPECT_EQ(a.DebugOutput(), u"wide narrow\n");
    EXPECT_EQ(b.DebugOutput(), u"");
    EXPECT_EQ(b.Modules().front(), u"OrvPanel.exe");
}

TEST(Process, SuspendedThreadRunsOnlyAfterResumeAndReportsItsExitCode)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    static std::atomic<int> ran;
    ran = 0;
    DWORD id = 0;
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return DWORD(40 + ++ran); }, nullptr, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    Sleep(100);
    EXPECT_EQ(ran.load(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 41u);
    EXPECT_EQ(ResumeThread(thread), 0u);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Process, ExitProcessEndsThatProcessOnlyAndClosesItsHandles)
{
    utest::UserMachine m;
    sim::Process& program = m.NewProcess({ .imageName = u"quitter.exe" });
    static HANDLE event;
    static DWORD waiterResult;
    waiterResult = 0;
    program.Start([]() -> DWORD {
        event = CreateEventW(nullptr, TRUE, FALSE, u"Local\\NeverSet");
        CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                waiterResult = WaitForSingleObject(event, INFINITE);  // ends with the process
                return 1;
            },
            nullptr, 0, nullptr);
        Sleep(20);
        ExitProcess(7);
    });
    ASSERT_TRUE(program.WaitForExit(sim::Seconds(5)));
    EXPECT_EQ(program.ExitCode(), 7u);
    EXPECT_EQ(program.Handles().Count(), 0u);
    EXPECT_EQ(waiterResult, 0u);  // the wait never returned
    sim::ProcessScope scope(m.NewProcess());
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"NeverSet"), nullptr);  // the name went with its last handle
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Process, VersionFollowsTheMachinesWindowsRelease)
{
    struct Case {
        sim::WindowsRelease release;
        DWORD major;
        DWORD minor;
    };
    const Case cases[] = {
        { sim::WindowsRelease::Xp, 5, 1 },
        { sim::WindowsRelease::Vista, 6, 0 },
        { sim::WindowsRelease::Seven, 6, 1 },
    };
    for (const Case& c : cases) {
        utest::UserMachine m;
        m.ctx.Service<sim::SystemInfo>().SetRelease(c.release);
        sim::ProcessScope scope(m.NewProcess());
        OSVERSIONINFOEXW info {};
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
        EXPECT_EQ(info.dwMajorVersion, c.major);
        EXPECT_EQ(info.dwMinorVersion, c.minor);
        EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
        EXPECT_EQ(info.wServicePackMajor, 0u);  // the short record leaves the extended fields alone
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
        ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
        EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);
        info.dwOSVersionInfoSize = 100;
        EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
}

TEST(Process, FormatMessageReadsTheSystemTable)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    WCHAR text[128];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  ERROR_INVALID_PARAMETER, 0, text, 128, nullptr);
    EXPECT_EQ(std::u16string_view(text, length), u"The parameter is incorrect.\r\n");
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_PARAMETER, 0, text, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x2345, 0, text, 128, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    LPWSTR allocated = nullptr;
    length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_FILE_NOT_FOUND,
                            0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::u16string_view(allocated, length), u"The system cannot find the file specified.\r\n");
    EXPECT_EQ(LocalFree(allocated), nullptr);
}

TEST(Process, LastErrorIsPerThread)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    SetLastError(ERROR_ACCESS_DENIED);
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD {
            DWORD seen = GetLastError();
            SetLastError(ERROR_BUSY);
            return seen;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(thread);
}

TEST(Process, CallFromAThreadOfNoProcessIsAViolation)
{
    utest::UserMachine m;
    EXPECT_VIOLATION(m.ctx, sim::Rule::InvalidParameter, CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

}  // namespace
