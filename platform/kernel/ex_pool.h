#pragma once
// Executive pool. Blocks are 16-byte aligned and arrive filled with a non-zero pattern (never zeroed), and
// every block is accounted to its tag. Freeing twice, with another tag, or a pointer that is no block,
// paged pool above APC_LEVEL, and blocks left at teardown are verifier violations.
#include "kernel/ke_types.h"

enum POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
};

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);  // tagged "None"
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);

// A pool tag from its four characters as they read in a pool dump: PoolTag("AzCm").
constexpr ULONG PoolTag(const char (&name)[5])
{
    return ULONG(UCHAR(name[0])) | ULONG(UCHAR(name[1])) << 8 | ULONG(UCHAR(name[2])) << 16 |
           ULONG(UCHAR(name[3])) << 24;
}
