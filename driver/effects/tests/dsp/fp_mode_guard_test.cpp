#include "effects/dsp/fp_mode_guard.h"

#include <gtest/gtest.h>

#if QHDA_HAS_MXCSR

namespace {

constexpr ULONG kRoundingBits = 0x6000;
constexpr ULONG kStickyFlags = 0x003F;

// Restores the test thread's control word whatever a case leaves behind.
struct CsrRestore {
    ULONG saved = _mm_getcsr();
    ~CsrRestore() { _mm_setcsr(saved); }
};

float Halve(float x)
{
    volatile float v = x;     // computed at run time, under the mode being tested
    return v * 0.5f;
}

}  // namespace

TEST(FpModeGuard, RestoresCallerBitsAndKeepsTheRest)
{
    struct Case { const char* name; ULONG entry; };
    const Case cases[] = {
        { "all four clear", 0x1F80 & ~FpModeGuard::kModeBits },
        { "all four set", 0x1F80 | FpModeGuard::kModeBits },
        { "masks only (the default)", 0x1F80 },
        { "flush bits only, masks clear", (0x1F80 & ~0x0900u) | 0x8040 },
    };
    for (const Case& c : cases) {
        CsrRestore restore;
        _mm_setcsr(c.entry);
        ULONG leftByProcessing = 0;
        {
            FpModeGuard guard;
            EXPECT_EQ(_mm_getcsr() & FpModeGuard::kModeBits, FpModeGuard::kModeBits) << c.name;
            EXPECT_EQ(Halve(1.5e-38f), 0.0f) << c.name << ": denormal result not flushed";
            // Processing changes rounding and raises flags; those must survive the guard.
            _mm_setcsr(_mm_getcsr() | kRoundingBits | 0x0001);
            leftByProcessing = _mm_getcsr();
        }
        const ULONG after = _mm_getcsr();
        EXPECT_EQ(after & FpModeGuard::kModeBits, c.entry & FpModeGuard::kModeBits) << c.name;
        EXPECT_EQ(after & ~FpModeGuard::kModeBits, leftByProcessing & ~FpModeGuard::kModeBits) << c.name;
        EXPECT_EQ(after & kRoundingBits, kRoundingBits) << c.name;
        EXPECT_NE(after & kStickyFlags, 0u) << c.name;
    }
}

TEST(FpModeGuard, DenormalsSurviveWithoutTheGuard)
{
    CsrRestore restore;
    _mm_setcsr(0x1F80);
    EXPECT_GT(Halve(1.5e-38f), 0.0f);
}

#else

TEST(FpModeGuard, NoControlRegisterOnThisProcessor)
{
    FpModeGuard guard;
    SUCCEED();
}

#endif
