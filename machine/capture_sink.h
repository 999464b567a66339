#pragma once
// A render sink for qhda-sim's commands: keeps what the render engine plays, chunk by format, marks when
// sound and silence reached the device, and writes it to a WAV file when asked.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hdaudio/render_sink.h"
#include "sim/scheduler.h"

namespace qhda {

// Keeps what the render engines play, and writes it to a WAV file when asked.
class CaptureSink : public sim::RenderSink {
public:
    explicit CaptureSink(std::string path) : m_file(path.empty() ? nullptr : std::make_unique<sim::WavRenderSink>(path)) {}
    // From now on each piece played is marked with the virtual time it reached the device.
    void SetClock(const sim::Scheduler* clock) { m_clock.store(clock); }
    void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override
    {
        {
            std::lock_guard lock(m_lock);
            if (const sim::Scheduler* clock = m_clock.load()) {
                Mark(clock->Now(), Audible(frames, format));
            }
            if (m_chunks.empty() || std::memcmp(&m_chunks.back().first, &format, sizeof format) != 0) {
                m_chunks.push_back({ format, {} });
            }
            m_chunks.back().second.insert(m_chunks.back().second.end(), frames.begin(), frames.end());
        }
        m_memory.Play(frames, format);
        if (m_file) {
            m_file->Play(frames, format);
        }
    }
    std::vector<BYTE> Bytes() const { return m_memory.Bytes(); }
    void Close()
    {
        if (m_file) {
            m_file->Close();
        }
    }
    bool Failed() const { return m_file && m_file->Failed(); }
    // What was played with this channel count and rate, narrowed to `bits` per sample (the top bits of
    // wider containers).
    // The rate the device last played `channels` channels at in a container of at least `bits`; 0: never.
    ULONG DeviceRate(USHORT channels, USHORT bits) const
    {
        std::lock_guard lock(m_lock);
        ULONG rate = 0;
        for (const auto& [format, bytes] : m_chunks) {
            if (format.NumberOfChannels == channels && format.ContainerSize >= bits && !bytes.empty()) {
                rate = format.SampleRate;
            }
        }
        return rate;
    }
    std::vector<BYTE> Frames(USHORT channels, ULONG rate, USHORT bits) const
    {
        std::lock_guard lock(m_lock);
        std::vector<BYTE> out;
        const size_t outBytes = bits / 8;
        for (const auto& [format, bytes] : m_chunks) {
            const size_t inBytes = format.ContainerSize / 8;
            if (format.NumberOfChannels != channels || format.SampleRate != rate || inBytes < outBytes) {
                continue;
            }
            for (size_t at = 0; at + inBytes <= bytes.size(); at += inBytes) {
                out.insert(out.end(), bytes.begin() + ptrdiff_t(at + inBytes - outBytes),
                           bytes.begin() + ptrdiff_t(at + inBytes));
            }
        }
        return out;
    }

    // The front pair (channels 0 and 1) of what the device last played, whatever its channel count, as
    // 16-bit frames; *rate is that rate (0: never).
    std::vector<BYTE> FrontPair(ULONG* rate) const
    {
        std::lock_guard lock(m_lock);
        std::vector<BYTE> out;
        USHORT channels = 0;
        *rate = 0;
        for (const auto& [format, bytes] : m_chunks) {
            if (format.NumberOfChannels >= 2 && format.ContainerSize >= 16 && !bytes.empty()) {
                channels = format.NumberOfChannels;
                *rate = format.SampleRate;
            }
        }
        for (const auto& [format, bytes] : m_chunks) {
            if (format.NumberOfChannels != channels || format.SampleRate != *rate || format.ContainerSize < 16) {
                continue;
            }
            const size_t sample = format.ContainerSize / 8;
            const size_t frame = sample * channels;
            for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
                for (size_t c = 0; c < 2; ++c) {
                    const size_t top = at + c * sample + sample - 2;
                    out.insert(out.end(), bytes.begin() + ptrdiff_t(top), bytes.begin() + ptrdiff_t(top + 2));
                }
            }
        }
        return out;
    }

    // "sound A-B s, silence B-C s, stopped C-D s, ...": what the device played when, from the marks.
    std::string Timeline() const
    {
        std::lock_guard lock(m_lock);
        std::string text;
        char piece[64];
        sim::Ticks previousEnd = -1;
        for (const Segment& segment : m_segments) {
            if (previousEnd >= 0 && segment.start - previousEnd > kJoinGap) {
                std::snprintf(piece, sizeof piece, ", stopped %.3f-%.3f s", Seconds(previousEnd), Seconds(segment.start));
                text += piece;
            }
            std::snprintf(piece, sizeof piece, "%s%s %.3f-%.3f s", text.empty() ? "" : ", ",
                          segment.sound ? "sound" : "silence", Seconds(segment.start), Seconds(segment.end));
            text += piece;
            previousEnd = segment.end;
        }
        return text.empty() ? "nothing played" : text;
    }

private:
    struct Segment {
        sim::Ticks start;
        sim::Ticks end;
        bool sound;
    };
    static constexpr sim::Ticks kJoinGap = 200'000;   // 20 ms: pieces closer than this are one stretch

    static double Seconds(sim::Ticks t) { return double(t) / 1e7; }

    // Any sample above -60 dBFS, read from the top 16 bits of its container.
    static bool Audible(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
    {
        const size_t bytes = format.ContainerSize / 8;
        if (bytes < 2) {
            return std::any_of(frames.begin(), frames.end(), [](BYTE b) { return b < 127 || b > 129; });
        }
        for (size_t at = 0; at + bytes <= frames.size(); at += bytes) {
            const auto top = int16_t(uint16_t(frames[at + bytes - 2]) | uint16_t(frames[at + bytes - 1]) << 8);
            if (top > 32 || top < -32) {
                return true;
            }
        }
        return false;
    }

    void Mark(sim::Ticks now, bool sound)
    {
        const bool joins = !m_segments.empty() && now - m_segments.back().end <= kJoinGap;
        if (joins && m_segments.back().sound == sound) {
            m_segments.back().end = now;
        } else {
            m_segments.push_back({ joins ? m_segments.back().end : now, now, sound });
        }
    }

    mutable std::mutex m_lock;
    std::atomic<const sim::Scheduler*> m_clock { nullptr };
    std::vector<Segment> m_segments;
    std::vector<std::pair<HDAUDIO_STREAM_FORMAT, std::vector<BYTE>>> m_chunks;
    sim::MemoryRenderSink m_memory;
    std::unique_ptr<sim::WavRenderSink> m_file;
};

}  // namespace qhda
