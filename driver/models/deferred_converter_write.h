#pragma once
// The converter writes the DMA channels leave to the worker thread (DeferredWidgetWrite): bit 0 of the
// flag word says the converter's stream stopped (1) or started (0), bit 1 asks for the value byte
// (bits 31:24) as the converter's stream id, and the data reference is the capture channel's converter
// lock, or null. A kind keeps one idle flag per converter, in the order of its own node table.
#include <span>

#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class CodecFunctionGroup;
struct DeferredWidgetWrite;

// Sets the idle flag of the request's converter; false when the node is not in the table. The caller
// holds the lock that guards the flags.
bool SetConverterIdle(std::span<const ULONG> nodes, ULONG* flags, const DeferredWidgetWrite& request);

// With bit 1: the converter's stream id, under the converter lock when the request carries one; the
// status of that write. Without it: STATUS_SUCCESS.
NTSTATUS WriteDeferredStreamId(CodecFunctionGroup* group, const DeferredWidgetWrite& request);

}  // namespace qhda
