#pragma once
// VoiceFft's vector transform (voice_fft_kernels.h) built with the AVX encoding, for where CpuHasAvx.
#include "base/types.h"

using TransformKernel = void (*)(float* data, const float* twiddles, ULONG order, bool inverse, float scale);
void VoiceFftTransformAvx(float* data, const float* twiddles, ULONG order, bool inverse, float scale);
