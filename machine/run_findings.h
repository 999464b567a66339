#pragma once
// What a qhda-sim command prints of its machine after the shutdown: the pool blocks left, one line
// "leak: ..." each, and the verifier's findings, one line "verifier: RULE in thread 'NAME': MESSAGE" each.
// Both return whether they printed anything, which fails the command.
#include "machine/machine.h"

namespace qhda {

bool PrintLeaks(sim::Machine& machine);
bool PrintVerifierFindings(sim::Machine& machine);

}  // namespace qhda
