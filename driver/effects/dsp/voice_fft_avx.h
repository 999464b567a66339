#pragma once
// VoiceFft's vector transform (voice_fft_kernels.h) built with the AVX encoding, for where DspMayUseAvx.
#include "base/types.h"

void VoiceFftTransformAvx(float* data, const float* twiddles, ULONG order, bool inverse, float scale);
