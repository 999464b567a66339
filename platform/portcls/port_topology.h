#pragma once
// The topology port (PcNewPort with CLSID_PortTopology): Init binds the miniport through
// IMiniportTopology::Init and reads its filter description. Its filter has no streaming pins.
#include "portcls/port_base.h"

namespace sim {

class PortTopology : public IPortTopology, public PortBase, public CUnknown {
public:
    explicit PortTopology(Context& context) : PortBase(context), CUnknown(nullptr) {}
    ~PortTopology() override { ReleaseChildren(); }

    DECLARE_STD_UNKNOWN()

    NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                  PRESOURCELIST ResourceList) override;
    NTSTATUS GetDeviceProperty(ULONG DeviceProperty, ULONG BufferLength, PVOID PropertyBuffer,
                               PULONG ResultLength) override;
    NTSTATUS NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                            ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                            PULONG Disposition) override;

    PUNKNOWN Identity() override { return InnerUnknown(); }
};

// The WaveCyclic port exists here only for the version query: it answers IPortClsVersion with the
// machine's version and refuses Init.
class PortWaveCyclic : public IPortWaveCyclic, public IPortClsVersion, public CUnknown {
public:
    explicit PortWaveCyclic(Context& context) : CUnknown(nullptr), m_context(context) {}

    DECLARE_STD_UNKNOWN()

    NTSTATUS Init(PDEVICE_OBJECT, PIRP, PUNKNOWN, PUNKNOWN, PRESOURCELIST) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS GetDeviceProperty(ULONG, ULONG, PVOID, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PULONG) override
    {
        return STATUS_NOT_SUPPORTED;
    }
    DWORD GetVersion() override;

private:
    Context& m_context;
};

}  // namespace sim
