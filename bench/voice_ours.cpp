// Our voice modules as contenders, held and driven as their owners hold and drive them.
#include <algorithm>
#include <new>

#include "effects/dsp/beamformer.h"
#include "effects/dsp/noise_reducer.h"
#include "effects/dsp/voice_engine.h"
#include "voice_processors.h"

namespace voice {
namespace {

// A module in a zeroed block of its state size, as its owner holds it.
template <typename Module>
struct Held {
    // GetStateSize() has to cover the module plus the up to 15 bytes lost to rounding below. The
    // trailing parentheses of the new expression zero the block before the module is constructed
    // in it.
    std::unique_ptr<unsigned char[]> block { new unsigned char[Module::GetStateSize()]() };
    // Rounds the block's address up to a multiple of 16: one ending in 8 moves on by 8 bytes, one
    // ending in 0 stays. It depends on block being declared first, since members are initialised
    // in declaration order. The memory belongs to block, so m must not be deleted.
    Module* m = new (reinterpret_cast<void*>((ULONG_PTR(block.get()) + 15) & ~ULONG_PTR(15))) Module();
};

// The microphone path's voice engine, its owner's part included: blocks counted, the noise schedule
// switched at block 20.
class OursEngine final : public Processor {
public:
    OursEngine(bool echo, bool noise, bool beam, const Setup& setup) : m_echo(echo), m_noise(noise), m_beam(beam), m_setup(setup) {}

    // Each call builds a fresh engine, so nothing adapted in an earlier run carries over, and
    // copies the signals so that Run() touches members only.
    void Load(const Input& in) override
    {
        m_state.reset(new Held<VoiceEngine>());
        VoiceEngine& ve = *m_state->m;
        // Run() reads this count back as the interleaving stride of the blocks it hands to
        // Frame().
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
        // Sized to the whole input although Run() fills whole blocks only, so a trailing partial
        // block stays zero.
        m_out.assign(in.Frames(), 0.0f);
        m_linear.assign(in.Frames(), 0.0f);
    }

    void Run() override
    {
        VoiceEngine& ve = *m_state->m;
        const ULONG ch = ve.settings.micChannels;
        // Room for two interleaved channels; with one microphone just the first kVoiceBlock
        // samples are used.
        alignas(16) float m[2 * kVoiceBlock];
        alignas(16) float r[kVoiceBlock];
        alignas(16) float out[kVoiceBlock];
        for (size_t at = 0; at + kVoiceBlock <= m_out.size(); at += kVoiceBlock) {
            // Tested before the block and counted after it, so with a count that starts at zero
            // the switch comes ahead of the 21st block. The equality makes it happen once.
            if (ve.settings.blockCount == 20) {
                ve.SetNoiseSchedule(true);
            }
            for (ULONG i = 0; i < kVoiceBlock; ++i) {
                for (ULONG k = 0; k < ch; ++k) {
                    // Takes the first ch channels of each input frame. When the input has fewer,
                    // its last channel is repeated: with mono input and two microphones, k = 1 is
                    // held to channel 0 and both get the same sample.
                    m[ch * i + k] = m_mic[(at + i) * m_channels + std::min(k, m_channels - 1)];
                }
                r[i] = m_far[at + i];
            }
            ve.Frame(m, r, out);
            ++ve.settings.blockCount;
            std::copy_n(out, kVoiceBlock, m_out.begin() + long(at));
            for (ULONG i = 0; i < kVoiceBlock; ++i) {
                // m is read again after Frame(), so it serves as input and output: what the call
                // leaves in its first channel is kept as the linear signal.
                m_linear[at + i] = m[ch * i];
            }
        }
    }

    std::vector<float> Output() const override { return m_out; }
    // An empty vector tells the caller that there is no linear stage to measure.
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
        // A copy, because Run() overwrites this buffer with its result.
        m_buffer = FirstChannel(in);
    }

    // Works in place, so Load() must come before each run; a second run would take the first one's
    // output as its input.
    void Run() override
    {
        for (size_t at = 0; at + kVoiceBlock <= m_buffer.size(); at += kVoiceBlock) {
            m_state->m->Process(m_buffer.data() + at);
        }
    }

    std::vector<float> Output() const override
    {
        std::vector<float> y(m_buffer);
        // The samples after the last whole block are still raw input and would pass for output.
        // With a block of 160, say, 1000 samples would leave 960 processed and 40 zeroed here.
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
            // The input advances by two samples per frame and the output by one. The scene must
            // therefore be interleaved stereo; nothing here widens a mono one.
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
            // A broadside wave reaches both microphones together and passes at full level, while
            // sounds from the side arrive shifted and partly cancel. Samples of 1000 and 600 give
            // 800.
            m_out[n] = 0.5f * (m_stereo[2 * n] + m_stereo[2 * n + 1]);
        }
    }
    std::vector<float> Output() const override { return m_out; }

private:
    std::vector<float> m_stereo, m_out;
};

}  // namespace

std::unique_ptr<Processor> MakeOursEngine(bool echo, bool noise, bool beam, const Setup& setup)
{
    return std::make_unique<OursEngine>(echo, noise, beam, setup);
}

std::unique_ptr<Processor> MakeOursReceiveNoise() { return std::make_unique<OursReceiveNoise>(); }

std::unique_ptr<Processor> MakeOursBeamformer(const Setup& setup) { return std::make_unique<OursBeamformer>(setup); }

std::unique_ptr<Processor> MakeDelayAndSum() { return std::make_unique<DelayAndSum>(); }

}  // namespace voice
