#pragma once
// The vector instruction sets the DSP kernels may use beyond SSE2. A set counts only where the processor
// has it and the system saves its registers (XCR0), and only while the process allows wide vectors: a
// host that runs the kernels without saving the wide registers (a kernel-mode caller without an
// extended-state save) limits them to SSE, and tests run both forms. Process-wide; set it before
// processing. The converter's AVX2 form rounds differently from its SSE form, so a stream converts
// with one form throughout; the transform's two forms give the same values.
#include "base/types.h"

enum class DspVectorSet : ULONG { Widest, Sse };
void SetDspVectorSet(DspVectorSet set);

bool DspMayUseAvx();
bool DspMayUseAvx2AndFma();
