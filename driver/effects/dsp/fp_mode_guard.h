#pragma once
// Floating-point mode of every module's Process: flush-to-zero, denormals-are-zero and the underflow and
// denormal exception masks are set for the scope; on exit exactly those four bits get the caller's values
// back, while every other bit (rounding, sticky flags) stays as the processing left it.
#include "base/types.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <xmmintrin.h>
#define QHDA_HAS_MXCSR 1
#else
#define QHDA_HAS_MXCSR 0
#endif

class FpModeGuard {
public:
    static constexpr ULONG kModeBits = 0x8940;      // FTZ 0x8000 | UM 0x0800 | DM 0x0100 | DAZ 0x0040

#if QHDA_HAS_MXCSR
    FpModeGuard() noexcept : m_callerBits(_mm_getcsr() & kModeBits) { _mm_setcsr(_mm_getcsr() | kModeBits); }
    ~FpModeGuard() { _mm_setcsr((_mm_getcsr() & ~kModeBits) | m_callerBits); }
#else
    // No SSE control register: denormals are left to the processor's defaults.
    FpModeGuard() noexcept = default;
    ~FpModeGuard() = default;
#endif
    FpModeGuard(const FpModeGuard&) = delete;
    FpModeGuard& operator=(const FpModeGuard&) = delete;

private:
#if QHDA_HAS_MXCSR
    ULONG m_callerBits;
#endif
};
