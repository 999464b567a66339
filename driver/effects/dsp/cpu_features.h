#pragma once
// What the processor and the system offer the DSP kernels beyond SSE2: an instruction set counts only
// where the system also saves its registers (XCR0), so a kernel built for it may run.
bool CpuHasAvx();
bool CpuHasAvx2AndFma();
