#include "machine/run_findings.h"

#include <cstdio>
#include <string>

namespace qhda {

bool PrintLeaks(sim::Machine& machine)
{
    bool any = false;
    for (const std::string& leak : machine.LeakReport()) {
        std::printf("leak: %s\n", leak.c_str());
        any = true;
    }
    return any;
}

bool PrintVerifierFindings(sim::Machine& machine)
{
    bool any = false;
    for (const sim::Violation& v : machine.Ctx().Verifier().Violations()) {
        std::printf("verifier: %s in thread '%s': %s\n", sim::RuleName(v.rule), v.thread.c_str(), v.message.c_str());
        any = true;
    }
    return any;
}

}  // namespace qhda
