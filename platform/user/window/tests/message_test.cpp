// Message queues across threads on the virtual clock: sends served inside the receiver's loop, sends that
// cross back, hangs reported instead of hanging, posted messages, quit, timers and their order.
#include "window_fixture.h"

#include "base/win32_error.h"

namespace {

constexpr UINT kDouble = WM_APP + 1;             // answers wParam * 2
constexpr UINT kAsk = WM_APP + 2;                // the receiver sends kDouble back to the window in lParam

// A thread that owns one window and runs a message loop until WM_QUIT.
struct LoopThread {
    std::atomic<HWND> hwnd { nullptr };
    std::atomic<bool> done { false };
    std::atomic<sim::Thread*> servedOn { nullptr };
    Recorder rec;
    std::unique_ptr<sim::UiThread> thread;

    LoopThread(sim::Context& ctx, ULONG processId = 0, std::function<void(HWND)> beforeLoop = {})
    {
        rec.handler = [this](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
            if (m == kDouble) {
                servedOn = sim::CurrentThread();
                return LRESULT(w * 2);
            }
            if (m == kAsk) {
                return SendMessageW(reinterpret_cast<HWND>(l), kDouble, w, 0) + 1;
            }
            return std::nullopt;
        };
        thread = std::make_unique<sim::UiThread>(
            ctx, "ui",
            [this, beforeLoop] {
                RegisterRecordingClass(u"Looper");
                HWND h = CreateWindowExW(0, u"Looper", u"Looper", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                         nullptr, &rec);
                hwnd = h;
                if (beforeLoop) {
                    beforeLoop(h);
                }
                MSG m;
                while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                    TranslateMessage(&m);
                    DispatchMessageW(&m);
                }
                done = true;
            },
            processId);
    }
};

void BlockOn(sim::Context& ctx, const std::atomic<bool>& flag)
{
    auto lock = ctx.Scheduler().Lock();
    ctx.Scheduler().Block(lock, *sim::CurrentThread(), [&] { return flag.load(); }, sim::kNever, "test wait");
}

TEST_F(WindowTest, CrossThreadSendRunsOnTheOwnerInsideItsGetMessage)
{
    LoopThread ui(ctx);
    ASSERT_TRUE(WaitUntil([&] { return ui.hwnd.load() != nullptr; }));
    EXPECT_EQ(SendMessageW(ui.hwnd, kDouble, 21, 0), 42);
    EXPECT_EQ(ui.servedOn.load(), &ui.thread->Get());
    EXPECT_NE(ui.servedOn.load(), sim::CurrentThread());
    // The receiver sends back while this thread waits for its answer; the wait serves it.
    HWND mine = TopLevel(WS_OVERLAPPEDWINDOW);
    rec.handler = [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == kDouble) {
            return LRESULT(w * 2);
        }
        return std::nullopt;
    };
    EXPECT_EQ(SendMessageW(ui.hwnd, kAsk, 5, LPARAM(reinterpret_cast<ULONG_PTR>(mine))), 11);
    PostThreadMessageW(ui.thread->Id(), WM_QUIT, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return ui.done.load(); }));
}

TEST_F(WindowTest, SendToAThreadThatNeverPumpsIsReportedNotHung)
{
    std::atomic<bool> release { false };
    std::atomic<HWND> hwnd { nullptr };
    sim::UiThread worker(ctx, "stuck", [&] {
        RegisterRecordingClass(u"Stuck");
        hwnd = CreateWindowExW(0, u"Stuck", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        BlockOn(ctx, release);                   // waits without serving messages, for this test's thread
    });
    ASSERT_TRUE(WaitUntil([&] { return hwnd.load() != nullptr; }));

    // With a time-out the sender gives up on the clock.
    const DWORD before = Now();
    DWORD_PTR result = 123;
    EXPECT_EQ(SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result), 0);
    EXPECT_EQ(sim::WindowError(), ERROR_TIMEOUT);
    EXPECT_EQ(Now() - before, 2000u);
    EXPECT_EQ(result, 0u);

    // Without one, every thread is blocked and nothing can wake them: the verifier says so.
    EXPECT_VIOLATION(ctx, sim::Rule::Deadlock, SendMessageW(hwnd, WM_NULL, 0, 0));
    EXPECT_NE(sim::LastViolation(ctx, sim::Rule::Deadlock).message.find("SendMessageW"), std::string::npos);
}

TEST_F(WindowTest, SentPostedAndTimerMessagesInterleaveTheSameEveryRun)
{
    using Entry = std::pair<UINT, DWORD>;
    const std::vector<Entry> expected = {
        { WM_APP + 2, 50 }, { WM_APP + 1, 50 }, { WM_TIMER, 150 }, { WM_TIMER, 250 }, { WM_TIMER, 350 },
    };
    for (int run = 0; run < 3; ++run) {
        sim::Context machine;
        sim::AttachThread self(machine, "test");
        auto& windows = machine.Service<sim::WindowManager>();
        std::mutex m;
        std::vector<Entry> log;
        std::atomic<HWND> hwnd { nullptr };
        std::atomic<bool> done { false };
        Recorder r;
        r.handler = [&](HWND h, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg == WM_APP + 1 || msg == WM_APP + 2 || msg == WM_TIMER) {
                std::lock_guard lock(m);
                log.emplace_back(msg, windows.TickCount());
            }
            if (msg == WM_CLOSE) {
                DestroyWindow(h);
                PostQuitMessage(0);
                return 0;
            }
            return std::nullopt;
        };
        sim::UiThread ui(machine, "ui", [&] {
            RegisterRecordingClass(u"Mixer");
            HWND h = CreateWindowExW(0, u"Mixer", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, &r);
            hwnd = h;
            machine.Scheduler().AdvanceTo(sim::Milliseconds(50).ticks);  // busy until t = 50 ms
            SetTimer(h, 1, 100, nullptr);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                DispatchMessageW(&msg);
            }
            done = true;
        });
        while (!hwnd.load()) {
            machine.Scheduler().Advance(sim::Milliseconds(1));
        }
        PostMessageW(hwnd, WM_APP + 1, 0, 0);
        SendMessageW(hwnd, WM_APP + 2, 0, 0);    // served before the posted one, at 50 ms
        machine.Scheduler().AdvanceTo(sim::Milliseconds(380).ticks);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        while (!done.load()) {
            machine.Scheduler().Advance(sim::Milliseconds(1));
        }
        std::lock_guard lock(m);
        EXPECT_EQ(log, expected) << "run " << run;
    }
}

void CALLBACK_Tick(HWND, UINT, UINT_PTR id, DWORD time);
std::vector<std::pair<UINT_PTR, DWORD>>* g_ticks = nullptr;
void CALLBACK_Tick(HWND, UINT, UINT_PTR id, DWORD time) { g_ticks->emplace_back(id, time); }

TEST_F(WindowTest, TimersFireAtTheirPeriodCoalesceAndStopWhenKilled)
{
    HWND hwnd = TopLevel(WS_POPUP);
    const DWORD start = Now();
    ASSERT_EQ(SetTimer(hwnd, 7, 500, nullptr), 7u);
    std::vector<DWORD> at;
    MSG m;
    while (at.size() < 3 && GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER) {
            EXPECT_EQ(m.hwnd, hwnd);
            EXPECT_EQ(m.wParam, 7u);
            at.push_back(Now() - start);
        }
        DispatchMessageW(&m);
    }
    EXPECT_EQ(at, (std::vector<DWORD> { 500, 1000, 1500 }));

    // Unserved periods leave one WM_TIMER, not a backlog.
    ctx.Scheduler().Advance(sim::Milliseconds(2600));
    int waiting = 0;
    while (PeekMessageW(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        ++waiting;
    }
    EXPECT_EQ(waiting, 1);
    EXPECT_TRUE(KillTimer(hwnd, 7));
    ctx.Scheduler().Advance(sim::Milliseconds(2000));
    EXPECT_FALSE(PeekMessageW(&m, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_FALSE(KillTimer(hwnd, 7));

    // A thread timer with a procedure: DispatchMessageW calls the procedure with the id SetTimer chose.
    std::vector<std::pair<UINT_PTR, DWORD>> ticks;
    g_ticks = &ticks;
    const UINT_PTR id = SetTimer(nullptr, 0, 250, CALLBACK_Tick);
    ASSERT_NE(id, 0u);
    const DWORD t0 = Now();
    while (ticks.size() < 2 && GetMessageW(&m, nullptr, 0, 0) > 0) {
        DispatchMessageW(&m);
    }
    KillTimer(nullptr, id);
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0], std::make_pair(id, t0 + 250));
    EXPECT_EQ(ticks[1], std::make_pair(id, t0 + 500));
    g_ticks = nullptr;
}

TEST_F(WindowTest, QuitComesAfterPostedMessagesAndAWindowFilterNeverSeesIt)
{
    HWND hwnd = TopLevel(WS_POPUP);
    PostMessageW(hwnd, WM_APP + 1, 0, 0);
    PostQuitMessage(3);
    PostMessageW(hwnd, WM_APP + 2, 0, 0);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, hwnd, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_APP + 1);
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_APP + 2);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(WindowTest, CopyDataReachesAnotherProcessAsACopyAndFindWindowSeesEveryProcess)
{
    std::vector<BYTE> received;
    const void* seenPointer = nullptr;
    LoopThread other(ctx, /*processId*/ 7);
    std::unique_lock handlerLock(other.rec.mutex);   // the loop thread reads the handler under this lock
    other.rec.handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_COPYDATA) {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            seenPointer = cds->lpData;
            received.assign(static_cast<const BYTE*>(cds->lpData), static_cast<const BYTE*>(cds->lpData) + cds->cbData);
            return TRUE;
        }
        return std::nullopt;
    };
    handlerLock.unlock();
    ASSERT_TRUE(WaitUntil([&] { return other.hwnd.load() != nullptr; }));
    HWND found = FindWindowW(u"Looper", nullptr);
    EXPECT_EQ(found, other.hwnd.load());
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(found, &pid), other.thread->Id());
    EXPECT_EQ(pid, 7u);
    // The class belongs to process 7: this process cannot create windows of it.
    EXPECT_EQ(CreateWindowExW(0, u"Looper", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(sim::WindowError(), ERROR_CANNOT_FIND_WND_CLASS);

    BYTE payload[] = { 1, 2, 3, 4, 5 };
    COPYDATASTRUCT cds { 9, sizeof payload, payload };
    EXPECT_EQ(SendMessageW(found, WM_COPYDATA, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&cds))), TRUE);
    EXPECT_EQ(received, std::vector<BYTE>(std::begin(payload), std::end(payload)));
    EXPECT_NE(seenPointer, static_cast<const void*>(payload));
    PostThreadMessageW(other.thread->Id(), WM_QUIT, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return other.done.load(); }));
    other.thread->Join();
    // Its thread has ended: the window went with it.
    EXPECT_FALSE(IsWindow(found));
    EXPECT_EQ(FindWindowW(u"Looper", nullptr), nullptr);
    EXPECT_EQ(SendMessageW(found, WM_COPYDATA, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&cds))), 0);
    EXPECT_EQ(sim::WindowError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
