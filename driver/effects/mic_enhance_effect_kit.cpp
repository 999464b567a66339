// The microphone enhancement effect's microphone-array library path.
#include "effects/mic_enhance_effect.h"

NTSTATUS MicEnhanceEffect::OpenArrayKit()
{
    m_kitAllowed = 0;
    m_kitBypass = 0;
    if (m_kitEnabled == 0) {
        return STATUS_SUCCESS;
    }
    m_kitAllowed = 1;
    m_micOnly = 0;
    return STATUS_SUCCESS;
}

void MicEnhanceEffect::CloseArrayKit() {}
void MicEnhanceEffect::ConfigureConverters() {}
void MicEnhanceEffect::KitApplySwitches() { m_resync = true; }
void MicEnhanceEffect::KitRestart() {}
void MicEnhanceEffect::KitDebugStep() {}

NTSTATUS MicEnhanceEffect::KitCapture(float*, ULONG)
{
    return m_kit.instance == nullptr ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS MicEnhanceEffect::KitCaptureWithReference(float*, const float*, ULONG, ULONG)
{
    return m_kit.instance == nullptr ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}
