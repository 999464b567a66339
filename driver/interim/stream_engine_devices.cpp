// Stand-in for the engine's device conversion and control until it arrives: nothing is converted,
// started or stopped, and a buffer change leaves the engine's view of the buffers as it was.
#include "stream/stream_engine.h"

namespace qhda {

void StreamEngine::ClearAnalogBehind() {}
void StreamEngine::ClearDigitalBehind() {}
void StreamEngine::ConvertCapture() {}
void StreamEngine::StartDevices() {}
void StreamEngine::UpdateDeviceStates() {}
void StreamEngine::EnableRateConverter() {}
void StreamEngine::DisableRateConverter() {}
void StreamEngine::AnalogBufferChanged(PVOID, NTSTATUS, ULONG) {}
void StreamEngine::CaptureBufferChanged(PVOID, NTSTATUS, ULONG) {}
void StreamEngine::DigitalBufferChanged(PVOID, NTSTATUS, ULONG) {}

}  // namespace qhda
