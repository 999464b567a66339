#pragma once
// The machine's verifier: kernel rules broken by product code. A violation is recorded with its rule, a
// message and the offending thread; it stops the machine (a simulated bug check): the offending thread gets
// a VerifierStop thrown by the platform, and every other thread of the machine ends at its next wait. A
// violation never ends the host process. Tests see violations through the observer the test main installs,
// and expect one with EXPECT_VIOLATION (sim/testing.h).
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "sim/duration.h"

namespace sim {

class Context;
class Thread;

enum class Rule {
    ThreadOutsideMachine,   // a kernel service called from a host thread that belongs to no machine
    WaitAtRaisedIrql,       // a wait with a non-zero time-out above APC_LEVEL
    IrqlTooHigh,            // a service called above the IRQL it allows
    IrqlRaiseToLower,       // KeRaiseIrql to a level below the current one
    IrqlLowerToHigher,      // KeLowerIrql to a level above the current one
    IrqlLoweredBelowRaise,  // lowering below the level the IRQL was raised from
    IrqlNotRestored,        // a DPC, work item or thread routine returned at another IRQL than it entered
    PagedCodeAtRaisedIrql,  // PAGED_CODE() above APC_LEVEL
    PagedPoolAtRaisedIrql,  // paged pool allocated or freed above APC_LEVEL
    SpinLockNotHeld,        // released while not held (released twice, or never acquired)
    SpinLockWrongIrql,      // released at an IRQL other than DISPATCH_LEVEL, or to a level above it
    SpinLockBelowDispatch,  // an ...AtDpcLevel form below DISPATCH_LEVEL
    SpinLockRecursion,      // acquired again by the thread that holds it
    MutexNotOwned,          // KeReleaseMutex by a thread that does not own the mutex
    PoolDoubleFree,
    PoolWrongTag,
    PoolUnknownPointer,
    PoolLeak,               // blocks still allocated when the machine is torn down (one per tag)
    PoolFreeActiveObject,   // a freed block still holds a queued DPC or an armed timer
    WorkItemMisuse,         // queued twice, freed while queued, or leaked
    InvalidObject,          // a wait or reference on something that is not a live object of the kind
    InvalidParameter,       // an argument Windows would bug-check on
    IrpMisuse,              // an IRP completed twice, touched after completion, or out of stack locations
    IoInformationOverflow,  // a buffered request completed with Information above its output length
    Deadlock,               // every thread of the machine is blocked with nothing left to wake it
    ReferenceLeak,          // a reference-counted object still referenced when the machine is torn down
};
const char* RuleName(Rule rule);

struct Violation {
    Rule rule;
    std::string message;
    std::string thread;  // name of the offending thread
    Ticks time = 0;      // the machine's clock when it happened
    bool expected = false;
};

// Thrown into the offending thread, and into threads that wait on a stopped machine. Product code never
// catches it; the platform's thread, DPC and work-item wrappers do.
class VerifierStop : public std::exception {
public:
    explicit VerifierStop(std::string what) : m_what(std::move(what)) {}
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// Receives every violation nobody expected, from any thread. The test main installs one per host thread
// (see SetThreadViolationObserver); a machine takes the observer of the thread that created it.
class ViolationObserver {
public:
    virtual ~ViolationObserver() = default;
    virtual void OnUnexpectedViolation(const Violation& violation) = 0;
};
void SetThreadViolationObserver(ViolationObserver* observer);
ViolationObserver* ThreadViolationObserver();

class Verifier {
public:
    explicit Verifier(Context& context);

    // Records the violation, stops the machine and throws VerifierStop into the calling thread.
    [[noreturn]] void Fail(Rule rule, std::string message);
    // Records the violation and stops the machine, without throwing (the caller is ending anyway).
    void Report(Rule rule, std::string message);
    // Records the violation only: a teardown check, or a check made under the scheduler's lock (which then
    // stops the machine itself). `offender` defaults to the calling thread.
    void Record(Rule rule, std::string message, const Thread* offender = nullptr);
    // Records a violation found while the machine is torn down; `owner` names who is blamed.
    void RecordAtTeardown(Rule rule, std::string message, std::string owner = "machine teardown");

    std::vector<Violation> Violations() const;
    size_t Count(Rule rule) const;
    size_t UnexpectedCount() const;

    // While the scope lives, violations of `rule` count as expected: not reported to the observer.
    class Expectation {
    public:
        Expectation(Verifier& verifier, Rule rule);
        ~Expectation();
        Expectation(const Expectation&) = delete;
        Expectation& operator=(const Expectation&) = delete;
        bool Seen() const;
        Violation Last() const;  // the last expected violation seen (valid when Seen())

    private:
        Verifier& m_verifier;
        Rule m_rule;
        size_t m_firstIndex;
    };
    Expectation Expect(Rule rule) { return Expectation(*this, rule); }

private:
    void Add(Rule rule, std::string message, std::string thread);

    Context& m_context;
    ViolationObserver* m_observer;
    mutable std::mutex m_mutex;
    std::vector<Violation> m_violations;
    std::vector<Rule> m_expected;  // stack of armed expectations
};

}  // namespace sim
