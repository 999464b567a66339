// Stand-in for the processing pass until it arrives: a pass does nothing, and the DPCs only call it.
#include "stream/stream_engine.h"

namespace qhda {

NTSTATUS StreamEngine::RunPass() { return STATUS_SUCCESS; }

void StreamEngine::UpdateLowWaterMarks() {}

void StreamEngine::PassDpc(PKDPC, PVOID context, PVOID, PVOID) { (void)static_cast<StreamEngine*>(context)->RunPass(); }

void StreamEngine::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) { (void)static_cast<StreamEngine*>(context)->RunPass(); }

void StreamEngine::ChainDpc(PKDPC, PVOID, PVOID, PVOID) {}

void StreamEngine::StreamDpc(PKDPC, PVOID, PVOID, PVOID) {}

}  // namespace qhda
