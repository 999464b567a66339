#include "interim/test_codec_model.h"

#include <thread>

#include "adapter/deferred_widget_write.h"

#include "adapter/audio_adapter.h"
#include "adapter/driver_state.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "stream/audio_endpoint.h"
#include "interim/interim_plan.h"

namespace qhda {
namespace {
InterimPlan PlanOf(AudioAdapter* adapter)
{
    const DriverState* state = adapter != nullptr ? adapter->Driver() : nullptr;
    return state != nullptr && state->plan != nullptr ? *state->plan : InterimPlan {};
}
}  // namespace

CodecModel* TestCodecModel::Create(AudioAdapter* adapter)
{
    TestCodecModel* model = NewPoolObject<TestCodecModel>(NonPagedPool, kTagModel);
    if (model != nullptr) {
        model->m_adapter = adapter;
    }
    return model;
}

void TestCodecModel::Record(ModelOp op, ULONG a, ULONG b)
{
    if (m_callCount < kMaxCalls) {
        m_calls[m_callCount++] = { .op = op, .a = a, .b = b, .time = KeQueryInterruptTime() };
    }
}

NTSTATUS TestCodecModel::Init(AudioAdapter* adapter, CodecFunctionGroup*)
{
    Record(ModelOp::Init);
    m_adapter = adapter;
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::PrepareCaptureWidgets()
{
    Record(ModelOp::PrepareCaptureWidgets);
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT)
{
    Record(ModelOp::CreateCaptureEndpoint);
    const InterimPlan plan = PlanOf(m_adapter);
    *endpoint = nullptr;
    *index = kCaptureEndpointSlot;
    if (!NT_SUCCESS(plan.captureStatus)) {
        return plan.captureStatus;
    }
    if (plan.placeCapture) {
        *endpoint = AudioEndpoint::Create(kCaptureEndpointSlot);
        if (*endpoint == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        *index = plan.captureIndex;
    }
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::PrepareRenderWidgets()
{
    Record(ModelOp::PrepareRenderWidgets);
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index)
{
    Record(ModelOp::CreateRenderEndpoint);
    const InterimPlan plan = PlanOf(m_adapter);
    *endpoint = nullptr;
    *index = 0;
    if (!NT_SUCCESS(plan.renderStatus)) {
        return plan.renderStatus;
    }
    if (plan.placeRender) {
        *endpoint = AudioEndpoint::Create(plan.renderKind);
        if (*endpoint == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        *index = plan.renderIndex;
        m_renderEndpointCode = plan.renderEndpointCode;
    }
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::SetProcessingOption(ULONG option, ULONG on)
{
    Record(ModelOp::SetProcessingOption, option, on);
    return STATUS_SUCCESS;
}

ULONG TestCodecModel::GetRouteState(ULONG map, ULONG node)
{
    Record(ModelOp::GetRouteState, map, node);
    return 0;
}

void TestCodecModel::SelectOutput(ULONG input, ULONG restore) { Record(ModelOp::SelectOutput, input, restore); }
void TestCodecModel::ApplyInitialVerbs() { Record(ModelOp::ApplyInitialVerbs); }

NTSTATUS TestCodecModel::SetExternalAmpEnable(ULONG on)
{
    Record(ModelOp::SetExternalAmpEnable, on);
    return STATUS_NOT_IMPLEMENTED;          // kind 1 leaves the amplifier to the endpoints
}

void TestCodecModel::OnPowerSourceChange(ULONG onAc) { Record(ModelOp::OnPowerSourceChange, onAc); }

BOOLEAN TestCodecModel::OmitsCaptureEndpoint()
{
    Record(ModelOp::OmitsCaptureEndpoint);
    return FALSE;
}

NTSTATUS TestCodecModel::OnAdapterTeardown()
{
    Record(ModelOp::OnAdapterTeardown);
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::OnStartComplete()
{
    Record(ModelOp::OnStartComplete);
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::PollGpioSense(ULONG a, ULONG b)
{
    Record(ModelOp::PollGpioSense, a, b);
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::ApplyAutoMute(AudioAdapter*, ULONG streaming)
{
    Record(ModelOp::ApplyAutoMute, streaming);
    return STATUS_SUCCESS;
}

NTSTATUS TestCodecModel::ApplyExternalAmpPolicy(AudioAdapter*, ULONG mode)
{
    Record(ModelOp::ApplyExternalAmpPolicy, mode);
    return STATUS_SUCCESS;
}

ULONG TestCodecModel::MapPin(ULONG map, ULONG value)
{
    Record(ModelOp::MapPin, map, value);
    return kNoPin;
}

NTSTATUS TestCodecModel::StartAutoMuteThread()
{
    Record(ModelOp::StartAutoMuteThread);
    return STATUS_SUCCESS;
}

void TestCodecModel::StopAutoMuteThread() { Record(ModelOp::StopAutoMuteThread); }

NTSTATUS TestCodecModel::ProcessDeferredRequest(PVOID request)
{
    const auto* write = static_cast<const DeferredWidgetWrite*>(request);
    const ULONG index = m_deferredCount.load();
    if (index < kMaxDeferred) {
        m_deferred[index][0] = write->Node;
        m_deferred[index][1] = write->Flags;
        m_deferredCount.store(index + 1);
    }
    while (index == 0 && holdFirstDeferred.load()) {
        std::this_thread::yield();
    }
    return STATUS_NOT_IMPLEMENTED;
}

}  // namespace qhda
