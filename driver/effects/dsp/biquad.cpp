#include "effects/dsp/biquad.h"

void Biquad::Bind()
{
    coefficients = storage;
    state = storage + 4;
}

void Biquad::Reset(ULONG channelStride)
{
    if (state == nullptr) {
        Bind();
    }
    for (ULONG i = 0; i < 4; ++i) {
        state[i] = 0.0f;
    }
    stride = channelStride;
}

void Biquad::SetCoefficients(double b0, double b1, double b2, double a1, double a2)
{
    if (coefficients == nullptr) {
        Bind();
    }
    coefficients[0] = float(-a2);
    coefficients[1] = float(-a1);
    coefficients[2] = float(b2);
    coefficients[3] = float(b1);
    gain = float(b0);
}

void Biquad::Run(const float* in, float* out, ULONG count)
{
    if (stride == 0) {
        return;
    }
    const float c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2], c3 = coefficients[3];
    float y2 = state[0], y1 = state[1], x2 = state[2], x1 = state[3];
    for (ULONG i = 0; i < count; i += stride) {
        const float x = in[i];
        float y = c0 * y2;
        y += c2 * x2;
        y += c3 * x1;
        y += c1 * y1;
        y += gain * x;
        out[i] = y;
        y2 = y1;
        y1 = y;
        x2 = x1;
        x1 = x;
    }
    state[0] = y2;
    state[1] = y1;
    state[2] = x2;
    state[3] = x1;
}
