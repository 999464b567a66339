// The drift tracking's ring arithmetic, position sampler and estimate, on the numbers a 24,576-byte ring
// with 768-byte periods gives.
#include <gtest/gtest.h>

#include "engine/bridge_drift.h"

namespace qhda {
namespace {

constexpr ULONG kRing = 24'576;
constexpr ULONG kPeriod = 768;

TEST(BridgeDrift, RingDistanceAndDirection)
{
    struct Case {
        ULONG a;
        ULONG b;
        ULONG distance;
        LONG direction;
    };
    constexpr Case kCases[] = {
        { 100, 300, 200, 1 },
        { 300, 100, 200, -1 },
        { 24'570, 5, 11, 1 },            // forward across the ring's end
        { 5, 24'570, 11, -1 },
        { 0, 12'288, 12'288, -1 },       // a tie: b above a goes back
        { 12'288, 0, 12'288, 1 },
        { 7, 7, 0, 0 },
        { 24'576, 5, 0, 0 },             // outside the ring
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(BridgeDrift::RingDistance(c.a, c.b, kRing), c.distance) << c.a << "->" << c.b;
        EXPECT_EQ(BridgeDrift::RingDirection(c.a, c.b, kRing), c.direction) << c.a << "->" << c.b;
    }
}

TEST(BridgeDrift, SamplerAveragesFiveAndRejectsStraddlesAndMisses)
{
    BridgeDrift drift;
    drift.SetGeometry(kRing, kPeriod);
    drift.Reset();
    ULONG position = 0;
    ULONG jitter = 0;
    const ULONG steady[] = { 100, 120, 110, 130, 105 };
    for (ULONG i = 0; i < 5; ++i) {
        EXPECT_EQ(drift.SamplePosition(steady[i], 0, &position, &jitter), i == 4);
    }
    EXPECT_EQ(position, 113u);
    EXPECT_EQ(jitter, 60u);
    EXPECT_EQ(drift.Granularity(), 5u);   // pairs (100, 120), then (110, 130) and (110, 105): the smallest step

    for (ULONG p : { 24'570u, 2u, 24'575u, 5u, 1u }) {   // each near the last, the set across the end
        EXPECT_FALSE(drift.SamplePosition(p, 0, &position, &jitter));
    }
    // A sample a period away is a miss; the sixteenth miss clears the set, so five more are needed.
    EXPECT_FALSE(drift.SamplePosition(1000, 0, &position, &jitter));
    for (int miss = 0; miss < 16; ++miss) {
        EXPECT_FALSE(drift.SamplePosition(1000 + kPeriod, 0, &position, &jitter));
    }
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_FALSE(drift.SamplePosition(5000 + i, 0, &position, &jitter));
    }
    EXPECT_TRUE(drift.SamplePosition(5004, 0, &position, &jitter));
    EXPECT_EQ(position, 5002u);
}

// Drives one measurement cycle: the client position sits on the anchor, five samples a byte apart give
// the reference (and a granularity of 1), then each record is five samples at `p` after `elapsed` bytes.
void Measure(BridgeDrift& drift, ULONG anchor, ULONG reference, ULONG p, ULONG elapsed)
{
    drift.Track(anchor, 0, 0);
    ASSERT_EQ(drift.State(), 1u);
    for (ULONG i = 0; i < 5; ++i) {
        drift.Track(anchor, reference - 2 + i, 0);
    }
    ASSERT_EQ(drift.State(), 2u);
    for (int record = 0; record < 5; ++record) {
        ASSERT_EQ(drift.State(), 2u);
        drift.Advanced(elapsed - drift.Elapsed());
        for (int i = 0; i < 5; ++i) {
            drift.Track(anchor, p, 0);
        }
    }
    EXPECT_EQ(drift.State(), 0u);
}

TEST(BridgeDrift, EstimateAndBlend)
{
    BridgeDrift drift;
    drift.SetGeometry(kRing, kPeriod);
    drift.Reset();
    // Elapsed 1,000,000 against a distance of 100 ahead: ratio 10,000, drift 19,800.
    Measure(drift, 4000, 5000, 5100, 1'000'000);
    EXPECT_EQ(drift.Drift(), 19'800);
    // Ratios of 20,000 in the same direction blend to 13,244.
    Measure(drift, 4000, 5000, 5100, 2'000'000);
    EXPECT_EQ(drift.Drift(), 13'244);

    // Behind the reference the estimate is negative.
    BridgeDrift behind;
    behind.SetGeometry(kRing, kPeriod);
    behind.Reset();
    Measure(behind, 4000, 5000, 4900, 1'000'000);
    EXPECT_EQ(behind.Drift(), -19'800);
    // Quotients that cancel keep the old drift: 2e9/(-a) + 2e9/(D/2) = 0 for a = D/2.
    Measure(behind, 4000, 5000, 5100, 990'000);   // ratio 9,900 forward against D/2 = -9,900
    EXPECT_EQ(behind.Drift(), -19'800);
}

// The worker runs wherever the pass has put the client within half a period of the anchor, and the device
// has moved along with it: a device that keeps its distance to the client gives one steady sample, and
// only the distance's change is measured.
TEST(BridgeDrift, SamplesAreTakenBackToTheAnchor)
{
    constexpr ULONG kAnchor = 4000;
    constexpr LONG kOffsets[] = { -300, -150, 0, 150, 300 };
    struct Case {
        LONG lead;          // device position minus client position
        ULONG reference;    // the device's position at the anchor
    };
    for (const Case& c : { Case { 1000, 5000 }, Case { -3950, 50 } }) {   // the second wraps below 0
        SCOPED_TRACE(c.lead);
        BridgeDrift drift;
        drift.SetGeometry(kRing, kPeriod);
        drift.Reset();
        auto device = [&](ULONG client, LONG lead) { return ULONGLONG((LONG(client) + lead + LONG(kRing)) % LONG(kRing)); };
        drift.Track(kAnchor, 0, 0);
        for (LONG i = 0; i < 5; ++i) {   // a byte of jitter between samples
            const ULONG client = ULONG(LONG(kAnchor) + kOffsets[i]);
            drift.Track(client, device(client, c.lead + (i & 1)), 0);
        }
        ASSERT_EQ(drift.State(), 2u);
        EXPECT_EQ(drift.Reference(), c.reference);
        EXPECT_EQ(drift.Jitter(), BridgeDrift::kMinJitter);
        // The device gains 100 bytes on the client per 1,000,000 advanced: five records, drift 19,800.
        for (int record = 0; record < 5; ++record) {
            drift.Advanced(1'000'000 - drift.Elapsed());
            for (LONG offset : kOffsets) {
                const ULONG client = ULONG(LONG(kAnchor) + offset);
                drift.Track(client, device(client, c.lead + 100), 0);
            }
        }
        EXPECT_EQ(drift.State(), 0u);
        EXPECT_EQ(drift.Drift(), 19'800);
    }
}

// On a stereo pin a correction moves a whole frame of 4 bytes, so the same measurements call for half as
// many corrections.
TEST(BridgeDrift, EstimateCountsFramesOfThePin)
{
    BridgeDrift drift;
    drift.SetGeometry(kRing, kPeriod, 4);
    drift.Reset();
    Measure(drift, 4000, 5000, 5100, 1'000'000);
    EXPECT_EQ(drift.Drift(), 39'600);
    Measure(drift, 4000, 5000, 5100, 2'000'000);
    EXPECT_EQ(drift.Drift(), 26'488);
}

TEST(BridgeDrift, LongMeasurementIsAbandonedAndCountdownAsksForCorrections)
{
    BridgeDrift drift;
    drift.SetGeometry(kRing, kPeriod);
    drift.Reset();
    drift.Track(4000, 0, 0);
    for (int i = 0; i < 5; ++i) {
        drift.Track(4000, 5000, 0);
    }
    ASSERT_EQ(drift.State(), 2u);
    drift.Advanced(BridgeDrift::kMaxElapsed + 1);
    drift.Track(4000, 5100, 0);
    EXPECT_EQ(drift.State(), 0u);
    EXPECT_EQ(drift.Drift(), 0);

    Measure(drift, 4000, 5000, 5100, 1'000'000);
    ASSERT_EQ(drift.Drift(), 19'800);
    struct Step {
        bool render;
        LONG expected;
    };
    for (const Step& s : { Step { true, 1 }, Step { false, -1 } }) {
        BridgeDrift d = drift;
        d.Apply(s.render);                      // arms: the countdown starts
        EXPECT_EQ(d.Correction(), 0);
        d.Advanced(19'799);
        d.Apply(s.render);
        EXPECT_EQ(d.Correction(), 0);
        d.Advanced(5);                          // past zero it stops at zero
        EXPECT_EQ(d.Countdown(), 0);
        d.Apply(s.render);
        EXPECT_EQ(d.Correction(), s.expected);
        EXPECT_EQ(d.Countdown(), 19'800);
    }
}

}  // namespace
}  // namespace qhda
