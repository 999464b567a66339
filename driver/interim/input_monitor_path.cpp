// Stand-in for the rest of the input monitor path until it arrives: no input DMA channels and no
// real-time thread, so the path never becomes active and its converter and power requests do nothing.
#include "engine/stream_engine.h"

namespace qhda {

NTSTATUS StreamEngine::SelectMonitorConverters(ULONG) { return STATUS_SUCCESS; }
void StreamEngine::ResumeMonitorPlayback() {}
void StreamEngine::SuspendMonitorPlayback() {}
void StreamEngine::StartMonitorChannels() {}
void StreamEngine::StopMonitorChannels() {}

}  // namespace qhda
