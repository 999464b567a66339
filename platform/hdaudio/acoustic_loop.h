#pragma once
// The room around a notebook's speakers and microphones: what the capture engine records is a near-end
// signal, room noise and the render engine's output heard back through the room (a delay, then an
// impulse response). The two engines meet on the virtual clock: the render frame played first is heard
// delay frames after the capture frame being recorded at that moment, and each later frame one frame
// later. Both engines must run at one rate; a capture at another rate records silence and the loop
// says why in Error().
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hdaudio/capture_source.h"
#include "hdaudio/render_sink.h"

namespace sim {

class AcousticLoop {
public:
    struct Config {
        ULONG delayFrames = 480;            // at least one DMA period, so that no frame is heard before it plays
        std::vector<float> room { 0.5f };   // the impulse response after the delay, one tap per frame
        float noisePeak = 0.0f;             // white room noise on every microphone, 1.0 = full scale
        ULONG noiseSeed = 1;
    };

    explicit AcousticLoop(Config config) : m_config(std::move(config)) {}

    // The near-end signal at the capture rate: interleaved frames of `channels` (1: every microphone hears
    // the same; 2: one channel per microphone, as PlaneWave makes them); silence after its end.
    void SetNearEnd(std::vector<float> frames, USHORT channels);
    // Where the render engine plays (the mean of its channels reaches every microphone), and what the
    // capture engine records. Both stay valid while the loop lives.
    std::shared_ptr<RenderSink> Speaker();
    std::shared_ptr<CaptureSource> Microphones();
    std::string Error() const;

    // A far-field source for a two-microphone pair `spacing` metres apart: the second microphone hears
    // it (spacing sin(angle)) / 343 m/s later (earlier for negative angles). Interleaved two-channel frames.
    static std::vector<float> PlaneWave(const std::vector<float>& mono, ULONG rate, double angleDegrees, double spacing);

private:
    class SpeakerSide;
    class MicrophoneSide;
    void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format);
    void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format);
    float Noise();

    Config m_config;
    mutable std::mutex m_lock;
    std::vector<float> m_nearEnd;
    USHORT m_nearChannels = 1;
    std::vector<float> m_played;            // the render output from frame m_playedBase on, one value a frame
    ULONGLONG m_playedBase = 0;
    ULONGLONG m_playedEnd = 0;
    ULONG m_renderRate = 0;
    bool m_renderStarted = false;
    ULONGLONG m_startFrame = 0;             // the capture frame at which the first render frame played
    ULONGLONG m_recorded = 0;               // capture frames recorded
    ULONG m_noiseState = 1;
    std::string m_error;
    std::shared_ptr<RenderSink> m_speaker;
    std::shared_ptr<CaptureSource> m_microphones;
};

}  // namespace sim
