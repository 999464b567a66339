/*
 * Counts calls to the bridge interface in one slot per method and answers with fixed results,
 * moving no samples. Create and Destroy are not counted. The slots rise by interlocked increments,
 * while the last latency, rate and channel count are plain stores.
 */
#include "testing/recording_audio_bridge.h"

#include "adapter/pool_object.h"
#include "kernel/wdm.h"

namespace qhda {

NTSTATUS RecordingAudioBridge::Create(ExternalAudioBridge** bridge)
{
    // Destroy frees with this same tag, so the two must change together.
    RecordingAudioBridge* made = NewPoolObject<RecordingAudioBridge>(NonPagedPool, kTagBridge);
    if (made == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *bridge = made;
    return STATUS_SUCCESS;
}

void RecordingAudioBridge::Destroy(ULONG flags)
{
    this->~RecordingAudioBridge();
    // Bit 0 selects the free: 1 destroys and releases the block, 0 only runs the destructor.
    if (flags & 1) {
        ExFreePoolWithTag(this, kTagBridge);
    }
}

ULONG RecordingAudioBridge::Reset()
{
    InterlockedIncrement(&m_calls[kReset]);
    return 1;
}

void RecordingAudioBridge::Close() { InterlockedIncrement(&m_calls[kClose]); }

ULONG RecordingAudioBridge::Open(ULONG, ULONG latencyPeriods)
{
    InterlockedIncrement(&m_calls[kOpen]);
    // Stored before the refusal, so LastLatency also reports a refused open.
    m_lastLatency = latencyPeriods;
    return 0;
}

ULONG RecordingAudioBridge::Render(const float*, ULONG count)
{
    InterlockedIncrement(&m_calls[kRender]);
    return count;
}

ULONG RecordingAudioBridge::Capture(SHORT*, ULONG, ULONG)
{
    InterlockedIncrement(&m_calls[kCapture]);
    return 0;
}

ULONG RecordingAudioBridge::NudgeCapture(ULONG)
{
    InterlockedIncrement(&m_calls[kNudge]);
    return 0;
}

void RecordingAudioBridge::SetRenderAttenuation(ULONG) { InterlockedIncrement(&m_calls[kAttenuation]); }

ULONG RecordingAudioBridge::IsAvailable()
{
    InterlockedIncrement(&m_calls[kAvailable]);
    return 1;
}

ULONG RecordingAudioBridge::SetControl(ULONG code)
{
    InterlockedIncrement(&m_calls[kControl]);
    // Whole-value match, not a bit test: 0x1000 gives 1, 0x3000 gives 0.
    return code == 0x1000 || code == 0x2000 || code == 0x4000 || code == 0x8000 ? 1 : 0;
}

void RecordingAudioBridge::SetRenderRate(ULONG rate, ULONG channels)
{
    InterlockedIncrement(&m_calls[kRenderRate]);
    m_lastRate = rate;
    m_lastChannels = channels;
}

}  // namespace qhda
