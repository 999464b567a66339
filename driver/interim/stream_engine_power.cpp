// Stand-in for the engine's power changes until they arrive: every state is accepted and nothing moves.
#include "stream/stream_engine.h"

namespace qhda {

NTSTATUS StreamEngine::SetPowerState(ULONG) { return STATUS_SUCCESS; }

}  // namespace qhda
