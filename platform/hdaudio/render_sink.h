#pragma once
// Where a render DMA engine's samples go as the link position passes them: an in-memory capture
// for tests, or a WAV file for qhda-sim.
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "hdaudio/hdaudio.h"
#include "hdaudio/wav_file.h"

namespace sim {

class RenderSink {
public:
    virtual ~RenderSink() = default;
    // Whole frames in the stream's format, in the order they were played.
    virtual void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) = 0;
};

class MemoryRenderSink : public RenderSink {
public:
    void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override;
    std::vector<BYTE> Bytes() const;
    HDAUDIO_STREAM_FORMAT Format() const;     // of the last frames played; zeros before any
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<BYTE> m_bytes;
    HDAUDIO_STREAM_FORMAT m_format {};
};

// Opens its file with the format of the first frames it gets.
class WavRenderSink : public RenderSink {
public:
    explicit WavRenderSink(std::string path) : m_path(std::move(path)) {}
    void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override;
    void Close();
    bool Failed() const { return m_failed; }

private:
    std::mutex m_lock;
    std::string m_path;
    WavWriter m_writer;
    bool m_failed = false;
};

}  // namespace sim
