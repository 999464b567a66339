// speexdsp and webrtc-audio-processing as voice contenders, each streaming in its own frames and format.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstdint>

#include "voice_processors.h"

namespace voice {
namespace {

// Noise suppression alone, run in place: m_buffer is the input after Load and the output after
// Run. Load must therefore come before each Run, or the second would filter audio already
// filtered.
class SpeexPreprocess final : public Processor {
public:
    SpeexPreprocess(int frame, int suppressDb) : m_frame(frame), m_suppressDb(suppressDb) {}
    ~SpeexPreprocess() override { Clear(); }

    void Load(const Input& in) override
    {
        Clear();
        m_pp = speex_preprocess_state_init(m_frame, kRate);
        int on = 1, off = 0;
        speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_VAD, &on);
        // With gain control on, the output level would follow the speech and no longer compare
        // with the input.
        speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        // Zero keeps the library's own limit. Other values are the greatest attenuation in dB,
        // which speexdsp takes as a negative number.
        if (m_suppressDb != 0) {
            speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &m_suppressDb);
        }
        m_buffer = To16(FirstChannel(in));
        m_frames = in.Frames();
    }

    void Run() override
    {
        for (size_t at = 0; at + size_t(m_frame) <= m_buffer.size(); at += size_t(m_frame)) {
            speex_preprocess_run(m_pp, m_buffer.data() + at);
        }
    }

    std::vector<float> Output() const override
    {
        std::vector<float> y = ToFloat(m_buffer, m_frames);
        // Run leaves a last partial frame untouched, so it would still hold raw microphone audio;
        // it is silenced here. With 160-sample frames and 1000 samples, 960 are kept and the last
        // 40 zeroed.
        std::fill(y.begin() + long(y.size() / size_t(m_frame) * size_t(m_frame)), y.end(), 0.0f);
        return y;
    }

private:
    // Shared by Load and the destructor. Resetting the pointer makes a repeated call harmless.
    void Clear()
    {
        if (m_pp != nullptr) {
            speex_preprocess_state_destroy(m_pp);
        }
        m_pp = nullptr;
    }

    int m_frame, m_suppressDb;
    SpeexPreprocessState* m_pp = nullptr;
    std::vector<int16_t> m_buffer;
    size_t m_frames = 0;
};

// speexdsp's canceller (640-sample tail, the reference delayed by the bulk delay), with its
// preprocessor behind it for residual-echo suppression and, when asked, noise suppression.
class SpeexEcho final : public Processor {
public:
    SpeexEcho(int frame, bool residual, bool denoise) : m_frame(frame), m_residual(residual), m_denoise(denoise) {}
    ~SpeexEcho() override { Clear(); }

    void Load(const Input& in) override
    {
        Clear();
        m_ec = speex_echo_state_init(m_frame, 640);
        // The control call takes the address of an int, hence the local copy.
        int rate = kRate;
        speex_echo_ctl(m_ec, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        // With neither flag set m_pp stays null, and Run's output is the canceller's result alone.
        if (m_residual || m_denoise) {
            // The residual-echo suppression works through the denoiser's gains: for residual suppression
            // alone the denoiser runs with no noise attenuation.
            m_pp = speex_preprocess_state_init(m_frame, kRate);
            int on = 1;
            speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
            if (!m_denoise) {
                int none = 0;
                speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &none);
            }
            if (m_residual) {
                // From here on the preprocessor refers to m_ec, so m_ec has to exist already and
                // must outlive it.
                speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_ECHO_STATE, m_ec);
            }
        }
        m_mic = To16(FirstChannel(in));
        m_far.assign(in.Frames(), 0);
        // Shifts the reference so that the canceller's tail need not cover the bulk delay:
        // m_far[kBulkDelay] is in.far[0], and the samples before it stay zero. Starting at
        // kBulkDelay also keeps the unsigned index from wrapping.
        for (size_t n = kBulkDelay; n < in.Frames(); ++n) {
            m_far[n] = To16(in.far[n - kBulkDelay]);
        }
        m_linear.assign(in.Frames(), 0);
        m_out.assign(in.Frames(), 0);
    }

    void Run() override
    {
        const size_t frame = size_t(m_frame);
        for (size_t at = 0; at + frame <= m_mic.size(); at += frame) {
            speex_echo_cancellation(m_ec, m_mic.data() + at, m_far.data() + at, m_linear.data() + at);
            // The preprocessor overwrites its input, so it gets a copy, and m_linear keeps the
            // canceller's own output for Linear().
            std::copy_n(m_linear.begin() + long(at), frame, m_out.begin() + long(at));
            if (m_pp != nullptr) {
                speex_preprocess_run(m_pp, m_out.data() + at);
            }
        }
    }

    std::vector<float> Output() const override { return ToFloat(m_out, m_out.size()); }
    std::vector<float> Linear() const override { return ToFloat(m_linear, m_linear.size()); }

private:
    // The preprocessor goes first because it may still refer to the canceller.
    void Clear()
    {
        if (m_pp != nullptr) {
            speex_preprocess_state_destroy(m_pp);
        }
        if (m_ec != nullptr) {
            speex_echo_state_destroy(m_ec);
        }
        m_pp = nullptr;
        m_ec = nullptr;
    }

    int m_frame;
    bool m_residual, m_denoise;
    SpeexEchoState* m_ec = nullptr;
    SpeexPreprocessState* m_pp = nullptr;
    std::vector<int16_t> m_mic, m_far, m_linear, m_out;
};

// webrtc-audio-processing's 10 ms frames of 16-bit audio: echo cancellation at the true delay, noise
// suppression and voice detection as asked.
class Webrtc final : public Processor {
public:
    Webrtc(bool echo, int noise, bool vad) : m_echo(echo), m_noise(noise), m_vad(vad) {}

    void Load(const Input& in) override
    {
        // A new instance for each Load, so nothing adapted on an earlier input carries over.
        m_apm.reset(webrtc::AudioProcessing::Create());
        if (m_echo) {
            m_apm->echo_cancellation()->Enable(true);
            m_apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
        }
        if (m_noise != 0) {
            m_apm->noise_suppression()->Enable(true);
            m_apm->noise_suppression()->set_level(m_noise == 1 ? webrtc::NoiseSuppression::kModerate : webrtc::NoiseSuppression::kHigh);
        }
        m_apm->voice_detection()->Enable(m_vad);
        m_mic = To16(FirstChannel(in));
        // The reference is not shifted as it is in SpeexEcho; this library is told the delay in
        // Run instead.
        m_far = To16(in.far);
        m_out.assign(in.Frames(), 0);
    }

    void Run() override
    {
        uint32_t ts = 0;
        for (size_t at = 0; at + kFrame <= m_mic.size(); at += kFrame) {
            // The reference frame is analysed before the microphone frame of the same time. The
            // delay is given in whole milliseconds, rounded down, and set for each frame because
            // ProcessStream expects it anew every time.
            if (m_echo) {
                m_farFrame.UpdateFrame(0, ts, m_far.data() + at, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                                       webrtc::AudioFrame::kVadUnknown, 1);
                m_apm->AnalyzeReverseStream(&m_farFrame);
                m_apm->set_stream_delay_ms(int(kBulkDelay * 1000 / kRate));
            }
            m_nearFrame.UpdateFrame(0, ts, m_mic.data() + at, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                                    webrtc::AudioFrame::kVadUnknown, 1);
            m_apm->ProcessStream(&m_nearFrame);
            // The processed samples come back in the frame that was passed in. A tail shorter than
            // one frame keeps the zeros from Load.
            std::copy_n(m_nearFrame.data_, kFrame, m_out.begin() + long(at));
            ts += kFrame;
        }
    }

    std::vector<float> Output() const override { return ToFloat(m_out, m_out.size()); }

private:
    static constexpr size_t kFrame = 160;
    bool m_echo;
    int m_noise;
    bool m_vad;
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    webrtc::AudioFrame m_nearFrame, m_farFrame;
    std::vector<int16_t> m_mic, m_far, m_out;
};

// webrtc-audio-processing's beamformer on a two-point linear array, target at broadside, in its float
// interface (10 ms frames, [-1, 1], two channels in, one out).
class WebrtcBeamformer final : public Processor {
public:
    explicit WebrtcBeamformer(const Setup& setup) : m_setup(setup) {}

    void Load(const Input& in) override
    {
        // Half the spacing, from millimetres to metres: 50 mm gives 0.025, so the microphones sit
        // at -0.025 and +0.025 on the x axis.
        const float half = float(m_setup.spacingMm) / 2000.0f;
        const std::vector<webrtc::Point> geometry = { webrtc::Point(-half, 0.0f, 0.0f), webrtc::Point(half, 0.0f, 0.0f) };
        webrtc::Config config;
        // The config takes ownership of the new object, so it is not deleted here.
        config.Set<webrtc::Beamforming>(new webrtc::Beamforming(true, geometry));
        m_apm.reset(webrtc::AudioProcessing::Create(config));
        const size_t frames = in.Frames();
        m_left.resize(frames);
        m_right.resize(frames);
        for (size_t n = 0; n < frames; ++n) {
            // The input is interleaved and at 16-bit scale, while the float interface wants one
            // array per channel within [-1, 1]. Output() scales back by the same factor.
            m_left[n] = in.mic[2 * n] / 32768.0f;
            m_right[n] = in.mic[2 * n + 1] / 32768.0f;
        }
        m_out.assign(frames, 0.0f);
        m_refused = false;
    }

    void Run() override
    {
        for (size_t at = 0; at + kFrame <= m_out.size() && !m_refused; at += kFrame) {
            const float* src[2] = { m_left.data() + at, m_right.data() + at };
            float* dst[1] = { m_out.data() + at };
            // The first error ends the run and is remembered, so that partly processed audio is
            // not passed off as a result.
            m_refused = m_apm->ProcessStream(src, kFrame, kRate, webrtc::AudioProcessing::kStereo, kRate,
                                             webrtc::AudioProcessing::kMono, dst) != webrtc::AudioProcessing::kNoError;
        }
    }

    std::vector<float> Output() const override
    {
        // An empty vector tells a refused configuration apart from an output that is merely
        // silent.
        if (m_refused) {
            return {};
        }
        std::vector<float> y(m_out);
        for (float& v : y) {
            v *= 32768.0f;
        }
        return y;
    }

private:
    static constexpr size_t kFrame = 160;
    Setup m_setup;
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    std::vector<float> m_left, m_right, m_out;
    bool m_refused = false;
};

}  // namespace

// The classes have internal linkage, so these functions are how other sources create them. A
// suppressDb of 0 keeps the library's default attenuation.
std::unique_ptr<Processor> MakeSpeexPreprocess(int frame, int suppressDb) { return std::make_unique<SpeexPreprocess>(frame, suppressDb); }

std::unique_ptr<Processor> MakeSpeexEcho(int frame, bool residual, bool denoise)
{
    return std::make_unique<SpeexEcho>(frame, residual, denoise);
}

// noise is a level: 0 is off, 1 moderate, and any other value high.
std::unique_ptr<Processor> MakeWebrtc(bool echo, int noise, bool vad) { return std::make_unique<Webrtc>(echo, noise, vad); }

std::unique_ptr<Processor> MakeWebrtcBeamformer(const Setup& setup) { return std::make_unique<WebrtcBeamformer>(setup); }

}  // namespace voice
