#pragma once
// What a port hands to a miniport's Init as its adapter object. The adapter is a plain object, so this
// small IUnknown stands in front of it; its one job is to lead back to the adapter. It is not reference
// counted on anyone's behalf (the adapter holds it and outlives every miniport); it answers IID_IUnknown
// and its own identifier, by which AdapterFromUnknown recognises it.
#include "portcls/pc_interfaces.h"

namespace qhda {

inline constexpr GUID IID_AdapterUnknown = sim::GuidFromString("{4C811B8F-52ED-4E1B-9DC1-720BF77253CF}");

class AudioAdapter;

class AdapterUnknown final : public IUnknown {
public:
    explicit AdapterUnknown(AudioAdapter* adapter) : m_adapter(adapter) {}

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    AudioAdapter* Adapter() const { return m_adapter; }

private:
    AudioAdapter* m_adapter;
};

// The adapter behind an adapter object; null for none or for an object that is not an AdapterUnknown.
AudioAdapter* AdapterFromUnknown(PUNKNOWN unknown);

}  // namespace qhda
