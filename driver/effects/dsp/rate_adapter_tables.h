#pragma once
// Generated kernels of the 44.1 kHz rate adapters (tools/rate_adapter_tables.cpp has the design note).
// Row r weights the 8-sample window oldest first; the first two taps of every row are 0 and each row
// sums to 1.
#include "base/types.h"

constexpr ULONG kAdapt44Taps = 8;
constexpr ULONG kAdaptIn44Phases = 160;      // 44.1 -> 48 kHz: 160 outputs per 147 inputs
constexpr ULONG kAdaptOut44Phases = 147;     // 48 -> 44.1 kHz: 147 outputs per 160 inputs

// The rejection the design reaches in the bands that fold into 0-8 kHz at the output rate, in dB.
constexpr double kAdaptIn44RejectionDb = 77.0;
constexpr double kAdaptOut44RejectionDb = 65.0;
constexpr double kAdapt44PassbandHz = 8000.0;
constexpr double kAdapt44PassbandRippleDb = 0.01;

alignas(16) extern const float kAdaptIn44Rows[kAdaptIn44Phases][kAdapt44Taps];
alignas(16) extern const float kAdaptOut44Rows[kAdaptOut44Phases][kAdapt44Taps];
