#pragma once
// The object through which port-class tells the driver about device power changes. On every change of the
// device power state it walks the codec model, the external amplifier, the codec and the jacks through a
// fixed sequence; it reports the power states the device supports; and it follows the machine's power
// source through "\Callback\PowerState", telling the adapter about mains and battery.
//
// PASSIVE_LEVEL throughout; port-class sends one change at a time. The removal request detaches the
// object from the adapter before the adapter goes (port-class may still hold a reference): from then on a
// late change or power-source call does nothing.
#include "kernel/ex_callback.h"
#include "portcls/portcls.h"

namespace qhda {

class AudioAdapter;

class AdapterPower final : public IAdapterPowerManagement, public CUnknown {
public:
    explicit AdapterPower(PUNKNOWN outer);
    ~AdapterPower() override;

    // A null out is STATUS_INVALID_PARAMETER; one reference for the caller.
    static NTSTATUS Create(AdapterPower** out, AudioAdapter* adapter);

    DECLARE_STD_UNKNOWN()

    void PowerChangeState(POWER_STATE newState) override;
    NTSTATUS QueryPowerChangeState(POWER_STATE newStateQuery) override;
    NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) override;

    // Unregisters the power-source callback (waiting for a running call) and forgets the adapter.
    void Detach();

    ULONG CurrentState() const { return m_currentState; }
    BOOLEAN CallbackRegistered() const { return m_callbackRegistered != 0; }

private:
    static void PowerSourceCallback(PVOID context, PVOID argument1, PVOID argument2);
    void RegisterPowerSourceCallback();
    void UnregisterPowerSourceCallback();
    void ReportPowerSource();
    void LeaveState(ULONG state);
    void SetGroupState(ULONG state);
    void EnterState(ULONG state, ULONG* savedAmpState, bool* ampStateSaved);
    void CloseChange(ULONG state, ULONG savedAmpState, bool ampStateSaved);
    bool ProbeCodec();

    AudioAdapter* m_adapter = nullptr;
    ULONG m_currentState = 1;
    PCALLBACK_OBJECT m_powerStateCallback = nullptr;
    ULONG m_callbackRegistered = 0;
    PVOID m_callbackRegistration = nullptr;
};

}  // namespace qhda
