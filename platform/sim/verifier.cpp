#include "sim/verifier.h"

#include <algorithm>
#include <cstdio>

#include "sim/context.h"

namespace sim {
namespace {
thread_local ViolationObserver* t_observer = nullptr;
}

void SetThreadViolationObserver(ViolationObserver* observer) { t_observer = observer; }
ViolationObserver* ThreadViolationObserver() { return t_observer; }

const char* RuleName(Rule rule)
{
    switch (rule) {
    case Rule::ThreadOutsideMachine: return "ThreadOutsideMachine";
    case Rule::WaitAtRaisedIrql: return "WaitAtRaisedIrql";
    case Rule::IrqlTooHigh: return "IrqlTooHigh";
    case Rule::IrqlRaiseToLower: return "IrqlRaiseToLower";
    case Rule::IrqlLowerToHigher: return "IrqlLowerToHigher";
    case Rule::IrqlLoweredBelowRaise: return "IrqlLoweredBelowRaise";
    case Rule::IrqlNotRestored: return "IrqlNotRestored";
    case Rule::PagedCodeAtRaisedIrql: return "PagedCodeAtRaisedIrql";
    case Rule::PagedPoolAtRaisedIrql: return "PagedPoolAtRaisedIrql";
    case Rule::SpinLockNotHeld: return "SpinLockNotHeld";
    case Rule::SpinLockWrongIrql: return "SpinLockWrongIrql";
    case Rule::SpinLockBelowDispatch: return "SpinLockBelowDispatch";
    case Rule::SpinLockRecursion: return "SpinLockRecursion";
    case Rule::MutexNotOwned: return "MutexNotOwned";
    case Rule::PoolDoubleFree: return "PoolDoubleFree";
    case Rule::PoolWrongTag: return "PoolWrongTag";
    case Rule::PoolUnknownPointer: return "PoolUnknownPointer";
    case Rule::PoolLeak: return "PoolLeak";
    case Rule::PoolFreeActiveObject: return "PoolFreeActiveObject";
    case Rule::WorkItemMisuse: return "WorkItemMisuse";
    case Rule::InvalidObject: return "InvalidObject";
    case Rule::InvalidParameter: return "InvalidParameter";
    case Rule::IrpMisuse: return "IrpMisuse";
    case Rule::IoInformationOverflow: return "IoInformationOverflow";
    case Rule::Deadlock: return "Deadlock";
    case Rule::ReferenceLeak: return "ReferenceLeak";
    }
    return "?";
}

Verifier::Verifier(Context& context) : m_context(context), m_observer(t_observer) {}

namespace {
std::string NameOf(const Thread* offender)
{
    const Thread* thread = offender ? offender : CurrentThread();
    return thread ? thread->Name() : std::string("<host>");
}
}  // namespace

void Verifier::Add(Rule rule, std::string message, std::string thread)
{
    Violation v { .rule = rule,
                  .message = std::move(message),
                  .thread = std::move(thread),
                  .time = m_context.Scheduler().Now() };
    ViolationObserver* observer = nullptr;
    {
        std::lock_guard lock(m_mutex);
        v.expected = std::find(m_expected.begin(), m_expected.end(), rule) != m_expected.end();
        m_violations.push_back(v);
        observer = v.expected ? nullptr : m_observer;
    }
    if (!v.expected) {
        std::fprintf(stderr, "verifier: %s: %s [thread '%s', t=%.7f s]\n", RuleName(rule), v.message.c_str(),
                     v.thread.c_str(), ToSeconds(Duration { v.time }));
    }
    if (observer) {
        observer->OnUnexpectedViolation(v);
    }
}

void Verifier::Fail(Rule rule, std::string message)
{
    std::string what = std::string(RuleName(rule)) + ": " + message;
    Report(rule, std::move(message));
    throw VerifierStop(what);
}

void Verifier::Report(Rule rule, std::string message)
{
    Add(rule, std::move(message), NameOf(nullptr));
    m_context.Scheduler().Stop();
}

void Verifier::Record(Rule rule, std::string message, const Thread* offender)
{
    Add(rule, std::move(message), NameOf(offender));
}

void Verifier::RecordAtTeardown(Rule rule, std::string message, std::string owner)
{
    Add(rule, std::move(message), std::move(owner));
}

std::vector<Violation> Verifier::Violations() const
{
    std::lock_guard lock(m_mutex);
    return m_violations;
}

size_t Verifier::Count(Rule rule) const
{
    std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_violations.begin(), m_violations.end(),
                                [rule](const Violation& v) { return v.rule == rule; }));
}

size_t Verifier::UnexpectedCount() const
{
    std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_violations.begin(), m_violations.end(),
                                [](const Violation& v) { return !v.expected; }));
}

Verifier::Expectation::Expectation(Verifier& verifier, Rule rule) : m_verifier(verifier), m_rule(rule)
{
    std::lock_guard lock(verifier.m_mutex);
    m_firstIndex = verifier.m_violations.size();
    verifier.m_expected.push_back(rule);
}

Verifier::Expectation::~Expectation()
{
    std::lock_guard lock(m_verifier.m_mutex);
    auto& expected = m_verifier.m_expected;
    auto it = std::find(expected.rbegin(), expected.rend(), m_rule);
    if (it != expected.rend()) {
        expected.erase(std::next(it).base());
    }
}

bool Verifier::Expectation::Seen() const
{
    std::lock_guard lock(m_verifier.m_mutex);
    const auto& all = m_verifier.m_violations;
    return std::any_of(all.begin() + long(m_firstIndex), all.end(),
                       [this](const Violation& v) { return v.rule == m_rule && v.expected; });
}

Violation Verifier::Expectation::Last() const
{
    std::lock_guard lock(m_verifier.m_mutex);
    const auto& all = m_verifier.m_violations;
    for (size_t i = all.size(); i > m_firstIndex; --i) {
        if (all[i - 1].rule == m_rule && all[i - 1].expected) {
            return all[i - 1];
        }
    }
    return {};
}

}  // namespace sim
