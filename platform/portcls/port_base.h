#pragma once
// What every port object of the stand-in shares: the unregister interfaces, the DRM interface, its
// miniport and filter descriptor after Init, and the children it releases when its subdevice goes away
// (the miniport holds a reference on the port, so the port lets go of the miniport first).
#include <atomic>
#include <string>
#include <vector>

#include "portcls/unknown.h"

namespace sim {

class Context;

class PortBase : public IUnregisterSubdevice, public IUnregisterPhysicalConnection, public IDrmPort2 {
public:
    virtual ~PortBase() = default;

    // IUnregisterSubdevice, IUnregisterPhysicalConnection
    NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) override;
    NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                          PUNKNOWN ToUnknown, ULONG ToPin) override;
    NTSTATUS UnregisterPhysicalConnectionToExternal(PDEVICE_OBJECT, PUNKNOWN, ULONG, PUNICODE_STRING, ULONG) override;
    NTSTATUS UnregisterPhysicalConnectionFromExternal(PDEVICE_OBJECT, PUNICODE_STRING, ULONG, PUNKNOWN, ULONG) override;

    // IDrmPort2, over the machine's content table
    NTSTATUS CreateContentMixed(PULONG paContentId, ULONG cContentId, PULONG pMixedContentId) override;
    NTSTATUS DestroyContent(ULONG ContentId) override;
    NTSTATUS ForwardContentToFileObject(ULONG ContentId, PVOID FileObject) override;
    NTSTATUS ForwardContentToInterface(ULONG ContentId, PUNKNOWN pUnknown, ULONG NumMethods) override;
    NTSTATUS GetContentRights(ULONG ContentId, PDRMRIGHTS DrmRights) override;
    NTSTATUS AddContentHandlers(ULONG ContentId, PVOID* paHandlers, ULONG NumHandlers) override;
    NTSTATUS ForwardContentToDeviceObject(ULONG ContentId, PVOID Reserved, PVOID DrmForward) override;

    // The stand-in's view.
    PDEVICE_OBJECT DeviceObject() const { return m_device; }
    PMINIPORT Miniport() const { return m_miniport; }            // null before Init and after ReleaseChildren
    const PCFILTER_DESCRIPTOR* Filter() const { return m_filter; }
    bool Initialized() const { return m_initialized; }
    // Lets go of the miniport and what Init obtained; the subdevice table calls it on unregistration.
    virtual void ReleaseChildren();
    // The port as the subdevice table keys it (its IUnknown identity).
    virtual PUNKNOWN Identity() = 0;

protected:
    explicit PortBase(Context& context) : m_context(context) {}
    // Common part of IPort::Init: the miniport as `miniportIid`, and its description.
    NTSTATUS BeginInit(PDEVICE_OBJECT device, PUNKNOWN unknownMiniport, REFIID miniportIid, PVOID* miniport);
    NTSTATUS FinishInit();   // reads the description; on failure releases the children
    NTSTATUS NewRegistryKeyCommon(PREGISTRYKEY* key, PUNKNOWN outer, ULONG type, ACCESS_MASK access,
                                  POBJECT_ATTRIBUTES attributes, ULONG options, PULONG disposition);

    Context& m_context;
    PDEVICE_OBJECT m_device = nullptr;
    PMINIPORT m_miniport = nullptr;   // referenced, as the miniport's interface the port asked for
    const PCFILTER_DESCRIPTOR* m_filter = nullptr;
    bool m_initialized = false;
};

}  // namespace sim
