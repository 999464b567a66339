#include "kernel/ke_irql.h"

#include <string>

#include "sim/context.h"

namespace {
std::string Level(KIRQL irql) { return std::to_string(unsigned(irql)); }
}

KIRQL KeGetCurrentIrql() { return sim::RequireThread("KeGetCurrentIrql").Irql(); }

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    sim::Thread& self = sim::RequireThread("KeRaiseIrql");
    KIRQL current = self.Irql();
    if (NewIrql < current) {
        self.Machine().Verifier().Fail(sim::Rule::IrqlRaiseToLower,
                                       "KeRaiseIrql to " + Level(NewIrql) + " from " + Level(current));
    }
    self.RaiseStack().push_back(current);
    self.SetIrql(NewIrql);
    *OldIrql = current;
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

void KeLowerIrql(KIRQL NewIrql)
{
    sim::Thread& self = sim::RequireThread("KeLowerIrql");
    KIRQL current = self.Irql();
    auto& stack = self.RaiseStack();
    if (NewIrql > current) {
        self.Machine().Verifier().Fail(sim::Rule::IrqlLowerToHigher,
                                       "KeLowerIrql to " + Level(NewIrql) + " from " + Level(current));
    }
    KIRQL floor = stack.empty() ? current : stack.back();
    if (NewIrql < floor) {
        self.Machine().Verifier().Fail(sim::Rule::IrqlLoweredBelowRaise,
                                       "KeLowerIrql to " + Level(NewIrql) + " below " + Level(floor) +
                                           ", the level it was raised from");
    }
    if (!stack.empty() && NewIrql == stack.back()) {
        stack.pop_back();
    }
    self.SetIrql(NewIrql);
}

namespace sim {

void CheckPagedCode(const char* function)
{
    Thread& self = RequireThread(function);
    if (self.Irql() > APC_LEVEL) {
        self.Machine().Verifier().Fail(Rule::PagedCodeAtRaisedIrql,
                                       std::string("pageable code ") + function + " at IRQL " + Level(self.Irql()));
    }
}

void RequireIrqlAtMost(KIRQL maximum, const char* service)
{
    Thread& self = RequireThread(service);
    if (self.Irql() > maximum) {
        self.Machine().Verifier().Fail(Rule::IrqlTooHigh, std::string(service) + " called at IRQL " +
                                                              Level(self.Irql()) + " (allowed up to " +
                                                              Level(maximum) + ")");
    }
}

}  // namespace sim
