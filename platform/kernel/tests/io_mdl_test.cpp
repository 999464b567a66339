// Mapping a locked MDL into system space: one mapping at a time, unmapped by the address it gave.
#include <gtest/gtest.h>

#include <array>

#include "kernel_fixture.h"

namespace {

struct MdlMachine : ktest::Machine {
    MdlMachine() { mdl = IoAllocateMdl(buffer.data() + 100, 3000, FALSE, FALSE, nullptr); }
    ~MdlMachine() { IoFreeMdl(mdl); }
    PVOID Map() { return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmWriteCombined, nullptr, FALSE, NormalPagePriority); }
    alignas(4096) std::array<BYTE, 8192> buffer {};
    PMDL mdl = nullptr;
};

TEST(MdlMapping, MapGivesTheRangeAndUnmapTakesItBack)
{
    MdlMachine m;
    ASSERT_NE(m.mdl, nullptr);
    EXPECT_EQ(m.mdl->MappedSystemVa, nullptr);
    PVOID address = m.Map();
    EXPECT_EQ(address, m.buffer.data() + 100);
    EXPECT_EQ(m.mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA, MDL_MAPPED_TO_SYSTEM_VA);
    MmUnmapLockedPages(address, m.mdl);
    EXPECT_EQ(m.mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA, 0);
    EXPECT_EQ(m.mdl->MappedSystemVa, nullptr);
    EXPECT_EQ(m.Map(), address);   // mappable again once unmapped
    MmUnmapLockedPages(address, m.mdl);
}

TEST(MdlMapping, MisuseIsAVerifierViolation)
{
    struct Case {
        const char* what;
        void (*misuse)(MdlMachine&);
    };
    const Case cases[] = {
        { "mapped twice", [](MdlMachine& m) { (void)m.Map(); (void)m.Map(); } },
        { "unmapped without a mapping", [](MdlMachine& m) { MmUnmapLockedPages(m.buffer.data() + 100, m.mdl); } },
        { "unmapped by another address", [](MdlMachine& m) { MmUnmapLockedPages(static_cast<BYTE*>(m.Map()) + 1, m.mdl); } },
        { "mapped for user mode", [](MdlMachine& m) {
              (void)MmMapLockedPagesSpecifyCache(m.mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
          } },
    };
    for (const Case& c : cases) {
        MdlMachine m;
        EXPECT_VIOLATION(m.ctx, sim::Rule::InvalidParameter, c.misuse(m));
        EXPECT_FALSE(sim::LastViolation(m.ctx, sim::Rule::InvalidParameter).message.empty()) << c.what;
    }
}

TEST(MdlMapping, InjectedFailureMapsNothing)
{
    MdlMachine m;
    m.ctx.Faults().FailNext("mm.map", 1);
    EXPECT_EQ(m.Map(), nullptr);
    EXPECT_EQ(m.mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA, 0);
    PVOID address = m.Map();
    EXPECT_EQ(address, m.buffer.data() + 100);
    MmUnmapLockedPages(address, m.mdl);
}

}  // namespace
