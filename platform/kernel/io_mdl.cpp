#include "kernel/io_mdl.h"

#include "kernel/ex_pool.h"
#include "kernel/ke_irql.h"
#include "sim/context.h"

namespace {
constexpr ULONG_PTR kPageSize = 4096;
constexpr ULONG kMdlTag = PoolTag("Mdl ");
}  // namespace

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
    if (sim::RequireContext("IoAllocateMdl").Faults().ShouldFail("io.allocate_mdl", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return nullptr;
    }
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
    if (!mdl) {
        return nullptr;
    }
    const auto address = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    *mdl = {};
    mdl->Size = CSHORT(sizeof(MDL));
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~(kPageSize - 1));
    mdl->ByteOffset = ULONG(address & (kPageSize - 1));
    mdl->ByteCount = Length;
    if (Irp) {
        if (!SecondaryBuffer || !Irp->MdlAddress) {
            Irp->MdlAddress = mdl;
        } else {
            PMDL last = Irp->MdlAddress;
            while (last->Next) {
                last = last->Next;
            }
            last->Next = mdl;
        }
    }
    return mdl;
}

void IoFreeMdl(PMDL Mdl) { ExFreePoolWithTag(Mdl, kMdlTag); }

void MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList)
{
    MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG)
{
    if (!(Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))) {
        Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
        Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    }
    return Mdl->MappedSystemVa;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL Mdl, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE, PVOID RequestedAddress,
                                   ULONG, ULONG)
{
    sim::Thread& self = sim::RequireThread("MmMapLockedPagesSpecifyCache");
    sim::RequireIrqlAtMost(AccessMode == KernelMode ? DISPATCH_LEVEL : APC_LEVEL, "MmMapLockedPagesSpecifyCache");
    if (Mdl == nullptr || AccessMode != KernelMode || RequestedAddress != nullptr) {
        self.Machine().Verifier().Fail(sim::Rule::InvalidParameter,
                                       "MmMapLockedPagesSpecifyCache: only kernel-mode maps without a base address");
        return nullptr;
    }
    if (Mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
        self.Machine().Verifier().Fail(sim::Rule::InvalidParameter, "MmMapLockedPagesSpecifyCache: MDL already mapped");
        return nullptr;
    }
    if (self.Machine().Faults().ShouldFail("mm.map", "", STATUS_INSUFFICIENT_RESOURCES)) {
        return nullptr;
    }
    Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
    Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return Mdl->MappedSystemVa;
}

void MmUnmapLockedPages(PVOID BaseAddress, PMDL Mdl)
{
    sim::Thread& self = sim::RequireThread("MmUnmapLockedPages");
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnmapLockedPages");
    if (Mdl == nullptr || !(Mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) || Mdl->MappedSystemVa != BaseAddress) {
        self.Machine().Verifier().Fail(sim::Rule::InvalidParameter,
                                       "MmUnmapLockedPages: the address is not this MDL's mapping");
        return;
    }
    Mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    Mdl->MappedSystemVa = (Mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) ? MmGetMdlVirtualAddress(Mdl) : nullptr;
}
