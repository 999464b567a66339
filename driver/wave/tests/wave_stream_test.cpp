#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "testing/wave_stream_harness.h"

namespace qhda::test {
namespace {

std::vector<BYTE> Ramp16(size_t samples)
{
    std::vector<BYTE> bytes(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const SHORT value = SHORT(LONG(i * 37 % 60000) - 30000);
        std::memcpy(bytes.data() + 2 * i, &value, 2);
    }
    return bytes;
}

std::vector<float> AsFloats(const std::vector<BYTE>& pcm16)
{
    std::vector<float> out(pcm16.size() / 2);
    SrcModule::PcmToFloat(pcm16.data(), out.data(), ULONG(out.size()), 16);
    return out;
}

void RunStream(WaveStream* stream)
{
    for (KSSTATE state : { KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN }) {
        ASSERT_EQ(stream->SetState(state), STATUS_SUCCESS);
    }
    ASSERT_EQ(stream->SyncStartPosition(0), STATUS_SUCCESS);
}

// The engine takes everything written and the device plays it at once.
void PassAndPlay(StreamHarness& h, ULONG passes)
{
    for (ULONG i = 0; i < passes; ++i) {
        h.Pass();
        h.engine.deviceFrames = h.stream->GetEnginePosition();
    }
}

// Mappings of odd sizes: every straddling sample goes through the carry, the engine ring holds the
// client's samples bit for bit, the position is exact and the mappings come back in order.
TEST(WaveStream, OddMappingsCopyExactlyThroughTheCarry)
{
    struct Case {
        std::vector<ULONG> sizes;
    };
    const Case cases[] = { { { 5, 7, 3, 101, 2 } }, { { 1 } }, { { 3 } }, { { 4 } }, { { 1023, 1 } } };
    for (const ULONG pin : { 0u, 3u })
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pin " << pin);
        StreamHarness h;
        ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false, nullptr, 48'000, 2, 48'000, pin));
        EXPECT_FALSE(h.stream->Converting());
        const std::vector<BYTE> data = Ramp16(960);
        h.port->QueueSplit(data, c.sizes);
        RunStream(h.stream);
        h.engine.writeLimit = 960;
        PassAndPlay(h, 200);
        const std::vector<float> expected = AsFloats(data);
        EXPECT_EQ(0, std::memcmp(h.engineBuffer.data(), expected.data(), expected.size() * sizeof(float)))
            << "first mapping size " << c.sizes[0];
        EXPECT_EQ(h.Position(), data.size()) << "first mapping size " << c.sizes[0];
        ASSERT_EQ(h.port->Released(), h.port->Served());
        for (size_t i = 0; i < h.port->ReleaseOrder().size(); ++i) {
            ASSERT_EQ(h.port->ReleaseOrder()[i], i);
        }
    }
}

// Pin 3 takes plain and extensible PCM only; its tap runs at 22,050 Hz, so a 48 kHz client is converted.
TEST(WaveStream, PinThreeTakesPcmOnly)
{
    struct Case {
        const char* what;
        WORD tag;
        NTSTATUS expected;
    };
    const Case cases[] = { { "PCM", WAVE_FORMAT_PCM, STATUS_SUCCESS },
                           { "AC-3 over S/PDIF", WAVE_FORMAT_DOLBY_AC3_SPDIF, STATUS_INVALID_PARAMETER },
                           { "WMA over S/PDIF", WAVE_FORMAT_WMASPDIF, STATUS_INVALID_PARAMETER } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamHarness h;
        std::vector<BYTE> format = PcmFormatBytes(2, 16, 48000);
        reinterpret_cast<WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT))->wFormatTag = c.tag;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        EXPECT_EQ(h.Open(format, false, false, &status, 22'050, 2, 22'050, 3), NT_SUCCESS(c.expected));
        EXPECT_EQ(status, c.expected);
        if (NT_SUCCESS(status)) {
            EXPECT_TRUE(h.stream->Converting());
            EXPECT_EQ(h.stream->ConverterFormat().outputRate, 22'050u);
        }
    }
}

// A client that stops in the middle of a sample: one call, success, and nothing spins; the next
// mapping completes the sample and the position counts only whole samples.
TEST(WaveStream, LastMappingEndingMidSampleWaitsForTheNext)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false));
    const std::vector<BYTE> data = Ramp16(8);
    h.port->Queue({ data.begin(), data.begin() + 7 });
    RunStream(h.stream);
    h.engine.writeLimit = 1000;
    const auto [fetch, transfer] = h.Pass();
    EXPECT_EQ(fetch, STATUS_SUCCESS);
    EXPECT_EQ(transfer, STATUS_SUCCESS);
    h.engine.deviceFrames = h.stream->GetEnginePosition();
    EXPECT_EQ(h.stream->GetEnginePosition(), 3u);
    EXPECT_EQ(h.Position(), 6u);

    h.port->Queue({ data.begin() + 7, data.end() });
    PassAndPlay(h, 3);
    EXPECT_EQ(h.Position(), 16u);
    const std::vector<float> expected = AsFloats(data);
    EXPECT_EQ(0, std::memcmp(h.engineBuffer.data(), expected.data(), expected.size() * sizeof(float)));
}

// The ring holds 32 mappings; fetching asks for no more until one goes back.
TEST(WaveStream, ThirtyTwoMappingsHeldStopTheFetch)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false));
    for (int i = 0; i < 40; ++i) {
        h.port->Queue(std::vector<BYTE>(4, BYTE(i)));
    }
    RunStream(h.stream);
    h.Pass();
    h.Pass();
    EXPECT_EQ(h.stream->HeldMappings(), 32u);
    EXPECT_EQ(h.port->GetMappingCalls(), 32u);
    h.engine.writeLimit = 1000;
    PassAndPlay(h, 4);
    EXPECT_EQ(h.port->Served(), 40u);
    EXPECT_EQ(h.port->Released(), 40u);
}

// A fetch that starts while another runs is refused and asks the framework for nothing.
TEST(WaveStream, ConcurrentFetchIsRefused)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false));
    for (int i = 0; i < 3; ++i) {
        h.port->Queue(std::vector<BYTE>(8, BYTE(i)));
    }
    RunStream(h.stream);
    ULONG callsDuringInner = 0;
    h.port->onGetMapping = [&] {
        h.stream->EngineService(4);
        callsDuringInner = h.port->GetMappingCalls();
    };
    h.stream->EngineService(4);
    EXPECT_EQ(callsDuringInner, 1u);              // the inner fetch did not call GetMapping
    EXPECT_EQ(h.port->GetMappingCalls(), 4u);     // three mappings and the refusal that ends the loop
    EXPECT_EQ(h.stream->HeldMappings(), 3u);
}

// Stop gives every held mapping back and zeroes the counters; the next run counts from 0.
TEST(WaveStream, StopReleasesHeldMappingsAndRestartsAtZero)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false));
    for (int i = 0; i < 5; ++i) {
        h.port->Queue(std::vector<BYTE>(6, BYTE(i)));
    }
    RunStream(h.stream);
    h.Pass();
    ASSERT_EQ(h.stream->HeldMappings(), 5u);
    for (KSSTATE state : { KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP }) {
        ASSERT_EQ(h.stream->SetState(state), STATUS_SUCCESS);
    }
    EXPECT_EQ(h.port->Released(), 5u);
    EXPECT_EQ(h.stream->HeldMappings(), 0u);
    EXPECT_EQ(h.stream->BytesThrough(), 0u);
    EXPECT_EQ(h.stream->BytesMapped(), 0u);
    EXPECT_EQ(h.Position(), 0u);

    h.engine.deviceFrames = 0;
    h.port->Queue(Ramp16(4));
    RunStream(h.stream);
    h.engine.writeLimit = 1000;
    PassAndPlay(h, 2);
    EXPECT_EQ(h.Position(), 8u);
}

// The position never goes back and never passes what was mapped, whatever the device reports.
TEST(WaveStream, PositionIsMonotonicAndBoundedByTheMappings)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false));
    h.port->QueueSplit(Ramp16(2000), { 333 });
    RunStream(h.stream);
    const ULONGLONG devices[] = { 10, 400, 200, 5000, 0, 900, 1500, 1400, 4000 };
    ULONGLONG last = 0;
    h.engine.writeLimit = 1000;
    for (ULONGLONG device : devices) {
        h.engine.deviceFrames = device;
        h.Pass();
        const ULONGLONG position = h.Position();
        EXPECT_GE(position, last) << "device " << device;
        EXPECT_LE(position, h.stream->BytesMapped()) << "device " << device;
        last = position;
        h.engine.writeLimit += 500;
    }
}

// A 44.1 kHz stream on a 48 kHz slot goes through the converter and fills the engine by the rate
// ratio; a plain copy would play it fast.
TEST(WaveStream, RenderAtAnotherRateConverts)
{
    struct Case {
        const char* what;
        ULONG pin;
        ULONG rate;
        ULONG engineRate;
    };
    // 100 ms of a 1 kHz tone in; 100 ms of engine frames out (give or take the converter's rounding).
    const Case cases[] = { { "pin 0, 44.1 kHz into 48 kHz", 0, 44'100, 48'000 },
                           { "pin 3, 48 kHz into the 22.05 kHz tap", 3, 48'000, 22'050 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamHarness h;
        ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, c.rate), false, false, nullptr, c.engineRate, 2, 48'000, c.pin));
        EXPECT_TRUE(h.stream->Converting());
        const size_t frames = c.rate / 10;
        std::vector<BYTE> tone(frames * 4);
        for (size_t i = 0; i < frames; ++i) {
            const SHORT value = SHORT(10000 * std::sin(2 * 3.14159265 * 1000 * double(i) / c.rate));
            std::memcpy(tone.data() + 4 * i, &value, 2);
            std::memcpy(tone.data() + 4 * i + 2, &value, 2);
        }
        h.port->QueueSplit(tone, { 1764 });
        RunStream(h.stream);
        h.engine.writeLimit = 48000;
        PassAndPlay(h, 60);
        const ULONGLONG out = h.stream->GetEnginePosition() / 2;
        EXPECT_GT(out, c.engineRate / 10 - 160u);
        EXPECT_LE(out, c.engineRate / 10 + 2u);
        EXPECT_EQ(h.Position(), tone.size());
    }
}

// Mixing streams add into the engine buffer instead of overwriting each other.
TEST(WaveStream, TwoMixingStreamsAdd)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, true));
    EXPECT_TRUE(h.stream->Converting());
    auto constant = [](SHORT value, size_t samples) {
        std::vector<BYTE> bytes(samples * 2);
        for (size_t i = 0; i < samples; ++i) {
            std::memcpy(bytes.data() + 2 * i, &value, 2);
        }
        return bytes;
    };
    h.port->Queue(constant(8192, 1920));

    FakePortStream* port2 = new (NonPagedPool, kTagWaveStream) FakePortStream();
    port2->AddRef();
    port2->Queue(constant(16384, 1920));
    WaveStream* second = nullptr;
    ASSERT_EQ(CreateWaveStream(nullptr, &second, reinterpret_cast<AudioEndpoint*>(&h)), STATUS_SUCCESS);
    second->Bind(&h.engine, TRUE);
    second->SetSlotId(1);
    std::vector<BYTE> format = PcmFormatBytes(2, 16, 48000);
    PSERVICEGROUP group2 = nullptr;
    ASSERT_EQ(second->Init(0, nullptr, port2, FALSE, reinterpret_cast<PKSDATAFORMAT>(format.data()), &group2, h.miniport,
                           nullptr),
              STATUS_SUCCESS);
    DmaChannelFormat engineFormat {};
    engineFormat.Stream = { .SampleRate = 48000, .ValidBitsPerSample = 16, .ContainerSize = 32, .NumberOfChannels = 2 };
    second->SetEngineFormat(&engineFormat);
    second->SetEngineBuffer(h.engineBuffer.data(), ULONG(h.engineBuffer.size()), StreamMode::AnalogRender);
    second->SetBankLock(&h.bankLock);

    RunStream(h.stream);
    RunStream(second);
    h.engine.writeLimit = 1920;
    for (int i = 0; i < 10; ++i) {
        h.Pass();
        second->OnPassTick();
        second->EngineService(4);
        second->EngineService(5);
    }
    EXPECT_NEAR(h.engineBuffer[1000], 0.75f, 1e-4f);

    second->SetState(KSSTATE_STOP);
    group2->Release();
    second->Release();
    port2->Release();
}

// Capture: the engine's samples land in mappings of odd sizes, and while running the position stays
// 10 ms behind what was captured.
TEST(WaveStream, CaptureFillsMappingsAndTrailsByTheHold)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), true, false));
    EXPECT_EQ(h.stream->CaptureHold(), 1920u);
    for (size_t i = 0; i < h.engineBuffer.size(); ++i) {
        h.engineBuffer[i] = float(LONG(i % 20000) - 10000) / 32768.0f;
    }
    for (int i = 0; i < 20; ++i) {
        h.port->Queue(std::vector<BYTE>(1001, 0));
    }
    RunStream(h.stream);
    h.engine.writeLimit = 4800;
    h.engine.deviceFrames = 4800;
    for (int i = 0; i < 8; ++i) {
        h.Pass();
    }
    EXPECT_EQ(h.Position(), 9600u - 1920u);
    std::vector<BYTE> captured;
    for (int i = 0; i < 10; ++i) {
        captured.insert(captured.end(), h.port->Block(i).begin(), h.port->Block(i).end());
    }
    for (size_t i = 0; i < 4800; ++i) {
        SHORT value;
        std::memcpy(&value, captured.data() + 2 * i, 2);
        ASSERT_EQ(value, SHORT(LONG(i % 20000) - 10000)) << "sample " << i;
    }
}

// Capture: the last full mapping stays while the reported position (the device's distance from the
// start less the hold) is still short of what was written into it, and goes back once it is not.
TEST(WaveStream, CaptureKeepsTheLastFullMappingUntilTheDeviceIsPastItByTheHold)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), true, false));
    ASSERT_EQ(h.stream->CaptureHold(), 1920u);
    h.port->Queue(std::vector<BYTE>(4800, 0));
    h.port->Queue(std::vector<BYTE>(4800, 0));
    RunStream(h.stream);
    h.engine.writeLimit = 4800;      // both mappings full (9600 bytes)
    h.engine.deviceFrames = 4800;    // 9600 bytes past the start: 7680 reported
    for (int i = 0; i < 4; ++i) {
        h.Pass();
    }
    EXPECT_EQ(h.stream->HeldMappings(), 1u) << "the first goes back, the last stays";
    h.engine.deviceFrames = 4800 + 959;
    h.Pass();
    h.Pass();
    EXPECT_EQ(h.stream->HeldMappings(), 1u) << "one sample short of the hold";
    h.engine.deviceFrames = 4800 + 960;
    h.Pass();
    h.Pass();
    EXPECT_EQ(h.stream->HeldMappings(), 0u) << "past it by the hold";
}

TEST(WaveStream, VolumeAndRateProperties)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, true));
    for (ULONG channel = 0; channel < 8; ++channel) {
        ASSERT_EQ(h.stream->SetVolumeLevel(channel, -6 * 65536), STATUS_SUCCESS);
    }
    ASSERT_EQ(h.stream->SetVolumeLevel(8, kSilentLevel), STATUS_SUCCESS);
    for (ULONG channel : { 0u, 4u, 6u }) {
        EXPECT_EQ(h.stream->ConverterGain(channel), 0.0f) << channel;
    }
    for (ULONG channel : { 1u, 2u, 3u, 5u, 7u }) {
        EXPECT_NEAR(h.stream->ConverterGain(channel), 0.501f, 0.002f) << channel;
    }
    EXPECT_EQ(h.stream->SetVolumeLevel(10, 0), STATUS_INVALID_PARAMETER);

    struct RateCase {
        ULONG rate;
        NTSTATUS expected;
    };
    const RateCase rates[] = { { 99, STATUS_INVALID_PARAMETER }, { 100, STATUS_SUCCESS },
                               { 192000, STATUS_SUCCESS }, { 192001, STATUS_INVALID_PARAMETER } };
    for (const RateCase& c : rates) {
        EXPECT_EQ(h.stream->SetSampleRate(c.rate), c.expected) << c.rate;
    }
    ULONG rate = 0;
    h.stream->GetSampleRate(&rate);
    EXPECT_EQ(rate, 192000u);
}

// Hostile formats are refused by Init and the stream, when released, gives its slot back.
TEST(WaveStream, HostileFormatsAreRefusedByInit)
{
    struct Case {
        const char* what;
        WORD channels;
        WORD bits;
        DWORD rate;
    };
    const Case cases[] = { { "0 channels", 0, 16, 48000 }, { "9 channels", 9, 16, 48000 },
                           { "0 Hz", 2, 16, 0 }, { "12 bits", 2, 12, 48000 } };
    for (const Case& c : cases) {
        StreamHarness h;
        NTSTATUS status = STATUS_SUCCESS;
        EXPECT_FALSE(h.Open(PcmFormatBytes(c.channels, c.bits, c.rate), false, true, &status)) << c.what;
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER) << c.what;
        h.CloseStream();
        EXPECT_EQ(h.miniport->releasedSlots, std::vector<ULONG> { 0 }) << c.what;
    }
}

}  // namespace
}  // namespace qhda::test

namespace qhda::test {
namespace {

// A rewind hands the engine's unplayed part back to the mappings: the stream writes the same samples
// again from the rewound point, in order.
TEST(WaveStream, RewindReplaysFromTheRewoundPoint)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false));
    const std::vector<BYTE> data = Ramp16(400);
    h.port->QueueSplit(data, { 130, 70 });
    RunStream(h.stream);
    h.engine.writeLimit = 200;
    h.Pass();
    h.Pass();
    ASSERT_EQ(h.stream->GetEnginePosition(), 200u);
    const ULONGLONG throughBefore = h.stream->BytesThrough();
    std::fill(h.engineBuffer.begin(), h.engineBuffer.end(), 0.0f);
    ASSERT_EQ(h.stream->RewindEnginePosition(120), STATUS_SUCCESS);
    EXPECT_EQ(h.stream->GetEnginePosition(), 120u);
    EXPECT_LT(h.stream->BytesThrough(), throughBefore);
    h.engine.writeLimit = 400;
    for (int i = 0; i < 6; ++i) {
        h.Pass();
    }
    const std::vector<float> expected = AsFloats(data);
    EXPECT_EQ(0, std::memcmp(h.engineBuffer.data() + 120, expected.data() + 120, (400 - 120) * sizeof(float)));
    EXPECT_EQ(h.stream->GetEnginePosition(), 400u);
}

// A format change on a running stream re-programs the converter and asks the engine to reconfigure;
// a pass-through or foreign format is refused.
TEST(WaveStream, SetFormatReprogramsTheConverter)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false));
    EXPECT_FALSE(h.stream->Converting());
    std::vector<BYTE> cd = PcmFormatBytes(2, 16, 44100);
    EXPECT_EQ(h.stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(cd.data())), STATUS_SUCCESS);
    EXPECT_EQ(h.engine.reconfigures, 1u);
    EXPECT_EQ(h.stream->ConverterFormat().inputRate, 44100u);
    EXPECT_TRUE(h.stream->Converting());
    std::vector<BYTE> ac3 = PcmFormatBytes(2, 16, 48000);
    reinterpret_cast<KSDATAFORMAT*>(ac3.data())->SubFormat = KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL;
    reinterpret_cast<WAVEFORMATEX*>(ac3.data() + sizeof(KSDATAFORMAT))->wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
    EXPECT_EQ(h.stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(ac3.data())), STATUS_UNSUCCESSFUL);
    std::vector<BYTE> foreign = PcmFormatBytes(2, 16, 48000);
    reinterpret_cast<KSDATAFORMAT*>(foreign.data())->MajorFormat = KSCATEGORY_AUDIO;
    EXPECT_EQ(h.stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(foreign.data())), STATUS_NO_MATCH);
    EXPECT_EQ(h.stream->SetFormat(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(h.stream->ConverterFormat().inputRate, 44100u);
    EXPECT_EQ(h.engine.reconfigures, 1u);
}

}  // namespace
}  // namespace qhda::test

#include "kernel/ke_dpc.h"

namespace qhda::test {
namespace {

// The engine's service on another processor at DISPATCH_LEVEL against position queries at passive
// level: every sample arrives in order and the position seen never goes back.
TEST(WaveStream, ServiceInADpcAgainstPositionQueries)
{
    StreamHarness h;
    ASSERT_TRUE(h.Open(PcmFormatBytes(2, 16, 48000), false, false, nullptr, 48000, 2, 48000));
    const std::vector<BYTE> data = Ramp16(20000);
    h.port->QueueSplit(data, { 333, 5, 1201 });
    RunStream(h.stream);
    h.engine.writeLimit = 20000;
    struct Shared {
        StreamHarness* h;
        std::atomic<int> done { 0 };
    } shared { &h };
    KDPC dpc;
    KeInitializeDpc(&dpc,
                    [](PKDPC, PVOID context, PVOID, PVOID) {
                        auto* s = static_cast<Shared*>(context);
                        for (int round = 0; round < 400 && s->h->stream->GetEnginePosition() < 20000; ++round) {
                            s->h->stream->OnPassTick();
                            s->h->stream->EngineService(4);
                            s->h->stream->EngineService(5);
                            s->h->engine.deviceFrames = s->h->stream->GetEnginePosition();
                        }
                        s->done = 1;
                    },
                    &shared);
    KeSetTargetProcessorDpc(&dpc, 1);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    ULONGLONG last = 0;
    while (shared.done == 0) {
        const ULONGLONG position = h.Position();
        ASSERT_GE(position, last);
        ASSERT_LE(position, h.stream->BytesMapped());
        last = position;
    }
    KeFlushQueuedDpcs();
    const std::vector<float> expected = AsFloats(data);
    EXPECT_EQ(0, std::memcmp(h.engineBuffer.data(), expected.data(), expected.size() * sizeof(float)));
    EXPECT_EQ(h.Position(), data.size());
}

}  // namespace
}  // namespace qhda::test

namespace qhda::test {
namespace {

// The digital pin's compressed stream goes to the device's buffer byte for byte, across odd mappings
// and the end of the buffer.
TEST(WaveStream, PassThroughCopiesBytesUnchanged)
{
    StreamHarness h;
    std::vector<BYTE> format = PcmFormatBytes(2, 16, 48000);
    reinterpret_cast<KSDATAFORMAT*>(format.data())->SubFormat = KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL;
    reinterpret_cast<WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT))->wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
    constexpr ULONG kBufferBytes = 1000 * sizeof(float);
    ASSERT_TRUE(h.Open(format, false, false, nullptr, 48000, 2, kBufferBytes / sizeof(float), 2));
    EXPECT_EQ(h.engine.options2, 1u);
    std::vector<BYTE> data(6000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = BYTE(i * 31 + 7);
    }
    h.port->QueueSplit(data, { 777, 3, 1500 });
    RunStream(h.stream);
    std::vector<BYTE> device;
    ULONGLONG copied = 0;
    for (int i = 0; i < 40 && copied < data.size(); ++i) {
        h.engine.writeLimit = std::min<ULONGLONG>(copied + 1000, data.size());   // the device drains 1000 a pass
        h.Pass();
        const ULONGLONG now = h.stream->GetEnginePosition();
        const auto* bytes = reinterpret_cast<const BYTE*>(h.engineBuffer.data());
        for (ULONGLONG at = copied; at < now; ++at) {
            device.push_back(bytes[at % kBufferBytes]);
        }
        copied = now;
        h.engine.deviceFrames = now;
    }
    EXPECT_EQ(device, data);
    EXPECT_EQ(h.Position(), data.size());
}

}  // namespace
}  // namespace qhda::test
