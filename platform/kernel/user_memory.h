#pragma once
// The user-mode blocks of every process that kernel code may follow a caller's address into: the task
// memory the COM runtime hands out. Kernel code never dereferences such an address itself; it asks for a
// checked copy, which answers STATUS_ACCESS_VIOLATION unless the address lies inside a live block of the
// process behind the request, and copies only what that block holds. A block is taken out of the table
// before its memory is released, under the lock a copy holds, so a copy never reads freed memory.
#include <map>
#include <mutex>
#include <vector>

#include "kernel/ke_types.h"

namespace sim {

class Context;

class UserMemory {
public:
    explicit UserMemory(Context&) {}

    struct Block {
        ULONG processId = 0;
        ULONG_PTR base = 0;
        SIZE_T size = 0;
        bool mapped = false;            // pages of its own (a 32-bit process's); else the C heap
    };

    void Add(const Block& block);
    // Takes the block at `base` out of the table; false when there is none (the caller's memory is then
    // none of the table's business).
    bool Remove(ULONG_PTR base, Block* removed);
    // Takes every block of the process out of the table (the process ended).
    std::vector<Block> RemoveProcess(ULONG processId);

    // Copies from `address` up to `length` bytes, as many as the live block of `processId` holds from
    // there, into `out`. STATUS_ACCESS_VIOLATION, nothing copied, when no live block of that process
    // holds the address.
    NTSTATUS Copy(ULONG processId, ULONG_PTR address, void* out, SIZE_T length, SIZE_T* copied) const;

private:
    mutable std::mutex m_mutex;
    std::map<ULONG_PTR, Block> m_blocks;    // by base address
};

}  // namespace sim
