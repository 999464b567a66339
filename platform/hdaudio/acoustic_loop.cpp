#include "hdaudio/acoustic_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {
namespace {

float ReadSample(const BYTE* p, ULONG bytes)
{
    LONG value = 0;
    std::memcpy(&value, p, bytes);
    const int shift = 32 - 8 * int(bytes);
    value = LONG(ULONG(value) << shift) >> shift;
    return float(double(value) / double(1ull << (8 * bytes - 1)));
}

void WriteSample(BYTE* p, ULONG bytes, float x)
{
    const double scale = double(1ull << (8 * bytes - 1));
    const LONGLONG value = std::clamp<LONGLONG>(std::llround(double(x) * scale), LONGLONG(-scale), LONGLONG(scale) - 1);
    const LONG word = LONG(value);
    std::memcpy(p, &word, bytes);
}

}  // namespace

class AcousticLoop::SpeakerSide final : public RenderSink {
public:
    explicit SpeakerSide(AcousticLoop& loop) : m_loop(loop) {}
    void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override { m_loop.Play(frames, format); }

private:
    AcousticLoop& m_loop;
};

class AcousticLoop::MicrophoneSide final : public CaptureSource {
public:
    explicit MicrophoneSide(AcousticLoop& loop) : m_loop(loop) {}
    void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override { m_loop.Record(frames, format); }

private:
    AcousticLoop& m_loop;
};

void AcousticLoop::SetNearEnd(std::vector<float> frames, USHORT channels)
{
    std::lock_guard guard(m_lock);
    m_nearEnd = std::move(frames);
    m_nearChannels = std::max<USHORT>(channels, 1);
}

std::shared_ptr<RenderSink> AcousticLoop::Speaker()
{
    std::lock_guard guard(m_lock);
    if (!m_speaker) {
        m_speaker = std::make_shared<SpeakerSide>(*this);
    }
    return m_speaker;
}

std::shared_ptr<CaptureSource> AcousticLoop::Microphones()
{
    std::lock_guard guard(m_lock);
    if (!m_microphones) {
        m_microphones = std::make_shared<MicrophoneSide>(*this);
    }
    return m_microphones;
}

std::string AcousticLoop::Error() const
{
    std::lock_guard guard(m_lock);
    return m_error;
}

float AcousticLoop::Noise()
{
    m_noiseState = m_noiseState * 1664525u + 1013904223u;
    return m_config.noisePeak * (float(m_noiseState >> 8) / float(1u << 23) - 1.0f);
}

void AcousticLoop::Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    const ULONG bytes = format.ContainerSize / 8;
    const ULONG channels = format.NumberOfChannels;
    if (bytes == 0 || bytes > 4 || channels == 0) {
        return;
    }
    std::lock_guard guard(m_lock);
    if (!m_renderStarted) {
        m_renderStarted = true;
        m_startFrame = m_recorded;
        m_noiseState = std::max<ULONG>(m_config.noiseSeed, 1);
    }
    m_renderRate = format.SampleRate;
    const size_t frameBytes = size_t(bytes) * channels;
    for (size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
        float sum = 0.0f;
        for (ULONG c = 0; c < channels; ++c) {
            sum += ReadSample(frames.data() + at + size_t(c) * bytes, bytes);
        }
        m_played.push_back(sum / float(channels));
        ++m_playedEnd;
    }
}

void AcousticLoop::Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    const ULONG bytes = format.ContainerSize / 8;
    const ULONG channels = format.NumberOfChannels;
    std::lock_guard guard(m_lock);
    if (bytes == 0 || bytes > 4 || channels == 0) {
        std::fill(frames.begin(), frames.end(), BYTE(0));
        return;
    }
    const bool rateMismatch = m_renderStarted && m_renderRate != format.SampleRate;
    if (rateMismatch && m_error.empty()) {
        m_error = "acoustic loop: the render engine plays at " + std::to_string(m_renderRate) +
                  " Hz but the capture engine records at " + std::to_string(format.SampleRate) + " Hz";
    }
    const size_t frameBytes = size_t(bytes) * channels;
    const size_t taps = m_config.room.size();
    for (size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
        const ULONGLONG frame = m_recorded++;
        if (rateMismatch) {
            std::memset(frames.data() + at, 0, frameBytes);
            continue;
        }
        // The echo: render frame r is heard at capture frame m_startFrame + delay + r, and then by each tap.
        float echo = 0.0f;
        if (m_renderStarted && frame >= m_startFrame + m_config.delayFrames) {
            const ULONGLONG r0 = frame - m_startFrame - m_config.delayFrames;
            for (size_t t = 0; t < taps && t <= r0; ++t) {
                const ULONGLONG r = r0 - t;
                if (r >= m_playedBase && r < m_playedEnd) {
                    echo += m_config.room[t] * m_played[size_t(r - m_playedBase)];
                }
            }
            // What no later frame can hear goes.
            const ULONGLONG keep = r0 + 1 >= taps ? r0 + 1 - taps : 0;
            if (keep > m_playedBase + 48'000 && keep <= m_playedEnd) {
                m_played.erase(m_played.begin(), m_played.begin() + ptrdiff_t(keep - m_playedBase));
                m_playedBase = keep;
            }
        }
        for (ULONG c = 0; c < channels; ++c) {
            const size_t nearIndex = size_t(frame) * m_nearChannels + std::min<ULONG>(c, m_nearChannels - 1);
            const float nearEnd = nearIndex < m_nearEnd.size() ? m_nearEnd[nearIndex] : 0.0f;
            WriteSample(frames.data() + at + size_t(c) * bytes, bytes, nearEnd + echo + Noise());
        }
    }
}

std::vector<float> AcousticLoop::PlaneWave(const std::vector<float>& mono, ULONG rate, double angleDegrees, double spacing)
{
    constexpr double kPi = 3.14159265358979323846;
    const double lag = spacing * std::sin(angleDegrees * kPi / 180.0) / 343.0 * double(rate);
    std::vector<float> frames(2 * mono.size());
    const auto at = [&](double t) {
        const double f = std::floor(t);
        const auto i = LONGLONG(f);
        const auto sample = [&](LONGLONG k) { return k >= 0 && k < LONGLONG(mono.size()) ? double(mono[size_t(k)]) : 0.0; };
        return float(sample(i) + (t - f) * (sample(i + 1) - sample(i)));
    };
    // The pair's centre hears the source undelayed; each microphone half the lag to either side.
    for (size_t k = 0; k < mono.size(); ++k) {
        frames[2 * k] = at(double(k) + lag / 2);
        frames[2 * k + 1] = at(double(k) - lag / 2);
    }
    return frames;
}

}  // namespace sim
