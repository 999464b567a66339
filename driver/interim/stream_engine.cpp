#include "interim/stream_engine.h"

#include <cstring>

#include "adapter/audio_adapter.h"
#include "adapter/driver_state.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "interim/interim_plan.h"
#include "private_interfaces.h"

namespace qhda {
namespace {
InterimPlan PlanOf(AudioAdapter* adapter)
{
    const DriverState* state = adapter->Driver();
    return state != nullptr && state->plan != nullptr ? *state->plan : InterimPlan {};
}
}  // namespace

NTSTATUS CreateStreamEngine(StreamEngine** engine, AudioAdapter*)
{
    *engine = NewPoolObject<StreamEngine>(NonPagedPool, kTagEngine);
    return *engine != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void StreamEngine::Destroy(StreamEngine* engine) { DeletePoolObject(engine, kTagEngine); }

NTSTATUS StreamEngine::Init(ULONG, AudioAdapter* adapter)
{
    m_adapter = adapter;
    ++m_inits;
    return PlanOf(adapter).engineInitStatus;
}

NTSTATUS StreamEngine::HandleEvent(ULONG event, ULONG a, ULONG, ULONG)
{
    ++m_events;
    m_lastEvent = event;
    m_lastEventValue = a;
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::SetPowerState(ULONG state)
{
    m_powerState = state;
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::HandleRequest(ULONG code, PVOID buffer, ULONG, ULONG outLength, PULONG information)
{
    *information = 0;
    if (code != IOCTL_ECHOMERE_GET_JACK_STATUS || buffer == nullptr || outLength < sizeof(ULONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG number = m_adapter != nullptr ? PlanOf(m_adapter).equalizerNumber : 0;
    std::memcpy(buffer, &number, sizeof number);
    *information = sizeof number;
    return STATUS_SUCCESS;
}

}  // namespace qhda
