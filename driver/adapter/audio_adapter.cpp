#include "adapter/audio_adapter.h"

#include <utility>

#include "adapter/amplifier_switch.h"
#include "adapter/control_requests.h"
#include "models/codec_model.h"
#include "adapter/driver_state.h"
#include "adapter/pool_object.h"
#include "codec/slot_queue.h"
#include "adapter/pool_tags.h"
#include "endpoint/endpoint_subdevices.h"
#include "endpoint/audio_endpoint.h"
#include "adapter/codec_event_chain.h"
#include "adapter/codec_event_handlers.h"
#include "codec/codec_function_group.h"
#include "adapter/jack_thread.h"
#include "interim/interim_plan.h"
#include "engine/stream_engine.h"
#include "models/codec_model_kind0.h"
#include "models/codec_model_kind1.h"
#include "models/codec_model_kind3.h"
#include "models/codec_model_kind45.h"
#include "adapter/sleep_milliseconds.h"

namespace qhda {
namespace {

constexpr ULONG kFlagsProcessingOption9 = 1u << 29;
constexpr ULONG kFlags2AmpPolicy = 1u << 12;
constexpr ULONG kFlags2RangeListener = 1u << 5;
constexpr ULONG kFlags3AmpPolicy = 1u << 1;
constexpr ULONG kFlags3AutoMuteAtStart = 1u << 3;
constexpr ULONG kFlags4ExternalAmpAtStart = 1u << 2;
constexpr ULONG kFlags5PollGpio = 1u << 17;
constexpr ULONG kFeatureMirroredBit = 1u << 21;
constexpr ULONG kAmpRequestSlots = 256;
constexpr ULONG kAmpRequestSize = sizeof(AmpGainRequest);
constexpr ULONG kAmpQueueChecks = 60;

constexpr ULONG kVerbFunctionReset = 0x7FF00;
constexpr ULONG kParameterVendorDevice = 0xF0000;
constexpr ULONG kParameterRevision = 0xF0002;

// The kinds built so far; the others have no row and end with "Null Hardware".
constexpr ModelFactoryRow kProductionRows[] = {
    { .kind = 0, .create = CodecModelKind0::Create, .tag = kTagModelKind0 },
    { .kind = 1, .create = CodecModelKind1::Create },
    { .kind = 3, .create = CodecModelKind3::Create, .tag = kTagModelKind3 },
    { .kind = 4, .create = CodecModelKind45::CreateKind4, .tag = kTagModelKind45 },
    { .kind = 5, .create = CodecModelKind45::CreateKind5, .tag = kTagModelKind45 },
};

}  // namespace

AudioAdapter::AudioAdapter()
{
    KeInitializeSpinLock(&m_lock);
    KeInitializeSpinLock(&m_settingsLock);
    m_limiterRecord.Level0 = 4;
    m_limiterRecord.Level1 = 32;
    KeInitializeEvent(&m_jackQueueEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&m_jackWakeEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&m_clientClosedEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&m_ampRampEvent, SynchronizationEvent, FALSE);
    KeInitializeMutex(&m_jackRuleMutex, 0);
    KeInitializeMutex(&m_jackMutex, 0);
    KeInitializeEvent(&m_jackThreadExited, NotificationEvent, FALSE);
    m_privateInfo.HpModeSupported[0] = 1;
    m_privateInfo.HpModeSupported[1] = 1;
    m_privateInfo.Reserved20 = 1;
    for (ULONG& word : m_privateInfo.ReceiverSampleRates) {
        word = 1;
    }
    for (ULONG i = 0; i < 3; ++i) {
        m_privateInfo.ReceiverBitDepths[i] = 1;
    }
    m_privateSettings.Version = 1;
    m_micInBridgeState[ULONG(BridgeSwitch::LineInMute)] = 1;
    m_micInBridgeState[ULONG(BridgeSwitch::MicMute)] = 1;
    m_silenceCapture = 1;
}

AudioAdapter* AudioAdapter::Create() { return NewPoolObject<AudioAdapter>(NonPagedPool, kTagAdapter); }

void AudioAdapter::Free(AudioAdapter* adapter) { DeletePoolObject(adapter, kTagAdapter); }

DriverState* AudioAdapter::Driver() const
{
    return m_deviceObject != nullptr ? GetDriverState(m_deviceObject->DriverObject) : nullptr;
}

AudioEndpoint* AudioAdapter::Endpoint(ULONG index) const
{
    return m_endpoints != nullptr && index < m_endpointCount ? m_endpoints[index] : nullptr;
}

void AudioAdapter::SetEndpointForTest(ULONG index, AudioEndpoint* endpoint)
{
    if (m_endpoints != nullptr && index < m_endpointCount) {
        m_endpoints[index] = endpoint;
    }
}

NTSTATUS AudioAdapter::CreateCodecModel()
{
    PAGED_CODE();
    const DriverState* state = Driver();
    const ModelFactoryRow* rows = kProductionRows;
    ULONG rowCount = ULONG(std::size(kProductionRows));
    if (state != nullptr && state->modelRows != nullptr) {
        rows = state->modelRows;
        rowCount = state->modelRowCount;
    }
    const LONG kind = m_functionGroup->ModelKind();
    for (ULONG i = 0; i < rowCount && m_model == nullptr; ++i) {
        if (rows[i].kind == kind) {
            m_model = rows[i].create(this);
            m_modelTag = rows[i].tag;
        }
    }
    if (m_model == nullptr) {
        DbgPrint("Null Hardware\n");
        return STATUS_UNSUCCESSFUL;
    }
    (void)m_model->Init(this, m_functionGroup);
    // An endpoint the table cannot hold goes back at once: nothing else owns it.
    auto place = [this](NTSTATUS status, AudioEndpoint* endpoint, ULONG index) {
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (index >= m_endpointCount) {
            AudioEndpoint::Delete(endpoint);
            return STATUS_UNSUCCESSFUL;
        }
        if (endpoint != nullptr) {
            m_endpoints[index] = endpoint;
        }
        return STATUS_SUCCESS;
    };
    AudioEndpoint* endpoint = nullptr;
    ULONG index = 0;
    if (!m_model->OmitsCaptureEndpoint()) {
        NTSTATUS status = m_model->CreateCaptureEndpoint(&endpoint, &index, m_deviceObject);
        status = place(status, endpoint, index);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    endpoint = nullptr;
    index = 0;
    NTSTATUS status = m_model->CreateRenderEndpoint(&endpoint, &index);
    return place(status, endpoint, index);
}

NTSTATUS AudioAdapter::Init(PDEVICE_OBJECT device, PIRP)
{
    PAGED_CODE();
    m_deviceObject = device;
    InterlockedExchange(&m_startingUp, 1);
    m_engine = nullptr;
    m_notificationOwner = ClientOwner::None;

    NTSTATUS status = QueryBusInterface();
    m_onBattery = 0;
    if (NT_SUCCESS(status)) {
        ReadGlobalSettings();
        m_busInterface->GetResourceInformation(m_busInterface->Context, &m_codecAddress, &m_startNode);
        if (m_resetFunctionGroupOnStart != 0) {
            HDAUDIO_CODEC_TRANSFER reset {};
            if (m_codecAddress <= 15 && m_startNode <= 127) {
                reset.Output.Command = ULONG(m_codecAddress) << 28 | ULONG(m_startNode) << 20 | kVerbFunctionReset;
            }
            (void)TransferCodecVerbs(1, &reset, nullptr, nullptr);
        }
        HDAUDIO_CODEC_TRANSFER identity[2] {};
        const ULONG address = m_codecAddress <= 15 ? ULONG(m_codecAddress) << 28 : 0;
        identity[0].Output.Command = m_codecAddress <= 15 ? address | kParameterVendorDevice : 0;
        identity[1].Output.Command = m_codecAddress <= 15 ? address | kParameterRevision : 0;
        status = TransferCodecVerbs(2, identity, nullptr, nullptr);
        if (NT_SUCCESS(status)) {
            m_vendorId = identity[0].Input.Response >> 16;
            m_deviceId = identity[0].Input.Response & 0xFFFF;
            m_revisionId = identity[1].Input.Response;
        }
    }
    if (NT_SUCCESS(status)) {
        m_functionGroup = CodecFunctionGroup::Create();
        status = m_functionGroup == nullptr
                     ? STATUS_INSUFFICIENT_RESOURCES
                     : m_functionGroup->Init(m_vendorId, m_deviceId, m_revisionId, m_codecAddress, m_startNode, this);
    }
    if (NT_SUCCESS(status)) {
        m_jackEventQueue = CreateSlotQueue(0, 0, 0);
        m_ampRequestQueue = CreateSlotQueue(1, kAmpRequestSlots, kAmpRequestSize);
        m_eventChain = CodecEventChain::Create();
        (void)RegisterCodecEventListener(kModelListenerId, kModelListenerPriority, &CodecEventHandlers::ModelListener, this);
        (void)RegisterCodecEventListener(kOverrideListenerId, kOverrideListenerPriority,
                                         &CodecEventHandlers::OverrideListener, this);
        if (m_settings.Flags2 & kFlags2RangeListener) {
            (void)RegisterCodecEventListener(kRangeListenerId, kRangeListenerPriority, &CodecEventHandlers::RangeListener, this);
        }
        m_endpointCount = kEndpointSlots;
        m_endpoints = NewPoolArray<AudioEndpoint*>(NonPagedPool, kEndpointSlots, kTagAdapter);
        status = m_endpoints == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
        if (m_endpoints == nullptr) {
            m_endpointCount = 0;
        }
    }
    if (NT_SUCCESS(status)) {
        status = CreateCodecModel();
    }
    if (NT_SUCCESS(status)) {
        status = StartModel();
    }
    if (NT_SUCCESS(status)) {
        const DriverState* state = Driver();
        const InterimPlan* plan = state != nullptr ? state->plan : nullptr;
        status = plan != nullptr && plan->createEngine != nullptr ? plan->createEngine(&m_engine) : CreateStreamEngine(&m_engine);
        if (NT_SUCCESS(status)) {
            status = m_engine->Init(0, this);
        }
        if (NT_SUCCESS(status)) {
            InterlockedExchange(&m_engineReady, 1);
        }
    }
    if (NT_SUCCESS(status)) {
        m_model->SelectOutput(1, 1);
        ULONG code = kNoJackRule;
        ULONGLONG rule = 0;
        ULONGLONG micIn = 0;
        ULONGLONG lineIn = 0;
        (void)EvaluateJackRules(m_functionGroup->JackBitmap(), &code, &rule, &micIn, &lineIn);
        (void)ForwardJackRouting(this, code);
        (void)NotifySpeakerOff(EvaluateSpeakerOff());
        (void)m_model->OnStartComplete();
    }
    ClosingSteps();
    return status;
}

// Init's step 12: the model's start-up in its fixed order.
NTSTATUS AudioAdapter::StartModel()
{
    if (m_settings.Flags3 & kFlags3AutoMuteAtStart) {
        (void)m_model->ApplyAutoMute(this, 0);
    } else if ((m_settings.Flags2 & kFlags2AmpPolicy) || (m_settings.Flags3 & kFlags3AmpPolicy)) {
        (void)m_model->ApplyExternalAmpPolicy(this, 4);
    }
    if (m_settings.Flags4 & kFlags4ExternalAmpAtStart) {
        (void)m_model->SetExternalAmpEnable(0);
    }
    (void)StartAmpRampThread();
    m_model->ApplyInitialVerbs();
    SleepMilliseconds(500);
    (void)m_functionGroup->SetPowerState(1);
    (void)m_model->SetProcessingOption(8, 1);
    (void)m_model->SetProcessingOption(8, 0);
    (void)StartWorkerThread();
    (void)m_model->SetProcessingOption(5, 1);
    (void)m_model->SetProcessingOption(6, 1);
    if (m_settings.Flags & kFlagsProcessingOption9) {
        (void)m_model->SetProcessingOption(9, 1);
    }
    (void)ReconcileFeatureWord();
    m_rebuildPending = 1;
    NTSTATUS status = RebuildEndpoints();
    m_rebuildPending = 0;
    return status;
}

NTSTATUS AudioAdapter::ReconcileFeatureWord()
{
    const ULONG configDefault = m_functionGroup->ReadGroupConfigDefault();
    if (!m_appsUpdatesPresent) {
        ChangeSettings([&](SettingsSnapshot& s) {
            s.FeatureWord = (s.FeatureWord & ~kFeatureMirroredBit) | ((configDefault >> 24) & 1 ? kFeatureMirroredBit : 0);
        });
        return STATUS_SUCCESS;
    }
    const UCHAR byte3 = UCHAR(((configDefault >> 24) & 0xFE) | ((m_settings.FeatureWord & kFeatureMirroredBit) ? 1 : 0));
    return m_functionGroup->WriteConfigDefaultByte(3, byte3);
}

// Init's closing steps run whatever happened before them.
void AudioAdapter::ClosingSteps()
{
    if (m_ampRequestQueue != nullptr && m_ampRampThread != nullptr) {
        for (ULONG check = 0; check < kAmpQueueChecks && m_ampRequestQueue->Count() != 0; ++check) {
            SleepMilliseconds(500);
        }
    }
    InterlockedExchange(&m_startingUp, 0);
    (void)SwitchAmplifier(1);
    if (((m_settings.Flags2 & kFlags2AmpPolicy) || (m_settings.Flags3 & kFlags3AmpPolicy)) && m_model != nullptr) {
        (void)m_model->StartAutoMuteThread();
    }
}

NTSTATUS AudioAdapter::InstallEndpoints()
{
    PAGED_CODE();
    if (m_model == nullptr) {
        return STATUS_SUCCESS;
    }
    // The jack table and jack sense are built once; a rebuild only reinstalls the subdevices.
    const bool first = m_firstInstallDone == 0;
    if (first) {
        (void)m_functionGroup->BuildJackTable(&JackUnsolicitedCallback, m_deviceObject);
    }
    AudioEndpoint* capture = Endpoint(kCaptureEndpointSlot);
    if (capture != nullptr && !capture->installed) {
        (void)m_model->PrepareCaptureWidgets();
        (void)InstallEndpointSubdevices(capture, 0, this);
    }
    if (m_settings.Flags5 & kFlags5PollGpio) {
        (void)m_model->PollGpioSense(0, 0);
    }
    for (ULONG index : { 2u, 1u, 0u }) {
        AudioEndpoint* render = Endpoint(index);
        if (render != nullptr && !render->installed) {
            (void)m_model->PrepareRenderWidgets();
            (void)InstallEndpointSubdevices(render, 0, this);
        }
    }
    if (!first) {
        return STATUS_SUCCESS;
    }
    m_firstInstallDone = 1;
    // Without a jack thread the device still plays: a failed start of jack sense does not fail the start.
    (void)StartJackSense(m_functionGroup, m_deviceObject);
    return STATUS_SUCCESS;
}

NTSTATUS AudioAdapter::StartJackSense(CodecFunctionGroup* group, PDEVICE_OBJECT deviceContext)
{
    PAGED_CODE();
    if (deviceContext == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (group != nullptr) {
        (void)group->InitJackState(&JackUnsolicitedCallback);
    }
    return StartJackThread(deviceContext);
}

NTSTATUS AudioAdapter::RebuildEndpoints()
{
    PAGED_CODE();
    if (m_rebuildPending != 0) {
        for (ULONG index = 0; index <= 4; ++index) {
            AudioEndpoint* endpoint = Endpoint(index);
            if (endpoint != nullptr && endpoint->installed) {
                (void)RemoveEndpointSubdevices(endpoint, this);
            }
        }
        NTSTATUS status = InstallEndpoints();
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // No endpoint has a headphone-mode handler, so HpMode 1 has nothing to call.
    return STATUS_SUCCESS;
}

NTSTATUS AudioAdapter::StartThread(PKSTART_ROUTINE routine, PVOID context, PULONG stopWord, PKEVENT wake,
                                   PKEVENT second, PKEVENT exited, PKTHREAD* thread)
{
    PAGED_CODE();
    *stopWord = 0;
    *thread = nullptr;
    KeClearEvent(exited);
    auto tellToStop = [&] {
        *stopWord = 1;
        (void)KeSetEvent(wake, IO_NO_INCREMENT, FALSE);
        if (second != nullptr) {
            (void)KeSetEvent(second, IO_NO_INCREMENT, FALSE);
        }
    };
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, context);
    if (!NT_SUCCESS(status)) {
        tellToStop();
        return status;
    }
    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        tellToStop();
        (void)KeWaitForSingleObject(exited, Executive, KernelMode, FALSE, nullptr);
        ZwClose(handle);
        return status;
    }
    *thread = static_cast<PKTHREAD>(object);
    ZwClose(handle);
    return status;
}

void AudioAdapter::StopThread(PULONG stopWord, PKEVENT wake, PKEVENT second, PKTHREAD* thread)
{
    if (*thread == nullptr) {
        return;
    }
    *stopWord = 1;
    KeSetEvent(wake, 0, FALSE);
    if (second != nullptr) {
        KeSetEvent(second, 0, FALSE);
    }
    KeWaitForSingleObject(*thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(*thread);
    *thread = nullptr;
}

void AudioAdapter::Teardown()
{
    PAGED_CODE();
    InterlockedExchange(&m_engineReady, 0);
    ReleaseClientEvents();
    if (m_model != nullptr) {
        for (ULONG index = 0; index < m_endpointCount; ++index) {
            if (m_endpoints[index] != nullptr && m_endpoints[index]->kind <= 3) {
                (void)m_model->ApplyAutoMute(this, 1);
            }
        }
    }
    StopThread(&m_jackThreadStop, &m_jackWakeEvent, &m_jackQueueEvent, &m_jackThread);
    DrainJackEvents();
    // No jack change can arm the debounce any more; its DPC must not reach the endpoints freed below.
    if (m_model != nullptr) {
        m_model->StopJackDebounce();
    }
    StopThread(&m_ampRampStop, &m_ampRampEvent, nullptr, &m_ampRampThread);
    StopThread(&m_workerStop, &m_workerEvent, nullptr, &m_workerThread);
    if (m_model != nullptr) {
        m_model->StopAutoMuteThread();
    }
    CodecEventChain::Destroy(std::exchange(m_eventChain, nullptr));
    if (StreamEngine* engine = std::exchange(m_engine, nullptr)) {
        engine->Destroy(1);
    }
    if (m_endpoints != nullptr) {
        for (ULONG index = 0; index < m_endpointCount; ++index) {
            if (AudioEndpoint* endpoint = std::exchange(m_endpoints[index], nullptr)) {
                if (endpoint->installed) {
                    (void)RemoveEndpointSubdevices(endpoint, this);
                }
                AudioEndpoint::Delete(endpoint);
            }
        }
        ExFreePoolWithTag(std::exchange(m_endpoints, nullptr), kTagAdapter);
        m_endpointCount = 0;
    }
    DeleteSlotQueue(std::exchange(m_jackEventQueue, nullptr));
    DeleteSlotQueue(std::exchange(m_ampRequestQueue, nullptr));
    DeleteSlotQueue(std::exchange(m_workerQueue, nullptr));
    if (CodecModel* model = std::exchange(m_model, nullptr)) {
        (void)model->OnAdapterTeardown();
        DeletePoolObject(model, m_modelTag);
    }
    for (JackRuleList* list : { &m_portRules, &m_micInPortRules, &m_lineInPortRules }) {
        if (list->Rules != nullptr) {
            ExFreePoolWithTag(list->Rules, kTagAdapter);
        }
        *list = {};
    }
    if (CodecFunctionGroup* group = std::exchange(m_functionGroup, nullptr)) {
        group->Destroy();
        CodecFunctionGroup::Free(group);
    }
    UnregisterUnsolicitedCallbacks();
    if (HDAUDIO_BUS_INTERFACE* bus = std::exchange(m_busInterface, nullptr)) {
        bus->InterfaceDereference(bus->Context);
        ExFreePoolWithTag(bus, kTagAdapter);
    }
}

}  // namespace qhda
