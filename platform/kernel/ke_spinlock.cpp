#include "kernel/ke_spinlock.h"

#include <atomic>
#include <string>
#include <thread>

#include "kernel/dispatcher.h"
#include "kernel/ke_irql.h"
#include "sim/context.h"

namespace {

constexpr ULONG_PTR kSleeperBit = 1;
constexpr int kSpinsBeforeSleeping = 64;

std::string Address(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

void AcquireWord(sim::Thread& self, PKSPIN_LOCK lock)
{
    std::atomic_ref<ULONG_PTR> word(*lock);
    const auto me = reinterpret_cast<ULONG_PTR>(sim::KernelThread(self));
    for (int spin = 0; spin < kSpinsBeforeSleeping; ++spin) {
        ULONG_PTR seen = 0;
        if (word.compare_exchange_weak(seen, me, std::memory_order_acquire)) {
            return;
        }
        if ((seen & ~kSleeperBit) == me) {
            self.Machine().Verifier().Fail(sim::Rule::SpinLockRecursion,
                                           "spin lock " + Address(lock) + " acquired again by its owner");
        }
        if (seen != 0 && !self.Machine().Handles().FromBody(reinterpret_cast<void*>(seen & ~kSleeperBit))) {
            self.Machine().Verifier().Fail(sim::Rule::InvalidObject,
                                           "spin lock " + Address(lock) + " was never initialised");
        }
        std::this_thread::yield();
    }
    sim::Scheduler& scheduler = self.Machine().Scheduler();
    auto guard = scheduler.Lock();
    // Runs under the scheduler lock, also in the releasing thread: takes the lock for this thread, or
    // marks that a thread sleeps on it so the release wakes it.
    auto take = [&word, me]() {
        ULONG_PTR seen = word.load(std::memory_order_relaxed);
        for (;;) {
            if (seen == 0) {
                if (word.compare_exchange_weak(seen, me | kSleeperBit, std::memory_order_acquire)) {
                    return true;
                }
            } else if (seen & kSleeperBit) {
                return false;
            } else if (word.compare_exchange_weak(seen, seen | kSleeperBit, std::memory_order_relaxed)) {
                return false;
            }
        }
    };
    scheduler.Block(guard, self, take, sim::kNever, "spin lock");
}

void ReleaseWord(sim::Thread& self, PKSPIN_LOCK lock, const char* service)
{
    std::atomic_ref<ULONG_PTR> word(*lock);
    const auto me = reinterpret_cast<ULONG_PTR>(sim::KernelThread(self));
    if ((word.load(std::memory_order_relaxed) & ~kSleeperBit) != me) {
        self.Machine().Verifier().Fail(sim::Rule::SpinLockNotHeld,
                                       std::string(service) + " on spin lock " + Address(lock) +
                                           ", which the thread does not hold (released twice?)");
    }
    if (word.exchange(0, std::memory_order_release) & kSleeperBit) {
        sim::Scheduler& scheduler = self.Machine().Scheduler();
        auto guard = scheduler.Lock();
        scheduler.ReevaluateLocked();
    }
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { std::atomic_ref<ULONG_PTR>(*SpinLock).store(0); }

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) { *OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock); }

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock)
{
    sim::Thread& self = sim::RequireThread("KeAcquireSpinLock");
    if (self.Irql() > DISPATCH_LEVEL) {
        self.Machine().Verifier().Fail(sim::Rule::IrqlTooHigh, "KeAcquireSpinLock at IRQL " +
                                                                   std::to_string(unsigned(self.Irql())));
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    AcquireWord(self, SpinLock);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    sim::Thread& self = sim::RequireThread("KeReleaseSpinLock");
    ReleaseWord(self, SpinLock, "KeReleaseSpinLock");
    if (self.Irql() != DISPATCH_LEVEL || NewIrql > DISPATCH_LEVEL) {
        self.Machine().Verifier().Fail(sim::Rule::SpinLockWrongIrql,
                                       "KeReleaseSpinLock at IRQL " + std::to_string(unsigned(self.Irql())) +
                                           " to IRQL " + std::to_string(unsigned(NewIrql)) +
                                           " (must run at DISPATCH_LEVEL and return to a level at or below it)");
    }
    KeLowerIrql(NewIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    sim::Thread& self = sim::RequireThread("KeAcquireSpinLockAtDpcLevel");
    if (self.Irql() < DISPATCH_LEVEL) {
        self.Machine().Verifier().Fail(sim::Rule::SpinLockBelowDispatch,
                                       "KeAcquireSpinLockAtDpcLevel at IRQL " + std::to_string(unsigned(self.Irql())));
    }
    AcquireWord(self, SpinLock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock)
{
    sim::Thread& self = sim::RequireThread("KeReleaseSpinLockFromDpcLevel");
    ReleaseWord(self, SpinLock, "KeReleaseSpinLockFromDpcLevel");
    if (self.Irql() < DISPATCH_LEVEL) {
        self.Machine().Verifier().Fail(sim::Rule::SpinLockBelowDispatch,
                                       "KeReleaseSpinLockFromDpcLevel at IRQL " + std::to_string(unsigned(self.Irql())));
    }
}

BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock)
{
    return std::atomic_ref<ULONG_PTR>(*SpinLock).load(std::memory_order_relaxed) == 0 ? TRUE : FALSE;
}
