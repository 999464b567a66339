// SrcModule's conversions between integer PCM and the engine's float words.
#include <algorithm>
#include <cstring>

#include "effects/dsp/saturate.h"
#include "effects/dsp/src_module.h"
#include "effects/dsp/vector_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kScale8 = 128.0f;
constexpr float kScale16 = 32768.0f;
constexpr double kScale24 = 8388608.0;
constexpr double kScale32 = 2147483648.0;

LONG Truncate16(float x)
{
    return SaturatingTruncate<SHORT>(double(x) * kScale16);
}

void Store16(BYTE* out, LONG value)
{
    const SHORT s = SHORT(value);
    std::memcpy(out, &s, sizeof(s));
}

// Round to nearest (even on ties) with the clamp done in float first; NaN becomes 0.
void Round16Group(const float* in, BYTE* out)
{
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kScale16);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    auto convert = [&](__m128 x) {
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        x = _mm_min_ps(_mm_max_ps(_mm_mul_ps(x, scale), low), high);
        return _mm_cvtps_epi32(x);
    };
    const __m128i packed = _mm_packs_epi32(convert(_mm_load_ps(in)), convert(_mm_load_ps(in + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
#else
    for (int i = 0; i < 8; ++i) {
        float x = in[i] * kScale16;
        x = x != x ? 0.0f : x < -32768.0f ? -32768.0f : x > 32767.0f ? 32767.0f : x;
        Store16(out + 2 * i, LONG(std::nearbyint(x)));
    }
#endif
}

}  // namespace

bool SrcModule::PcmToFloat(const BYTE* pcm, float* out, ULONG count, ULONG bits)
{
    switch (bits) {
    case 8:
        for (ULONG i = 0; i < count; ++i) {
            out[i] = float(LONG(pcm[i]) - 128) * (1.0f / kScale8);
        }
        return true;
    case 16:
        for (ULONG i = 0; i < count; ++i) {
            SHORT s;
            std::memcpy(&s, pcm + 2 * size_t(i), sizeof(s));
            out[i] = float(s) * (1.0f / kScale16);
        }
        return true;
    case 24:
        for (ULONG i = 0; i < count; ++i) {
            const BYTE* p = pcm + 3 * size_t(i);
            const ULONG raw = ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
            const LONG value = LONG(raw << 8) >> 8;
            out[i] = float(double(value) / kScale24);
        }
        return true;
    case 32:
        for (ULONG i = 0; i < count; ++i) {
            LONG s;
            std::memcpy(&s, pcm + 4 * size_t(i), sizeof(s));
            out[i] = float(double(s) / kScale32);
        }
        return true;
    default:
        return false;
    }
}

bool SrcModule::FloatToPcm(const float* in, BYTE* pcm, ULONG count, ULONG bits)
{
    switch (bits) {
    case 8:
        for (ULONG i = 0; i < count; ++i) {
            pcm[i] = BYTE(SaturatingTruncate<signed char>(double(in[i]) * kScale8) + 128);
        }
        return true;
    case 16: {
        // Truncated up to the first aligned input address, rounded in aligned groups of eight, and
        // truncated again after the last whole group.
        ULONG i = 0;
        while (i < count && (ULONG_PTR(in + i) & (kVectorAlign - 1)) != 0) {
            Store16(pcm + 2 * size_t(i), Truncate16(in[i]));
            ++i;
        }
        for (; i + 8 <= count; i += 8) {
            Round16Group(in + i, pcm + 2 * size_t(i));
        }
        for (; i < count; ++i) {
            Store16(pcm + 2 * size_t(i), Truncate16(in[i]));
        }
        return true;
    }
    case 24:
        for (ULONG i = 0; i < count; ++i) {
            const LONG value = std::clamp(SaturatingTruncate<LONG>(double(in[i]) * kScale24), -0x800000, 0x7FFFFF);
            BYTE* p = pcm + 3 * size_t(i);
            p[0] = BYTE(value);
            p[1] = BYTE(value >> 8);
            p[2] = BYTE(value >> 16);
        }
        return true;
    case 32:
        for (ULONG i = 0; i < count; ++i) {
            const LONG value = SaturatingTruncate<LONG>(double(in[i]) * kScale32);
            std::memcpy(pcm + 4 * size_t(i), &value, sizeof(value));
        }
        return true;
    default:
        return false;
    }
}
