#include "portcls/unknown.h"

#include <cstring>

#include "portcls/com_object_tracker.h"
#include "portcls/ks_guids.h"
#include "sim/context.h"

CUnknown::CUnknown(PUNKNOWN OuterUnknown)
    : m_outer(OuterUnknown != nullptr ? OuterUnknown : &m_identity), m_machine(&sim::RequireContext("CUnknown"))
{
    m_machine->Service<sim::ComObjectTracker>().Add(this);
}

CUnknown::~CUnknown()
{
    if (sim::ComObjectTracker* tracker = m_machine->FindService<sim::ComObjectTracker>()) {
        tracker->Remove(this);
    }
}

NTSTATUS CUnknown::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (IsEqualGUID(iid, IID_IUnknown)) {
        *object = static_cast<IUnknown*>(&m_identity);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    return ULONG(++m_references);
}

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG left = --m_references;
    if (left < 0) {
        m_machine->Verifier().Fail(sim::Rule::InvalidObject, "Release of an object without references");
    }
    if (left == 0) {
        ++m_references;  // a destructor that queries itself must not come back here
        delete this;
    }
    return ULONG(left);
}

void* CUnknown::operator new(size_t size, POOL_TYPE pool, ULONG tag) noexcept
{
    void* block = ExAllocatePoolWithTag(pool, size, tag);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

void CUnknown::operator delete(void* p)
{
    if (p != nullptr) {
        ExFreePool(p);
    }
}

void CUnknown::operator delete(void* p, POOL_TYPE, ULONG)
{
    if (p != nullptr) {
        ExFreePool(p);
    }
}
