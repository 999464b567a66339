// The driver's creator table: every class it names builds on a pool block whose contents are garbage
// (the pool fills new blocks with a pattern) and owns nothing but that block until its Init.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

#include "effects/effect_module.h"
#include "engine/effect_creators.h"

namespace {

// A pool that fills every block with a pattern and knows which blocks it gave out.
class PatternHost final : public EffectHost {
public:
    void* AllocateNonPaged(SIZE_T bytes, ULONG tag) override
    {
        void* block = ::operator new(bytes, std::align_val_t(16));
        std::memset(block, 0xA5, bytes);
        std::lock_guard guard(m_lock);
        m_blocks[block] = tag;
        return block;
    }
    void FreePool(void* block, ULONG tag) override
    {
        std::lock_guard guard(m_lock);
        const auto it = m_blocks.find(block);
        if (it == m_blocks.end() || it->second != tag) {
            ++m_badFrees;
            return;
        }
        m_blocks.erase(it);
        ::operator delete(block, std::align_val_t(16));
    }
    void InitializeSpinLock(EffectSpinLock* lock) override { *lock = 0; }
    KIRQL AcquireSpinLock(EffectSpinLock*) override { return 0; }
    void ReleaseSpinLock(EffectSpinLock*, KIRQL) override {}
    LONGLONG QuerySystemTime() override { return 0; }

    size_t Blocks() const { return m_blocks.size(); }
    int BadFrees() const { return m_badFrees; }

private:
    std::mutex m_lock;
    std::map<void*, ULONG> m_blocks;
    int m_badFrees = 0;
};

}  // namespace

TEST(EffectCreators, EveryClassBuiltOnAPatternFilledBlockOwnsOnlyThatBlock)
{
    ULONG created = 0;
    for (size_t c = 0; c < size_t(EffectClass::Count); ++c) {
        const qhda::EffectCreator create = qhda::kEffectCreators.create[c];
        ASSERT_NE(create, nullptr) << kEffectClasses[c].name;
        PatternHost host;
        EffectModule* module = nullptr;
        if (!NT_SUCCESS(create(host, &module))) {
            EXPECT_EQ(module, nullptr) << kEffectClasses[c].name;      // a stand-in that is not built yet
            continue;
        }
        ++created;
        ASSERT_NE(module, nullptr) << kEffectClasses[c].name;
        EXPECT_EQ(host.Blocks(), 1u) << kEffectClasses[c].name;
        EXPECT_EQ(module->Next, nullptr) << kEffectClasses[c].name;
        EXPECT_EQ(module->Previous, nullptr) << kEffectClasses[c].name;
        EXPECT_EQ(module->IsEnabled(), 0u) << kEffectClasses[c].name;
        module->Destroy(kDestroyFree);
        EXPECT_EQ(host.Blocks(), 0u) << kEffectClasses[c].name;
        EXPECT_EQ(host.BadFrees(), 0) << kEffectClasses[c].name;
    }
    EXPECT_EQ(created, ULONG(EffectClass::Count));
}
