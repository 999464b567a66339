/*
 * Stands in for the stream engine by logging what it is told and replying from a table keyed by
 * request code. Script fills the table, HandleRequest logs a request and then looks up its answer,
 * and Requests or RequestsOf hand the log back as copies. The log and the table share one mutex;
 * the init, event and power fields are written without it.
 */
#include "testing/recording_stream_engine.h"

#include <cstring>
#include <new>

#include "adapter/audio_adapter.h"
#include "adapter/driver_state.h"
#include "interim/interim_plan.h"
#include "kernel/ke_irql.h"
#include "private_codes.h"

namespace atest {
namespace {
// How many bytes of a request's buffer are safe to read: the caller's record for the codes that pass
// one, a u32 for the others.
size_t SentBytes(ULONG code)
{
    // No size here may exceed the 24 bytes of EngineRequest::sent, which HandleRequest fills with
    // this count.
    switch (code) {
    case qhda::IOCTL_ECHOMERE_SET_SPATIALIZER:
    case qhda::IOCTL_ECHOMERE_BANDS_INFO:
    case qhda::IOCTL_ECHOMERE_GET_LIMITER_PARAMETERS:
    case qhda::IOCTL_ECHOMERE_GET_SPECTRUM_LEVELS:
        return 24;
    case qhda::IOCTL_ECHOMERE_GET_ENGINE_STATUS:
        return 20;
    case qhda::IOCTL_ECHOMERE_SET_SPECTRUM:
    case qhda::IOCTL_ECHOMERE_GET_CODEC_INFO:
        return 16;
    default:
        return 4;
    }
}
}  // namespace

NTSTATUS CreateRecordingStreamEngine(qhda::StreamEngine** engine)
{
    // Placement new on engine memory, because Destroy gives the block back through
    // FreeEngineMemory.
    PVOID block = qhda::AllocateEngineMemory(sizeof(RecordingStreamEngine));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *engine = ::new (block) RecordingStreamEngine();
    return STATUS_SUCCESS;
}

void RecordingStreamEngine::Destroy(ULONG flags)
{
    this->~RecordingStreamEngine();
    if (flags & 1) {
        qhda::FreeEngineMemory(this);
    }
}

NTSTATUS RecordingStreamEngine::Init(ULONG, qhda::AudioAdapter* adapter)
{
    ++m_inits;
    const qhda::DriverState* state = adapter != nullptr ? adapter->Driver() : nullptr;
    // The plan's callback runs before the status is returned, so it runs even when the plan makes
    // Init fail.
    if (state != nullptr && state->plan != nullptr && state->plan->duringEngineInit != nullptr) {
        state->plan->duringEngineInit(state->plan->duringEngineInitContext);
    }
    return state != nullptr && state->plan != nullptr ? state->plan->engineInitStatus : STATUS_SUCCESS;
}

NTSTATUS RecordingStreamEngine::HandleEvent(ULONG event, ULONG a, ULONG b, PVOID)
{
    ++m_events;
    m_lastEvent = event;
    m_lastEventValue = a;
    m_lastEventValue2 = b;
    return STATUS_SUCCESS;
}

NTSTATUS RecordingStreamEngine::HandleRequest(ULONG code, ULONG value, ULONG value2, PVOID buffer)
{
    // The empty initializer zeroes sent: after a 4-byte code, bytes 4 to 23 read 0.
    EngineRequest request { .code = code, .value = value, .value2 = value2, .hasBuffer = buffer != nullptr,
                            .sent = {}, .irql = KeGetCurrentIrql() };
    if (buffer != nullptr) {
        // Copied before the reply below overwrites the same buffer.
        std::memcpy(request.sent.data(), buffer, SentBytes(code));
    }
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    auto it = m_answers.find(code);
    if (it == m_answers.end()) {
        return STATUS_SUCCESS;
    }
    // The whole reply is copied whatever the status, so a scripted reply must fit the caller's
    // buffer.
    if (buffer != nullptr && !it->second.reply.empty()) {
        std::memcpy(buffer, it->second.reply.data(), it->second.reply.size());
    }
    return it->second.status;
}

void RecordingStreamEngine::Script(ULONG code, NTSTATUS status, std::vector<BYTE> reply)
{
    std::lock_guard lock(m_mutex);
    // Scripting a code again replaces its earlier answer.
    m_answers[code] = { status, std::move(reply) };
}

std::vector<EngineRequest> RecordingStreamEngine::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<EngineRequest> RecordingStreamEngine::RequestsOf(ULONG code) const
{
    std::vector<EngineRequest> out;
    // Loops over a copy without holding m_mutex; Requests locks it, and the mutex is not
    // recursive.
    for (const EngineRequest& r : Requests()) {
        if (r.code == code) {
            out.push_back(r);
        }
    }
    return out;
}

void RecordingStreamEngine::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    // Scripted answers stay in force.
    m_requests.clear();
}

NTSTATUS RecordingStreamEngine::SetPowerState(ULONG state)
{
    m_powerState = state;
    return STATUS_SUCCESS;
}

}  // namespace atest
