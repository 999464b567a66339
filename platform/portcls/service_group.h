#pragma once
// IServiceGroup: a set of service sinks that RequestService calls in the order they joined. A delayed
// service request arms a one-shot timer whose DPC requests service.
#include <mutex>
#include <vector>

#include "kernel/ke_types.h"
#include "portcls/unknown.h"

namespace sim {

class ServiceGroup : public IServiceGroup, public CUnknown {
public:
    explicit ServiceGroup(PUNKNOWN outer);
    ~ServiceGroup() override;

    DECLARE_STD_UNKNOWN()

    void RequestService() override;
    NTSTATUS AddMember(PSERVICESINK ServiceSink) override;   // the group holds a reference on each member
    void RemoveMember(PSERVICESINK ServiceSink) override;
    void SupportDelayedService() override;
    void RequestDelayedService(ULONGLONG ullDelay) override;
    void CancelDelayedService() override;

    size_t MemberCount() const;
    ULONGLONG Requests() const { return m_requests; }

private:
    static void DelayedDpc(KDPC*, PVOID context, PVOID, PVOID);

    mutable std::mutex m_lock;
    std::vector<PSERVICESINK> m_members;
    ULONGLONG m_requests = 0;
    bool m_delayedSupported = false;
    KTIMER m_timer {};
    KDPC m_dpc {};
};

}  // namespace sim
