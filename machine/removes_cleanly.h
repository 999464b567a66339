#pragma once
// For tests: removes the function device, shuts the machine down and passes when the pool report is
// empty; a failure lists what was left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.h"

namespace sim {

inline ::testing::AssertionResult RemovesCleanly(Machine& machine)
{
    machine.RemoveFunction();
    machine.Shutdown();
    const std::vector<std::string> leaks = machine.LeakReport();
    if (leaks.empty()) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "pool left:";
    for (const std::string& leak : leaks) {
        failure << " " << leak;
    }
    return failure;
}

}  // namespace sim
