#pragma once
// The machine's scheduler and virtual clock. Every blocking call of the platform goes through Block: the
// thread is either runnable or blocked on a condition (evaluated under the scheduler's one mutex) with an
// optional deadline. The clock moves in one place only, Quiesce: when no thread of the machine can run,
// it jumps to the earliest deadline (a timer's due time or a wait's time-out), fires what is due and wakes
// what timed out. It never moves while one simulated thread can run.
//
// Time modes: Auto (the clock jumps whenever the machine is quiescent), Manual (the clock moves only inside
// Advance, deadline by deadline, letting threads run until quiescent at each step; a processor stall is the
// one deadline a manual clock also honours by itself), RealTime (the clock follows the wall clock).
//
// Lock order: the scheduler's mutex is innermost. Never take another lock of the machine while holding it,
// and never call Context::Service while holding it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sim/duration.h"
#include "sim/thread.h"

namespace sim {

enum class TimeMode { Auto, Manual, RealTime };

struct ThreadInfo {
    std::string name;
    ThreadKind kind;
    ThreadState state;
    KIRQL irql;
    ULONG processor;
    KPRIORITY priority;
    std::string waitReason;
};

class Scheduler {
public:
    static constexpr ULONG kMaxProcessors = 64;

    Scheduler(Context& context, TimeMode mode, ULONG processors);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    TimeMode Mode() const { return m_mode; }
    Ticks Now() const;
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_mutex); }

    // Blocks `self` until `tryComplete` returns true or the clock reaches `deadline`; true when completed,
    // false on time-out. `tryComplete` runs under the lock: once now, then on every Reevaluate, and it
    // consumes what it waited for when it returns true (a synchronization event's signal, a mutex). A
    // deadline at or before now polls. A stall (`stall`) is busy time of a processor rather than a wait.
    // Throws VerifierStop once the machine is stopped, ThreadExit when it is torn down.
    bool Block(std::unique_lock<std::mutex>& lock, Thread& self, std::function<bool()> tryComplete,
               Ticks deadline, const char* reason, bool stall = false);
    // Re-runs the conditions of blocked threads, oldest wait first; call after any change a wait may be for.
    void ReevaluateLocked();

    // Deadline callbacks (the kernel's timers). `fire` runs under the lock in whichever thread moves the
    // clock; arming a key again replaces its earlier due time. A due time at or before now fires at once.
    void ArmLocked(const void* key, Ticks due, std::function<void()> fire);
    bool DisarmLocked(const void* key);  // true if it was armed
    bool ArmedLocked(const void* key) const;
    // An armed key inside [begin, begin + size), or null (a block freed with a live timer in it).
    const void* ArmedKeyInLocked(const void* begin, size_t size) const;

    // Observers of the clock, called under the lock each time the clock moves and before the timers that
    // are then due fire: hardware registers that follow the clock (the HD Audio link positions). An
    // observer must be quick and must not take a lock that anyone holds while taking the scheduler's.
    void AddClockObserverLocked(const void* key, std::function<void(Ticks)> observer);
    void RemoveClockObserverLocked(const void* key);

    // Manual mode: moves the clock to now + d, step by step. Other modes: the calling thread waits that long.
    // A simulated thread calling Advance counts as blocked meanwhile.
    void Advance(Duration d);
    void AdvanceTo(Ticks target);
    void RunUntilIdle() { Advance(Duration {}); }

    // A new simulated thread, counted runnable from now on; the caller starts it (Thread::Start).
    // Returns null once the machine is stopping.
    Thread* CreateThread(std::string name, ThreadKind kind, std::optional<ULONG> processor = std::nullopt);
    void EndThread(Thread& thread);  // the thread's body is done (or an attached thread detaches)
    // The same under the scheduler's lock; waits whose condition watches the thread are evaluated again.
    void EndThreadLocked(Thread& thread);

    void Stop();
    void StopLocked();
    bool Stopped() const { return m_stopped.load(); }
    bool ShuttingDown() const { return m_shuttingDown.load(); }
    // Ends every thread of the machine (waits throw ThreadExit) and joins the host threads.
    void Shutdown();

    std::vector<ThreadInfo> Threads() const;
    size_t RunnableCount() const;
    uint64_t ClockSteps() const;  // how many times the clock has jumped
    ULONG ProcessorCount() const { return m_processors; }

private:
    static constexpr Ticks kNoAdvance = std::numeric_limits<Ticks>::min();

    void QuiesceLocked();
    Ticks NextDeadlineLocked() const;
    Ticks StallLimitLocked() const;
    void FireDueLocked();
    void ExpireLocked();
    void WakeLocked(Thread& thread, bool satisfied);
    void CheckDeadlockLocked();
    void ThrowIfEndingLocked(Thread& self);
    void SetNowLocked(Ticks now);
    Ticks WallTicks() const;
    void ClockMain();

    struct Timer {
        const void* key;
        std::function<void()> fire;
    };
    using TimerKey = std::pair<Ticks, uint64_t>;

    Context& m_context;
    const TimeMode m_mode;
    const ULONG m_processors;
    mutable std::mutex m_mutex;
    std::atomic<Ticks> m_now { 0 };
    std::atomic<bool> m_stopped { false };
    std::atomic<bool> m_shuttingDown { false };
    std::vector<Thread*> m_threads;             // every thread ever created; each holds a reference
    std::map<uint64_t, Thread*> m_blocked;      // by block order
    size_t m_runnable = 0;
    uint64_t m_blockSeq = 0;
    uint64_t m_nextThreadId = 0;
    ULONG m_nextProcessor = 0;
    uint64_t m_timerSeq = 0;
    uint64_t m_steps = 0;
    Ticks m_advanceLimit = kNoAdvance;
    std::map<TimerKey, Timer> m_timers;
    std::vector<std::pair<const void*, std::function<void(Ticks)>>> m_clockObservers;
    std::unordered_map<const void*, TimerKey> m_timerIndex;
    std::condition_variable m_quiescent;        // Advance waits here for the machine to settle
    std::condition_variable m_clockWake;        // the real-time clock thread
    std::chrono::steady_clock::time_point m_wallStart;
    std::thread m_clockThread;
};

}  // namespace sim
