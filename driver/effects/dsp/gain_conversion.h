#pragma once
// Conversions between dB Q16 and linear gains.
#include "effects/dsp/db_q16.h"

enum class GainScale : ULONG { Power = 0, Amplitude = 1 };

// 10^(dB/20) for Amplitude, 10^(dB/10) for Power. The fraction is resolved in steps of 1/64 dB.
float DbQ16ToGain(DbQ16 value, GainScale scale);

// 10 log10(x) in dB Q16 plus one half, truncated towards zero, then shifted left by shift (1 gives
// amplitude decibels). x <= 0 or NaN gives kDbQ16MinusInfinity whatever the shift; the result saturates.
DbQ16 GainToDbQ16(float x, ULONG shift);

// (10^(i/1280) - 1) for i < 64: the gain of i/64 dB above an integer dB value, less one.
constexpr ULONG kDbFractionSteps = 64;
extern const float kDbFractionTable[kDbFractionSteps];
