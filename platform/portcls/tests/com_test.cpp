// The reference-counted base: aggregation, the identity, pool-backed objects and the teardown check.
#include <gtest/gtest.h>

#include "kernel/kernel_machine.h"
#include "portcls/com_object_tracker.h"
#include "portcls/portcls.h"
#include "portcls/portcls_machine.h"
#include "sim/context.h"
#include "sim/testing.h"

namespace sim {
namespace {

constexpr ULONG kTagTest = PoolTag("TsCo");

class Inner : public IServiceSink, public CUnknown {
public:
    explicit Inner(PUNKNOWN outer) : CUnknown(outer) {}
    DECLARE_STD_UNKNOWN()
    void RequestService() override { ++requests; }
    int requests = 0;
};

NTSTATUS Inner::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && IsEqualGUID(iid, IID_IServiceSink)) {
        *object = static_cast<IServiceSink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

TEST(ComBase, AggregatedObjectCountsOnItsOuterAndLivesByItsIdentity)
{
    Context ctx;
    AttachThread self(ctx);
    auto* outer = new (NonPagedPool, kTagTest) Inner(nullptr);
    outer->AddRef();
    auto* inner = new (NonPagedPool, kTagTest) Inner(outer);
    ASSERT_NE(inner, nullptr);
    inner->NonDelegatingAddRef();                   // the owner's hold on the inner identity

    inner->AddRef();                                // an interface reference goes to the outer
    EXPECT_EQ(outer->ReferenceCount(), 2);
    EXPECT_EQ(inner->ReferenceCount(), 1);
    inner->Release();
    EXPECT_EQ(outer->ReferenceCount(), 1);

    PVOID identity = nullptr;
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, &identity), STATUS_SUCCESS);
    EXPECT_NE(identity, static_cast<PUNKNOWN>(outer));   // the inner's own identity, not the outer's
    EXPECT_EQ(inner->ReferenceCount(), 2);
    static_cast<PUNKNOWN>(identity)->Release();
    PVOID missing = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(inner->NonDelegatingQueryInterface(IID_IDmaChannel, &missing), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(missing, nullptr);

    EXPECT_EQ(ctx.Service<ComObjectTracker>().LiveCount(), 2u);
    inner->NonDelegatingRelease();
    outer->Release();
    EXPECT_EQ(ctx.Service<ComObjectTracker>().LiveCount(), 0u);
    EXPECT_EQ(ctx.Service<Pool>().Usage(kTagTest).blocks, 0u);
}

TEST(ComBase, ObjectsComeZeroFilledFromThePoolAndRefuseWhenItDoes)
{
    Context ctx;
    AttachThread self(ctx);
    ctx.Faults().FailNth("pool", 1, "TsCo");
    EXPECT_EQ(new (NonPagedPool, kTagTest) Inner(nullptr), nullptr);
    EXPECT_EQ(ctx.Service<ComObjectTracker>().LiveCount(), 0u);
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
    group->Release();
}

TEST(ComBase, ReferenceLeftAtTeardownIsAFinding)
{
    Context ctx;
    {
        AttachThread self(ctx);
        PSERVICEGROUP group = nullptr;
        ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
        group->AddRef();
        group->Release();   // one reference is never given back
    }
    auto leak = ctx.Verifier().Expect(Rule::ReferenceLeak);
    auto pool = ctx.Verifier().Expect(Rule::PoolLeak);
    ctx.Shutdown();
    ASSERT_TRUE(leak.Seen());
    EXPECT_NE(leak.Last().message.find("ServiceGroup still holds 1 reference"), std::string::npos) << leak.Last().message;
}

TEST(PortClsVersion, WaveCyclicPortAnswersTheMachineVersion)
{
    Context ctx;
    AttachThread self(ctx);
    for (DWORD version : { 10u, 11u }) {
        ctx.Service<PortClsMachine>().SetVersion(version);
        PPORT port = nullptr;
        ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
        PPORTCLSVERSION query = nullptr;
        ASSERT_EQ(port->QueryInterface(IID_IPortClsVersion, reinterpret_cast<PVOID*>(&query)), STATUS_SUCCESS);
        EXPECT_EQ(query->GetVersion(), version);
        query->Release();
        port->Release();
    }
    PPORT port = reinterpret_cast<PPORT>(1);
    EXPECT_EQ(PcNewPort(&port, KSCATEGORY_AUDIO), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(port, nullptr);
}

}  // namespace
}  // namespace sim
