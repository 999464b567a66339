#include "adapter/adapter_power.h"

#include "adapter/audio_adapter.h"
#include "adapter/pool_tags.h"
#include "adapter/sleep_milliseconds.h"
#include "codec/codec_command.h"
#include "codec/codec_function_group.h"
#include "kernel/wdm.h"
#include "kernel/zw_power.h"
#include "models/codec_model.h"

namespace qhda {

namespace {

constexpr ULONG kD0 = 1;
constexpr ULONG kD2 = 3;
constexpr ULONG kD3 = 4;

constexpr ULONG kFlagsProcessingOption9 = 1u << 29;
constexpr ULONG kFlags2AmpPolicy = 1u << 12;
constexpr ULONG kFlags3AmpPolicy = 1u << 1;
constexpr ULONG kFlags3AutoMute = 1u << 3;
constexpr ULONG kFlags3PowerSourceCallback = 1u << 4;
constexpr ULONG kFlags3PowerSourceSetup = 1u << 11;
constexpr ULONG kFlags3BatterySetup = 1u << 12;
constexpr ULONG kFlags3ShutdownDelay = 1u << 17;
constexpr ULONG kFlags3GroupStaysPowered = 1u << 31;
constexpr ULONG kFlags4SaveExternalAmp = 1u << 2;

constexpr ULONG kDefaultShutdownDelayMs = 2000;
constexpr ULONG kProbeTries = 20;
constexpr LONGLONG kProbeRetryMs = 50;
constexpr LONGLONG kAmpPolicySettleMs = 50;
constexpr LONGLONG kPowerUpSettleMs = 500;
constexpr LONGLONG kPowerSourceSettleMs = 1000;
constexpr ULONG kVerbGetSubsystemId = 0xF2000;
constexpr ULONG kVerbFunctionReset = 0x7FF00;
constexpr LONG kModelKind1 = 1;

constexpr bool AmpPolicyAroundPowerUp(const SettingsSnapshot& s)
{
    return (s.Flags2 & kFlags2AmpPolicy) != 0 || (s.Flags3 & kFlags3AmpPolicy) != 0;
}

// D1 only sets the function group's state and tells the engine.
bool Sleeping(ULONG state) { return state == kD2 || state == kD3; }

}  // namespace

AdapterPower::AdapterPower(PUNKNOWN outer) : CUnknown(outer) {}

AdapterPower::~AdapterPower()
{
    UnregisterPowerSourceCallback();
}

NTSTATUS AdapterPower::Create(AdapterPower** out, AudioAdapter* adapter)
{
    PAGED_CODE();
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    auto* power = new (NonPagedPool, kTagPower) AdapterPower(nullptr);
    if (power == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    power->m_adapter = adapter;
    power->m_currentState = kD0;
    power->RegisterPowerSourceCallback();
    power->AddRef();
    *out = power;
    return STATUS_SUCCESS;
}

NTSTATUS AdapterPower::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (iid == IID_IUnknown || iid == IID_IAdapterPowerManagement) {
        *object = static_cast<IAdapterPowerManagement*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

void AdapterPower::Detach()
{
    PAGED_CODE();
    UnregisterPowerSourceCallback();
    m_adapter = nullptr;
}

void AdapterPower::RegisterPowerSourceCallback()
{
    SettingsSnapshot settings {};
    (void)m_adapter->GetSettings(&settings);
    if ((settings.Flags3 & (kFlags3PowerSourceCallback | kFlags3BatterySetup)) != 0) {
        if (m_powerStateCallback == nullptr) {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
            if (!NT_SUCCESS(ExCreateCallback(&m_powerStateCallback, &attributes, FALSE, TRUE))) {
                m_powerStateCallback = nullptr;
            }
        }
        if (m_powerStateCallback != nullptr && m_callbackRegistered == 0) {
            m_callbackRegistration = ExRegisterCallback(m_powerStateCallback, &AdapterPower::PowerSourceCallback, this);
            m_callbackRegistered = m_callbackRegistration != nullptr ? 1 : 0;
        }
    }
    ReportPowerSource();
}

void AdapterPower::UnregisterPowerSourceCallback()
{
    if (m_powerStateCallback == nullptr) {
        return;
    }
    if (m_callbackRegistered != 0) {
        ExUnregisterCallback(m_callbackRegistration);   // waits for a call still running
        m_callbackRegistered = 0;
        m_callbackRegistration = nullptr;
    }
    ObDereferenceObject(m_powerStateCallback);
    m_powerStateCallback = nullptr;
}

// A battery query that fails counts as mains power.
void AdapterPower::ReportPowerSource()
{
    SYSTEM_BATTERY_STATE battery {};
    const NTSTATUS status = ZwPowerInformation(SystemBatteryState, nullptr, 0, &battery, sizeof battery);
    if (m_adapter != nullptr) {
        m_adapter->SetOnBattery(NT_SUCCESS(status) && battery.Discharging ? 1 : 0);
    }
}

void AdapterPower::PowerSourceCallback(PVOID context, PVOID, PVOID)
{
    auto* power = static_cast<AdapterPower*>(context);
    SleepMilliseconds(kPowerSourceSettleMs);
    power->ReportPowerSource();
}

NTSTATUS AdapterPower::QueryPowerChangeState(POWER_STATE)
{
    return STATUS_SUCCESS;
}

NTSTATUS AdapterPower::QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities)
{
    if (capabilities != nullptr) {
        capabilities->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        capabilities->DeviceState[PowerSystemSleeping3] = PowerDeviceD3;
        capabilities->DeviceState[PowerSystemHibernate] = PowerDeviceD3;
        capabilities->DeviceState[PowerSystemShutdown] = PowerDeviceD3;
    }
    return STATUS_SUCCESS;
}

void AdapterPower::PowerChangeState(POWER_STATE newState)
{
    PAGED_CODE();
    const ULONG state = ULONG(newState.DeviceState);
    if (m_adapter == nullptr || state == m_currentState) {
        return;
    }
    LeaveState(state);
    SetGroupState(state);
    ULONG savedAmpState = 0;
    bool ampStateSaved = false;
    EnterState(state, &savedAmpState, &ampStateSaved);
    CloseChange(state, savedAmpState, ampStateSaved);
}

// Up to 20 tries, 50 ms apart, of a subsystem-identifier read; true once the codec answers.
bool AdapterPower::ProbeCodec()
{
    CodecFunctionGroup* group = m_adapter->FunctionGroup();
    if (group == nullptr) {
        return false;
    }
    for (ULONG attempt = 0; attempt < kProbeTries; ++attempt) {
        HDAUDIO_CODEC_TRANSFER probe {};
        probe.Output.Command = EncodeCodecCommand(m_adapter->CodecAddress(), group->GroupNode(), kVerbGetSubsystemId, 0);
        if (NT_SUCCESS(group->TransferVerbs(1, &probe, nullptr, nullptr))) {
            return true;
        }
        SleepMilliseconds(kProbeRetryMs);
    }
    return false;
}

void AdapterPower::LeaveState(ULONG state)
{
    SettingsSnapshot settings {};
    (void)m_adapter->GetSettings(&settings);
    CodecModel* model = m_adapter->Model();
    CodecFunctionGroup* group = m_adapter->FunctionGroup();
    if (model != nullptr) {
        model->OnPowerStateChange(state);
    }
    if (state == kD0) {
        (void)m_adapter->SwitchAmplifier(0);
        if (AmpPolicyAroundPowerUp(settings)) {
            if (model != nullptr) {
                (void)model->ApplyExternalAmpPolicy(m_adapter, 4);
            }
            SleepMilliseconds(kAmpPolicySettleMs);
        }
        const bool answered = ProbeCodec();
        if (answered && !AmpPolicyAroundPowerUp(settings) && model != nullptr) {
            (void)model->ApplyExternalAmpPolicy(m_adapter, 1);
        }
        if (model != nullptr) {
            model->OnPowerUp();
        }
    } else if (Sleeping(state)) {
        if (group != nullptr) {
            (void)group->ArmJacks(0);
        }
        if (model != nullptr) {
            model->OnPowerDown();
            (void)model->SetProcessingOption(0, 1);
            if (group != nullptr && group->ModelKind() == kModelKind1) {
                (void)model->SetProcessingOption(10, 1);
            }
            (void)model->ApplyExternalAmpPolicy(m_adapter, 4);
        }
    }
}

void AdapterPower::SetGroupState(ULONG state)
{
    SettingsSnapshot settings {};
    (void)m_adapter->GetSettings(&settings);
    const bool staysPowered = (settings.Flags3 & kFlags3GroupStaysPowered) != 0;
    if (CodecFunctionGroup* group = m_adapter->FunctionGroup()) {
        (void)group->SetPowerState(state == kD3 && staysPowered ? kD0 : state);
    }
    if (state == kD3 && !staysPowered) {
        m_adapter->SilenceCaptureForSleep();
    }
}

void AdapterPower::EnterState(ULONG state, ULONG* savedAmpState, bool* ampStateSaved)
{
    SettingsSnapshot settings {};
    (void)m_adapter->GetSettings(&settings);
    PrivateSettingsRecord privateSettings {};
    const ULONG shutdownDelay = NT_SUCCESS(m_adapter->GetPrivateSettings(&privateSettings)) ? privateSettings.ShutdownDelay
                                                                                           : kDefaultShutdownDelayMs;
    CodecModel* model = m_adapter->Model();
    CodecFunctionGroup* group = m_adapter->FunctionGroup();
    const bool sourceSetup = (settings.Flags3 & (kFlags3PowerSourceSetup | kFlags3BatterySetup)) != 0;
    if (state == kD0) {
        if (group != nullptr) {
            if ((settings.Flags4 & kFlags4SaveExternalAmp) && model != nullptr) {
                *ampStateSaved = NT_SUCCESS(model->GetExternalAmpState(savedAmpState));
            }
            HDAUDIO_CODEC_TRANSFER reset {};
            reset.Output.Command = EncodeCodecCommand(m_adapter->CodecAddress(), group->GroupNode(), kVerbFunctionReset, 0);
            (void)group->TransferVerbs(1, &reset, nullptr, nullptr);
            if (model != nullptr) {
                (void)model->SetProcessingOption(0, 0);
                if (settings.Flags & kFlagsProcessingOption9) {
                    (void)model->SetProcessingOption(9, 1);
                }
                model->UpdateOutputRouting(1, 255, 1, 255);
            }
            (void)group->RestoreWidgets();
            if (model != nullptr) {
                model->ArmJackDebounce();
            }
        }
        SleepMilliseconds(kPowerUpSettleMs);
        if (AmpPolicyAroundPowerUp(settings) && model != nullptr) {
            (void)model->ApplyExternalAmpPolicy(m_adapter, 1);
        }
        if (model != nullptr) {
            if (sourceSetup) {
                (void)model->SetProcessingOption(16, 1);
            }
            (void)model->SetProcessingOption(24, 0);
        }
        if (group != nullptr) {
            (void)group->RescanJacks();
        }
        (void)m_adapter->SignalJackQueueEvent();
        (void)m_adapter->WakeJackThread();
        (void)m_adapter->SwitchAmplifier(1);
    } else if (Sleeping(state)) {
        (void)m_adapter->SwitchAmplifier(0);
        if (sourceSetup && model != nullptr) {
            (void)model->SetProcessingOption(16, 0);
        }
        if (settings.Flags3 & kFlags3ShutdownDelay) {
            SleepMilliseconds(shutdownDelay);
        }
        if (model != nullptr) {
            (void)model->SetProcessingOption(24, state == kD3 ? 1 : 0);
        }
    }
}

void AdapterPower::CloseChange(ULONG state, ULONG savedAmpState, bool ampStateSaved)
{
    SettingsSnapshot settings {};
    (void)m_adapter->GetSettings(&settings);
    CodecModel* model = m_adapter->Model();
    if (model != nullptr) {
        const bool onBattery = m_adapter->OnBattery() != 0;
        if (state == kD0 && ((settings.Flags3 & kFlags3PowerSourceSetup) ||
                             ((settings.Flags3 & kFlags3BatterySetup) && onBattery))) {
            model->ReapplyPowerSourceSetup();
        }
        if (settings.Flags3 & kFlags3AutoMute) {
            (void)model->ApplyAutoMute(m_adapter, 0);
        } else if ((settings.Flags4 & kFlags4SaveExternalAmp) && ampStateSaved) {
            (void)model->SetExternalAmpEnable(savedAmpState);
        }
    }
    m_currentState = state;
    (void)m_adapter->OnPowerStateChange(state);
}

}  // namespace qhda
