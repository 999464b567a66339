// Stand-in for the input monitor path until it arrives: the path is never active, it has no real-time
// thread and no gain stages, and its requests are accepted without effect.
#include "engine/stream_engine.h"

namespace qhda {

NTSTATUS StreamEngine::InitGainStages() { return STATUS_SUCCESS; }
NTSTATUS StreamEngine::SelectMonitorConverters(ULONG) { return STATUS_SUCCESS; }
void StreamEngine::ReleaseMonitorPath() {}
BOOLEAN StreamEngine::IsMonitorActive() const { return FALSE; }
void StreamEngine::ResumeMonitorPlayback() {}
void StreamEngine::SuspendMonitorPlayback() {}
void StreamEngine::StartMonitorChannels() {}
void StreamEngine::StopMonitorChannels() {}
NTSTATUS StreamEngine::WakeBridge() { return STATUS_SUCCESS; }
NTSTATUS StreamEngine::SetBridgeGainA(ULONG, LONG) { return STATUS_SUCCESS; }
NTSTATUS StreamEngine::SetBridgeGainB(ULONG, LONG) { return STATUS_SUCCESS; }
NTSTATUS StreamEngine::SetBridgeGainC(ULONG, LONG) { return STATUS_SUCCESS; }

}  // namespace qhda
