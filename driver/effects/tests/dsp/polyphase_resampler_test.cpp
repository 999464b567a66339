#include "effects/dsp/polyphase_resampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../support/signal.h"

namespace {

constexpr ULONG kTaps = 8;

// Synthetic rows: row p is a ramp scaled by p + 1, so every output names its phase and its window.
struct Rows {
    explicit Rows(ULONG phases) : storage(phases * kTaps)
    {
        for (ULONG p = 0; p < phases; ++p) {
            for (ULONG i = 0; i < kTaps; ++i) {
                storage[p * kTaps + i] = float((p + 1) * (i + 1));
            }
            pointers.push_back(storage.data() + p * kTaps);
        }
    }
    AlignedFloats storage;
    std::vector<const float*> pointers;
};

// The phase rules over a plain list of every input so far: a window is the last kTaps inputs (zeros
// before the first), an output the dot product of the phase's row with it.
struct Reference {
    ULONG up, down;
    LONG phase;
    std::vector<double> inputs;
    const Rows& rows;

    Reference(ULONG l, ULONG m, const Rows& r) : up(l), down(m), phase(m < l ? LONG(l) : LONG(2 * l - 1)), rows(r) {}

    double Output() const
    {
        double y = 0;
        for (ULONG i = 0; i < kTaps; ++i) {
            const LONG at = LONG(inputs.size()) - LONG(kTaps) + LONG(i);
            y += at < 0 ? 0.0 : double(rows.pointers[phase][i]) * inputs[at];
        }
        return y;
    }
};

PolyphaseResampler MakeResampler(ULONG up, ULONG down, const Rows& rows, AlignedFloats& history)
{
    PolyphaseResampler r;
    std::memset(&r, 0, sizeof(r));
    r.InitHistory(kTaps, history.data());
    r.Init(up, down, rows.pointers.data());
    return r;
}

}  // namespace

TEST(PolyphaseResampler, PhaseStartsSoTheFirstCallTakesAnInput)
{
    struct Case { ULONG up, down; LONG phase; };
    const Case cases[] = { { 3, 2, 3 }, { 2, 3, 3 }, { 4, 4, 7 }, { 1, 3, 1 } };
    for (const Case& c : cases) {
        const Rows rows(c.up);
        AlignedFloats history(2 * kTaps, 5.0f);
        PolyphaseResampler r = MakeResampler(c.up, c.down, rows, history);
        EXPECT_EQ(r.phase, c.phase) << c.up << "/" << c.down;
        for (ULONG i = 0; i < 2 * kTaps; ++i) {
            ASSERT_EQ(history[i], 0.0f) << "delay line not cleared";
        }
    }
}

TEST(PolyphaseResampler, InterpolateCountsAndOutputs)
{
    struct Case { ULONG up, down, outputs, consumed; };
    const Case cases[] = {
        { 3, 2, 30, 20 },       // 3/2: two inputs per three outputs
        { 4, 1, 40, 10 },
        { 2, 2, 17, 17 },       // equal factors: one input per output
    };
    for (const Case& c : cases) {
        const Rows rows(c.up);
        AlignedFloats history(2 * kTaps);
        PolyphaseResampler r = MakeResampler(c.up, c.down, rows, history);
        Reference ref(c.up, c.down, rows);
        AlignedFloats input(64), output(c.outputs);
        FillNoise(input.span(), c.up * 10 + c.down);
        ULONG consumed = 0;
        EXPECT_EQ(r.Interpolate(input.data(), &consumed, output.data(), c.outputs), c.consumed);
        EXPECT_EQ(consumed, c.consumed);
        for (ULONG i = 0; i < c.outputs; ++i) {
            if (ref.phase >= LONG(ref.up)) {
                ref.inputs.push_back(input[ref.inputs.size()]);
                ref.phase -= LONG(ref.up);
            }
            ASSERT_NEAR(output[i], ref.Output(), 1e-4) << c.up << "/" << c.down << " output " << i;
            ref.phase += LONG(ref.down);
        }
        EXPECT_EQ(r.phase, ref.phase);
    }
}

TEST(PolyphaseResampler, DecimateCountsAndOutputsAcrossCalls)
{
    struct Case { ULONG up, down, inputs, produced; };
    const Case cases[] = { { 2, 3, 30, 20 }, { 1, 3, 31, 11 }, { 3, 3, 12, 12 } };
    for (const Case& c : cases) {
        const Rows rows(c.up);
        AlignedFloats history(2 * kTaps);
        PolyphaseResampler r = MakeResampler(c.up, c.down, rows, history);
        Reference ref(c.up, c.down, rows);
        AlignedFloats input(c.inputs), output(c.inputs);
        FillNoise(input.span(), c.down * 10 + c.up);
        // Two calls: the second continues the first's phase and delay line.
        const ULONG first = c.inputs / 2 + 1;
        ULONG produced = 0;
        ULONG total = r.Decimate(input.data(), first, output.data(), &produced);
        EXPECT_EQ(produced, total);
        total += r.Decimate(input.data() + first, c.inputs - first, output.data() + total, &produced);
        EXPECT_EQ(total, c.produced) << c.up << "/" << c.down;
        ULONG made = 0;
        for (ULONG i = 0; i < c.inputs; ++i) {
            ref.inputs.push_back(input[i]);
            ref.phase -= LONG(ref.up);
            if (ref.phase < LONG(ref.up)) {
                ASSERT_LT(made, total);
                ASSERT_NEAR(output[made++], ref.Output(), 1e-4) << c.up << "/" << c.down << " input " << i;
                ref.phase += LONG(ref.down);
            }
        }
        EXPECT_EQ(made, total);
    }
}

TEST(PolyphaseResampler, DecimateStereoIsTwoMonoDecimations)
{
    const Rows rows(1);
    const ULONG frames = 37;
    AlignedFloats stereo(2 * frames), left(frames), right(frames);
    FillNoise(stereo.span(), 5);
    for (ULONG i = 0; i < frames; ++i) {
        left[i] = stereo[2 * i];
        right[i] = stereo[2 * i + 1];
    }
    AlignedFloats pairHistory(4 * kTaps), leftHistory(2 * kTaps), rightHistory(2 * kTaps);
    PolyphaseResampler pair;
    std::memset(&pair, 0, sizeof(pair));
    pair.InitHistory(kTaps, pairHistory.data(), 2);
    pair.Init(1, 3, rows.pointers.data());
    PolyphaseResampler l = MakeResampler(1, 3, rows, leftHistory);
    PolyphaseResampler r = MakeResampler(1, 3, rows, rightHistory);

    AlignedFloats out(2 * frames), outLeft(frames), outRight(frames);
    // Split across calls at an odd frame count: the phase carries over.
    ULONG written = pair.DecimateStereo(stereo.data(), 2 * 11, out.data());
    written += pair.DecimateStereo(stereo.data() + 2 * 11, 2 * (frames - 11), out.data() + written);
    const ULONG made = l.Decimate(left.data(), frames, outLeft.data(), nullptr);
    ASSERT_EQ(r.Decimate(right.data(), frames, outRight.data(), nullptr), made);
    ASSERT_EQ(written, 2 * made);
    for (ULONG i = 0; i < made; ++i) {
        EXPECT_NEAR(out[2 * i], outLeft[i], 1e-4) << i;
        EXPECT_NEAR(out[2 * i + 1], outRight[i], 1e-4) << i;
    }
}
