// The microphone enhancement effect's pass: the resync, the two capture loops, the echo path's start and
// the clip report.
#include <algorithm>

#include "effects/mic_enhance_effect.h"

// Processes the samples captured since the last pass in place, under the own lock. A pending
// resync runs first and sets both stream positions from the device; then one of two loops runs,
// the one with the reference once the echo path is active. A loop that finds itself too far behind
// for its ring processes nothing and sets m_resync, which leaves the repair to a later run.
// Positions and ring lengths count float words, while the loops count frames of m_outputStep or
// m_inputStep words. The echo path's start and the clip report follow the loop outside the lock,
// because both take it themselves.
NTSTATUS MicEnhanceEffect::Process()
{
    if (m_micEnh == nullptr || m_engine == nullptr || m_outputBuffer == nullptr || m_outputLength == 0 || m_outputStep == 0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS result = STATUS_SUCCESS;
    if (m_kitEnabled != 0) {
        if (m_dbgMode != 0) {
            KitDebugStep();
        }
        // This run does not depend on m_enabled: with echo cancellation and noise reduction off,
        // the library still gets the capture. If the effect is enabled too, the loop further down
        // goes on from the m_outputPosition left here.
        if (m_echoCancel == 0 && m_noiseReduction == 0 && m_kitBypass == 0 && m_kitAllowed != 0) {
            EffectLockGuard own(m_host, &m_ownLock);
            if (m_resync) {
                RunResync(true);
            }
            result = CaptureLoop();
        }
    }
    if (m_enabled != 1) {
        return result;
    }
    NTSTATUS status;
    {
        EffectLockGuard own(m_host, &m_ownLock);
        if (m_resync) {
            RunResync(false);
        }
        status = m_echoPathActive != 0 ? CaptureLoopWithReference() : CaptureLoop();
    }
    EchoPathCheck();
    TakeClipReport();
    return status;
}

void MicEnhanceEffect::RunResync(bool kitOrder)
{
    m_engine->UpdateDevicePositions();
    ULONGLONG device = 0;
    m_engine->GetDeviceFrames(GetInputRole(), &device);
    SyncInputPositionLocked(device);
    // Cleared again so that a read that writes nothing cannot pass the input's frames off as the
    // output's.
    device = 0;
    m_engine->GetDeviceFrames(GetOutputRole(), &device);
    SetOutputPositionLocked(device);
    m_micGainLevel = DefaultMicGainLevel();
    if (m_events != nullptr) {
        m_events->Queue();
    }
    if (kitOrder) {
        KitRestart();
    }
    SetModule(MicEnhParam::Restart, m_startTest);
    m_startTest = 0;
    if (!kitOrder) {
        KitRestart();
    }
    // This must come last, since KitRestart can reach KitApplySwitches, which sets m_resync again.
    m_resync = false;
}

NTSTATUS MicEnhanceEffect::CaptureLoop()
{
    ULONGLONG counter = 0;
    const NTSTATUS status = m_engine->GetCounter(GetOutputRole(), &counter);
    if (counter <= m_outputPosition) {
        return status;
    }
    // With a ring of 1000 words and the position at 5000, a counter of 6000 is still processed and
    // 6001 asks for a resync.
    if (counter - m_outputPosition > m_outputLength) {
        m_resync = true;
        return status;
    }
    EffectLockGuard capture(m_host, m_captureLock);
    ULONGLONG frames = (counter - m_outputPosition) / m_outputStep;
    const bool kit = KitActive();
    while (frames != 0) {
        const ULONG index = ULONG(m_outputPosition % m_outputLength);
        // A piece ends at the ring's end. With 960 words, a step of 2, index 900 and 100 frames
        // due, the first piece is 30 frames and the next starts at index 0 with 70.
        const ULONG piece = ULONG(std::min<ULONGLONG>(frames, (m_outputLength - index) / m_outputStep));
        if (piece == 0) {
            break;
        }
        float* words = m_outputBuffer + index;
        if (kit) {
            KitCapture(words, piece);
        } else {
            m_micEnh->Process(words, words, piece * m_outputStep, nullptr, nullptr);
        }
        m_outputPosition += ULONGLONG(piece) * m_outputStep;
        frames -= piece;
    }
    return status;
}

NTSTATUS MicEnhanceEffect::CaptureLoopWithReference()
{
    ULONGLONG captured = 0;
    ULONGLONG mixed = 0;
    m_engine->GetCounter(GetOutputRole(), &captured);
    const NTSTATUS status = m_engine->GetCounter(GetInputRole(), &mixed);
    // Both streams need new data. Otherwise neither position moves, and capture and reference stay
    // lined up.
    if (captured == m_outputPosition || !(m_inputPosition < mixed && m_outputPosition < captured) ||
        m_inputBuffer == nullptr || m_inputLength == 0 || m_inputStep == 0) {
        return status;
    }
    if (captured - m_outputPosition >= m_outputLength || mixed - m_inputPosition >= m_inputLength) {
        m_resync = true;
        return status;
    }
    ULONGLONG f = (mixed - m_inputPosition) / m_inputStep;
    ULONGLONG g = (captured - m_outputPosition) / m_outputStep;
    EffectLockGuard render(m_host, m_renderLock);
    EffectLockGuard capture(m_host, m_captureLock);
    const bool kit = KitActive();
    while (f != 0 && g != 0) {
        const ULONG inIndex = ULONG(m_inputPosition % m_inputLength);
        const ULONG outIndex = ULONG(m_outputPosition % m_outputLength);
        // The smallest of four limits: frames due on each side and whole frames before each ring's
        // end. With f 100, g 80 and room for 50 and 200, the first piece is 50 frames.
        const ULONG o = ULONG(std::min({ f, g, ULONGLONG((m_inputLength - inIndex) / m_inputStep),
                                         ULONGLONG((m_outputLength - outIndex) / m_outputStep) }));
        if (o == 0) {
            break;
        }
        float* words = m_outputBuffer + outIndex;
        const float* reference = m_inputBuffer + inIndex;
        if (kit) {
            KitCaptureWithReference(words, reference, o, o * m_inputStep);
        } else {
            ULONG referenceCount = o * m_inputStep;
            m_micEnh->Process(words, words, o * m_outputStep, reference, &referenceCount);
        }
        m_outputPosition += ULONGLONG(o) * m_outputStep;
        m_inputPosition += ULONGLONG(o) * m_inputStep;
        f -= o;
        g -= o;
    }
    return status;
}

void MicEnhanceEffect::EchoPathCheck()
{
    // Only the pass that finds every flag clear sends the gain events again; later passes see bit
    // 0 set.
    if (m_activeFlags.fetch_or(1) == 0 && m_events != nullptr) {
        m_events->Queue();
    }
    if (m_echoCancel == 0 || m_echoPathActive != 0) {
        return;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    if (m_renderState == ULONG(BufferState::Started) && m_captureState == ULONG(BufferState::Started)) {
        m_echoPathActive = 1;
        // The next pass sets both positions afresh before the reference loop first uses them.
        m_resync = true;
        SendDelay();
        m_micFormat.referenceStreamChannels = USHORT(m_format.InputChannels);
        m_micFormat.referenceChannels = USHORT(m_format.InputChannels);
        m_micEnh->SetParam(ULONG(MicEnhParam::Format), &m_micFormat, sizeof(m_micFormat));
        SetModule(MicEnhParam::EchoCancellation, 1);
    }
}

void MicEnhanceEffect::TakeClipReport()
{
    LONG clipped = 0;
    ULONG length = 0;
    {
        EffectLockGuard own(m_host, &m_ownLock);
        if (m_micEnh->GetParam(ULONG(MicEnhReading::Clip), &clipped, 0, &length) == 0 || length != sizeof(clipped)) {
            return;
        }
    }
    // A cap of 0x180000 drops to 0x150000. Below one step it stays, so clipping cannot make it
    // negative.
    if (clipped != 0 && m_micGainLevel >= kClipStep) {
        m_micGainLevel -= kClipStep;
        if (m_events != nullptr) {
            m_events->Queue();
        }
    }
}
