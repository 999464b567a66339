#pragma once
// Stand-in for the function group's jack selection: it applies nothing and leaves one debug line
// "SetJackSelection 0x%08x" per call, which tests read from the machine's debug output.
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class CodecFunctionGroup;

NTSTATUS SetJackSelection(CodecFunctionGroup* group, ULONG word);

}  // namespace qhda
