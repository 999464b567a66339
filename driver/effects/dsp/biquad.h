#pragma once
// One direct-form biquad section on one channel of interleaved floats: the filter every module runs.
//
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
//
// The four feedback and feed-forward coefficients and the four state words live in the record, 16-byte
// aligned, in the orders below, so that one four-wide product covers the history terms. The record points
// at its own storage: bind it where it lives and never copy it.
#include "base/types.h"

struct Biquad {
    float* coefficients;   // c0..c3 = -a2, -a1, b2, b1
    float* state;          // s0..s3 = y[n-2], y[n-1], x[n-2], x[n-1]
    float gain;            // b0
    ULONG stride;          // words between the channel's samples
    alignas(16) float storage[8];

    void Bind();                           // points coefficients and state at storage
    void Reset(ULONG channelStride);       // clears the state, sets the stride
    // Stores a normalised design (a0 = 1); binds first when unbound.
    void SetCoefficients(double b0, double b1, double b2, double a1, double a2);
    // Filters every stride-th word below count, from in to out at the same index; in == out works.
    // Sums in a fixed order (y[n-2], x[n-2], x[n-1], y[n-1] terms, then b0 x) that the cascade kernel keeps.
    void Run(const float* in, float* out, ULONG count);
};
