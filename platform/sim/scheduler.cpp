#include "sim/scheduler.h"

#include <algorithm>

#include "sim/context.h"

namespace sim {

Scheduler::Scheduler(Context& context, TimeMode mode, ULONG processors)
    : m_context(context), m_mode(mode), m_processors(std::clamp<ULONG>(processors, 1, kMaxProcessors)),
      m_wallStart(std::chrono::steady_clock::now())
{
    if (m_mode == TimeMode::RealTime) {
        m_clockThread = std::thread([this] { ClockMain(); });
    }
}

Scheduler::~Scheduler() { Shutdown(); }

Ticks Scheduler::WallTicks() const
{
    auto elapsed = std::chrono::steady_clock::now() - m_wallStart;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

Ticks Scheduler::Now() const
{
    Ticks now = m_now.load(std::memory_order_acquire);
    return m_mode == TimeMode::RealTime ? std::max(now, WallTicks()) : now;
}

void Scheduler::SetNowLocked(Ticks now)
{
    if (now > m_now.load(std::memory_order_relaxed)) {
        m_now.store(now, std::memory_order_release);
        m_steps++;
        for (const auto& [key, observer] : m_clockObservers) {
            observer(now);
        }
    }
}

void Scheduler::AddClockObserverLocked(const void* key, std::function<void(Ticks)> observer)
{
    m_clockObservers.emplace_back(key, std::move(observer));
}

void Scheduler::RemoveClockObserverLocked(const void* key)
{
    std::erase_if(m_clockObservers, [key](const auto& entry) { return entry.first == key; });
}

void Scheduler::ThrowIfEndingLocked(Thread& self)
{
    if (m_stopped) {
        throw VerifierStop("the machine was stopped by a verifier violation");
    }
    if (m_shuttingDown) {
        if (self.Kind() == ThreadKind::Attached) {
            throw VerifierStop("the machine is shutting down");
        }
        throw ThreadExit {};
    }
}

bool Scheduler::Block(std::unique_lock<std::mutex>& lock, Thread& self, std::function<bool()> tryComplete,
                      Ticks deadline, const char* reason, bool stall)
{
    ThrowIfEndingLocked(self);
    if (tryComplete && tryComplete()) {
        return true;
    }
    if (deadline <= Now()) {
        return false;
    }
    self.m_tryComplete = std::move(tryComplete);
    self.m_deadline = deadline;
    self.m_stall = stall;
    self.m_satisfied = false;
    self.m_blockOrder = ++m_blockSeq;
    self.m_waitReason.store(reason, std::memory_order_relaxed);
    self.m_state.store(ThreadState::Blocked, std::memory_order_relaxed);
    m_blocked.emplace(self.m_blockOrder, &self);
    m_runnable--;
    if (m_mode == TimeMode::RealTime && deadline != kNever) {
        m_clockWake.notify_all();
    }
    if (m_runnable == 0) {
        QuiesceLocked();
    }
    while (self.State() == ThreadState::Blocked && !m_stopped && !m_shuttingDown) {
        self.m_wake.wait(lock);
    }
    self.m_tryComplete = nullptr;
    self.m_waitReason.store("", std::memory_order_relaxed);
    if (self.State() == ThreadState::Blocked) {
        m_blocked.erase(self.m_blockOrder);
        self.m_state.store(ThreadState::Ready, std::memory_order_relaxed);
        m_runnable++;
        ThrowIfEndingLocked(self);
    }
    return self.m_satisfied;
}

void Scheduler::WakeLocked(Thread& thread, bool satisfied)
{
    m_blocked.erase(thread.m_blockOrder);
    thread.m_satisfied = satisfied;
    thread.m_state.store(ThreadState::Ready, std::memory_order_relaxed);
    m_runnable++;
    thread.m_wake.notify_one();
}

void Scheduler::ReevaluateLocked()
{
    for (auto it = m_blocked.begin(); it != m_blocked.end();) {
        Thread* thread = it->second;
        ++it;
        if (thread->m_tryComplete && thread->m_tryComplete()) {
            WakeLocked(*thread, true);
        }
    }
}

void Scheduler::ArmLocked(const void* key, Ticks due, std::function<void()> fire)
{
    DisarmLocked(key);
    TimerKey timerKey { due, ++m_timerSeq };
    m_timers.emplace(timerKey, Timer { key, std::move(fire) });
    m_timerIndex[key] = timerKey;
    if (due <= Now()) {
        FireDueLocked();
    } else if (m_mode == TimeMode::RealTime) {
        m_clockWake.notify_all();
    }
}

bool Scheduler::DisarmLocked(const void* key)
{
    auto it = m_timerIndex.find(key);
    if (it == m_timerIndex.end()) {
        return false;
    }
    m_timers.erase(it->second);
    m_timerIndex.erase(it);
    return true;
}

bool Scheduler::ArmedLocked(const void* key) const { return m_timerIndex.count(key) != 0; }

const void* Scheduler::ArmedKeyInLocked(const void* begin, size_t size) const
{
    auto* first = static_cast<const unsigned char*>(begin);
    for (const auto& [key, timerKey] : m_timerIndex) {
        auto* k = static_cast<const unsigned char*>(key);
        if (k >= first && k < first + size) {
            return key;
        }
    }
    return nullptr;
}

void Scheduler::FireDueLocked()
{
    Ticks now = Now();
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
        auto node = m_timers.extract(m_timers.begin());
        m_timerIndex.erase(node.mapped().key);
        node.mapped().fire();
    }
}

void Scheduler::ExpireLocked()
{
    Ticks now = Now();
    for (auto it = m_blocked.begin(); it != m_blocked.end();) {
        Thread* thread = it->second;
        ++it;
        if (thread->m_deadline <= now) {
            WakeLocked(*thread, false);
        }
    }
}

Ticks Scheduler::NextDeadlineLocked() const
{
    Ticks next = m_timers.empty() ? kNever : m_timers.begin()->first.first;
    for (const auto& [order, thread] : m_blocked) {
        next = std::min(next, thread->m_deadline);
    }
    return next;
}

Ticks Scheduler::StallLimitLocked() const
{
    Ticks limit = kNoAdvance;
    for (const auto& [order, thread] : m_blocked) {
        if (thread->m_stall) {
            limit = std::max(limit, thread->m_deadline);
        }
    }
    return limit;
}

// The one place the clock moves. Runs whenever the count of runnable threads drops to zero.
void Scheduler::QuiesceLocked()
{
    if (m_stopped || m_shuttingDown) {
        m_quiescent.notify_all();
        return;
    }
    if (m_mode == TimeMode::RealTime) {
        m_clockWake.notify_all();
        return;
    }
    while (m_runnable == 0) {
        Ticks limit = m_advanceLimit;
        if (m_mode == TimeMode::Auto && m_advanceLimit == kNoAdvance) {
            limit = kNever;
        }
        limit = std::max(limit, StallLimitLocked());
        Ticks next = NextDeadlineLocked();
        if (next == kNever || next > limit) {
            break;
        }
        SetNowLocked(next);
        FireDueLocked();
        ExpireLocked();
    }
    if (m_runnable == 0) {
        m_quiescent.notify_all();
        CheckDeadlockLocked();
    }
}

// An attached thread (the test) blocked while nothing can ever run again is a hang: report it instead.
void Scheduler::CheckDeadlockLocked()
{
    if (m_advanceLimit != kNoAdvance) {
        return;
    }
    if (m_mode == TimeMode::Auto && NextDeadlineLocked() != kNever) {
        return;
    }
    const Thread* stuck = nullptr;
    std::string waits;
    for (const auto& [order, thread] : m_blocked) {
        if (thread->Kind() == ThreadKind::Attached && !stuck) {
            stuck = thread;
        }
        if (std::string(thread->WaitReason()) != "idle") {
            waits += " '" + thread->Name() + "' (" + thread->WaitReason() + ")";
        }
    }
    if (!stuck) {
        return;
    }
    std::string message = m_mode == TimeMode::Manual
                               ? "every thread is blocked and the clock is manual; waiting:" + waits
                               : "every thread is blocked with no deadline left; waiting:" + waits;
    m_context.Verifier().Record(Rule::Deadlock, message, stuck);
    StopLocked();
}

void Scheduler::Advance(Duration d) { AdvanceTo(Now() + d.ticks); }

void Scheduler::AdvanceTo(Ticks target)
{
    Thread* self = CurrentThread();
    if (self && &self->Machine() != &m_context) {
        self = nullptr;
    }
    std::unique_lock lock(m_mutex);
    if (self && m_mode != TimeMode::Manual) {
        Block(lock, *self, nullptr, target, "advance");
        return;
    }
    if (m_mode == TimeMode::RealTime) {
        m_quiescent.wait_until(lock, m_wallStart + std::chrono::nanoseconds(target * 100),
                               [&] { return m_stopped || m_shuttingDown; });
        return;
    }
    m_advanceLimit = std::max(target, Now());
    if (self) {
        self->m_state.store(ThreadState::Blocked, std::memory_order_relaxed);
        self->m_waitReason.store("advance", std::memory_order_relaxed);
        m_runnable--;
    }
    while (!m_stopped && !m_shuttingDown) {
        if (m_runnable == 0) {
            QuiesceLocked();
            if (m_runnable == 0) {
                break;
            }
        }
        m_quiescent.wait(lock);
    }
    if (!m_stopped && !m_shuttingDown) {
        SetNowLocked(m_advanceLimit);
    }
    m_advanceLimit = kNoAdvance;
    if (self) {
        self->m_state.store(ThreadState::Ready, std::memory_order_relaxed);
        self->m_waitReason.store("", std::memory_order_relaxed);
        m_runnable++;
        ThrowIfEndingLocked(*self);
    }
}

Thread* Scheduler::CreateThread(std::string name, ThreadKind kind, std::optional<ULONG> processor)
{
    std::unique_lock lock(m_mutex);
    if (m_stopped || m_shuttingDown) {
        return nullptr;
    }
    ULONG cpu = processor ? *processor % m_processors : m_nextProcessor++ % m_processors;
    auto* thread = new Thread(m_context, std::move(name), kind, cpu);
    thread->m_id = ++m_nextThreadId;
    m_threads.push_back(thread);
    m_runnable++;
    lock.unlock();
    m_context.Handles().Register(thread);  // the scheduler's reference lives as long as the machine
    return thread;
}

void Scheduler::EndThread(Thread& thread)
{
    std::lock_guard lock(m_mutex);
    EndThreadLocked(thread);
}

void Scheduler::EndThreadLocked(Thread& thread)
{
    if (thread.State() == ThreadState::Terminated) {
        return;
    }
    thread.m_state.store(ThreadState::Terminated, std::memory_order_relaxed);
    m_runnable--;
    ReevaluateLocked();
    if (m_runnable == 0) {
        QuiesceLocked();
    }
    m_quiescent.notify_all();
}

void Scheduler::Stop()
{
    std::lock_guard lock(m_mutex);
    StopLocked();
}

void Scheduler::StopLocked()
{
    m_stopped = true;
    for (auto& [order, thread] : m_blocked) {
        thread->m_wake.notify_one();
    }
    m_quiescent.notify_all();
    m_clockWake.notify_all();
}

void Scheduler::Shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_shuttingDown = true;
        for (auto& [order, thread] : m_blocked) {
            thread->m_wake.notify_one();
        }
        m_quiescent.notify_all();
        m_clockWake.notify_all();
    }
    if (m_clockThread.joinable()) {
        m_clockThread.join();
    }
    for (size_t joined = 0;;) {
        Thread* next = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (joined == m_threads.size()) {
                break;
            }
            next = m_threads[joined++];
        }
        if (next != CurrentThread()) {
            next->Join();
        }
    }
}

std::vector<ThreadInfo> Scheduler::Threads() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ThreadInfo> out;
    for (const Thread* t : m_threads) {
        out.push_back({ t->Name(), t->Kind(), t->State(), t->Irql(), t->Processor(), t->Priority(),
                        t->WaitReason() });
    }
    return out;
}

size_t Scheduler::RunnableCount() const
{
    std::lock_guard lock(m_mutex);
    return m_runnable;
}

uint64_t Scheduler::ClockSteps() const
{
    std::lock_guard lock(m_mutex);
    return m_steps;
}

// Real-time mode: fire deadlines as the wall clock reaches them.
void Scheduler::ClockMain()
{
    std::unique_lock lock(m_mutex);
    while (!m_shuttingDown && !m_stopped) {
        Ticks next = NextDeadlineLocked();
        auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        if (next != kNever) {
            wake = std::min(wake, m_wallStart + std::chrono::nanoseconds(next * 100));
        }
        m_clockWake.wait_until(lock, wake);
        SetNowLocked(WallTicks());
        FireDueLocked();
        ExpireLocked();
    }
}

}  // namespace sim
