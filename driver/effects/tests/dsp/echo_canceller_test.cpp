#include "effects/dsp/echo_canceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr ULONG kBlock = EchoCanceller::kBlock;
constexpr size_t kSecond = 16000;

struct Canceller {
    std::unique_ptr<unsigned char[]> block { new unsigned char[EchoCanceller::GetStateSize()]() };
    EchoCanceller* ec = AttachDspState<EchoCanceller>(block.get(), EchoCanceller::GetStateSize());

    Canceller() { ec->Init(); }
    int SetDelay(USHORT v)
    {
        const USHORT data[2] = { v, 0 };
        return ec->SetParam(ULONG(EchoParam::Delay), data, sizeof(data));
    }
    // Runs mono microphone and reference signals; returns the output, and the state of every block.
    std::vector<float> Run(const std::vector<float>& mic, const std::vector<float>& ref, std::vector<ULONG>* states = nullptr)
    {
        std::vector<float> out(mic.size());
        alignas(16) float m[kBlock];
        alignas(16) float r[kBlock];
        for (size_t at = 0; at + kBlock <= mic.size(); at += kBlock) {
            std::copy_n(mic.begin() + long(at), kBlock, m);
            std::copy_n(ref.begin() + long(at), kBlock, r);
            ec->Process(m, r);
            std::copy_n(m, kBlock, out.begin() + long(at));
            if (states != nullptr) {
                states->push_back(ec->state);
            }
        }
        return out;
    }
};

std::vector<float> WhiteNoise(size_t n, float rms, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, rms);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

// A room: bulk delay, then decaying noise over the tail.
std::vector<float> RoomResponse(size_t bulk, size_t tail, float gain, unsigned seed)
{
    std::vector<float> h(bulk + tail, 0.0f);
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    for (size_t i = 0; i < tail; ++i) {
        h[bulk + i] = gain * dist(rng) * std::exp(-6.9f * float(i) / float(tail));
    }
    return h;
}

std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0.0;
        for (size_t k = 0; k < h.size() && k <= n; ++k) {
            acc += double(h[k]) * x[n - k];
        }
        y[n] = float(acc);
    }
    return y;
}

double Power(const std::vector<float>& v, size_t first, size_t count)
{
    double sum = 0.0;
    for (size_t i = first; i < first + count; ++i) {
        sum += double(v[i]) * v[i];
    }
    return sum / double(count);
}

double Db(double powerRatio) { return 10.0 * std::log10(powerRatio); }

TEST(EchoCanceller, DelayIsSetInStepsOf16SamplesFrom32To1408)
{
    const struct {
        USHORT value;
        ULONG samples;
    } cases[] = { { 0, 32 }, { 7, 32 }, { 40, 48 }, { 128, 128 }, { 135, 128 }, { 136, 144 }, { 1408, 1408 }, { 2000, 1408 }, { 65535, 1408 } };
    for (const auto& c : cases) {
        Canceller k;
        ASSERT_EQ(k.SetDelay(c.value), 1);
        EXPECT_EQ(k.ec->flagRead, EchoFilter::kPowerRing - c.samples) << c.value;
        EXPECT_EQ((k.ec->filter.powerWrite + EchoFilter::kPowerRing + 1 - k.ec->filter.powerRead) % (EchoFilter::kPowerRing + 1), c.samples) << c.value;
    }
}

TEST(EchoCanceller, FarEndPowerAndFlagsAreExactlyTheDelayOld)
{
    for (USHORT delay : { USHORT(32), USHORT(1408) }) {
        Canceller k;
        ASSERT_EQ(k.SetDelay(delay), 1);
        EchoFilter& f = k.ec->filter;
        const std::vector<float> ref = WhiteNoise(3 * EchoFilter::kRing, 2000.0f, 1);
        std::vector<float> power;
        float mic[2] = { 0.0f, 0.0f };
        for (size_t n = 0; n < ref.size(); ++n) {
            f.PushReference(ref[n]);
            power.push_back(f.refPower);
            // Every window lies inside the ring and its mirrored tail.
            ASSERT_GE(f.Window(), f.ring);
            ASSERT_LE(f.Window() + EchoFilter::kTaps, f.ring + EchoFilter::kRing + EchoFilter::kMirror);
            f.Step(mic);
            if (n >= delay) {
                ASSERT_EQ(f.farPower, power[n - delay]) << delay << " at " << n;
            }
        }
    }
    // The state's delayed far-end word is the far detector's word of the delay before.
    Canceller k;
    ASSERT_EQ(k.SetDelay(1408), 1);
    std::vector<float> ref(30 * kBlock, 0.0f);
    const std::vector<float> burst = WhiteNoise(kBlock, 8000.0f, 2);
    std::copy(burst.begin(), burst.end(), ref.begin());
    std::vector<ULONG> states;
    k.Run(std::vector<float>(ref.size(), 0.0f), ref, &states);
    EXPECT_EQ(k.ec->farFlags[0], 256);
}

TEST(EchoCanceller, SilentReferenceKeepsTheFilterFrozen)
{
    Canceller k;
    const std::vector<float> mic = WhiteNoise(4 * kSecond, 3000.0f, 3);
    k.Run(mic, std::vector<float>(mic.size(), 0.0f));
    EXPECT_LT(k.ec->filter.windowEnergy, LONGLONG(k.ec->filter.energyThreshold));
    const float* main = k.ec->filter.coefficients[0];
    EXPECT_LT(*std::max_element(main, main + EchoFilter::kMainTaps, [](float a, float b) { return std::fabs(a) < std::fabs(b); }), 1e-6f);
}

TEST(EchoCanceller, FarEndSuppressionFallsToMinus30DbIn220Samples)
{
    Canceller k;
    k.ec->state = ULONG(EchoState::FarOnly);
    k.ec->gain = 1.0f;
    for (int n = 0; n < 219; ++n) {
        k.ec->UpdateSuppression();
    }
    EXPECT_NEAR(k.ec->gain, 0.0318f, 0.0001f);
    k.ec->UpdateSuppression();
    EXPECT_EQ(k.ec->gain, EchoCanceller::kMinGain);
    // Idle leaves the gain alone.
    k.ec->state = ULONG(EchoState::Idle);
    k.ec->UpdateSuppression();
    EXPECT_EQ(k.ec->gain, EchoCanceller::kMinGain);
}

TEST(EchoCanceller, ClippingFreezesAdaptationFor960SamplesPerBlock)
{
    Canceller k;
    std::vector<float> quiet(kBlock, 100.0f);
    std::vector<float> clipped(quiet);
    clipped[10] = 32001.0f;
    const struct {
        bool clipMic;
        bool clipRef;
    } cases[] = { { true, false }, { false, true } };
    for (const auto& c : cases) {
        k.ec->Reset();
        k.Run(c.clipMic ? clipped : quiet, c.clipRef ? clipped : quiet);
        EXPECT_EQ(k.ec->clipHold, 960 - LONG(kBlock));
        EXPECT_EQ(k.ec->filter.adapt, 0u);
        for (int b = 0; b < 14; ++b) {
            k.Run(quiet, quiet);
        }
        EXPECT_EQ(k.ec->clipHold, 0);
        k.Run(quiet, quiet);
        EXPECT_EQ(k.ec->filter.adapt, 1u);
    }
    // The hold stops growing at 3 s.
    for (int b = 0; b < 60; ++b) {
        k.Run(clipped, quiet);
    }
    EXPECT_LE(k.ec->clipHold, EchoCanceller::kMaxClipHold + 960);
    EXPECT_GE(k.ec->clipHold, EchoCanceller::kMaxClipHold - 64 * 2);
}

TEST(EchoCanceller, ParametersWithShortDataOrImpossibleChannelsAreRefused)
{
    Canceller k;
    const USHORT two = 2, zero = 0, three = 3;
    EXPECT_EQ(k.ec->SetParam(2, &zero, 2), 0);
    EXPECT_EQ(k.ec->SetParam(2, &three, 2), 0);
    EXPECT_EQ(k.ec->SetParam(2, &two, 1), 0);
    EXPECT_EQ(k.ec->channels, 1u);
    EXPECT_EQ(k.ec->SetParam(2, &two, 2), 1);
    EXPECT_EQ(k.ec->channels, 2u);
    EXPECT_EQ(k.ec->filter.channels, 2u);
    const ULONG on = 1;
    EXPECT_EQ(k.ec->SetParam(3, &two, 2), 0) << "the delay comes with its word";
    EXPECT_EQ(k.ec->SetParam(4, &on, 3), 0);
    EXPECT_EQ(k.ec->SetParam(5, nullptr, 4), 0);
    EXPECT_EQ(k.ec->SetParam(6, &on, 4), 0);
    EXPECT_EQ(k.ec->measureFlags, 0u);
    EXPECT_EQ(k.ec->SetParam(5, &on, 4), 1);
    EXPECT_EQ(k.ec->measureFlags, 2u);
    LONG reading = 0;
    EXPECT_EQ(k.ec->GetParam(1, &reading, 4), 0) << "no power measured yet";
    EXPECT_EQ(k.ec->GetParam(3, &reading, 4), 0);
}

struct EchoScene {
    std::vector<float> ref;
    std::vector<float> echo;
};

EchoScene Scene(size_t seconds, float echoGain, unsigned seed)
{
    EchoScene s;
    s.ref = WhiteNoise(seconds * kSecond, 3000.0f, seed);
    s.echo = Convolve(s.ref, RoomResponse(EchoCanceller::kDefaultDelay, 560, echoGain, seed + 1));
    return s;
}

TEST(EchoCanceller, ConvergesOnWhiteNoiseThroughARoomAndAfterThePathInverts)
{
    Canceller k;
    ASSERT_EQ(k.ec->SetParam(4, std::data({ 1u }), 4), 1);
    EchoScene s = Scene(20, 0.08f, 4);
    const size_t half = 10 * kSecond;
    for (size_t n = half; n < s.echo.size(); ++n) {
        s.echo[n] = -s.echo[n];
    }
    std::vector<ULONG> states;
    const std::vector<float> out = k.Run(s.echo, s.ref, &states);
    const double erle = Db(Power(s.echo, 9 * kSecond, kSecond) / Power(out, 9 * kSecond, kSecond));
    EXPECT_GT(erle, 15.0);
    const double again = Db(Power(s.echo, 19 * kSecond, kSecond) / Power(out, 19 * kSecond, kSecond));
    EXPECT_GT(again, 15.0) << "re-converged after the echo path inverted";
    EXPECT_EQ(states.back() & 0x100u, 0x100u);
    LONG reading = 0;
    EXPECT_EQ(k.ec->GetParam(1, &reading, 4), 1);
    EXPECT_GT(reading, 20 * 65536) << "suppressed output far below the microphone during echo";
}

TEST(EchoCanceller, FusedUpdateAndProductMatchTheSeparatePassesExactly)
{
    // Ten seconds of adaptation (leaky updates every 192 frames, double talk, an inverted path), one
    // microphone and two; the fused pass must not move a single bit of the output or the coefficients.
    EchoScene s = Scene(10, 0.08f, 8);
    const std::vector<float> near = WhiteNoise(s.echo.size(), 2000.0f, 9);
    for (ULONG channels : { 1u, 2u }) {
        std::vector<float> mic(s.echo.size() * channels), ref(s.ref);
        for (size_t n = 0; n < s.echo.size(); ++n) {
            const float echo = n < 6 * kSecond ? s.echo[n] : -s.echo[n];
            const float talk = n >= 3 * kSecond && n < 4 * kSecond ? near[n] : 0.0f;
            for (ULONG c = 0; c < channels; ++c) {
                mic[n * channels + c] = (c == 0 ? echo : 0.7f * echo) + talk;
            }
        }
        Canceller fused, separate;
        const USHORT ch = USHORT(channels);
        for (Canceller* k : { &fused, &separate }) {
            ASSERT_EQ(k->ec->SetParam(ULONG(EchoParam::Channels), &ch, 2), 1);
            k->ec->Reset();
        }
        ASSERT_EQ(fused.ec->filter.fuse, 1u);
        separate.ec->filter.fuse = 0;
        alignas(16) float a[2 * kBlock], b[2 * kBlock], ra[kBlock], rb[kBlock];
        size_t fusedBlocks = 0;
        for (size_t at = 0; at + kBlock <= s.ref.size(); at += kBlock) {
            std::copy_n(mic.begin() + long(at * channels), kBlock * channels, a);
            std::copy_n(a, kBlock * channels, b);
            std::copy_n(ref.begin() + long(at), kBlock, ra);
            std::copy_n(ra, kBlock, rb);
            fused.ec->Process(a, ra);
            separate.ec->Process(b, rb);
            const EchoFilter& f = fused.ec->filter;
            fusedBlocks += f.nextReady;
            // The product it carried over is the next frame's, within float rounding of the exact sum.
            for (ULONG c = 0; f.nextReady != 0 && c < channels; ++c) {
                double exact = 0.0, magnitude = 0.0;
                for (ULONG i = 0; i < EchoFilter::kMainTaps; ++i) {
                    exact += double(f.coefficients[c][i]) * f.Window()[i];
                    magnitude += std::fabs(double(f.coefficients[c][i]) * f.Window()[i]);
                }
                ASSERT_NEAR(f.nextMain[c], exact, 1e-5 * magnitude + 1e-6) << "block " << at / kBlock;
            }
            ASSERT_TRUE(std::equal(a, a + kBlock * channels, b)) << channels << " channels, block " << at / kBlock;
        }
        for (ULONG c = 0; c < channels; ++c) {
            EXPECT_TRUE(std::equal(fused.ec->filter.coefficients[c], fused.ec->filter.coefficients[c] + EchoFilter::kTaps,
                                   separate.ec->filter.coefficients[c]));
        }
        EXPECT_GT(fusedBlocks, s.ref.size() / kBlock / 2) << "the fused pass ran";
    }
    // The shortest delay leaves the next window's newest main tap unwritten when a frame ends: no fusing.
    Canceller k;
    ASSERT_EQ(k.SetDelay(32), 1);
    EXPECT_EQ(k.ec->filter.fuse, 0u);
    ASSERT_EQ(k.SetDelay(48), 1);
    EXPECT_EQ(k.ec->filter.fuse, 1u);
}

TEST(EchoCanceller, StateWordFollowsFarNearAndDoubleTalk)
{
    Canceller k;
    const size_t seg = 3 * kSecond;
    EchoScene s = Scene(9, 0.05f, 6);
    std::vector<float> near = WhiteNoise(9 * kSecond, 4000.0f, 7);
    std::vector<float> mic(s.echo.size()), ref(s.ref);
    for (size_t n = 0; n < mic.size(); ++n) {
        const bool far = n < seg || n >= 2 * seg;
        const bool nearTalk = n >= seg;
        ref[n] = far ? s.ref[n] : 0.0f;
        mic[n] = (far ? s.echo[n] : 0.0f) + (nearTalk ? near[n] : 0.0f);
    }
    std::vector<ULONG> states;
    k.Run(mic, ref, &states);
    const auto mostly = [&](size_t from, size_t to, ULONG word) {
        size_t hits = 0;
        for (size_t b = from / kBlock; b < to / kBlock; ++b) {
            hits += states[b] == word;
        }
        return double(hits) / double((to - from) / kBlock);
    };
    EXPECT_GT(mostly(kSecond, seg, 0x100), 0.9) << "far end only";
    EXPECT_GT(mostly(seg + kSecond, 2 * seg, 0x200), 0.9) << "near end only";
    // Steady noise at the near end is uncorrelated with the reference: within a second the far-end
    // floor learns the reference's level and only the near end stays; the onset is double talk.
    EXPECT_GT(mostly(2 * seg + kSecond / 10, 2 * seg + kSecond / 2, 0x300), 0.9) << "double talk";
}

}  // namespace
