#pragma once
// Stand-in for the stream engine: records what the adapter calls; the jack-status request answers the
// equalizer number the test's plan names.
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class AudioAdapter;

class StreamEngine {
public:
    NTSTATUS Init(ULONG flags, AudioAdapter* adapter);
    NTSTATUS HandleEvent(ULONG event, ULONG a, ULONG b, ULONG c);
    NTSTATUS SetPowerState(ULONG state);
    NTSTATUS HandleRequest(ULONG code, PVOID buffer, ULONG inLength, ULONG outLength, PULONG information);
    static void Destroy(StreamEngine* engine);

    ULONG Inits() const { return m_inits; }
    ULONG Events() const { return m_events; }
    ULONG LastEvent() const { return m_lastEvent; }
    ULONG LastEventValue() const { return m_lastEventValue; }

private:
    AudioAdapter* m_adapter = nullptr;
    ULONG m_inits = 0;
    ULONG m_events = 0;
    ULONG m_lastEvent = 0;
    ULONG m_lastEventValue = 0;
    ULONG m_powerState = 0;
};

NTSTATUS CreateStreamEngine(StreamEngine** engine, AudioAdapter* adapter);

}  // namespace qhda
