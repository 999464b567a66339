#include "hdaudio/capture_source.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "hdaudio/stream_format.h"

namespace sim {
namespace {

// Samples travel as left-justified 32-bit values between the source's layout and the stream's.
void StoreSample(BYTE* at, LONG value, USHORT containerBits)
{
    switch (containerBits) {
    case 8:
        at[0] = BYTE((value >> 24) + 128);
        break;
    case 16:
        at[0] = BYTE(value >> 16);
        at[1] = BYTE(value >> 24);
        break;
    case 24:
        at[0] = BYTE(value >> 8);
        at[1] = BYTE(value >> 16);
        at[2] = BYTE(value >> 24);
        break;
    default:
        std::memcpy(at, &value, 4);
        break;
    }
}

LONG LoadSample(const BYTE* at, USHORT containerBits)
{
    switch (containerBits) {
    case 8:
        return LONG(ULONG(BYTE(at[0] - 128)) << 24);
    case 16:
        return LONG((ULONG(at[0]) << 16) | (ULONG(at[1]) << 24));
    case 24:
        return LONG((ULONG(at[0]) << 8) | (ULONG(at[1]) << 16) | (ULONG(at[2]) << 24));
    default: {
        LONG value;
        std::memcpy(&value, at, 4);
        return value;
    }
    }
}

// Bits below the valid ones are zero in the stream, as a converter of that depth would send them.
LONG KeepValidBits(LONG value, USHORT validBits)
{
    return validBits >= 32 ? value : LONG(ULONG(value) & ~((1u << (32 - validBits)) - 1));
}

}  // namespace

void SilenceSource::Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    std::memset(frames.data(), format.ContainerSize == 8 ? 0x80 : 0, frames.size());
}

void ToneSource::Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    const ULONG frameBytes = FrameBytes(format);
    const USHORT bytes = format.ContainerSize / 8;
    const double step = 2.0 * std::numbers::pi * m_frequency / double(format.SampleRate);
    const double scale = std::min(m_peak, 1.0) * 2147483647.0;
    for (size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes, ++m_frame) {
        const LONG value = KeepValidBits(LONG(std::lround(scale * std::sin(step * double(m_frame)))), format.ValidBitsPerSample);
        for (USHORT channel = 0; channel < format.NumberOfChannels; ++channel) {
            StoreSample(frames.data() + at + channel * bytes, value, format.ContainerSize);
        }
    }
}

std::unique_ptr<WavCaptureSource> WavCaptureSource::Load(const std::string& path, bool loop, std::string* error)
{
    WavReadResult result = ReadWavFile(path);
    if (!result.Ok()) {
        if (error != nullptr) *error = result.error;
        return nullptr;
    }
    return std::make_unique<WavCaptureSource>(std::move(result.wav), loop);
}

void WavCaptureSource::Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    const ULONG frameBytes = FrameBytes(format);
    const USHORT bytes = format.ContainerSize / 8;
    const USHORT fileBytes = m_wav.format.containerBits / 8;
    const size_t fileFrameBytes = size_t(fileBytes) * m_wav.format.channels;
    const size_t fileFrames = fileFrameBytes ? m_wav.samples.size() / fileFrameBytes : 0;
    for (size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
        if (m_frame >= fileFrames && m_loop && fileFrames > 0) {
            m_frame = 0;
        }
        for (USHORT channel = 0; channel < format.NumberOfChannels; ++channel) {
            LONG value = 0;
            if (m_frame < fileFrames) {
                const USHORT from = std::min<USHORT>(channel, USHORT(m_wav.format.channels - 1));
                value = LoadSample(m_wav.samples.data() + m_frame * fileFrameBytes + size_t(from) * fileBytes, m_wav.format.containerBits);
            }
            StoreSample(frames.data() + at + channel * bytes, KeepValidBits(value, format.ValidBitsPerSample), format.ContainerSize);
        }
        ++m_frame;
    }
}

}  // namespace sim
