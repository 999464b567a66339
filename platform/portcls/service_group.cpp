#include "portcls/service_group.h"

#include <algorithm>

#include "kernel/ke_dpc.h"
#include "kernel/ke_timer.h"
#include "portcls/ks_guids.h"

namespace sim {

ServiceGroup::ServiceGroup(PUNKNOWN outer) : CUnknown(outer)
{
    KeInitializeTimer(&m_timer);
    KeInitializeDpc(&m_dpc, &ServiceGroup::DelayedDpc, this);
}

ServiceGroup::~ServiceGroup()
{
    // An armed delay holds a reference, so neither the timer nor its DPC is pending here.
    for (PSERVICESINK member : m_members) {
        member->Release();
    }
}

NTSTATUS ServiceGroup::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && (IsEqualGUID(iid, IID_IServiceGroup) || IsEqualGUID(iid, IID_IServiceSink))) {
        *object = static_cast<IServiceGroup*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

void ServiceGroup::RequestService()
{
    std::vector<PSERVICESINK> members;
    {
        std::lock_guard lock(m_lock);
        ++m_requests;
        members = m_members;
        for (PSERVICESINK member : members) {
            member->AddRef();   // a member may leave the group while it is serviced
        }
    }
    for (PSERVICESINK member : members) {
        member->RequestService();
        member->Release();
    }
}

NTSTATUS ServiceGroup::AddMember(PSERVICESINK ServiceSink)
{
    if (ServiceSink == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_lock);
    if (std::find(m_members.begin(), m_members.end(), ServiceSink) != m_members.end()) {
        return STATUS_INVALID_PARAMETER;
    }
    ServiceSink->AddRef();
    m_members.push_back(ServiceSink);
    return STATUS_SUCCESS;
}

void ServiceGroup::RemoveMember(PSERVICESINK ServiceSink)
{
    {
        std::lock_guard lock(m_lock);
        auto it = std::find(m_members.begin(), m_members.end(), ServiceSink);
        if (it == m_members.end()) {
            return;
        }
        m_members.erase(it);
    }
    ServiceSink->Release();
}

void ServiceGroup::SupportDelayedService()
{
    m_delayedSupported = true;
}

void ServiceGroup::RequestDelayedService(ULONGLONG ullDelay)
{
    LARGE_INTEGER due;
    due.QuadPart = LONGLONG(ullDelay);   // negative: relative, as the kernel's timers take it
    AddRef();                            // the armed timer's; its DPC gives it back
    if (KeSetTimer(&m_timer, due, &m_dpc)) {
        Release();                       // it was armed already and keeps its first reference
    }
}

void ServiceGroup::CancelDelayedService()
{
    if (KeCancelTimer(&m_timer)) {
        Release();
    }
}

void ServiceGroup::DelayedDpc(KDPC*, PVOID context, PVOID, PVOID)
{
    auto* group = static_cast<ServiceGroup*>(context);
    group->RequestService();
    group->Release();
}

size_t ServiceGroup::MemberCount() const
{
    std::lock_guard lock(m_lock);
    return m_members.size();
}

}  // namespace sim
