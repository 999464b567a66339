// The engine's position queries over every kind, with the taps off and on, and the device positions'
// advance with the hardware.
#include <gtest/gtest.h>

#include "engine/chain_builder.h"
#include "engine/dma_channel.h"
#include "testing/engine_machine.h"
#include "testing/engine_test_util.h"

namespace {

using qhda::StreamEngine;
using qhda::StreamEngineProbe;

// Field values chosen apart from each other, so each answer names its source.
constexpr ULONGLONG kAnalogPosition = 100'000;
constexpr ULONGLONG kAnalogClear = 160'000;
constexpr ULONGLONG kAnalogWrite = 30'000;
constexpr ULONGLONG kAnalogLow = 11;
constexpr ULONGLONG kCaptureAvailable = 70'000;
constexpr ULONGLONG kCapturePosition = 64'000;
constexpr ULONGLONG kCaptureLow = 22;
constexpr ULONGLONG kDigitalPosition = 40'000;
constexpr ULONGLONG kDigitalClear = 45'000;
constexpr ULONGLONG kDigitalLow = 33;
constexpr ULONGLONG kTapConsumer[4] = { 1'000, 2'000, 3'000, 4'000 };
constexpr ULONGLONG kTapLow[4] = { 41, 42, 43, 44 };
constexpr ULONGLONG kTapFrames = 555;        // what the tap doubles answer to request 103
constexpr ULONGLONG kUntouched = 0xDEAD;

enum Query { PositionBytes, PositionFrames, DeviceBytes, DeviceFrames, Counter, BufferBytes, kQueryCount };
constexpr const char* kQueryNames[] = { "PositionBytes", "PositionFrames", "DeviceBytes", "DeviceFrames", "Counter", "BufferBytes" };

struct Answer {
    NTSTATUS status;
    ULONGLONG value;
};
constexpr Answer Ok(ULONGLONG value) { return { STATUS_SUCCESS, value }; }
constexpr Answer kZeroInvalid { STATUS_INVALID_PARAMETER, 0 };
constexpr Answer kInvalidUntouched { STATUS_INVALID_PARAMETER, kUntouched };
constexpr Answer kOkUntouched { STATUS_SUCCESS, kUntouched };

NTSTATUS Ask(StreamEngine* engine, Query query, ULONG kind, ULONGLONG* out)
{
    switch (query) {
    case PositionBytes: return engine->GetPositionBytes(kind, out);
    case PositionFrames: return engine->GetPositionFrames(kind, out);
    case DeviceBytes: return engine->GetDeviceBytes(kind, out);
    case DeviceFrames: return engine->GetDeviceFrames(kind, out);
    case Counter: return engine->GetCounter(kind, out);
    default: return engine->GetBufferBytes(kind, out);
    }
}

void SetFields(StreamEngine& engine, bool taps)
{
    qhda::AnalogRenderDevice& analog = StreamEngineProbe::Analog(engine);
    analog.devicePosition = kAnalogPosition;
    analog.clearLimit = kAnalogClear;
    analog.writePosition = kAnalogWrite;
    analog.lowWater = kAnalogLow;
    qhda::CaptureDevice& capture = StreamEngineProbe::Capture(engine);
    capture.availablePosition = kCaptureAvailable;
    capture.devicePosition = kCapturePosition;
    capture.lowWater = kCaptureLow;
    qhda::DigitalRenderDevice& digital = StreamEngineProbe::Digital(engine);
    digital.devicePosition = kDigitalPosition;
    digital.clearLimit = kDigitalClear;
    digital.lowWater = kDigitalLow;
    for (ULONG t = 0; taps && t < 4; ++t) {
        StreamEngineProbe::Tap(engine, t).consumerPosition = kTapConsumer[t];
        StreamEngineProbe::Tap(engine, t).lowWater = kTapLow[t];
    }
}

// The expected answer of every query for every kind; analogue samples are 4 bytes (24 in 32), capture
// 4, digital 2. Only the taps of kinds 6 and 8 have modules.
Answer Expected(Query query, ULONG kind, bool taps, ULONG latencyBytes, ULONG latencySamples)
{
    const ULONGLONG analogBytes = std::min<ULONGLONG>(kAnalogPosition + latencyBytes, kAnalogClear);
    const ULONGLONG analogFrames = std::min<ULONGLONG>(kAnalogClear / 4, kAnalogPosition / 4 + latencySamples);
    const ULONGLONG digitalBytes = std::min<ULONGLONG>(kDigitalPosition + 50 * 192, kDigitalClear);
    const ULONG device = kind / 2;
    if (kind >= 10) {
        return query == PositionFrames || query == BufferBytes ? kInvalidUntouched : kZeroInvalid;
    }
    if (kind >= 6) {
        const ULONG tap = kind - 6;
        const bool module = taps && (kind == 6 || kind == 8);
        switch (query) {
        case PositionBytes: return kZeroInvalid;
        case PositionFrames: return module ? Ok(kTapFrames) : kZeroInvalid;
        case DeviceBytes: return kZeroInvalid;
        case DeviceFrames: return Ok(taps ? kTapConsumer[tap] : 0);
        case Counter: return Ok(taps ? kTapLow[tap] : 0);
        default: return Ok(taps ? 4 * kTapConsumer[tap] : 0);
        }
    }
    if (query == PositionFrames && kind % 2 == 1) {
        return kInvalidUntouched;
    }
    if ((query == DeviceBytes || query == DeviceFrames) && kind == 5) {
        return kZeroInvalid;
    }
    switch (query) {
    case PositionBytes: return Ok(device == 0 ? analogBytes : device == 1 ? kCaptureAvailable : digitalBytes);
    case PositionFrames: return Ok(device == 0 ? analogFrames : device == 1 ? kCaptureAvailable / 4 : kDigitalClear / 2);
    case DeviceBytes: return Ok(device == 0 ? kAnalogPosition : device == 1 ? kCapturePosition : kDigitalPosition);
    case DeviceFrames: return Ok(device == 0 ? kAnalogPosition / 4 : device == 1 ? kCapturePosition / 4 : kDigitalPosition / 2);
    case Counter: return Ok(device == 0 ? kAnalogLow : device == 1 ? kCaptureLow : kDigitalLow);
    default: return device == 0 ? Ok(4 * kAnalogWrite) : device == 1 ? kOkUntouched : Ok(kDigitalPosition);
    }
}

TEST(StreamEnginePositions, EveryQueryAnswersEveryKind)
{
    for (bool taps : { false, true }) {
        atest::EngineMachine em({ .enable3D = taps ? 1u : 0u });
        ASSERT_TRUE(em.m.booted);
        StreamEngine* engine = em.Start();
        atest::RecordingModule tap6, tap8;
        tap6.frames = tap8.frames = kTapFrames;
        if (taps) {
            qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Tap6, &tap6, -1);
            qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Tap8, &tap8, -1);
        }
        SetFields(*engine, taps);
        const ULONG latencyBytes = engine->Analog().latencyBytes;
        const ULONG latencySamples = engine->Analog().latencySamples;
        for (ULONG kind = 0; kind <= 11; ++kind) {
            for (int q = 0; q < kQueryCount; ++q) {
                const Answer want = Expected(Query(q), kind, taps, latencyBytes, latencySamples);
                ULONGLONG out = kUntouched;
                EXPECT_EQ(Ask(engine, Query(q), kind, &out), want.status)
                    << kQueryNames[q] << " kind " << kind << (taps ? " with taps" : "");
                EXPECT_EQ(out, want.value) << kQueryNames[q] << " kind " << kind << (taps ? " with taps" : "");
            }
        }
        engine->Destroy(1);
        EXPECT_TRUE(em.RemovesCleanly());
    }
}

TEST(StreamEnginePositions, RightAfterInitTheRenderLimitIsTheLatencyOrTheClearedBuffer)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    const ULONGLONG bytes = engine->Analog().buffer.Bytes;
    ULONGLONG out = 0;
    ASSERT_EQ(engine->GetPositionBytes(0, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, std::min<ULONGLONG>(bytes + engine->Analog().latencyBytes, 2 * bytes - 256));
    ASSERT_EQ(engine->GetDeviceBytes(4, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, engine->Digital().buffer.Bytes);
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

// The hardware position wrapped since the last update: the device position grows by what is left of
// the buffer plus the new offset; without a wrap it grows by the difference; the tap consumer positions
// come from their modules.
TEST(StreamEnginePositions, DevicePositionsAdvanceAcrossTheWrap)
{
    atest::EngineMachine em({ .enable3D = 1 });
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    atest::RecordingModule tap8;
    tap8.position = 1234;
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Tap8, &tap8, -1);
    qhda::AnalogRenderDevice& analog = StreamEngineProbe::Analog(*engine);
    const ULONG bytes = analog.buffer.Bytes;
    ASSERT_EQ(analog.channel->Start(0), STATUS_SUCCESS);
    atest::PauseMs(20);
    ULONG p = 0;
    ASSERT_EQ(analog.channel->GetPosition(&p), STATUS_SUCCESS);
    ASSERT_GT(p, 0u);
    struct Case {
        ULONG offset;               // where the last update left the device position in the buffer
        ULONGLONG growth;
    };
    const Case cases[] = {
        { p + 100, ULONGLONG(bytes) - (p + 100) + p },      // wrapped
        { p / 2, ULONGLONG(p) - p / 2 },
        { p, 0 },
    };
    for (const Case& c : cases) {
        const ULONGLONG start = 5ull * bytes + c.offset;
        analog.devicePosition = start;
        engine->UpdateDevicePositions();
        EXPECT_EQ(analog.devicePosition - start, c.growth) << "offset " << c.offset;
    }
    EXPECT_EQ(engine->Tap(2).consumerPosition, 1234u);
    EXPECT_EQ(engine->Tap(0).consumerPosition, 0u);
    (void)analog.channel->Stop(0);
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

}  // namespace
