#pragma once
// A simulated thread: a real host thread registered with its machine's scheduler. It carries what the
// kernel keeps per thread (IRQL, priority, processor) and what the scheduler needs to block and wake it.
// Fields marked "scheduler" are guarded by the scheduler's mutex; the IRQL and the raise stack belong to
// the thread itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/types.h"
#include "sim/duration.h"
#include "sim/object.h"

namespace sim {

class Context;

enum class ThreadKind { Attached, System, Dpc, Worker, User };  // User: a thread of a simulated process
enum class ThreadState { Ready, Blocked, Terminated };
const char* ThreadKindName(ThreadKind kind);
const char* ThreadStateName(ThreadState state);

// Thrown into a thread to end it: PsTerminateSystemThread, or a machine being torn down. Caught by the
// platform's thread wrappers only.
struct ThreadExit {
    NTSTATUS status = 0;
};

class Thread final : public Object {
public:
    static constexpr size_t kKernelBodySize = 64;

    Thread(Context& context, std::string name, ThreadKind kind, ULONG processor);
    ~Thread() override;

    Context& Machine() const { return m_context; }
    std::string Name() const
    {
        std::lock_guard lock(m_nameMutex);
        return m_name;
    }
    void SetName(std::string name)
    {
        std::lock_guard lock(m_nameMutex);
        m_name = std::move(name);
    }
    ThreadKind Kind() const { return m_kind; }
    uint64_t Id() const { return m_id; }

    // The kernel's view of the thread (KTHREAD): storage the kernel area lays out; its first bytes are the
    // dispatcher header that waits on the thread object use.
    void* Body() override { return m_kernelBody; }

    KIRQL Irql() const { return m_irql.load(std::memory_order_relaxed); }
    void SetIrql(KIRQL irql) { m_irql.store(irql, std::memory_order_relaxed); }
    // Levels KeRaiseIrql and the spin-lock acquires raised from, innermost last (owning thread only).
    std::vector<KIRQL>& RaiseStack() { return m_raiseStack; }

    KPRIORITY Priority() const { return m_priority.load(std::memory_order_relaxed); }
    KPRIORITY SetPriority(KPRIORITY priority) { return m_priority.exchange(priority); }
    ULONG Processor() const { return m_processor; }
    ULONG ProcessId() const { return m_processId; }
    void SetProcessId(ULONG id) { m_processId = id; }

    ThreadState State() const { return m_state.load(std::memory_order_relaxed); }
    // The thread's windows were taken by the system (its process was terminated): they are gone, although
    // the thread itself may still be leaving.
    bool WindowsGone() const { return m_windowsGone.load(std::memory_order_relaxed); }
    void DropWindows() { m_windowsGone.store(true, std::memory_order_relaxed); }
    const char* WaitReason() const { return m_waitReason.load(std::memory_order_relaxed); }

    // Runs `body` on a new host thread that is this simulated thread. The scheduler has counted the thread
    // runnable before this is called, so the clock cannot move before the host thread starts.
    void Start(std::function<void()> body);
    void Join();

private:
    friend class Scheduler;

    Context& m_context;
    mutable std::mutex m_nameMutex;
    std::string m_name;
    ThreadKind m_kind;
    uint64_t m_id;
    ULONG m_processor;
    ULONG m_processId = 0;
    std::atomic<KIRQL> m_irql { 0 };
    std::atomic<KPRIORITY> m_priority { 8 };
    std::atomic<bool> m_windowsGone { false };
    std::vector<KIRQL> m_raiseStack;
    alignas(16) unsigned char m_kernelBody[kKernelBodySize] {};
    std::thread m_host;

    // scheduler
    std::atomic<ThreadState> m_state { ThreadState::Ready };
    std::atomic<const char*> m_waitReason { "" };
    std::condition_variable m_wake;
    std::function<bool()> m_tryComplete;  // the blocked wait's condition; satisfies the wait when true
    Ticks m_deadline = kNever;
    bool m_stall = false;                 // a processor stall: its deadline may move a manual clock
    bool m_satisfied = false;
    uint64_t m_blockOrder = 0;            // FIFO position among blocked threads
};

// The simulated thread the calling host thread is, or null.
Thread* CurrentThread();
// The machine of the calling thread, or null.
Context* CurrentContext();
void SetCurrentThread(Thread* thread);

// Makes the calling host thread a PASSIVE_LEVEL thread of `context` for the scope's lifetime, so it can
// call kernel services directly (the test's own thread).
class AttachThread {
public:
    explicit AttachThread(Context& context, std::string name = "test");
    ~AttachThread();
    AttachThread(const AttachThread&) = delete;
    AttachThread& operator=(const AttachThread&) = delete;
    Thread& Get() { return *m_thread; }

private:
    Context& m_context;
    Thread* m_thread;
    Thread* m_previous;
};

}  // namespace sim
