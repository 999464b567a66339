// VoiceFft's butterflies in the AVX encoding: the same four-float operations as the SSE build, with
// three-operand forms. Chosen at run time where DspMayUseAvx (cpu_features.h).
#include "effects/dsp/voice_fft_avx.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <climits>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

// Everything from here on is built for AVX (without FMA: the products and sums stay those of SSE).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

// The kernels' definitions must come after the pragma to be built for AVX.
#include "effects/dsp/voice_fft_kernels.h"

void VoiceFftTransformAvx(float* data, const float* twiddles, ULONG order, bool inverse, float scale)
{
    TransformInPlace(data, twiddles, order, inverse, scale);
    _mm256_zeroupper();
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

void VoiceFftTransformAvx(float*, const float*, ULONG, bool, float) {}

#endif
