#pragma once
// The standard reference-counted base of port-class objects. An object holds a non-delegating IUnknown
// (its identity and reference count) and forwards its interfaces' IUnknown methods to the outer unknown:
// the owner's when it is aggregated, its own non-delegating one otherwise. Objects come zero-filled from
// the pool with the tag of their kind and go back to it when the last reference is released. Every
// live object is known to its machine, so a reference left at teardown is a verifier finding.
#include <atomic>

#include "portcls/pc_interfaces.h"

namespace sim {
class Context;
}

class CUnknown : public INonDelegatingUnknown {
public:
    explicit CUnknown(PUNKNOWN OuterUnknown);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers IID_IUnknown with the non-delegating identity; derived classes answer their interfaces
    // and pass anything else here.
    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;  // destroys the object at 0

    PUNKNOWN GetOuterUnknown() const { return m_outer; }
    // The object's own identity (what it answers for IID_IUnknown), without a new reference.
    PUNKNOWN InnerUnknown() { return &m_identity; }
    LONG ReferenceCount() const { return m_references.load(); }

    // A zero-filled block of `pool` with `tag`; null when the pool refuses.
    static void* operator new(size_t size, POOL_TYPE pool, ULONG tag) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, POOL_TYPE, ULONG);

private:
    // The object's own IUnknown when it is not aggregated.
    class Identity final : public IUnknown {
    public:
        explicit Identity(CUnknown& owner) : m_owner(owner) {}
        NTSTATUS QueryInterface(REFIID iid, PVOID* object) override { return m_owner.NonDelegatingQueryInterface(iid, object); }
        ULONG AddRef() override { return m_owner.NonDelegatingAddRef(); }
        ULONG Release() override { return m_owner.NonDelegatingRelease(); }

    private:
        CUnknown& m_owner;
    };

    Identity m_identity { *this };
    PUNKNOWN m_outer;
    std::atomic<LONG> m_references { 0 };
    sim::Context* m_machine;
};

// The IUnknown methods of a class that derives from CUnknown and one or more interfaces: they go to the
// outer unknown. The class still defines NonDelegatingQueryInterface.
#define DECLARE_STD_UNKNOWN()                                                                        \
    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;                        \
    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override                                      \
    {                                                                                                \
        return GetOuterUnknown()->QueryInterface(iid, object);                                       \
    }                                                                                                \
    ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }                                  \
    ULONG Release() override { return GetOuterUnknown()->Release(); }
