// The engine's entry for control requests: which effect module a request concerns, which parameter
// number it becomes there, and the few engine words a request changes directly.
#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "effects/effect_module.h"
#include "engine/external_audio_bridge.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_devices.h"
#include "engine/stream_engine_pass_shared.h"
#include "private_codes.h"
#include "protocol_records.h"

namespace qhda {
namespace {

constexpr ULONG kProfileEqBit = 0x40000000;
constexpr ULONG kEqBandOperationMask = 0x7;

// Parameter numbers the requests become at the modules.
constexpr ULONG kEqLocationPrepare = 205;
constexpr ULONG kEqMicNoiseReduction = 204;
constexpr ULONG kEqEchoCancel = 305;
constexpr ULONG kEqLimiterSet = 101;
constexpr ULONG kEqLimiterGet = 306;
constexpr ULONG kEqLoadProfile = 207;
constexpr ULONG kEqNightMode = 304;
constexpr ULONG kMicEchoCancel = 103;
constexpr ULONG kMicNoiseReduction = 104;
constexpr ULONG kMicTestType = 105;
constexpr ULONG kMicNrData = 106;
constexpr ULONG kMicAecData = 107;
constexpr ULONG kMicNrData2 = 108;
constexpr ULONG kMicBeamForming = 109;
constexpr ULONG kMicVoiceMode = 118;
constexpr ULONG kSpeakerNoiseReduction = 104;
constexpr ULONG kVirtualizerMode = 204;
constexpr ULONG kSpatialStateChanged = 111;
constexpr ULONG kSpatialSettings = 109;
constexpr ULONG kSpatialHeadphone = 113;
constexpr ULONG kSpectrumSession = 101;
constexpr ULONG kSpectrumLevels = 104;

// The requests that go to one module with one parameter number and nothing else; kSameCode sends the
// request code itself. Anything the table does not hold is dispatched by code below.
constexpr ULONG kSameCode = 0;
enum class Target : ULONG { ProfileOrJackEq, JackEq, ProfileEq, Mic };
struct Forward {
    ULONG code;
    Target target;
    ULONG parameter;
    bool passArguments;             // value2 and buffer go along; else 0 and null
};
constexpr Forward kForwards[] = {
    { IOCTL_ECHOMERE_GET_JACK_STATUS, Target::ProfileOrJackEq, kSameCode, true },
    { IOCTL_ECHOMERE_SET_EQ_CLIPPING_VOLUME, Target::ProfileOrJackEq, kSameCode, true },
    { IOCTL_ECHOMERE_GET_EQ_CLIPPING_FLAG, Target::ProfileOrJackEq, kSameCode, true },
    { IOCTL_ECHOMERE_SET_JACK_CONFIG, Target::JackEq, kSameCode, true },
    { IOCTL_ECHOMERE_SET_NIGHTMODE_SETTING, Target::JackEq, kEqNightMode, false },
    { IOCTL_ECHOMERE_SET_TEST_TYPE, Target::Mic, kMicTestType, false },
    { IOCTL_ECHOMERE_GET_AEC_DATA, Target::Mic, kMicAecData, true },
    { IOCTL_ECHOMERE_GET_NR_DATA, Target::Mic, kMicNrData, true },
    { IOCTL_ECHOMERE_GET_NR_DATA2, Target::Mic, kMicNrData2, true },
};

NTSTATUS Send(EffectModule* module, ULONG parameter, ULONG value, ULONG value2 = 0, PVOID buffer = nullptr)
{
    return module != nullptr ? module->Request(parameter, value, value2, buffer) : STATUS_INVALID_PARAMETER;
}

void Enable(EffectModule* module, ULONG flag)
{
    if (module != nullptr) {
        (void)module->SetEnabled(flag);
    }
}

// 0 when bit 0 is clear, else 2 with bit 1, else 1.
ULONG PathModeOf(ULONG value) { return (value & 1) == 0 ? 0 : (value & 2) != 0 ? 2 : 1; }

}  // namespace

BOOLEAN StreamEngine::HeadphonePresent() const
{
    const CodecFunctionGroup* group = m_adapter != nullptr ? m_adapter->FunctionGroup() : nullptr;
    return group != nullptr && group->IsHeadphonePresent();
}

NTSTATUS StreamEngine::HandleRequest(ULONG code, ULONG value, ULONG value2, PVOID buffer)
{
    if (code == IOCTL_ECHOMERE_SET_DSR_INFO) {
        return SwitchRedirection(value, value2);        // DISPATCH_LEVEL, without the request mutex
    }
    PAGED_CODE();
    KeWaitForSingleObject(&m_requestMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = DispatchRequest(code, value, value2, buffer);
    KeReleaseMutex(&m_requestMutex, FALSE);
    return status;
}

NTSTATUS StreamEngine::SwitchRedirection(ULONG value, ULONG choice)
{
    if (m_bridge != nullptr) {
        m_bridge->SetDeviceChoice(choice);
    }
    EffectModule* mic = m_modules[ULONG(ModuleSlot::MicEnhance)];
    if (value == 1) {
        // On before the hold: a device start or stop in the same moment then keeps the mix held.
        WriteShared(m_bridgeOn, ULONG(1));
        if (m_bridgeEnabled != 0) {
            RequestBridgeOpen();
            // The passes from here on hold the mix for the bridge; what they converted before would
            // still play on the codec.
            SpinLockGuard pass(&m_passLock);
            StreamEngineDevices::ClaimAnalogMix(*this);
        }
        return Send(mic, kMicVoiceMode, 0);
    }
    if (value == 0) {
        WriteShared(m_bridgeOn, ULONG(0));
        // A playing stream goes on through the codec at once; what a stopped stream left in the ring was
        // the bridge's and stays silent until the device stops or starts again.
        if (ReadShared(m_analogRunning) > 0) {
            InterlockedExchange(&m_bridgeHeld, 0);
        }
        InterlockedExchange(&m_bridgeThread.requested, 0);
        (void)KeSetEvent(&m_bridgeThread.wake, IO_NO_INCREMENT, FALSE);
        return Send(mic, kMicVoiceMode, 1);
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS StreamEngine::DispatchRequest(ULONG code, ULONG value, ULONG value2, PVOID buffer)
{
    EffectModule* const profileEq = m_modules[ULONG(ModuleSlot::ProfileEq)];
    EffectModule* const jackEq = m_modules[ULONG(ModuleSlot::JackEq)];
    EffectModule* const mic = m_modules[ULONG(ModuleSlot::MicEnhance)];
    auto equalizerFor = [&](ULONG word) { return (word & kProfileEqBit) != 0 ? profileEq : jackEq; };

    for (const Forward& f : kForwards) {
        if (f.code != code) {
            continue;
        }
        EffectModule* module = f.target == Target::ProfileOrJackEq ? equalizerFor(value)
                               : f.target == Target::JackEq        ? jackEq
                               : f.target == Target::ProfileEq     ? profileEq
                                                                   : mic;
        const ULONG parameter = f.parameter == kSameCode ? code : f.parameter;
        return f.passArguments ? Send(module, parameter, value, value2, buffer) : Send(module, parameter, value);
    }

    switch (code) {
    case IOCTL_ECHOMERE_SET_PATH_MODE:
        m_pathMode = PathModeOf(value);
        (void)ApplyOutputRouting();
        return STATUS_INVALID_PARAMETER;
    case IOCTL_ECHOMERE_GET_ENGINE_STATUS:
        if (buffer != nullptr) {
            (void)GetStatusRecord(static_cast<EngineStatus*>(buffer));
        }
        return STATUS_INVALID_PARAMETER;
    case IOCTL_ECHOMERE_GET_CODEC_INFO:
        if (buffer != nullptr) {
            (void)GetOption(static_cast<PULONG>(buffer));
        }
        return STATUS_INVALID_PARAMETER;
    case IOCTL_ECHOMERE_BANDS_INFO: {
        if (buffer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        const ULONG word = *static_cast<const ULONG*>(buffer);
        const ULONG operation = word & kEqBandOperationMask;
        EffectModule* module = operation >= 4 && operation <= 6 ? (profileEq != nullptr ? profileEq : jackEq)
                                                                : equalizerFor(word);
        return Send(module, code, value, value2, buffer);
    }
    case IOCTL_ECHOMERE_GET_PROFILE_LOCATION:
        if ((value & kProfileEqBit) != 0) {
            return Send(profileEq, code, value, value2, buffer);
        }
        (void)Send(jackEq, kEqLocationPrepare, 1, value2, buffer);
        return Send(jackEq, code, value, value2, buffer);
    case IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION:
        (void)Send(mic, kMicNoiseReduction, value);
        return Send(profileEq, kEqMicNoiseReduction, value);
    case IOCTL_ECHOMERE_SET_ECHO_CANCELLATION: {
        if (mic != nullptr) {
            m_echoCancel = value;
            (void)Send(mic, kMicEchoCancel, value);
        }
        NTSTATUS status = Send(profileEq, kEqMicNoiseReduction, value);
        if (jackEq != nullptr) {
            m_echoCancel = value;
            status = Send(jackEq, kEqEchoCancel, HeadphonePresent() ? 0 : value);
        }
        return status;
    }
    case IOCTL_ECHOMERE_SET_SPEAKER_NR:
        (void)Send(m_modules[ULONG(ModuleSlot::SpeakerEnhance)], kSpeakerNoiseReduction, value);
        return STATUS_INVALID_PARAMETER;
    case IOCTL_ECHOMERE_SET_BEAM_FORMING: {
        // The module keeps bit 0 only: the control handler stores just that bit of the setting.
        const NTSTATUS status = Send(mic, kMicBeamForming, value & 1, value2, buffer);
        m_pathMode = PathModeOf(value);
        (void)ApplyOutputRouting();
        return status;
    }
    case IOCTL_ECHOMERE_SET_LIMITER_PARAMETERS: {
        if (m_adapter == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        LimiterParameters record = m_adapter->LimiterRecord();
        return Send(jackEq, kEqLimiterSet, value, 0, &record);
    }
    case IOCTL_ECHOMERE_GET_LIMITER_PARAMETERS:
        return Send(jackEq, kEqLimiterGet, 0, 0, buffer);
    case IOCTL_ECHOMERE_SET_EQ_PROFILE:
        return Send(profileEq, kEqLoadProfile, value, HeadphonePresent() ? 1 : 0);
    case IOCTL_ECHOMERE_SET_DOLBY_SETTING:
        (void)Send(m_modules[ULONG(ModuleSlot::HeadphoneVirtualizer)], kVirtualizerMode, value);
        return STATUS_INVALID_PARAMETER;
    case IOCTL_ECHOMERE_SET_SPATIALIZER:
        return SetSpatializerState(value, value2, buffer);
    case IOCTL_ECHOMERE_SET_SPECTRUM: {
        EffectModule* spectrum = m_modules[ULONG(ModuleSlot::Spectrum)];
        if (buffer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        if (spectrum == nullptr) {
            return STATUS_NOT_SUPPORTED;
        }
        auto* settings = static_cast<SpectrumSettings*>(buffer);
        (void)spectrum->SetEnabled(0);
        if (settings->State == 1) {
            (void)spectrum->Request(kSpectrumSession, 0, 0, &settings->SessionSec);
            (void)spectrum->SetEnabled(1);
        }
        return STATUS_SUCCESS;
    }
    case IOCTL_ECHOMERE_GET_SPECTRUM_LEVELS: {
        EffectModule* spectrum = m_modules[ULONG(ModuleSlot::Spectrum)];
        return spectrum != nullptr ? spectrum->Request(kSpectrumLevels, 0, 0, buffer) : STATUS_NOT_SUPPORTED;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS StreamEngine::SetSpatializerState(ULONG value, ULONG value2, PVOID buffer)
{
    EffectModule* spatializer = m_modules[ULONG(ModuleSlot::Spatializer)];
    if (value2 == 0) {
        // A settings record; value says whether its State changed.
        if (spatializer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        if (value != 0) {
            (void)spatializer->Request(kSpatialStateChanged, 0, 0, buffer);
        }
        return spatializer->Request(kSpatialSettings, 0, 0, buffer);
    }
    // The headphone state: value 1 while a headphone is in use.
    const NTSTATUS status = Send(spatializer, kSpatialHeadphone, value);
    Enable(m_modules[ULONG(ModuleSlot::VirtualizerBypass)], value == 0 ? 1 : 0);
    Enable(m_modules[ULONG(ModuleSlot::HeadphoneVirtualizer)], value != 0 ? 1 : 0);
    return status;
}

}  // namespace qhda
