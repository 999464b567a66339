// Sending, posting and retrieving messages, and timers, on the scheduler's virtual clock.
#include <algorithm>

#include "base/win32_error.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/window/window_constants.h"
#include "user/window/window_manager.h"

namespace sim {
namespace {

// Post and PostThread compare this with the posted list alone; sent messages, input, timers and
// the quit flag do not count towards it. A list of 9999 still takes one more, a list of 10000
// refuses.
constexpr size_t kPostedLimit = 10000;           // Windows' default per-queue quota
// Scheduler ticks are 100 ns long, so 15 ms is 150,000 ticks.
constexpr int64_t kTicksPerMs = 10'000;

// A process that ends takes its threads out of every wait, message waits included (Process::Ending is read
// under the scheduler's lock).
bool Ending(const Process* process) { return process && process->Ending(); }
// The exit travels as an exception, so it unwinds the whole stack of the waiting thread. Callers
// release the scheduler's lock first and pass in what they read while they held it.
void LeaveIfEnded(Process* process, bool ended)
{
    if (ended) {
        throw ProcessExit { process->ExitCode() };
    }
}


}  // namespace

// The cast wraps to 0 after 2^32 ms, about 49.7 days of virtual time, so intervals have to be
// taken by unsigned subtraction.
DWORD WindowManager::TickCount() const { return DWORD(m_context.Scheduler().Now() / kTicksPerMs); }

// Runs the procedure on the calling thread without checking ownership; callers must already be on
// the owner's thread. A window that no longer exists yields 0, which looks the same as a procedure
// that returned 0.
LRESULT WindowManager::Call(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const Window* w = GetLocked(hwnd);
        if (!w) {
            return 0;
        }
        proc = w->proc;
    }
    // The mutex is released by now, so the procedure may send, create or destroy windows, its own
    // included. That is why only the procedure's address was kept and not the window pointer.
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// A failed send also returns 0; only the last error tells it from a real result of 0.
LRESULT WindowManager::Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    SendTimeout(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
    return result;
}

// Expects `sent` to be queued on `target` already. Each round serves the caller's own sent
// messages, then checks for the answer, then blocks. True means the message was answered; false
// means the deadline passed or the receiver ended.
bool WindowManager::WaitForSend(MessageQueue& self, MessageQueue& target, const std::shared_ptr<SentMessage>& sent,
                                Ticks deadline)
{
    Scheduler& scheduler = m_context.Scheduler();
    Thread& receiver = target.Owner();
    Process* process = CurrentProcess();
    for (;;) {
        // Must come before the lock: serving takes the scheduler's lock itself and runs window
        // procedures. Without it, two threads sending to each other would both wait for ever.
        ServeSent(self);
        auto lock = scheduler.Lock();
        if (sent->done) {
            return true;
        }
        // A message can arrive between the end of ServeSent and taking the lock. The answer is
        // tested first, so a finished send returns even when more messages are waiting.
        if (!self.sent.empty()) {
            continue;
        }
        // A terminated thread will never serve its queue, so the entry is withdrawn rather than
        // left there.
        if (receiver.State() == ThreadState::Terminated) {
            std::erase(target.sent, sent);
            return false;
        }
        bool ended = false;
        const bool woke = scheduler.Block(
            lock, self.Owner(),
            [&] {
                ended = Ending(process);
                return ended || sent->done || !self.sent.empty() || receiver.State() == ThreadState::Terminated;
            },
            deadline, "SendMessageW");
        // `ended` was set by the predicate under the lock. The entry is withdrawn before the stack
        // unwinds, so that a message still in the queue is not served for a sender that has gone.
        if (ended) {
            std::erase(target.sent, sent);
            lock.unlock();
            LeaveIfEnded(process, true);
        }
        // The answer may have come in by the time the deadline woke this thread, and it then wins
        // over the time-out. If the receiver has already taken the message, the erase finds
        // nothing and the procedure runs on; shared ownership keeps the record alive for it.
        if (!woke) {
            if (sent->done) {
                return true;
            }
            std::erase(target.sent, sent);
            sent->abandoned = true;
            return false;
        }
    }
}

bool WindowManager::SendTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                                LRESULT* result)
{
    (void)flags;
    if (result) {
        *result = 0;
    }
    // Each top-level window gets the full time-out in turn, so three that do not answer within 500
    // ms can hold the caller for 1500 ms. Single results and failures are dropped, and the
    // broadcast itself returns true.
    if (hwnd == HWND_BROADCAST) {
        for (HWND top : TopLevelWindows()) {
            SendTimeout(top, message, wParam, lParam, flags, timeoutMs, nullptr);
        }
        return true;
    }
    Thread& self = RequireThread("SendMessageW");
    Thread* owner = ThreadOf(hwnd);
    if (!owner) {
        SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // A thread's own window is called directly, past the queue, so the time-out does not apply and
    // InSend does not see the call.
    if (owner == &self) {
        const LRESULT r = Call(hwnd, message, wParam, lParam);
        if (result) {
            *result = r;
        }
        return true;
    }
    // Shared between sender and receiver, since either may finish with it first.
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = &self;
    if (message == WM_COPYDATA && lParam != 0) {
        // The receiver gets its own copy of the record and the data, valid for the duration of the call.
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // Sized once for header and data together, so the addresses taken below stay valid. In a
        // 64-bit build the header is 24 bytes: 10 bytes of data make a payload of 34, with the
        // data at offset 24.
        sent->payload.resize(sizeof(COPYDATASTRUCT) + cds->cbData);
        // The copied header points at the data inside the payload, not at the sender's buffer;
        // with no data the pointer is null.
        COPYDATASTRUCT copy { cds->dwData, cds->cbData, cds->cbData ? sent->payload.data() + sizeof(COPYDATASTRUCT) : nullptr };
        std::copy_n(reinterpret_cast<const BYTE*>(&copy), sizeof copy, sent->payload.data());
        if (cds->cbData) {
            std::copy_n(static_cast<const BYTE*>(cds->lpData), cds->cbData, sent->payload.data() + sizeof copy);
        }
        sent->lParam = LPARAM(reinterpret_cast<ULONG_PTR>(sent->payload.data()));
    }
    MessageQueue& target = QueueOf(*owner);
    MessageQueue& mine = QueueOf(self);
    Scheduler& scheduler = m_context.Scheduler();
    {
        auto lock = scheduler.Lock();
        target.sent.push_back(sent);
        // Makes the scheduler test the blocked threads' conditions again; a receiver waiting for
        // messages wakes because its sent list is no longer empty.
        scheduler.ReevaluateLocked();
    }
    // INFINITE has to be mapped to kNever, as it would otherwise count as a finite 4,294,967,295
    // ms. A time-out of 500 ms becomes now plus 5,000,000 ticks.
    const Ticks deadline = timeoutMs == INFINITE ? kNever : scheduler.Now() + Ticks(timeoutMs) * kTicksPerMs;
    if (!WaitForSend(mine, target, sent, deadline)) {
        // The same error is set when the receiving thread ended before it answered.
        SetWindowError(ERROR_TIMEOUT);
        return false;
    }
    // The receiver writes the result under the scheduler's lock, so it is read under the same
    // lock.
    if (result) {
        auto lock = scheduler.Lock();
        *result = sent->result;
    }
    return true;
}

// Returns as soon as the message is queued, so data it refers to must outlive the caller;
// `payload` moves into the record for that purpose.
bool WindowManager::SendNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::vector<BYTE> payload)
{
    Thread* owner = ThreadOf(hwnd);
    if (!owner) {
        SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = CurrentThread();
    sent->notify = true;
    sent->payload = std::move(payload);
    // The address is taken from the record's own payload and replaces whatever lParam the caller
    // passed.
    if (!sent->payload.empty()) {
        sent->lParam = LPARAM(reinterpret_cast<ULONG_PTR>(sent->payload.data()));
    }
    if (owner == CurrentThread()) {
        Call(hwnd, message, wParam, sent->lParam);
        return true;
    }
    MessageQueue& target = QueueOf(*owner);
    auto lock = m_context.Scheduler().Lock();
    target.sent.push_back(std::move(sent));
    m_context.Scheduler().ReevaluateLocked();
    return true;
}

// Must run on the queue's own thread with no lock held. Takes messages in order of arrival until
// none is left, including those that come in while a procedure runs.
void WindowManager::ServeSent(MessageQueue& queue)
{
    Scheduler& scheduler = m_context.Scheduler();
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            auto lock = scheduler.Lock();
            if (queue.sent.empty()) {
                return;
            }
            s = queue.sent.front();
            queue.sent.pop_front();
            s->started = true;
        }
        // `serving` works as a stack: a procedure that sends or pumps can come back in here and
        // serve a second message inside the first. Reply and InSend look at its last entry, the
        // innermost message.
        queue.serving.push_back(s);
        LRESULT r = 0;
        // The window may have been destroyed while the message was queued. The procedure is then
        // skipped, but the message is still marked done with 0 below, or its sender would go on
        // waiting.
        if (ThreadOf(s->hwnd) == &queue.Owner()) {
            r = Call(s->hwnd, s->message, s->wParam, s->lParam);
        }
        queue.serving.pop_back();
        auto lock = scheduler.Lock();
        // Reply may have answered from inside the procedure; that result stands and the
        // procedure's return value is dropped.
        if (!s->done) {
            s->result = r;
            s->done = true;
        }
        scheduler.ReevaluateLocked();
    }
}

// Lets the sender go on while the procedure is still running. Returns false when no sent message
// is being served or the innermost one is already answered.
bool WindowManager::Reply(LRESULT result)
{
    MessageQueue& q = CurrentQueue("ReplyMessage");
    if (q.serving.empty()) {
        return false;
    }
    auto lock = m_context.Scheduler().Lock();
    auto& s = q.serving.back();
    if (s->done) {
        return false;
    }
    s->result = result;
    s->done = true;
    m_context.Scheduler().ReevaluateLocked();
    return true;
}

// Turns false once Reply has answered, because the sender is no longer held up.
bool WindowManager::InSend()
{
    MessageQueue& q = CurrentQueue("InSendMessage");
    return !q.serving.empty() && !q.serving.back()->done;
}

bool WindowManager::Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A null window means the calling thread's own queue.
    if (hwnd == nullptr) {
        return PostThread(ThreadIdOf(RequireThread("PostMessageW")), message, wParam, lParam);
    }
    if (hwnd == HWND_BROADCAST) {
        for (HWND top : TopLevelWindows()) {
            Post(top, message, wParam, lParam);
        }
        return true;
    }
    Thread* owner = ThreadOf(hwnd);
    if (!owner) {
        SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    MessageQueue& target = QueueOf(*owner);
    POINT cursor;
    {
        // The cursor is copied and this mutex released before the scheduler's lock is taken, so
        // the two are not held together here.
        std::lock_guard lock(m_input.Mutex());
        cursor = m_input.cursor;
    }
    const DWORD time = TickCount();
    auto lock = m_context.Scheduler().Lock();
    if (target.posted.size() >= kPostedLimit) {
        SetWindowError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    // Time and cursor are those of the posting, however late the message is retrieved.
    target.posted.push_back(MSG { hwnd, message, wParam, lParam, time, cursor });
    m_context.Scheduler().ReevaluateLocked();
    return true;
}

// The message carries no window, and Dispatch drops such messages, so the receiving thread's loop
// has to act on it itself. Its point is left at 0,0.
bool WindowManager::PostThread(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    MessageQueue* target = QueueOfThreadId(threadId);
    if (!target) {
        SetWindowError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    const DWORD time = TickCount();
    auto lock = m_context.Scheduler().Lock();
    if (target->posted.size() >= kPostedLimit) {
        SetWindowError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    target->posted.push_back(MSG { nullptr, message, wParam, lParam, time, {} });
    m_context.Scheduler().ReevaluateLocked();
    return true;
}

void WindowManager::PostQuit(int code)
{
    MessageQueue& q = CurrentQueue("PostQuitMessage");
    auto lock = m_context.Scheduler().Lock();
    // Quit is a flag on the queue and not an entry in it, so the quota cannot refuse it. Two calls
    // before it is taken leave one quit, with the later code.
    q.quit = true;
    q.quitCode = code;
    m_context.Scheduler().ReevaluateLocked();
}

void WindowManager::PostInput(HWND hwnd, const MSG& message)
{
    Thread* owner = ThreadOf(hwnd);
    if (!owner) {
        return;
    }
    MessageQueue& target = QueueOf(*owner);
    auto lock = m_context.Scheduler().Lock();
    // Consecutive moves over one window coalesce, as the system keeps only the latest mouse position.
    if (message.message == WM_MOUSEMOVE && !target.input.empty() && target.input.back().message == WM_MOUSEMOVE &&
        target.input.back().hwnd == hwnd) {
        // Only the last entry is compared, so order against other input is kept: moves to x = 10,
        // 11 and 12 leave just 12, but a click between two moves keeps both.
        target.input.back() = message;
    } else {
        target.input.push_back(message);
    }
    m_context.Scheduler().ReevaluateLocked();
}

// A null window restricts by message range alone, and the value -1 asks for messages that belong
// to no window. Any other window stands for itself and its descendants.
MessageFilter WindowManager::FilterFor(HWND hwnd, UINT min, UINT max) const
{
    MessageFilter f;
    f.min = min;
    f.max = max;
    if (hwnd == nullptr) {
        return f;
    }
    f.any = false;
    if (hwnd == reinterpret_cast<HWND>(LONG_PTR(-1))) {
        f.threadOnly = true;
        return f;
    }
    f.windows.push_back(hwnd);
    for (HWND d : DescendantsOf(hwnd)) {
        f.windows.push_back(d);
    }
    return f;
}

bool WindowManager::Retrieve(MSG* out, HWND hwnd, UINT min, UINT max, UINT flags, bool wait)
{
    Thread& self = RequireThread(wait ? "GetMessageW" : "PeekMessageW");
    MessageQueue& q = QueueOf(self);
    // Built once, so children created while this call waits are not covered by it.
    const MessageFilter filter = FilterFor(hwnd, min, max);
    const bool remove = wait || (flags & PM_REMOVE);
    Scheduler& scheduler = m_context.Scheduler();
    Process* process = CurrentProcess();
    MSG m {};
    for (;;) {
        // Sent messages go before anything in the queue, and they are served on a peek as well,
        // even if it then finds nothing.
        ServeSent(q);
        auto lock = scheduler.Lock();
        if (!q.sent.empty()) {
            continue;
        }
        if (q.TakeLocked(filter, remove, m)) {
            break;
        }
        if (!wait) {
            return false;
        }
        bool ended = false;
        // A message outside the filter does not wake the thread. A sent message does, but the loop
        // then serves it and waits again instead of returning.
        scheduler.Block(
            lock, self,
            [&] {
                ended = Ending(process);
                return ended || !q.sent.empty() || q.HasMessageLocked(filter);
            },
            kNever, "GetMessageW");
        if (ended) {
            lock.unlock();
            LeaveIfEnded(process, true);
        }
    }
    // These are stamped with the time and cursor of the retrieval, not of an earlier posting. The
    // scheduler's lock was released on leaving the loop, before the input mutex is taken.
    if (m.message == WM_PAINT || m.message == WM_TIMER || m.message == WM_QUIT) {
        m.time = TickCount();
        std::lock_guard lock(m_input.Mutex());
        m.pt = m_input.cursor;
    }
    AfterRetrieve(q, m, remove);
    if (remove && m.hwnd && (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN ||
                             m.message == WM_NCLBUTTONDOWN || m.message == WM_LBUTTONDBLCLK)) {
        // A press in an inactive top-level window asks it whether to activate, then activates it.
        HWND root = Root(m.hwnd);
        if (root && root != Active()) {
            // A non-client press carries its hit-test code in wParam; a client press is HTCLIENT.
            // For WM_LBUTTONDOWN in the client area the packed lParam is 0x02010001.
            const WORD hit = m.message == WM_NCLBUTTONDOWN ? WORD(m.wParam) : WORD(HTCLIENT);
            const LRESULT r = Send(m.hwnd, WM_MOUSEACTIVATE, WPARAM(reinterpret_cast<ULONG_PTR>(root)),
                                   MAKELPARAM(hit, WORD(m.message)));
            // Other answers, MA_NOACTIVATE among them, leave the activation as it is.
            if (r == MA_ACTIVATE || r == 2 /* MA_ACTIVATEANDEAT */) {
                SetActive(root, WA_CLICKACTIVE);
            }
        }
    }
    if (out) {
        *out = m;
    }
    return true;
}

// Keeps the thread's key state in step with the messages it has taken, not with input still
// queued.
void WindowManager::AfterRetrieve(MessageQueue& queue, const MSG& m, bool removed)
{
    // A message left in the queue will be retrieved again; counting it now would apply it twice.
    if (!removed) {
        return;
    }
    queue.messageTime = m.time;
    queue.messagePos = m.pt;
    auto setKey = [&](int vk, bool down) {
        BYTE& k = queue.keyState[size_t(vk & 0xFF)];
        if (down) {
            // Only a change from up to down flips the toggle, so auto-repeat does not. From 0x00:
            // press 0x81, repeat 0x81, release 0x01, press 0x80, release 0x00.
            if (!(k & 0x80)) {
                k ^= 0x01;                       // the toggle flips on each press
            }
            k |= 0x80;
        } else {
            k &= BYTE(~0x80);
        }
    };
    switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        setKey(int(m.wParam), true);
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        setKey(int(m.wParam), false);
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        setKey(VK_LBUTTON, true);
        break;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
        setKey(VK_LBUTTON, false);
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        setKey(VK_RBUTTON, true);
        break;
    case WM_RBUTTONUP:
        setKey(VK_RBUTTON, false);
        break;
    default:
        break;
    }
}

LRESULT WindowManager::Dispatch(const MSG& m)
{
    // Comes before the null-window test because thread timers have a callback but no window.
    if (m.message == WM_TIMER && m.lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(m.lParam);
        bool live = false;
        {
            MessageQueue& q = CurrentQueue("DispatchMessageW");
            auto lock = m_context.Scheduler().Lock();
            auto it = q.timers.find({ m.hwnd, m.wParam });
            // The timer may have been killed or given another callback since the message was
            // retrieved. The address in lParam is called only if this thread still has that timer
            // with that callback.
            live = it != q.timers.end() && it->second->proc == proc;
        }
        if (live) {
            // Called outside the lock, so the callback can use SetTimer and KillTimer, which take
            // it.
            proc(m.hwnd, WM_TIMER, m.wParam, TickCount());
        }
        return 0;
    }
    if (m.hwnd == nullptr) {
        return 0;
    }
    Thread* owner = ThreadOf(m.hwnd);
    if (owner != CurrentThread()) {
        SetWindowError(owner ? ERROR_MESSAGE_SYNC_ONLY : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const LRESULT r = Call(m.hwnd, m.message, m.wParam, m.lParam);
    // The raw input record is kept until the procedure has returned, as the procedure looks it up
    // by the handle in lParam; after that the handle is no longer valid.
    if (m.message == WM_INPUT) {
        std::lock_guard lock(m_input.Mutex());
        m_input.rawData.erase(ULONG_PTR(m.lParam));
    }
    return r;
}

// Leaves the waiting message in the queue for a later Retrieve.
bool WindowManager::WaitMessage(Ticks deadline)
{
    Thread& self = RequireThread("WaitMessage");
    MessageQueue& q = QueueOf(self);
    Scheduler& scheduler = m_context.Scheduler();
    // Found before the scheduler's lock is taken: the lookup takes the machine's service lock, which comes first.
    Process* process = CurrentProcess();
    for (;;) {
        ServeSent(q);
        auto lock = scheduler.Lock();
        if (!q.sent.empty()) {
            continue;
        }
        if (q.StatusLocked() != 0) {
            return true;
        }
        bool ended = false;
        // The deadline is a point in time, not a length, so serving sent messages between rounds
        // does not extend the wait.
        const bool woke = scheduler.Block(
            lock, self,
            [&] {
                ended = Ending(process);
                return ended || q.StatusLocked() != 0;
            },
            deadline, "WaitMessage");
        if (ended) {
            lock.unlock();
            LeaveIfEnded(process, true);
        }
        if (!woke) {
            return false;
        }
    }
}

// `ready` may be empty, which leaves messages and the deadline as the ways out. It can be
// evaluated many times, so it must tolerate repetition and must not take the scheduler's lock.
int WindowManager::WaitWithMessages(const std::function<bool()>& ready, UINT mask, Ticks deadline, const char* reason)
{
    Thread& self = RequireThread(reason);
    MessageQueue& q = QueueOf(self);
    Scheduler& scheduler = m_context.Scheduler();
    for (;;) {
        ServeSent(q);
        auto lock = scheduler.Lock();
        if (!q.sent.empty()) {
            continue;
        }
        int outcome = -1;
        const bool woke = scheduler.Block(
            lock, self,
            [&] {
                // Tested first, so when the condition holds and a message is waiting too, the
                // caller gets 0.
                if (ready && ready()) {
                    outcome = 0;
                } else if (q.StatusLocked() & mask & ~QS_SENDMESSAGE) {
                    outcome = 1;
                } else if (!q.sent.empty()) {
                    outcome = 3;                 // served below, then the wait goes on
                }
                return outcome >= 0;
            },
            deadline, reason);
        if (!woke) {
            return 2;
        }
        if (outcome == 3) {
            // A caller that asked for sent messages has this one served and gets 1. For others it
            // is not an event, and the loop serves it and waits on.
            if (mask & QS_SENDMESSAGE) {
                lock.unlock();
                ServeSent(q);
                return 1;
            }
            continue;
        }
        return outcome;
    }
}

// The number is 0xC000 plus the name's place in a list shared by the whole machine, so the third
// name gets 0xC002. Case is ignored, and entries must keep their places, or numbers already handed
// out would change meaning.
UINT WindowManager::RegisterMessage(std::u16string_view name)
{
    if (name.empty()) {
        SetWindowError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_registeredMessages.size(); ++i) {
        if (EqualNoCase(m_registeredMessages[i], name)) {
            return UINT(0xC000 + i);
        }
    }
    m_registeredMessages.emplace_back(name);
    return UINT(0xC000 + m_registeredMessages.size() - 1);
}

// Each firing arms the next, counted from the time of firing, which makes the timer periodic.
// `pending` is a flag and not a count: a 100 ms timer left alone for 350 ms fires three times but
// leaves one tick to take. The callback holds the raw pointer, so a timer must be disarmed before
// it is freed.
void WindowManager::ArmTimerLocked(QueueTimer* timer)
{
    Scheduler& scheduler = m_context.Scheduler();
    scheduler.ArmLocked(timer, scheduler.Now() + Ticks(timer->periodMs) * kTicksPerMs, [this, timer] {
        // Returning before the re-arm ends the chain; otherwise the timer would go on firing for
        // ever.
        if (timer->owner != nullptr && timer->owner->State() == ThreadState::Terminated) {
            return;                              // nobody will take it: a killed program's timer
        }
        timer->pending = true;
        ArmTimerLocked(timer);
        m_context.Scheduler().ReevaluateLocked();
    });
}

UINT_PTR WindowManager::SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc)
{
    Thread& self = RequireThread("SetTimer");
    if (hwnd) {
        Thread* owner = ThreadOf(hwnd);
        if (owner != &self) {
            SetWindowError(owner ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    MessageQueue& q = QueueOf(self);
    // Very short periods are raised to the minimum, so 0 or 1 ms becomes 10 ms.
    elapseMs = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    auto lock = m_context.Scheduler().Lock();
    // Without a window, the caller's id counts only if it names an existing thread timer, which is
    // then replaced. Otherwise a new id is handed out: asking for 7 when there is no timer 7 may
    // return 1, and KillTimer needs the returned one.
    if (!hwnd && (id == 0 || !q.timers.count({ nullptr, id }))) {
        id = m_nextThreadTimer++;
    }
    auto& slot = q.timers[{ hwnd, id }];
    if (slot) {
        // Cancels the old due time before the same record is armed with the new period.
        m_context.Scheduler().DisarmLocked(slot.get());
    } else {
        slot = std::make_unique<QueueTimer>();
    }
    slot->hwnd = hwnd;
    slot->id = id;
    slot->owner = &self;
    slot->periodMs = elapseMs;
    slot->proc = proc;
    // A tick left over from the old settings must not be delivered under the new ones.
    slot->pending = false;
    ArmTimerLocked(slot.get());
    // Zero means failure, so a window timer with id 0 reports 1, though it stays stored, and has
    // to be killed, under 0.
    return hwnd && id == 0 ? 1 : id;
}

bool WindowManager::KillTimer(HWND hwnd, UINT_PTR id)
{
    MessageQueue& q = CurrentQueue("KillTimer");
    {
        auto lock = m_context.Scheduler().Lock();
        auto it = q.timers.find({ hwnd, id });
        if (it != q.timers.end()) {
            // Disarmed before the erase frees the record the scheduled callback points to. A tick
            // not yet taken goes with it.
            m_context.Scheduler().DisarmLocked(it->second.get());
            q.timers.erase(it);
            return true;
        }
    }
    // Set outside the scheduler's lock: the last-error store may be made on first use, under the machine's
    // service lock, which is taken before the scheduler's.
    SetWindowError(ERROR_INVALID_PARAMETER);
    return false;
}

size_t WindowManager::PumpReady(size_t limit)
{
    size_t n = 0;
    MSG m {};
    // The limit ends the loop for a program that always has another message ready, such as one
    // that invalidates its window on every paint.
    while (n < limit && Retrieve(&m, nullptr, 0, 0, PM_REMOVE, false)) {
        if (m.message == WM_QUIT) {
            // Retrieve has already taken the quit, so it is posted again with the same code. It is
            // not included in the count.
            PostQuit(int(m.wParam));             // leave it for the program's own loop
            break;
        }
        Translate(m);
        Dispatch(m);
        ++n;
    }
    return n;
}

}  // namespace sim
