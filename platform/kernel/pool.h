#pragma once
// The machine's pool: the blocks behind ExAllocatePoolWithTag with their tags, per-tag accounting, and
// the checks on freeing. Failure injection: fault point "pool", subject the tag's four characters.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/ex_pool.h"

namespace sim {

class Context;

std::string TagName(ULONG tag);  // the four characters in memory order, '.' for unprintable ones

class Pool {
public:
    static constexpr unsigned char kFillPattern = 0xA5;
    static constexpr size_t kAlignment = 16;

    struct TagUsage {
        ULONG tag = 0;
        uint64_t bytes = 0;
        uint64_t blocks = 0;
        bool operator==(const TagUsage&) const = default;
    };

    explicit Pool(Context& context);
    ~Pool();  // reports every tag with live blocks (unless a violation already stopped the machine)
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    PVOID Allocate(POOL_TYPE type, SIZE_T bytes, ULONG tag);  // null when a fault is injected
    // Frees `p`; `tag` is checked unless null. Fails the calling thread on a bad free.
    void Free(PVOID p, const ULONG* tag, const char* service);

    TagUsage Usage(ULONG tag) const;
    std::vector<TagUsage> AllUsage() const;  // tags with live blocks, in tag order
    uint64_t LiveBlocks() const;

private:
    struct Block {
        SIZE_T bytes;
        ULONG tag;
        POOL_TYPE type;
    };

    Context& m_context;
    mutable std::mutex m_mutex;
    std::unordered_map<void*, Block> m_blocks;
    std::unordered_set<void*> m_freed;       // freed and not handed out again: a second free is a double free
    std::map<ULONG, TagUsage> m_usage;
};

}  // namespace sim
