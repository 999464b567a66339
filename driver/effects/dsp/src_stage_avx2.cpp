// The converter's kernels in AVX2 and FMA: eight floats per block and one fused multiply-add per tap
// block. Chosen at run time where the processor has both and the system saves the wide registers
// (cpu_features.h).
#include "base/types.h"
#include "effects/dsp/src_run_args.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#include <immintrin.h>

// Everything from here on is built for AVX2 and FMA; it runs only where DspMayUseAvx2AndFma says so.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

// The kernels' definitions must come after the pragma to be built for AVX2.
#include "effects/dsp/src_stage_kernels.h"

namespace {

struct Avx2Lanes {
    using V = __m256;
    static constexpr ULONG kWidth = 8;
    static V Zero() { return _mm256_setzero_ps(); }
    static V LoadRow(const float* p) { return _mm256_loadu_ps(p); }
    static V Load(const float* p) { return _mm256_loadu_ps(p); }
    static V MulAdd(V acc, V a, V b) { return _mm256_fmadd_ps(a, b, acc); }
    static void Keep(V& v) { asm("" : "+x"(v)); }
    // Each accumulator's halves added, then the four sums across as the SSE form does.
    static __m128 Sum4(V a0, V a1, V a2, V a3)
    {
        const __m128 h0 = _mm_add_ps(_mm256_castps256_ps128(a0), _mm256_extractf128_ps(a0, 1));
        const __m128 h1 = _mm_add_ps(_mm256_castps256_ps128(a1), _mm256_extractf128_ps(a1, 1));
        const __m128 h2 = _mm_add_ps(_mm256_castps256_ps128(a2), _mm256_extractf128_ps(a2, 1));
        const __m128 h3 = _mm_add_ps(_mm256_castps256_ps128(a3), _mm256_extractf128_ps(a3, 1));
        const __m128 s01 = _mm_add_ps(_mm_unpacklo_ps(h0, h1), _mm_unpackhi_ps(h0, h1));
        const __m128 s23 = _mm_add_ps(_mm_unpacklo_ps(h2, h3), _mm_unpackhi_ps(h2, h3));
        return _mm_add_ps(_mm_movelh_ps(s01, s23), _mm_movehl_ps(s23, s01));
    }
};

}  // namespace

void RunSrcStageAvx2(const SrcRunArgs& args)
{
    RunSrcKernels<Avx2Lanes>(args);
    _mm256_zeroupper();
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

#include "effects/dsp/src_stage_kernels.h"

void RunSrcStageAvx2(const SrcRunArgs&) {}

#endif
