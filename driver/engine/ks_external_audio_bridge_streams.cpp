// The bridge's sample paths: the engine's render mix into the render pin's ring, and the capture pin's
// ring back into the engine's capture samples. Both run in the engine's pass at DISPATCH_LEVEL.
#include <algorithm>
#include <cstring>

#include "engine/ks_external_audio_bridge.h"

namespace qhda {

namespace {
constexpr ULONG kCapturePieceSamples = 6144;   // the engine's bridge capture buffer, in 16-bit samples
}

ULONG KsExternalAudioBridge::Convert(Converter which, const float* in, ULONG words, float* out, ULONG room)
{
    SrcModule* converter = m_converters[which];
    ULONG produced = 0;
    while (words > 0 && produced < room) {
        ULONG taken = words;
        ULONG made = room - produced;
        (void)converter->Process(in, &taken, out + produced, &made);
        if (taken == 0 && made == 0) {
            break;
        }
        in += taken;
        words -= taken;
        produced += made;
    }
    return produced;
}

ULONG KsExternalAudioBridge::Render(const float* samples, ULONG count)
{
    if (m_opened == 0) {
        return 0;
    }
    if (m_renderPin == nullptr) {
        return count;
    }
    if (!m_renderPin->IsRunning()) {
        (void)m_renderPin->Advance(0);
        return count;
    }
    const bool usb = DeviceChoice() == 1;
    const ULONG channels = m_renderChannels;
    const ULONG frames = count / channels;
    // What the block becomes on the device; one that would fill the ring is not taken at all.
    const ULONGLONG expected = usb ? ULONGLONG(frames) * 48'000 / m_renderRate * 2 : ULONGLONG(frames) * 8'000 / m_renderRate;
    if (expected >= m_renderRingSamples || m_renderRing == nullptr) {
        return 0;
    }
    ULONG written = 0;
    for (ULONG done = 0; done < frames;) {
        const ULONG chunk = std::min(frames - done, kRenderChunkFrames);
        ULONG produced = Convert(kRender, samples + size_t(done) * channels, chunk * channels, m_floatA, kScratchSamples);
        const float* device = m_floatA;
        if (!usb) {
            produced = Convert(kDownMix, m_floatA, produced, m_floatB, kScratchSamples);
            device = m_floatB;
        }
        done += chunk;
        if (m_renderZero != 0) {
            std::memset(m_pcm, 0, size_t(produced) * sizeof(SHORT));
        } else {
            (void)SrcModule::FloatToPcm(device, reinterpret_cast<BYTE*>(m_pcm), produced, 16);
        }
        produced = std::min(produced, m_renderRingSamples - 1 - written);
        const ULONG first = std::min(produced, m_renderRingSamples - m_renderWrite);
        std::memcpy(m_renderRing + m_renderWrite, m_pcm, size_t(first) * sizeof(SHORT));
        std::memcpy(m_renderRing, m_pcm + first, size_t(produced - first) * sizeof(SHORT));
        m_renderWrite = (m_renderWrite + produced) % m_renderRingSamples;
        written += produced;
    }
    (void)m_renderPin->Advance(2 * written);
    return written;
}

ULONG KsExternalAudioBridge::DrainCarry(SHORT* out, ULONG count)
{
    const ULONG n = std::min(count, m_leftover);
    std::memcpy(out, m_carry, size_t(n) * sizeof(SHORT));
    std::memmove(m_carry, m_carry + n, size_t(m_leftover - n) * sizeof(SHORT));
    m_leftover -= n;
    return n;
}

ULONG KsExternalAudioBridge::Capture(SHORT* samples, ULONG count, ULONG captureRate)
{
    if (m_opened == 0 || m_capturePin == nullptr) {
        return 0;
    }
    if (!m_capturePin->IsRunning() || count == 0) {
        (void)m_capturePin->Advance(0);
        std::memset(samples, 0, size_t(count) * sizeof(SHORT));   // nothing to deliver yet: silence
        return count;
    }
    ULONG delivered = DrainCarry(samples, count);
    while (delivered < count) {
        const ULONG piece = std::min(count - delivered, kCapturePieceSamples);
        CapturePiece(samples + delivered, piece, captureRate);
        delivered += piece;
        if (delivered < count) {
            delivered += DrainCarry(samples + delivered, count - delivered);
        }
    }
    if (m_captureMute != 0) {
        std::memset(samples, 0, size_t(count) * sizeof(SHORT));
    }
    return count;
}

void KsExternalAudioBridge::CapturePiece(SHORT* out, ULONG count, ULONG captureRate)
{
    const bool usb = DeviceChoice() == 1;
    const ULONG ratio = captureRate == 48'000 ? m_ratio48 : captureRate == 96'000 ? m_ratio96 : 0;
    // A USB device delivers 48 kHz only; a 96 kHz capture from it stays silent.
    if (ratio == 0 || (usb && captureRate != 48'000)) {
        std::memset(out, 0, size_t(count) * sizeof(SHORT));
        return;
    }
    const ULONG c = (count + ratio - 1) / ratio;
    (void)m_capturePin->Advance(2 * c);
    if (count > m_captureRingSamples || m_captureRing == nullptr) {
        std::memset(out, 0, size_t(count) * sizeof(SHORT));
        return;
    }
    const ULONG first = std::min(c, m_captureRingSamples - m_captureRead);
    std::memcpy(m_pcm, m_captureRing + m_captureRead, size_t(first) * sizeof(SHORT));
    std::memcpy(m_pcm + first, m_captureRing, size_t(c - first) * sizeof(SHORT));
    m_captureRead = (m_captureRead + c) % m_captureRingSamples;

    ULONG produced = 0;
    if (usb) {
        if (m_channelMode == 1) {
            for (ULONG i = 0; i < c; ++i) {
                m_pcmOut[2 * i] = m_pcm[i];
                m_pcmOut[2 * i + 1] = m_pcm[i];
            }
            produced = 2 * c;
        } else {
            std::memcpy(m_pcmOut, m_pcm, size_t(c) * sizeof(SHORT));
            produced = c;
        }
    } else {
        (void)SrcModule::PcmToFloat(reinterpret_cast<const BYTE*>(m_pcm), m_floatA, c, 16);
        const ULONG up = Convert(kUpMix, m_floatA, c, m_floatB, kScratchSamples);
        produced = Convert(captureRate == 96'000 ? kCapture96 : kCapture48, m_floatB, up, m_floatA, kScratchSamples);
        (void)SrcModule::FloatToPcm(m_floatA, reinterpret_cast<BYTE*>(m_pcmOut), produced, 16);
    }
    const ULONG given = std::min(produced, count);
    std::memcpy(out, m_pcmOut, size_t(given) * sizeof(SHORT));
    std::memset(out + given, 0, size_t(count - given) * sizeof(SHORT));
    const ULONG extra = std::min(produced - given, kCarrySamples - m_leftover);
    std::memcpy(m_carry + m_leftover, m_pcmOut + given, size_t(extra) * sizeof(SHORT));
    m_leftover += extra;
}

}  // namespace qhda
