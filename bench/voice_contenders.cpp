#include "voice_contenders.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "effects/dsp/beamformer.h"
#include "effects/dsp/noise_reducer.h"
#include "effects/dsp/voice_engine.h"

namespace voice {
namespace {

int16_t To16(float x) { return int16_t(std::lround(std::clamp(x, -32768.0f, 32767.0f))); }

std::vector<int16_t> To16(const std::vector<float>& x)
{
    std::vector<int16_t> y(x.size());
    std::transform(x.begin(), x.end(), y.begin(), [](float v) { return To16(v); });
    return y;
}

std::vector<float> ToFloat(const std::vector<int16_t>& x, size_t frames)
{
    std::vector<float> y(frames, 0.0f);
    std::copy_n(x.begin(), std::min(frames, x.size()), y.begin());
    return y;
}

// The first channel of an interleaved scene.
std::vector<float> FirstChannel(const Input& in)
{
    std::vector<float> y(in.Frames());
    for (size_t n = 0; n < y.size(); ++n) {
        y[n] = in.mic[n * size_t(in.channels)];
    }
    return y;
}

// A module in a zeroed block of its state size, as its owner holds it.
template <typename Module>
struct Held {
    std::unique_ptr<unsigned char[]> block { new unsigned char[Module::GetStateSize()]() };
    Module* m = new (reinterpret_cast<void*>((ULONG_PTR(block.get()) + 15) & ~ULONG_PTR(15))) Module();
};

// The microphone path's voice engine, its owner's part included: blocks counted, the noise schedule
// switched at block 20.
class OursEngine final : public Processor {
public:
    OursEngine(bool echo, bool noise, bool beam, const Setup& setup) : m_echo(echo), m_noise(noise), m_beam(beam), m_setup(setup) {}

    void Load(const Input& in) override
    {
        m_state.reset(new Held<VoiceEngine>());
        VoiceEngine& ve = *m_state->m;
        ve.settings.micChannels = m_beam ? 2 : 1;
        ve.settings.echoCancellation = m_echo;
        ve.settings.noiseReduction = m_noise;
        ve.settings.beamforming = m_beam;
        ve.Init();
        const USHORT geometry[2] = { USHORT(Beamformer::kDefaultAngle), USHORT(m_setup.spacingMm) };
        ve.beam.SetParam(3, geometry, sizeof(geometry));
        ve.SetNoiseBands();
        ve.Reset();
        m_channels = ULONG(in.channels);
        m_mic = in.mic;
        m_far = in.far;
        m_out.assign(in.Frames(), 0.0f);
        m_linear.assign(in.Frames(), 0.0f);
    }

    void Run() override
    {
        VoiceEngine& ve = *m_state->m;
        const ULONG ch = ve.settings.micChannels;
        alignas(16) float m[2 * kVoiceBlock];
        alignas(16) float r[kVoiceBlock];
        alignas(16) float out[kVoiceBlock];
        for (size_t at = 0; at + kVoiceBlock <= m_out.size(); at += kVoiceBlock) {
            if (ve.settings.blockCount == 20) {
                ve.SetNoiseSchedule(true);
            }
            for (ULONG i = 0; i < kVoiceBlock; ++i) {
                for (ULONG k = 0; k < ch; ++k) {
                    m[ch * i + k] = m_mic[(at + i) * m_channels + std::min(k, m_channels - 1)];
                }
                r[i] = m_far[at + i];
            }
            ve.Frame(m, r, out);
            ++ve.settings.blockCount;
            std::copy_n(out, kVoiceBlock, m_out.begin() + long(at));
            for (ULONG i = 0; i < kVoiceBlock; ++i) {
                m_linear[at + i] = m[ch * i];
            }
        }
    }

    std::vector<float> Output() const override { return m_out; }
    std::vector<float> Linear() const override { return m_echo ? m_linear : std::vector<float>(); }

private:
    bool m_echo, m_noise, m_beam;
    Setup m_setup;
    std::unique_ptr<Held<VoiceEngine>> m_state;
    ULONG m_channels = 1;
    std::vector<float> m_mic, m_far, m_out, m_linear;
};

// The receive path's noise reducer: the speech detector, the long learning schedule and its bands.
class OursReceiveNoise final : public Processor {
public:
    void Load(const Input& in) override
    {
        m_state.reset(new Held<NoiseReducer>());
        NoiseReducer& nr = *m_state->m;
        nr.Init();
        const LONG bands[6] = { Decibels(-10).value, Decibels(7).value, Decibels(-15).value, Decibels(12).value,
                                Decibels(-19).value, Decibels(16).value };
        nr.SetParam(ULONG(NoiseParam::Bands), bands, sizeof(bands));
        const NoisePhase schedule[3] = { { 30, 0.1f, 0 }, { 250, 0.02f, 0 }, { 0, 0.0026666667f, 1 } };
        nr.SetParam(ULONG(NoiseParam::Schedule), schedule, sizeof(schedule));
        const LONG start = Decibels(-100).value;
        nr.SetParam(ULONG(NoiseParam::StartLevel), &start, sizeof(start));
        const ULONG detector = 1;
        nr.SetParam(ULONG(NoiseParam::Detector), &detector, sizeof(detector));
        nr.Reset();
        m_buffer = FirstChannel(in);
    }

    void Run() override
    {
        for (size_t at = 0; at + kVoiceBlock <= m_buffer.size(); at += kVoiceBlock) {
            m_state->m->Process(m_buffer.data() + at);
        }
    }

    std::vector<float> Output() const override
    {
        std::vector<float> y(m_buffer);
        std::fill(y.begin() + long(y.size() / kVoiceBlock * kVoiceBlock), y.end(), 0.0f);
        return y;
    }

private:
    std::unique_ptr<Held<NoiseReducer>> m_state;
    std::vector<float> m_buffer;
};

// The beamformer module alone (no post-filter, so no beam gain).
class OursBeamformer final : public Processor {
public:
    explicit OursBeamformer(const Setup& setup) : m_setup(setup) {}

    void Load(const Input& in) override
    {
        m_state.reset(new Held<Beamformer>());
        Beamformer& bf = *m_state->m;
        bf.Init();
        const USHORT geometry[2] = { USHORT(Beamformer::kDefaultAngle), USHORT(m_setup.spacingMm) };
        bf.SetParam(3, geometry, sizeof(geometry));
        bf.Reset();
        m_stereo = in.mic;
        m_out.assign(in.Frames(), 0.0f);
    }

    void Run() override
    {
        for (size_t at = 0; at + kVoiceBlock <= m_out.size(); at += kVoiceBlock) {
            m_state->m->Process(m_stereo.data() + 2 * at, m_out.data() + at);
        }
    }

    std::vector<float> Output() const override { return m_out; }

private:
    Setup m_setup;
    std::unique_ptr<Held<Beamformer>> m_state;
    std::vector<float> m_stereo, m_out;
};

// The plain delay-and-sum for a broadside look direction: the mean of the two microphones.
class DelayAndSum final : public Processor {
public:
    void Load(const Input& in) override
    {
        m_stereo = in.mic;
        m_out.assign(in.Frames(), 0.0f);
    }
    void Run() override
    {
        for (size_t n = 0; n < m_out.size(); ++n) {
            m_out[n] = 0.5f * (m_stereo[2 * n] + m_stereo[2 * n + 1]);
        }
    }
    std::vector<float> Output() const override { return m_out; }

private:
    std::vector<float> m_stereo, m_out;
};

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
        speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_DEREVERB, &off);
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
        std::fill(y.begin() + long(y.size() / size_t(m_frame) * size_t(m_frame)), y.end(), 0.0f);
        return y;
    }

private:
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
        int rate = kRate;
        speex_echo_ctl(m_ec, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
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
                speex_preprocess_ctl(m_pp, SPEEX_PREPROCESS_SET_ECHO_STATE, m_ec);
            }
        }
        m_mic = To16(FirstChannel(in));
        m_far.assign(in.Frames(), 0);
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
            std::copy_n(m_linear.begin() + long(at), frame, m_out.begin() + long(at));
            if (m_pp != nullptr) {
                speex_preprocess_run(m_pp, m_out.data() + at);
            }
        }
    }

    std::vector<float> Output() const override { return ToFloat(m_out, m_out.size()); }
    std::vector<float> Linear() const override { return ToFloat(m_linear, m_linear.size()); }

private:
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
        m_far = To16(in.far);
        m_out.assign(in.Frames(), 0);
    }

    void Run() override
    {
        uint32_t ts = 0;
        for (size_t at = 0; at + kFrame <= m_mic.size(); at += kFrame) {
            if (m_echo) {
                m_farFrame.UpdateFrame(0, ts, m_far.data() + at, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                                       webrtc::AudioFrame::kVadUnknown, 1);
                m_apm->AnalyzeReverseStream(&m_farFrame);
                m_apm->set_stream_delay_ms(int(kBulkDelay * 1000 / kRate));
            }
            m_nearFrame.UpdateFrame(0, ts, m_mic.data() + at, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                                    webrtc::AudioFrame::kVadUnknown, 1);
            m_apm->ProcessStream(&m_nearFrame);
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
        const float half = float(m_setup.spacingMm) / 2000.0f;
        const std::vector<webrtc::Point> geometry = { webrtc::Point(-half, 0.0f, 0.0f), webrtc::Point(half, 0.0f, 0.0f) };
        webrtc::Config config;
        config.Set<webrtc::Beamforming>(new webrtc::Beamforming(true, geometry));
        m_apm.reset(webrtc::AudioProcessing::Create(config));
        const size_t frames = in.Frames();
        m_left.resize(frames);
        m_right.resize(frames);
        for (size_t n = 0; n < frames; ++n) {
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
            m_refused = m_apm->ProcessStream(src, kFrame, kRate, webrtc::AudioProcessing::kStereo, kRate,
                                             webrtc::AudioProcessing::kMono, dst) != webrtc::AudioProcessing::kNoError;
        }
    }

    std::vector<float> Output() const override
    {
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

template <typename T, typename... A>
std::function<std::unique_ptr<Processor>(const Setup&)> Make(A... a)
{
    return [=](const Setup&) { return std::unique_ptr<Processor>(new T(a...)); };
}

}  // namespace

const char* JobName(Job job)
{
    switch (job) {
    case Job::NoiseSuppression: return "noise suppression";
    case Job::Echo: return "echo";
    case Job::VoicePath: return "voice path";
    case Job::TwoMicrophones: return "two microphones";
    }
    return "?";
}

const std::vector<Contender>& Contenders()
{
    const auto engine = [](bool echo, bool noise, bool beam) {
        return [=](const Setup& s) { return std::unique_ptr<Processor>(new OursEngine(echo, noise, beam, s)); };
    };
    static const std::vector<Contender> list = {
        { Job::NoiseSuppression, "ours: VoiceEngine noise reduction (microphone path)", true, true, engine(false, true, false) },
        { Job::NoiseSuppression, "ours: NoiseReducer (receive path)", true, true, Make<OursReceiveNoise>() },
        { Job::NoiseSuppression, "speexdsp preprocessor, frame 64, default", false, true, Make<SpeexPreprocess>(64, 0) },
        { Job::NoiseSuppression, "speexdsp preprocessor, frame 64, -19 dB", false, true, Make<SpeexPreprocess>(64, -19) },
        { Job::NoiseSuppression, "speexdsp preprocessor, frame 160, default", false, true, Make<SpeexPreprocess>(160, 0) },
        { Job::NoiseSuppression, "speexdsp preprocessor, frame 160, -19 dB", false, true, Make<SpeexPreprocess>(160, -19) },
        { Job::NoiseSuppression, "webrtc noise suppression moderate, VAD", false, true, Make<Webrtc>(false, 1, true) },
        { Job::NoiseSuppression, "webrtc noise suppression high, VAD", false, true, Make<Webrtc>(false, 2, true) },

        { Job::Echo, "ours: VoiceEngine, echo cancellation", true, true, engine(true, false, false) },
        { Job::Echo, "speexdsp echo, 640 taps, frame 64", false, true, Make<SpeexEcho>(64, false, false) },
        { Job::Echo, "speexdsp echo, 640 taps, frame 64, residual suppression", false, true, Make<SpeexEcho>(64, true, false) },
        { Job::Echo, "speexdsp echo, 640 taps, frame 160", false, true, Make<SpeexEcho>(160, false, false) },
        { Job::Echo, "speexdsp echo, 640 taps, frame 160, residual suppression", false, true, Make<SpeexEcho>(160, true, false) },
        { Job::Echo, "webrtc echo cancellation moderate, true delay", false, true, Make<Webrtc>(true, 0, false) },

        { Job::VoicePath, "ours: VoiceEngine, echo cancellation and noise reduction", true, true, engine(true, true, false) },
        { Job::VoicePath, "speexdsp echo and preprocessor, frame 64", false, true, Make<SpeexEcho>(64, true, true) },
        { Job::VoicePath, "speexdsp echo and preprocessor, frame 160", false, true, Make<SpeexEcho>(160, true, true) },
        { Job::VoicePath, "webrtc echo cancellation and noise suppression", false, true, Make<Webrtc>(true, 1, false) },

        { Job::TwoMicrophones, "ours: VoiceEngine, beamforming", true, true, engine(false, false, true) },
        { Job::TwoMicrophones, "ours: Beamformer alone (no beam gain)", true, true,
          [](const Setup& s) { return std::unique_ptr<Processor>(new OursBeamformer(s)); } },
        { Job::TwoMicrophones, "webrtc beamforming, two-point array", false, true,
          [](const Setup& s) { return std::unique_ptr<Processor>(new WebrtcBeamformer(s)); } },
        { Job::TwoMicrophones, "delay-and-sum (reference)", false, false, Make<DelayAndSum>() },
    };
    return list;
}

std::vector<float> Process(Processor& processor, const Input& input, std::vector<float>* linear)
{
    processor.Load(input);
    processor.Run();
    if (linear != nullptr) {
        *linear = processor.Linear();
    }
    return processor.Output();
}

}  // namespace voice
