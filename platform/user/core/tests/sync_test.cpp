// Handles, events, mutexes and waits on the virtual clock.
#include "kernel/ob_object.h"
#include "kernel/ps_process.h"
#include "user_fixture.h"

namespace {

TEST(Handles, AreSmallMultiplesOfFourAndAClosedOneFailsAtOnce)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateMutexW(nullptr, FALSE, nullptr);
    for (HANDLE h : { a, b }) {
        const auto value = reinterpret_cast<ULONG_PTR>(h);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(value % 4, 0u);
        EXPECT_LT(value, 0x8000'0000u);
    }
    EXPECT_TRUE(CloseHandle(a));
    const DWORD before = GetTickCount();
    const HANDLE invalid[] = { a, INVALID_HANDLE_VALUE, nullptr, reinterpret_cast<HANDLE>(ULONG_PTR(6)) };
    for (HANDLE h : invalid) {
        EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(WaitForMultipleObjects(2, std::array { b, a }.data(), FALSE, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetTickCount(), before);
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(b);
}

TEST(Waits, TimeOutsRunOnTheVirtualClock)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    HANDLE events[2] = { CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr) };
    const DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(events[0], 5000), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount() - start, 5000u);
    Sleep(250);
    EXPECT_EQ(GetTickCount() - start, 5250u);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 1000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 1000), WAIT_TIMEOUT);
    SetEvent(events[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
    ResetEvent(events[0]);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

TEST(Waits, AutoResetEventReleasesOneWaiterAndManualResetAll)
{
    for (BOOL manual : { FALSE, TRUE }) {
        utest::UserMachine m;
        sim::ProcessScope scope(m.NewProcess());
        static HANDLE event;
        event = CreateEventW(nullptr, manual, FALSE, nullptr);
        auto waiter = [](LPVOID) -> DWORD { return WaitForSingleObject(event, 1000); };
        HANDLE threads[2] = { CreateThread(nullptr, 0, waiter, nullptr, 0, nullptr),
                              CreateThread(nullptr, 0, waiter, nullptr, 0, nullptr) };
        Sleep(10);  // both are waiting now
        SetEvent(event);
        ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
        DWORD codes[2];
        GetExitCodeThread(threads[0], &codes[0]);
        GetExitCodeThread(threads[1], &codes[1]);
        const int woken = (codes[0] == WAIT_OBJECT_0) + (codes[1] == WAIT_OBJECT_0);
        EXPECT_EQ(woken, manual ? 2 : 1);
        EXPECT_EQ(WaitForSingleObject(event, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        for (HANDLE h : { threads[0], threads[1], event }) {
            CloseHandle(h);
        }
    }
}

TEST(Mutexes, AreOwnedRecursivelyAndOnlyTheOwnerReleases)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    static HANDLE mutex;
    mutex = CreateMutexW(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owned twice now
    HANDLE other = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD {
            DWORD early = WaitForSingleObject(mutex, 0);
            BOOL released = ReleaseMutex(mutex);
            DWORD error = GetLastError();
            DWORD later = WaitForSingleObject(mutex, 2000);
            ReleaseMutex(mutex);
            return early == WAIT_TIMEOUT && !released && error == ERROR_NOT_OWNER && later == WAIT_OBJECT_0;
        },
        nullptr, 0, nullptr);
    Sleep(100);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);  // still owned once
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(other, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(other);
    CloseHandle(mutex);
}

TEST(NamedObjects, SessionsShareGlobalNamesAndKeepTheirOwnLocalOnes)
{
    struct Case {
        const char16_t* name;
        ULONG secondSession;
        DWORD secondError;
    };
    const Case cases[] = {
        { u"Global\\PanelInstance", 1, ERROR_ALREADY_EXISTS },
        { u"Global\\PanelInstance", 2, ERROR_ALREADY_EXISTS },
        { u"PanelInstance", 1, ERROR_ALREADY_EXISTS },
        { u"Local\\PanelInstance", 1, ERROR_ALREADY_EXISTS },
        { u"PanelInstance", 2, ERROR_SUCCESS },
        { u"Bad\\Name", 1, ERROR_PATH_NOT_FOUND },
    };
    for (const Case& c : cases) {
        utest::UserMachine m;
        sim::Process& first = m.NewProcess({ .sessionId = 1 });
        sim::Process& second = m.NewProcess({ .sessionId = c.secondSession });
        HANDLE a = nullptr;
        {
            sim::ProcessScope scope(first);
            a = CreateEventW(nullptr, TRUE, TRUE, c.name);
        }
        sim::ProcessScope scope(second);
        HANDLE b = CreateEventW(nullptr, TRUE, FALSE, c.name);
        EXPECT_EQ(GetLastError(), c.secondError) << sim::ToUtf8(c.name) << " session " << c.secondSession;
        if (b) {
            // The first process's event is signalled; a new one of the second process's is not.
            EXPECT_EQ(WaitForSingleObject(b, 0), c.secondError == ERROR_ALREADY_EXISTS ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
            CloseHandle(b);
        }
        (void)a;
    }
}

TEST(NamedObjects, NameLivesWhileAHandleDoesAndKindsDoNotMix)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"WaveInThreadEvent");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, u"WaveInThreadEvent");
    ASSERT_NE(opened, nullptr);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"WaveInThreadEvent"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(first);
    CloseHandle(opened);
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, u"WaveInThreadEvent");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);  // a new event, not the old signalled one
    CloseHandle(fresh);
}

TEST(NamedObjects, KernelResolvesAUserHandleInTheCallersProcessOnly)
{
    utest::UserMachine m;
    sim::Process& owner = m.NewProcess();
    sim::Process& stranger = m.NewProcess();
    HANDLE event = nullptr;
    {
        sim::ProcessScope scope(owner);
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        PVOID object = nullptr;
        ASSERT_EQ(ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
                  STATUS_SUCCESS);
        KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);
        ObDereferenceObject(object);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(ObReferenceObjectByHandle(event, 0, *PsThreadType, UserMode, &object, nullptr),
                  STATUS_OBJECT_TYPE_MISMATCH);
        HANDLE kernel = sim::CreateEventHandle(m.ctx, NotificationEvent, false);
        EXPECT_EQ(ObReferenceObjectByHandle(kernel, 0, *ExEventObjectType, UserMode, &object, nullptr),
                  STATUS_INVALID_HANDLE);
    }
    sim::ProcessScope scope(stranger);
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(event, 0, *ExEventObjectType, UserMode, &object, nullptr), STATUS_INVALID_HANDLE);
}

// A handle grants what it was opened for; the kernel checks it for a user-mode requestor only.
TEST(NamedObjects, KernelChecksTheAccessAUserHandleWasOpenedFor)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    HANDLE created = CreateEventW(nullptr, FALSE, FALSE, u"Granted");
    HANDLE waitOnly = OpenEventW(SYNCHRONIZE, FALSE, u"Granted");
    HANDLE modify = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, u"Granted");
    struct Case {
        HANDLE handle;
        ACCESS_MASK desired;
        KPROCESSOR_MODE mode;
        NTSTATUS status;
    };
    const Case cases[] = {
        { created, EVENT_MODIFY_STATE, UserMode, STATUS_SUCCESS },
        { waitOnly, SYNCHRONIZE, UserMode, STATUS_SUCCESS },
        { waitOnly, EVENT_MODIFY_STATE, UserMode, STATUS_ACCESS_DENIED },
        { waitOnly, EVENT_MODIFY_STATE, KernelMode, STATUS_SUCCESS },
        { modify, EVENT_MODIFY_STATE, UserMode, STATUS_SUCCESS },
    };
    for (const Case& c : cases) {
        PVOID object = nullptr;
        EXPECT_EQ(ObReferenceObjectByHandle(c.handle, c.desired, *ExEventObjectType, c.mode, &object, nullptr), c.status);
        EXPECT_EQ(object != nullptr, NT_SUCCESS(c.status));
        if (object != nullptr) {
            ObDereferenceObject(object);
        }
    }
    EXPECT_EQ(WaitForSingleObject(waitOnly, 0), WAIT_TIMEOUT) << "waiting needs SYNCHRONIZE only";
    for (HANDLE h : { created, waitOnly, modify }) {
        CloseHandle(h);
    }
}

TEST(ProcessTokens, DriversSeeWhetherAProcessRunsAsAnAdministrator)
{
    utest::UserMachine m;
    sim::Process& admin = m.NewProcess();
    sim::Process& user = m.NewProcess({ .imageName = u"user.exe", .token = sim::TokenKind::StandardUser });
    sim::Process& system = m.NewProcess({ .imageName = u"services.exe" });
    const auto isAdmin = [](sim::Process& process) {
        sim::ProcessScope scope(process);
        PACCESS_TOKEN token = PsReferencePrimaryToken(PsGetCurrentProcess());
        const BOOLEAN result = SeTokenIsAdmin(token);
        PsDereferencePrimaryToken(token);
        return result != FALSE;
    };
    EXPECT_TRUE(isAdmin(admin));
    EXPECT_FALSE(isAdmin(user));
    EXPECT_TRUE(isAdmin(system));
}

}  // namespace

namespace {

TEST(Handles, ADuplicateOutlivesTheSourceAndOnlyTheCallingProcessIsServed)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { Sleep(100); return 7; }, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_NE(copy, thread);
    EXPECT_FALSE(CloseHandle(thread));                     // closed by the duplicate
    EXPECT_EQ(WaitForSingleObject(copy, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(copy, &code));
    EXPECT_EQ(code, 7u);

    HANDLE other = nullptr;
    EXPECT_FALSE(DuplicateHandle(reinterpret_cast<HANDLE>(ULONG_PTR(8)), copy, GetCurrentProcess(), &other, 0,
                                 FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(ULONG_PTR(4000)), GetCurrentProcess(),
                                 &other, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(copy));
}

} // namespace
