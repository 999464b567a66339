// The converter's layouts, gains and add flag, its parameters and refusals, and its PCM conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "../support/signal.h"
#include "../support/src_converter.h"

namespace {

constexpr ULONG kRate = 48000;

SrcFormat Layout(ULONG inChannels, ULONG inStride, ULONG outChannels, ULONG outStride, ULONG outRate = kRate)
{
    return { .inputRate = kRate, .inputChannels = inChannels, .inputStride = inStride, .outputRate = outRate,
             .outputChannels = outChannels, .outputStride = outStride };
}

// Two input frames, each word naming its frame and position (frame 1 word 2 is 12), through an
// equal-rate converter into an output prefilled with 7; gains are 0.5 + channel.
struct LayoutCase {
    const char* name;
    SrcFormat format;
    bool add;
    std::vector<float> expected;   // both output frames
};

const LayoutCase kLayoutCases[] = {
    { "packed stereo", Layout(2, 2, 2, 2), false, { 0, 1.5f, 5, 16.5f } },
    { "packed stereo, adding", Layout(2, 2, 2, 2), true, { 7, 8.5f, 12, 23.5f } },
    { "stereo from three-word frames", Layout(2, 3, 2, 2), false, { 0, 1.5f, 5, 16.5f } },
    { "stereo into four-word frames keeps the others", Layout(2, 2, 2, 4), false, { 0, 1.5f, 7, 7, 5, 16.5f, 7, 7 } },
    { "mono fills both words", Layout(1, 1, 2, 2), false, { 0, 0, 5, 15 } },
    { "mono into a mono frame of two words", Layout(1, 2, 1, 2), false, { 0, 0, 5, 15 } },
    { "mono from stereo takes the first channel", Layout(2, 2, 1, 1), false, { 0, 5 } },
    { "stereo into six channels clears the rest", Layout(2, 2, 6, 6), false, { 0, 1.5f, 0, 0, 0, 0, 5, 16.5f, 0, 0, 0, 0 } },
    { "stereo into six channels, adding, keeps the rest", Layout(2, 2, 6, 6), true, { 7, 8.5f, 7, 7, 7, 7, 12, 23.5f, 7, 7, 7, 7 } },
    { "mono into strided stereo clears the rest", Layout(1, 1, 2, 3), false, { 0, 0, 0, 5, 15, 0 } },
    { "six channels", Layout(6, 6, 6, 6), false, { 0, 1.5f, 5, 10.5f, 18, 27.5f, 5, 16.5f, 30, 45.5f, 63, 82.5f } },
};

TEST(SrcLayout, WritesOrAddsTheConvertedChannels)
{
    for (const LayoutCase& c : kLayoutCases) {
        SrcConverter src(c.format);
        ASSERT_TRUE(src.Accepted()) << c.name;
        for (ULONG ch = 0; ch < SrcModule::kMaxChannels; ++ch) {
            src->SetGain(ch, 0.5f + float(ch));
        }
        src->SetAdd(c.add);
        std::vector<float> input(2 * c.format.inputStride);
        for (ULONG f = 0; f < 2; ++f) {
            for (ULONG w = 0; w < c.format.inputStride; ++w) {
                input[f * c.format.inputStride + w] = float(10 * f + w);
            }
        }
        std::vector<float> output(2 * c.format.outputStride, 7.0f);
        ULONG in = ULONG(input.size()), out = ULONG(output.size());
        EXPECT_EQ(src->Process(input.data(), &in, output.data(), &out), STATUS_SUCCESS);
        EXPECT_EQ(in, input.size()) << c.name;
        EXPECT_EQ(out, output.size()) << c.name;
        EXPECT_EQ(output, c.expected) << c.name;
    }
}

// The same layouts hold through a resampling path: a mono input at 44.1 kHz fills both words.
TEST(SrcLayout, MonoToTwoWordsWhileResampling)
{
    SrcFormat format = Layout(1, 1, 2, 2, 48000);
    format.inputRate = 44100;
    SrcConverter src(format);
    src->SetGain(0, 0.0f);
    std::vector<float> input(4410, 0.5f);
    const std::vector<float> out = src.Stream(input, { 441 });
    ASSERT_GT(out.size(), 4000u);
    for (size_t i = out.size() / 4 * 2; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], 0.0f);
        ASSERT_NEAR(out[i + 1], 0.5f, 2e-5f);
    }
}

TEST(SrcParams, GainsFromQ15AndDecibels)
{
    SrcConverter src(Layout(8, 8, 8, 8));
    const SHORT q15[] = { 0x4000, -32768, 0x7FFF, 0 };
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::GainsQ15), q15, 5), 1);     // two whole values, the odd byte unused
    EXPECT_FLOAT_EQ(src->Gain(0), 0.5f);
    EXPECT_FLOAT_EQ(src->Gain(1), -1.0f);
    EXPECT_FLOAT_EQ(src->Gain(2), 1.0f);

    struct Pair {
        ULONG channel;
        LONG gain;
    };
    const Pair pairs[] = { { 7, -6 * 65536 }, { 8, 0 }, { 3, 0 } };
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::GainsDb), pairs, sizeof(pairs)), 1);
    EXPECT_NEAR(src->Gain(7), std::pow(10.0, -6.0 / 20.0), 1e-4);
    EXPECT_FLOAT_EQ(src->Gain(3), 1.0f);
    for (ULONG ch : { 0u, 1u, 2u, 4u, 5u, 6u }) {
        EXPECT_FLOAT_EQ(src->Gain(ch), ch == 0 ? 0.5f : ch == 1 ? -1.0f : 1.0f) << "channel " << ch;
    }
    // Channel 8 is beyond the state: nothing changes, nothing is written out of bounds.
    const Pair beyond[] = { { 8, -20 * 65536 }, { 0xFFFFFFFF, 0 } };
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::GainsDb), beyond, sizeof(beyond)), 1);
    EXPECT_FLOAT_EQ(src->Gain(0), 0.5f);
    EXPECT_FLOAT_EQ(src->Gain(7), float(std::pow(10.0, -6.0 / 20.0)));
}

TEST(SrcParams, UnknownIdsShortDataAndTheAddFlag)
{
    SrcConverter src(Layout(2, 2, 2, 2));
    const ULONG one = 1;
    EXPECT_EQ(src->SetParam(1, &one, sizeof(one)), 0);
    EXPECT_EQ(src->SetParam(7, &one, sizeof(one)), 0);
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::AddFlag), &one, 3), 0);
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::AddFlag), nullptr, 4), 0);
    const SrcFormat format = Layout(1, 1, 1, 1);
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::Format), &format, sizeof(format) - 1), 0);
    EXPECT_EQ(src->Format().inputChannels, 2u);

    const ULONG seven = 7;
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::AddFlag), &seven, sizeof(seven)), 1);   // any non-zero value adds
    float input[2] = { 1, 2 }, output[2] = { 10, 20 };
    ULONG in = 2, out = 2;
    src->Process(input, &in, output, &out);
    EXPECT_EQ(output[0], 11.0f);
    EXPECT_EQ(output[1], 22.0f);
}

// Refused formats keep the previous one; the converter goes on converting with it.
TEST(SrcParams, RefusesFormatsBeyondTheState)
{
    struct Refused {
        const char* name;
        SrcFormat format;
    };
    const SrcFormat good = Layout(2, 2, 2, 2, 44100);
    const Refused refused[] = {
        { "12 input channels", { 48000, 12, 12, 44100, 2, 2 } },
        { "12 output channels", { 48000, 2, 2, 44100, 12, 12 } },
        { "no channels", { 48000, 0, 2, 44100, 2, 2 } },
        { "0 Hz input", { 0, 2, 2, 44100, 2, 2 } },
        { "0 Hz output", { 48000, 2, 2, 0, 2, 2 } },
        { "input stride below its channels", { 48000, 2, 1, 44100, 2, 2 } },
        { "output stride below its channels", { 48000, 2, 2, 44100, 2, 1 } },
        { "down by 13 without a factor", { 208000, 2, 2, 16000, 2, 2 } },
        { "up by more than 65536", { 1, 2, 2, 96000, 2, 2 } },
    };
    for (const Refused& r : refused) {
        SrcConverter src(good);
        EXPECT_EQ(src->SetParam(ULONG(SrcParam::Format), &r.format, sizeof(r.format)), 0) << r.name;
        EXPECT_EQ(src->Format().inputChannels, 2u) << r.name;
        EXPECT_EQ(src->Format().outputRate, 44100u) << r.name;
        std::vector<float> input(2 * 4800, 0.25f);
        const std::vector<float> out = src.Stream(input, { 480 });
        EXPECT_EQ(out.size() / 2 + 64 > 4410 && out.size() / 2 <= 4410, true) << r.name << ": " << out.size() / 2;
        EXPECT_NEAR(out.back(), 0.25f, 1e-5f) << r.name;
    }
    SrcConverter src(good);
    const ULONG stride = 1;
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::InputStride), &stride, sizeof(stride)), 0);
    const ULONG wider = 3;
    EXPECT_EQ(src->SetParam(ULONG(SrcParam::InputStride), &wider, sizeof(wider)), 1);
    EXPECT_EQ(src->Format().inputStride, 3u);
}

// A FIFO that restarts for a new format begins on silence, not on what an earlier format left in it.
TEST(SrcFormatChange, RestartedFifoHoldsNoEarlierAudio)
{
    const SrcFormat resampling = Layout(2, 2, 2, 2, 44100);
    SrcConverter src(resampling);
    std::vector<float> loud(2 * 4800, 0.9f), quiet(2 * 4800, 0.0f);
    src.Stream(loud, { 480 });
    const SrcFormat equal = Layout(2, 2, 2, 2);
    ASSERT_TRUE(src->SetFormat(equal));
    src.Stream(quiet, { 480 });
    ASSERT_TRUE(src->SetFormat(resampling));
    for (float x : src.Stream(quiet, { 480 })) {
        ASSERT_EQ(x, 0.0f);
    }
}

// Input beyond the FIFO's room stays with the caller; what follows is the same as in small calls.
TEST(SrcFormatChange, HugeCallLeavesWhatTheFifoCannotHold)
{
    SrcFormat format = Layout(1, 1, 1, 1);
    format.inputRate = 44100;
    std::vector<float> input(300000);
    FillNoise(input, 5, 0.5f);
    SrcConverter small(format), huge(format);
    const std::vector<float> expected = small.Stream(input, { 4410 });

    std::vector<float> output(400000);
    ULONG in = ULONG(input.size()), out = ULONG(output.size());
    huge->Process(input.data(), &in, output.data(), &out);
    EXPECT_LT(in, input.size());
    ULONG rest = ULONG(input.size()) - in, more = ULONG(output.size()) - out;
    huge->Process(input.data() + in, &rest, output.data() + out, &more);
    EXPECT_EQ(in + rest, input.size());
    output.resize(out + more);
    ASSERT_EQ(output.size(), expected.size());
    for (size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output[i], expected[i]) << "frame " << i;
    }
}

// The first Init of a process builds the shared row tables; four converters starting at once all get
// whole tables and convert alike.
TEST(SrcInit, FourThreadsInitialisingAtOnce)
{
    SrcFormat format = Layout(2, 2, 2, 2);
    format.inputRate = 44100;
    std::vector<float> input(2 * 4410);
    FillNoise(input, 3, 0.5f);
    std::vector<std::vector<float>> outputs(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < outputs.size(); ++t) {
        threads.emplace_back([&, t] {
            SrcConverter src(format);
            outputs[t] = src.Stream(input, { 441 });
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 1; t < outputs.size(); ++t) {
        EXPECT_EQ(outputs[t], outputs[0]) << "thread " << t;
    }
    EXPECT_GT(outputs[0].size(), 2 * 4000u);
}

// PCM: every code of 8 and 16 bits, and a spread of 24- and 32-bit codes, survives the trip to float
// and back.
TEST(SrcPcm, RoundTripsAtEveryWidth)
{
    struct Width {
        ULONG bits;
        ULONG bytes;
        ULONG64 codes;
        ULONG64 step;
    };
    // 32-bit floats hold 24 significant bits: 32-bit codes that are multiples of 256 come back exactly.
    const Width widths[] = { { 8, 1, 1u << 8, 1 }, { 16, 2, 1u << 16, 1 }, { 24, 3, 1u << 24, 251 }, { 32, 4, 1ull << 32, 256 * 65521 } };
    for (const Width& w : widths) {
        std::vector<BYTE> pcm, back;
        for (ULONG64 code = 0; code < w.codes; code += w.step) {
            for (ULONG b = 0; b < w.bytes; ++b) {
                pcm.push_back(BYTE(code >> (8 * b)));
            }
        }
        for (ULONG64 top : { w.codes - 1, w.codes / 2, w.codes / 2 - 1 }) {      // extremes of both signs
            const ULONG64 code = w.bits == 32 ? top & ~0xFFull : top;
            for (ULONG b = 0; b < w.bytes; ++b) {
                pcm.push_back(BYTE(code >> (8 * b)));
            }
        }
        const ULONG count = ULONG(pcm.size() / w.bytes);
        AlignedFloats floats(count);
        back.resize(pcm.size());
        ASSERT_TRUE(SrcModule::PcmToFloat(pcm.data(), floats.data(), count, w.bits));
        for (ULONG i = 0; i < count; ++i) {
            ASSERT_GE(floats[i], -1.0f);
            ASSERT_LT(floats[i], 1.0f);
        }
        ASSERT_TRUE(SrcModule::FloatToPcm(floats.data(), back.data(), count, w.bits));
        EXPECT_EQ(back, pcm) << w.bits << " bits";
    }
    EXPECT_FALSE(SrcModule::PcmToFloat(nullptr, nullptr, 0, 12));
    EXPECT_FALSE(SrcModule::FloatToPcm(nullptr, nullptr, 0, 20));
}

TEST(SrcPcm, ClampsOutOfRangeAndNan)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = { 2.0f, -2.0f, 1.0f, -1.0f, nan, inf, -inf, 0.0f };
    struct Width {
        ULONG bits;
        LONG max;
        LONG min;
    };
    const Width widths[] = { { 8, 127, -128 }, { 16, 32767, -32768 }, { 24, 0x7FFFFF, -0x800000 }, { 32, 0x7FFFFFFF, LONG(0x80000000u) } };
    for (const Width& w : widths) {
        // Both the truncating head and an aligned group of eight (16 bits) see every value.
        AlignedFloats in(17);
        for (size_t i = 0; i < 17; ++i) {
            in[i] = values[(i < 9 ? i : i - 9) % 8];
        }
        const ULONG bytes = w.bits / 8;
        std::vector<BYTE> pcm(17 * bytes);
        ASSERT_TRUE(SrcModule::FloatToPcm(in.data() + 1, pcm.data(), 16, w.bits));
        for (size_t i = 0; i < 16; ++i) {
            ULONG raw = 0;
            for (ULONG b = 0; b < bytes; ++b) {
                raw |= ULONG(pcm[i * bytes + b]) << (8 * b);
            }
            LONG value = w.bits == 8 ? LONG(raw) - 128 : LONG(raw << (32 - w.bits)) >> (32 - w.bits);
            const float x = in[i + 1];
            const LONG expected = x != x || x == 0.0f ? 0 : x > 0 ? w.max : w.min;
            EXPECT_EQ(value, expected) << w.bits << " bits, sample " << i << " = " << x;
        }
    }
}

// 16 bits round inside aligned groups of eight and truncate before the first aligned address and after
// the last group.
TEST(SrcPcm, SixteenBitsRoundOnlyInsideAlignedGroups)
{
    constexpr float kLsb = 1.0f / 32768.0f;
    AlignedFloats buffer(16);
    float* in = buffer.data() + 1;                         // 3 head samples, one group of 8, 2 tail samples
    const float values[13] = { 1.7f, -1.7f, 0.5f,  0.5f, 1.7f, 1.5f, 2.5f, -1.7f, -0.5f, 3.49f, 1.0f,  1.7f, -1.7f };
    const SHORT expected[13] = { 1, -1, 0,       0, 2, 2, 2, -2, 0, 3, 1,                         1, -1 };
    for (int i = 0; i < 13; ++i) {
        in[i] = values[i] * kLsb;
    }
    SHORT out[13];
    ASSERT_TRUE(SrcModule::FloatToPcm(in, reinterpret_cast<BYTE*>(out), 13, 16));
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(out[i], expected[i]) << "sample " << i << " = " << values[i] << " lsb";
    }
}

}  // namespace
