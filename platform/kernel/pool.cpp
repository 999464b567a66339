#include "kernel/pool.h"

#include <cstring>
#include <new>

#include "kernel/dpc_engine.h"
#include "sim/context.h"

namespace sim {

std::string TagName(ULONG tag)
{
    std::string name;
    for (int i = 0; i < 4; ++i) {
        char c = char((tag >> (8 * i)) & 0xFF);
        name += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return name;
}

namespace {
constexpr ULONG kProtectedTagBit = 0x8000'0000;  // callers may set it on both allocation and free
bool IsPaged(POOL_TYPE type) { return (type & 1) != 0; }
}  // namespace

Pool::Pool(Context& context) : m_context(context) {}

Pool::~Pool()
{
    if (!m_context.Scheduler().Stopped()) {
        for (const auto& [tag, usage] : m_usage) {
            if (usage.blocks != 0) {
                m_context.Verifier().RecordAtTeardown(
                    Rule::PoolLeak, "pool tag '" + TagName(tag) + "': " + std::to_string(usage.blocks) +
                                        " block(s), " + std::to_string(usage.bytes) + " bytes never freed");
            }
        }
    }
    for (auto& [p, block] : m_blocks) {
        ::operator delete(p, std::align_val_t(kAlignment));
    }
}

PVOID Pool::Allocate(POOL_TYPE type, SIZE_T bytes, ULONG tag)
{
    tag &= ~kProtectedTagBit;
    if (m_context.Faults().ShouldFail("pool", TagName(tag), STATUS_INSUFFICIENT_RESOURCES)) {
        return nullptr;
    }
    SIZE_T rounded = (std::max<SIZE_T>(bytes, 1) + kAlignment - 1) & ~(kAlignment - 1);
    void* p = ::operator new(rounded, std::align_val_t(kAlignment), std::nothrow);
    if (!p) {
        return nullptr;
    }
    std::memset(p, kFillPattern, rounded);
    std::lock_guard lock(m_mutex);
    m_blocks[p] = { bytes, tag, type };
    m_freed.erase(p);
    TagUsage& usage = m_usage[tag];
    usage.tag = tag;
    usage.bytes += bytes;
    usage.blocks++;
    return p;
}

void Pool::Free(PVOID p, const ULONG* tag, const char* service)
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", p);
    Block block {};
    bool known = false;
    bool freedBefore = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_blocks.find(p);
        known = it != m_blocks.end();
        if (known) {
            block = it->second;
        } else {
            freedBefore = m_freed.count(p) != 0;
        }
    }
    if (!known) {
        m_context.Verifier().Fail(freedBefore ? Rule::PoolDoubleFree : Rule::PoolUnknownPointer,
                                  std::string(service) + " on " + address +
                                      (freedBefore ? ", a block already freed" : ", which is no pool block"));
    }
    if (tag && (*tag & ~kProtectedTagBit) != block.tag) {
        m_context.Verifier().Fail(Rule::PoolWrongTag, std::string(service) + " on " + address + " with tag '" +
                                                          TagName(*tag & ~kProtectedTagBit) + "'; the block has tag '" +
                                                          TagName(block.tag) + "'");
    }
    Thread* self = CurrentThread();
    if (self && IsPaged(block.type) && self->Irql() > APC_LEVEL) {
        m_context.Verifier().Fail(Rule::PagedPoolAtRaisedIrql, std::string(service) + " of paged pool at IRQL " +
                                                                   std::to_string(unsigned(self->Irql())));
    }
    {
        DpcEngine* dpcs = m_context.FindService<DpcEngine>();
        auto lock = m_context.Scheduler().Lock();
        const void* timer = m_context.Scheduler().ArmedKeyInLocked(p, block.bytes);
        const void* dpc = dpcs ? dpcs->QueuedDpcInLocked(p, block.bytes) : nullptr;
        if (timer || dpc) {
            lock.unlock();
            m_context.Verifier().Fail(Rule::PoolFreeActiveObject,
                                      std::string(service) + " on " + address + " (tag '" + TagName(block.tag) +
                                          "'), which still holds " + (timer ? "an armed timer" : "a queued DPC"));
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_blocks.erase(p);
        m_freed.insert(p);
        TagUsage& usage = m_usage[block.tag];
        usage.bytes -= block.bytes;
        usage.blocks--;
    }
    ::operator delete(p, std::align_val_t(kAlignment));
}

Pool::TagUsage Pool::Usage(ULONG tag) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_usage.find(tag & ~kProtectedTagBit);
    return it == m_usage.end() ? TagUsage { .tag = tag } : it->second;
}

std::vector<Pool::TagUsage> Pool::AllUsage() const
{
    std::lock_guard lock(m_mutex);
    std::vector<TagUsage> out;
    for (const auto& [tag, usage] : m_usage) {
        if (usage.blocks != 0) {
            out.push_back(usage);
        }
    }
    return out;
}

uint64_t Pool::LiveBlocks() const
{
    std::lock_guard lock(m_mutex);
    return m_blocks.size();
}

}  // namespace sim
