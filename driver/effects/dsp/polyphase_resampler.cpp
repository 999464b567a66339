#include "effects/dsp/polyphase_resampler.h"

#include "effects/dsp/vector_kernels.h"

void PolyphaseResampler::InitHistory(ULONG tapCount, float* memory, ULONG lines)
{
    taps = tapCount;
    history.Init(taps, memory, lines);
}

void PolyphaseResampler::Init(ULONG upFactor, ULONG downFactor, const float* const* phaseRows)
{
    history.Clear();
    up = upFactor;
    down = downFactor;
    rows = phaseRows;
    phase = down < up ? LONG(up) : LONG(2 * up - 1);
}

void PolyphaseResampler::Push(float x)
{
    history.Push(x);
}

float PolyphaseResampler::Output() const
{
    float y;
    VectorDot(&y, rows[phase], history.Window(), taps);
    return y;
}

ULONG PolyphaseResampler::Interpolate(const float* input, ULONG* consumed, float* output, ULONG count)
{
    ULONG taken = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (phase >= LONG(up)) {
            Push(input[taken++]);
            phase -= LONG(up);
        }
        output[i] = Output();
        phase += LONG(down);
    }
    if (consumed != nullptr) {
        *consumed = taken;
    }
    return taken;
}

ULONG PolyphaseResampler::Decimate(const float* input, ULONG count, float* output, ULONG* produced)
{
    ULONG made = 0;
    for (ULONG i = 0; i < count; ++i) {
        Push(input[i]);
        phase -= LONG(up);
        if (phase < LONG(up)) {
            output[made++] = Output();
            phase += LONG(down);
        }
    }
    if (produced != nullptr) {
        *produced = made;
    }
    return made;
}

ULONG PolyphaseResampler::DecimateStereo(const float* input, ULONG count, float* output)
{
    ULONG made = 0;
    for (ULONG i = 0; i + 1 < count; i += 2) {
        history.PushPair(input[i], input[i + 1]);
        phase -= LONG(up);
        if (phase < LONG(up)) {
            VectorDot2(output + made, rows[phase], history.Window(), taps);
            made += 2;
            phase += LONG(down);
        }
    }
    return made;
}
