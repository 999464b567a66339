#pragma once
// A stream engine double for the adapter's tests: it records what the adapter calls and its Init
// answers the plan's engineInitStatus. Control requests are recorded with the first bytes of their
// buffer; a test scripts the status and the reply bytes per code (unscripted codes succeed and write
// nothing). Install it with the plan's createEngine.
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "engine/stream_engine.h"

namespace atest {

struct EngineRequest {
    ULONG code;
    ULONG value;
    ULONG value2;
    bool hasBuffer;
    std::array<BYTE, 24> sent;      // the buffer's first bytes as the caller passed them
    ULONG irql;                     // the IRQL the request ran at
};

class RecordingStreamEngine final : public qhda::StreamEngine {
public:
    void Destroy(ULONG flags) override;
    NTSTATUS Init(ULONG reserved, qhda::AudioAdapter* adapter) override;
    NTSTATUS HandleEvent(ULONG event, ULONG a, ULONG b, PVOID data) override;
    NTSTATUS SetPowerState(ULONG state) override;
    NTSTATUS HandleRequest(ULONG code, ULONG value, ULONG value2, PVOID buffer) override;

    ULONG Inits() const { return m_inits; }
    ULONG Events() const { return m_events; }
    ULONG LastEvent() const { return m_lastEvent; }
    ULONG LastEventValue() const { return m_lastEventValue; }
    ULONG LastEventValue2() const { return m_lastEventValue2; }
    ULONG PowerState() const { return m_powerState; }

    // What a code answers from now on: its status, and the bytes copied into the caller's buffer.
    void Script(ULONG code, NTSTATUS status, std::vector<BYTE> reply = {});
    std::vector<EngineRequest> Requests() const;
    std::vector<EngineRequest> RequestsOf(ULONG code) const;
    void ClearRequests();

private:
    struct Answer {
        NTSTATUS status;
        std::vector<BYTE> reply;
    };
    ULONG m_inits = 0;
    ULONG m_events = 0;
    ULONG m_lastEvent = 0;
    ULONG m_lastEventValue = 0;
    ULONG m_lastEventValue2 = 0;
    ULONG m_powerState = 0;
    mutable std::mutex m_mutex;
    std::vector<EngineRequest> m_requests;
    std::map<ULONG, Answer> m_answers;
};

NTSTATUS CreateRecordingStreamEngine(qhda::StreamEngine** engine);

}  // namespace atest
