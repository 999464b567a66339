// The delay line of six-channel frames: exact delay in every call pattern, its storage, re-Init and
// allocation failure, and Write's all-or-nothing rule.
#include "effects/frame_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

// Pool and spin locks that count, check tags and fail on demand.
class FakeServices final : public EffectServices {
public:
    void* AllocateNonPaged(SIZE_T bytes, ULONG tag) override
    {
        ++allocations;
        lastBytes = bytes;
        lastTag = tag;
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        void* block = ::operator new(bytes);
        std::memset(block, 0xA5, bytes);           // the pool does not zero
        blocks[block] = tag;
        return block;
    }
    void FreePool(void* block, ULONG tag) override
    {
        ASSERT_EQ(blocks.count(block), 1u) << "freed twice or never allocated";
        EXPECT_EQ(blocks[block], tag);
        blocks.erase(block);
        ::operator delete(block);
    }
    KIRQL AcquireSpinLock(EffectSpinLock* lock) override
    {
        EXPECT_EQ(*lock, 0u) << "lock already held";
        *lock = 1;
        ++acquires;
        return 0;
    }
    void ReleaseSpinLock(EffectSpinLock* lock, KIRQL) override
    {
        EXPECT_EQ(*lock, 1u);
        *lock = 0;
    }

    int allocations = 0;
    SIZE_T lastBytes = 0;
    ULONG lastTag = 0;
    bool failNext = false;
    int acquires = 0;
    std::map<void*, ULONG> blocks;
};

struct RingFixture : ::testing::Test {
    ~RingFixture() override
    {
        ring.Free();
        EXPECT_TRUE(services.blocks.empty()) << "leaked ring storage";
    }
    FakeServices services;
    FrameRing ring {};
};

// Frame k of a stream: every channel names the frame and itself.
RingFrame StreamFrame(ULONG k)
{
    RingFrame f;
    for (int c = 0; c < 6; ++c) {
        f.channel[c] = float(k * 8 + ULONG(c) + 1);
    }
    return f;
}

bool SameFrame(const RingFrame& a, const RingFrame& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST_F(RingFixture, DelaysByExactlyThePrerollInEveryCallPattern)
{
    struct Pattern {
        ULONG rate;
        ULONG ms;
        std::vector<ULONG> calls;
    };
    // 48 kHz, 5 ms: 240 frames of pre-roll, calls below, at and above preroll + 1.
    const Pattern patterns[] = {
        { 48000, 5, { 1 } },
        { 48000, 5, { 100, 140, 7, 300 } },
        { 48000, 5, { 240 } },
        { 48000, 5, { 241 } },
        { 48000, 5, { 242, 1000, 3 } },
        { 44100, 5, { 64 } },
        { 8000, 0, { 5, 1 } },                      // no pre-roll: frames pass through one slot
    };
    for (const Pattern& p : patterns) {
        ASSERT_EQ(ring.Init(services, p.rate, p.ms), 1);
        const ULONG preroll = ULONG(ULONG64(p.rate) * p.ms / 1000);
        ASSERT_EQ(ring.Preroll(), preroll);
        ULONG next = 0;
        for (size_t call = 0; next < 3000; ++call) {
            const ULONG count = p.calls[call % p.calls.size()];
            std::vector<RingFrame> frames(count);
            for (ULONG i = 0; i < count; ++i) {
                frames[i] = StreamFrame(next + i);
            }
            ring.Delay(frames.data(), count);
            for (ULONG i = 0; i < count; ++i) {
                const ULONG k = next + i;
                const RingFrame expected = k < preroll ? RingFrame {} : StreamFrame(k - preroll);
                ASSERT_TRUE(SameFrame(frames[i], expected)) << p.rate << " Hz " << p.ms << " ms, frame " << k;
            }
            next += count;
            ASSERT_EQ(ring.Used(), std::min(next, preroll));
        }
    }
}

TEST_F(RingFixture, StorageIsTwicePrerollPlusTwoSlotsAndSameSizeReInitAllocatesNothing)
{
    ASSERT_EQ(ring.Init(services, 48000, 5), 1);
    EXPECT_EQ(ring.Slots(), 482u);
    EXPECT_EQ(services.lastBytes, 482u * sizeof(RingFrame) + 15);
    EXPECT_EQ(services.lastTag, kTagFrameRing);
    EXPECT_EQ(services.lastTag, ULONG('Q') | ULONG('T') << 8 | ULONG('R') << 16 | ULONG('A') << 24);

    std::vector<RingFrame> frames(300, StreamFrame(1));
    ring.Delay(frames.data(), 300);
    ASSERT_EQ(services.allocations, 1);
    ASSERT_EQ(ring.Init(services, 48000, 5), 1);       // the format changed, the size did not
    ASSERT_EQ(ring.Init(services, 32000, 5), 1);       // smaller still fits
    EXPECT_EQ(services.allocations, 1);
    EXPECT_EQ(ring.Used(), 0u);
    frames.assign(300, StreamFrame(1));
    ring.Delay(frames.data(), 300);                    // the pre-roll starts over
    EXPECT_TRUE(SameFrame(frames[159], RingFrame {}));
    EXPECT_TRUE(SameFrame(frames[160], StreamFrame(1)));

    ASSERT_EQ(ring.Init(services, 96000, 5), 1);       // bigger: the old block goes back first
    EXPECT_EQ(services.allocations, 2);
    EXPECT_EQ(services.blocks.size(), 1u);
    EXPECT_EQ(ring.Slots(), 962u);
}

TEST_F(RingFixture, WithoutStorageFramesPassUnchanged)
{
    services.failNext = true;
    EXPECT_EQ(ring.Init(services, 48000, 5), 0);
    std::vector<RingFrame> frames { StreamFrame(0), StreamFrame(1) };
    ring.Delay(frames.data(), 2);
    EXPECT_TRUE(SameFrame(frames[0], StreamFrame(0)));
    EXPECT_TRUE(SameFrame(frames[1], StreamFrame(1)));
    EXPECT_EQ(ring.Write(frames.data(), 1, true), 0);
    EXPECT_EQ(services.acquires, 0);

    // A failed re-Init gives back the old storage and leaves none.
    ASSERT_EQ(ring.Init(services, 48000, 5), 1);
    services.failNext = true;
    EXPECT_EQ(ring.Init(services, 96000, 5), 0);
    EXPECT_TRUE(services.blocks.empty());
    ring.Delay(frames.data(), 2);
    EXPECT_TRUE(SameFrame(frames[1], StreamFrame(1)));
}

TEST_F(RingFixture, WriteIsAllOrNothing)
{
    ASSERT_EQ(ring.Init(services, 1000, 10), 1);       // 10 frames of pre-roll, 22 slots, 21 usable
    EXPECT_EQ(ring.Write(nullptr, 15, false), 1);      // a null source only moves the write position
    EXPECT_EQ(ring.Used(), 15u);
    std::vector<RingFrame> frames(7, StreamFrame(3));
    EXPECT_EQ(ring.Write(frames.data(), 7, true), 0);  // 6 free
    EXPECT_EQ(ring.Used(), 15u);
    EXPECT_EQ(ring.Write(frames.data(), 6, true), 1);
    EXPECT_EQ(ring.Used(), 21u);
    EXPECT_EQ(services.acquires, 2);

    // Full: Delay leaves the frames alone.
    std::vector<RingFrame> in { StreamFrame(9) };
    ring.Delay(in.data(), 1);
    EXPECT_TRUE(SameFrame(in[0], StreamFrame(9)));
}

}  // namespace
