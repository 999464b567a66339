// How a process's end reaches its windows and its statics: terminated from outside, its windows are gone at
// once and no message reaches them, and its statics go on its last thread to leave; ended by its own
// thread, that thread frees them once the others are gone, its windows and handles still there.
#include "window_fixture.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "kernel/kernel_machine.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"

namespace {

// What a static's destructor found when it ran.
struct Teardown {
    int which = 0;
    ULONG process = 0;
    DWORD thread = 0;
    bool windowThere = false;
    LRESULT sent = -1;
    DWORD waitedForWorker = WAIT_FAILED;
};

struct Ledger {
    std::mutex mutex;
    std::vector<Teardown> seen;
    std::atomic<HWND> window { nullptr };
    std::atomic<DWORD> mainThread { 0 };
    std::atomic<HANDLE> worker { nullptr };
};
Ledger* g_ledger = nullptr;

template <int Which>
struct Noted {
    ~Noted()
    {
        Teardown t { .which = Which, .process = GetCurrentProcessId(), .thread = GetCurrentThreadId() };
        HWND hwnd = g_ledger->window;
        t.windowThere = IsWindow(hwnd) != FALSE;
        t.sent = SendMessageW(hwnd, WM_USER, 0, 0);
        Sleep(10);                               // the process's end does not take this thread out
        if (HANDLE worker = g_ledger->worker) {
            t.waitedForWorker = WaitForSingleObject(worker, 0);
        }
        std::lock_guard lock(g_ledger->mutex);
        g_ledger->seen.push_back(t);
    }
};

class ProcessEndTest : public WindowTest {
protected:
    void SetUp() override
    {
        sim::StartKernel(ctx);
        {
            sim::ProcessScope scope(program);    // the class belongs to the program's process
            ASSERT_NE(RegisterRecordingClass(u"Program"), 0);
        }
        g_ledger = &ledger;
    }
    void TearDown() override { g_ledger = nullptr; }

    // The program's main thread: its two statics, a window answering WM_USER with 7, `workers` threads
    // sleeping for ever, then its message loop, or its return at once.
    void Run(int workers, bool returnAtOnce)
    {
        ASSERT_TRUE(program.Start([this, workers, returnAtOnce] {
            program.Statics<Noted<1>>();
            program.Statics<Noted<2>>();
            ledger.mainThread = GetCurrentThreadId();
            programRec.handler = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                return m == WM_USER ? std::optional<LRESULT>(7) : std::nullopt;
            };
            ledger.window = CreateWindowExW(0, u"Program", u"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                            nullptr, &programRec);
            for (int i = 0; i < workers; ++i) {
                HANDLE worker = CreateThread(
                    nullptr, 0, [](LPVOID) -> DWORD {
                        Sleep(INFINITE);
                        return 0;
                    },
                    nullptr, 0, nullptr);
                ledger.worker = worker;
            }
            if (returnAtOnce) {
                return DWORD(5);
            }
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                DispatchMessageW(&m);
            }
            return DWORD(0);
        }));
    }

    sim::Process& program = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"program.exe" });
    Recorder programRec;
    Ledger ledger;
};

TEST_F(ProcessEndTest, TerminatedItsWindowsGoAtOnceAndItsLastThreadFreesItsStaticsLastMadeFirst)
{
    Run(3, false);
    ASSERT_TRUE(WaitUntil([&] { return ledger.window.load() != nullptr && ledger.worker.load() != nullptr; }));
    HWND window = ledger.window;
    EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 7);  // served by its loop while it runs
    programRec.Clear();

    program.End(3);
    EXPECT_FALSE(IsWindow(window));              // taken by the system before its threads have left
    EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    ASSERT_TRUE(program.WaitForThreads(sim::Seconds(5)));
    EXPECT_EQ(program.ExitCode(), 3u);

    ASSERT_EQ(ledger.seen.size(), 2u);           // once each, however many threads left together
    EXPECT_EQ(ledger.seen[0].which, 2);
    EXPECT_EQ(ledger.seen[1].which, 1);
    for (const Teardown& t : ledger.seen) {
        EXPECT_EQ(t.process, program.Id());      // on a thread of the process, not the machine's
        EXPECT_FALSE(t.windowThere);
        EXPECT_EQ(t.sent, 0);
        EXPECT_EQ(t.waitedForWorker, WAIT_FAILED);  // its handles were closed with its end
    }
    EXPECT_TRUE(programRec.Messages().empty());  // no WM_DESTROY, no WM_USER: nothing ran in it
}

TEST_F(ProcessEndTest, EndedByItsMainThreadItsStaticsGoThereAfterItsOtherThreadsBeforeItsHandles)
{
    Run(1, true);
    ASSERT_TRUE(program.WaitForExit(sim::Seconds(5)));
    EXPECT_EQ(program.ExitCode(), 5u);
    ASSERT_EQ(ledger.seen.size(), 2u);
    EXPECT_EQ(ledger.seen[0].which, 2);
    EXPECT_EQ(ledger.seen[1].which, 1);
    for (const Teardown& t : ledger.seen) {
        EXPECT_EQ(t.thread, ledger.mainThread.load());
        EXPECT_TRUE(t.windowThere);              // its own thread's window is still there
        EXPECT_EQ(t.sent, 7);
        EXPECT_EQ(t.waitedForWorker, WAIT_OBJECT_0);  // the worker ended first; its handle still open
    }
    ASSERT_TRUE(program.WaitForThreads(sim::Seconds(1)));
    EXPECT_FALSE(IsWindow(ledger.window));       // gone with its thread
    EXPECT_EQ(program.Handles().Count(), 0u);
}

TEST_F(ProcessEndTest, ASenderToAWindowWhoseThreadEndsMeanwhileReturnsAtOnce)
{
    std::atomic<HWND> window { nullptr };
    ASSERT_NE(program.CreateThread(
                  [&] {
                      window = CreateWindowExW(0, u"Program", u"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                               nullptr, nullptr, &programRec);
                      Sleep(50);                 // never serves the message sent meanwhile
                      return DWORD(0);
                  },
                  false, "window"),
              nullptr);
    ASSERT_TRUE(WaitUntil([&] { return window.load() != nullptr; }));
    const DWORD before = Now();
    EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
    EXPECT_LE(Now() - before, 50u);
    EXPECT_TRUE(programRec.Of(WM_USER).empty());
    program.End(0);
}

}  // namespace
