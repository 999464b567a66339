#include "hdaudio/render_sink.h"

namespace sim {

void MemoryRenderSink::Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    std::lock_guard guard(m_lock);
    m_bytes.insert(m_bytes.end(), frames.begin(), frames.end());
    m_format = format;
}

HDAUDIO_STREAM_FORMAT MemoryRenderSink::Format() const
{
    std::lock_guard guard(m_lock);
    return m_format;
}

std::vector<BYTE> MemoryRenderSink::Bytes() const
{
    std::lock_guard guard(m_lock);
    return m_bytes;
}

void MemoryRenderSink::Clear()
{
    std::lock_guard guard(m_lock);
    m_bytes.clear();
}

void WavRenderSink::Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    std::lock_guard guard(m_lock);
    if (!m_writer.IsOpen() && !m_failed) {
        m_failed = !m_writer.Open(m_path, { .sampleRate = format.SampleRate,
                                            .channels = format.NumberOfChannels,
                                            .containerBits = format.ContainerSize });
    }
    m_writer.Write(frames.data(), frames.size());
}

void WavRenderSink::Close()
{
    std::lock_guard guard(m_lock);
    m_writer.Close();
}

}  // namespace sim
