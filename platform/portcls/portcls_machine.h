#pragma once
// The machine's port-class state: the adapter devices that PcAddAdapterDevice took over with their
// subdevice tables, the version that IPortClsVersion reports, the DRM content and the record of every
// request that reached PcDispatchIrp. A machine has one (Context::Service).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "portcls/drm_content_table.h"
#include "portcls/subdevice_table.h"

namespace sim {

class Context;

using PCPFNSTARTDEVICE = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

// One device taken over by port-class.
struct PortClsDevice {
    PDEVICE_OBJECT device = nullptr;
    PDEVICE_OBJECT lower = nullptr;        // the device below it in its stack
    PCPFNSTARTDEVICE startDevice = nullptr;
    bool started = false;
    std::unique_ptr<SubdeviceTable> subdevices;
    std::u16string driverKeyPath;      // NT path of the device's driver (software) key
    PUNKNOWN powerManagement = nullptr;  // referenced, from PcRegisterAdapterPowerManagement
};

class PortClsMachine {
public:
    explicit PortClsMachine(Context& context);
    ~PortClsMachine();
    PortClsMachine(const PortClsMachine&) = delete;
    PortClsMachine& operator=(const PortClsMachine&) = delete;

    // What IPortClsVersion::GetVersion answers (11 unless a test sets another).
    void SetVersion(DWORD version) { m_version = version; }
    DWORD Version() const { return m_version; }

    // A device as port-class knows it. Attach is what PcAddAdapterDevice does; the driver key defaults
    // to a key of the media class named after the device's position.
    PortClsDevice& AttachDevice(PDEVICE_OBJECT device, ULONG maxSubdevices, std::u16string driverKeyPath = {});
    PortClsDevice* FindDevice(PDEVICE_OBJECT device);
    // Unregisters the device's connections and subdevices, releases its power interface and forgets it
    // (device removal).
    void RemoveDevice(PDEVICE_OBJECT device);
    std::vector<PDEVICE_OBJECT> Devices() const;
    // The device whose table holds `port`, or null.
    PortClsDevice* DeviceOfPort(PUNKNOWN port);

    DrmContentTable& Drm() { return m_drm; }

    // What reached PcDispatchIrp, in order: tests assert that a request "went to the framework".
    struct DispatchRecord {
        PDEVICE_OBJECT device = nullptr;
        UCHAR major = 0;
        UCHAR minor = 0;
        std::u16string fileName;
        NTSTATUS status = STATUS_SUCCESS;
    };
    void RecordDispatch(DispatchRecord record);
    std::vector<DispatchRecord> Dispatched() const;

private:
    Context& m_context;
    mutable std::recursive_mutex m_lock;
    DWORD m_version = 11;
    std::map<PDEVICE_OBJECT, std::unique_ptr<PortClsDevice>> m_devices;
    std::vector<PDEVICE_OBJECT> m_order;
    DrmContentTable m_drm;
    std::vector<DispatchRecord> m_dispatched;
};

}  // namespace sim
