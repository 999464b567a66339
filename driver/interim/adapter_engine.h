#pragma once
// Stand-in: the adapter's stream engine as the wave miniport reaches it. Until the adapter creates the
// stream engine itself, the miniport gets none from the adapter (its NewStream then refuses with
// STATUS_INVALID_DEVICE_STATE) and tests give it one with WaveMiniport::SetEngine.
namespace qhda {

class AudioAdapter;
class StreamEngineOperations;

inline StreamEngineOperations* AdapterEngine(AudioAdapter*)
{
    return nullptr;
}

}  // namespace qhda
