/*
 * Builds the table of voice processors that are compared job by job, with the helpers for moving
 * samples between float and 16-bit form. Each row ties a job and a printed name to a maker, and
 * calling the maker with a Setup yields a Processor that is loaded first and run second. Fixed and
 * Engine bring factories with different parameters to that one maker signature. Process drives a
 * processor through the whole sequence for callers that want its samples rather than its time.
 */
#include "voice_contenders.h"

#include <algorithm>
#include <cmath>

#include "voice_processors.h"

namespace voice {

int16_t To16(float x) { return int16_t(std::lround(std::clamp(x, -32768.0f, 32767.0f))); }

std::vector<int16_t> To16(const std::vector<float>& x)
{
    std::vector<int16_t> y(x.size());
    std::transform(x.begin(), x.end(), y.begin(), [](float v) { return To16(v); });
    return y;
}

// The result has exactly the requested number of frames: 160 samples asked for as 200 frames end
// in 40 zeros, and a longer input is cut off.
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

namespace {

// A maker that ignores the scene's setup.
template <typename... A>
std::function<std::unique_ptr<Processor>(const Setup&)> Fixed(std::unique_ptr<Processor> (*make)(A...), A... a)
{
    // The lambda copies the factory pointer and its arguments, so the maker stays usable after
    // Fixed returns. A is deduced from both the factory and the arguments, so their types must
    // match exactly.
    return [=](const Setup&) { return make(a...); };
}

// The three flags are fixed here, while the Setup is passed on when the maker is called.
std::function<std::unique_ptr<Processor>(const Setup&)> Engine(bool echo, bool noise, bool beam)
{
    return [=](const Setup& s) { return MakeOursEngine(echo, noise, beam, s); };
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

// The table is built once, on the first call, and never changes, so pointers to its rows stay
// valid; the benchmark registers such pointers. Names must be unique because the reporter files
// times under them, and it cuts the six characters of "ours: " from our names. Our rows must lead
// their job, since a contender's ratio is printed only once one of ours has been seen.
const std::vector<Contender>& Contenders()
{
    static const std::vector<Contender> list = {
        { Job::NoiseSuppression, "ours: VoiceEngine noise reduction (microphone path)", true, true, Engine(false, true, false) },
        { Job::NoiseSuppression, "ours: NoiseReducer (receive path)", true, true, Fixed(MakeOursReceiveNoise) },
        { Job::NoiseSuppression, "speexdsp preprocessor, frame 64, default", false, true, Fixed(MakeSpeexPreprocess, 64, 0) },
        { Job::NoiseSuppression, "speexdsp preprocessor, frame 64, -19 dB", false, true, Fixed(MakeSpeexPreprocess, 64, -19) },
        { Job::NoiseSuppression, "speexdsp preprocessor, frame 160, default", false, true, Fixed(MakeSpeexPreprocess, 160, 0) },
        { Job::NoiseSuppression, "speexdsp preprocessor, frame 160, -19 dB", false, true, Fixed(MakeSpeexPreprocess, 160, -19) },
        { Job::NoiseSuppression, "webrtc noise suppression moderate, VAD", false, true, Fixed(MakeWebrtc, false, 1, true) },
        { Job::NoiseSuppression, "webrtc noise suppression high, VAD", false, true, Fixed(MakeWebrtc, false, 2, true) },

        { Job::Echo, "ours: VoiceEngine, echo cancellation", true, true, Engine(true, false, false) },
        { Job::Echo, "speexdsp echo, 640 taps, frame 64", false, true, Fixed(MakeSpeexEcho, 64, false, false) },
        { Job::Echo, "speexdsp echo, 640 taps, frame 64, residual suppression", false, true, Fixed(MakeSpeexEcho, 64, true, false) },
        { Job::Echo, "speexdsp echo, 640 taps, frame 160", false, true, Fixed(MakeSpeexEcho, 160, false, false) },
        { Job::Echo, "speexdsp echo, 640 taps, frame 160, residual suppression", false, true, Fixed(MakeSpeexEcho, 160, true, false) },
        { Job::Echo, "webrtc echo cancellation moderate, true delay", false, true, Fixed(MakeWebrtc, true, 0, false) },

        { Job::VoicePath, "ours: VoiceEngine, echo cancellation and noise reduction", true, true, Engine(true, true, false) },
        { Job::VoicePath, "speexdsp echo and preprocessor, frame 64", false, true, Fixed(MakeSpeexEcho, 64, true, true) },
        { Job::VoicePath, "speexdsp echo and preprocessor, frame 160", false, true, Fixed(MakeSpeexEcho, 160, true, true) },
        { Job::VoicePath, "webrtc echo cancellation and noise suppression", false, true, Fixed(MakeWebrtc, true, 1, false) },

        { Job::TwoMicrophones, "ours: VoiceEngine, beamforming", true, true, Engine(false, false, true) },
        { Job::TwoMicrophones, "ours: Beamformer alone (no beam gain)", true, true, MakeOursBeamformer },
        { Job::TwoMicrophones, "webrtc beamforming, two-point array", false, true, MakeWebrtcBeamformer },
        { Job::TwoMicrophones, "delay-and-sum (reference)", false, false, Fixed(MakeDelayAndSum) },
    };
    return list;
}

// Linear and Output are read after Run, when the scene has been streamed; a null linear skips the
// extra signal.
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
