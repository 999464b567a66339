#include "effects/dsp/cpu_features.h"

#include <atomic>

namespace {

std::atomic<bool> g_sseOnly { false };

}  // namespace

void SetDspVectorSet(DspVectorSet set)
{
    g_sseOnly.store(set == DspVectorSet::Sse, std::memory_order_relaxed);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>

namespace {

struct Features {
    bool avx;
    bool avx2AndFma;
};

Features Detect()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return { false, false };
    }
    const bool fma = (c & bit_FMA) != 0;
    // The system saves the SSE and AVX state (XCR0 bits 1 and 2).
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) {
        return { false, false };
    }
    const bool avx2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
    return { true, avx2 && fma };
}

const Features& Detected()
{
    static const Features features = Detect();
    return features;
}

}  // namespace

bool DspMayUseAvx() { return Detected().avx && !g_sseOnly.load(std::memory_order_relaxed); }
bool DspMayUseAvx2AndFma() { return Detected().avx2AndFma && !g_sseOnly.load(std::memory_order_relaxed); }

#else

bool DspMayUseAvx() { return false; }
bool DspMayUseAvx2AndFma() { return false; }

#endif
