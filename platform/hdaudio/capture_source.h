#pragma once
// What a capture DMA engine records as the link position moves on: silence, a sine tone, or the
// frames of a WAV file.
#include <memory>
#include <span>
#include <string>

#include "hdaudio/hdaudio.h"
#include "hdaudio/wav_file.h"

namespace sim {

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Fills whole frames in the stream's format.
    virtual void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) = 0;
};

class SilenceSource : public CaptureSource {
public:
    void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override;
};

// A sine of the given frequency and peak (1.0 = full scale) on every channel.
class ToneSource : public CaptureSource {
public:
    ToneSource(double frequency, double peak) : m_frequency(frequency), m_peak(peak) {}
    void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override;

private:
    double m_frequency;
    double m_peak;
    ULONGLONG m_frame = 0;
};

// The file's frames at the stream's rate, converted to the stream's channel count (extra channels
// dropped, missing ones copied from the last) and sample size; silence after the end unless it loops.
class WavCaptureSource : public CaptureSource {
public:
    WavCaptureSource(WavData wav, bool loop) : m_wav(std::move(wav)), m_loop(loop) {}
    static std::unique_ptr<WavCaptureSource> Load(const std::string& path, bool loop, std::string* error);
    void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override;

private:
    WavData m_wav;
    bool m_loop;
    size_t m_frame = 0;
};

}  // namespace sim
