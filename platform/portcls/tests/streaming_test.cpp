// A pin opened through intersection and streamed: states, mappings of odd sizes, positions, and the
// render DMA that the test miniport feeds.
#include <gtest/gtest.h>

#include <cstring>

#include "portcls/data_range_intersection.h"
#include "portcls_fixture.h"
#include "test_wave_miniport.h"
#include "test_wave_stream.h"

namespace sim::test {
namespace {

class StreamingTest : public PortClsMachineTest {
public:
    void SetUp() override
    {
        PortClsMachineTest::SetUp();
        ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
        ASSERT_EQ(m_stack.OpenFilter(kTestWaveName, &m_filter), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        m_pin.reset();
        m_filter.reset();
        PortClsMachineTest::TearDown();
    }
    TestWaveStream* Stream()
    {
        auto* miniport = static_cast<TestWaveMiniport*>(static_cast<PMINIPORTWAVEPCI>(m_filter->Port().Miniport()));
        return miniport->LastStream();
    }

    std::unique_ptr<KsFilter> m_filter;
    std::unique_ptr<KsPin> m_pin;
};

TEST_F(StreamingTest, IntersectionChoosesTheStreamFormatOrFails)
{
    struct Case {
        KSDATARANGE_AUDIO range;
        NTSTATUS status;
        WORD channels;
        DWORD rate;
    };
    const Case cases[] = {
        { PcmRange(0xFFFFFFFF, 8, 32, 8000, 192000), STATUS_SUCCESS, 2, 48000 },
        { PcmRange(1, 16, 16, 44100, 44100), STATUS_SUCCESS, 1, 44100 },
        { PcmRange(2, 24, 32, 8000, 192000), STATUS_NO_MATCH, 0, 0 },    // no 16-bit depth in the client's range
        { PcmRange(2, 16, 16, 96000, 192000), STATUS_NO_MATCH, 0, 0 },   // no rate in common
    };
    for (const Case& c : cases) {
        std::unique_ptr<KsPin> pin;
        NTSTATUS status = m_filter->OpenPinWithRange(kTestWaveStreamingPin, c.range.DataRange, &pin);
        EXPECT_EQ(status, c.status) << c.range.MaximumChannels << " " << c.range.MinimumSampleFrequency;
        if (!NT_SUCCESS(status)) {
            continue;
        }
        const WAVEFORMATEX* format = pin->Format();
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->nChannels, c.channels);
        EXPECT_EQ(format->nSamplesPerSec, c.rate);
        EXPECT_EQ(format->wBitsPerSample, 16);
        // The miniport's stream got exactly the intersected format.
        EXPECT_EQ(pin->Stream().Format().size(), kKsDataFormatWaveFormatExSize);
    }
    // The port compares a format's GUIDs with the pin's ranges and leaves the numbers to the miniport:
    // a rate outside the range is the miniport's refusal, a subformat no range has never reaches it.
    std::unique_ptr<KsPin> pin;
    EXPECT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 96000), &pin), STATUS_NO_MATCH);
    std::vector<BYTE> floats = PcmFormat(2, 16, 48000);
    reinterpret_cast<KSDATAFORMAT*>(floats.data())->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    EXPECT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, floats, &pin), STATUS_NO_MATCH);
    EXPECT_EQ(m_filter->OpenPin(kTestWaveBridgePin, PcmFormat(2, 16, 48000), &pin), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(StreamingTest, PortIntersectsWhenTheMiniportLeavesItToThePort)
{
    const KSDATARANGE_AUDIO own = PcmRange(2, 16, 16, 44100, 48000);
    struct Case {
        KSDATARANGE_AUDIO client;
        NTSTATUS status;
        WORD channels;
        DWORD rate;
    };
    const Case cases[] = {
        { PcmRange(0xFFFFFFFF, 8, 24, 8000, 96000), STATUS_SUCCESS, 2, 48000 },
        { PcmRange(1, 16, 16, 8000, 44100), STATUS_SUCCESS, 1, 44100 },
        { PcmRange(2, 20, 24, 8000, 96000), STATUS_NO_MATCH, 0, 0 },
    };
    for (const Case& c : cases) {
        ULONG length = 0;
        EXPECT_EQ(DefaultAudioIntersection(c.client.DataRange, own.DataRange, 0, nullptr, &length),
                  NT_SUCCESS(c.status) ? STATUS_BUFFER_OVERFLOW : c.status);
        if (!NT_SUCCESS(c.status)) {
            continue;
        }
        EXPECT_EQ(length, kKsDataFormatWaveFormatExSize);
        std::vector<BYTE> result(length);
        EXPECT_EQ(DefaultAudioIntersection(c.client.DataRange, own.DataRange, length - 1, result.data(), &length),
                  STATUS_BUFFER_TOO_SMALL);
        ASSERT_EQ(DefaultAudioIntersection(c.client.DataRange, own.DataRange, length, result.data(), &length),
                  STATUS_SUCCESS);
        const WAVEFORMATEX* wave = WaveFormatOf(*reinterpret_cast<const KSDATAFORMAT*>(result.data()), length);
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(wave->nChannels, c.channels);
        EXPECT_EQ(wave->nSamplesPerSec, c.rate);
        EXPECT_EQ(wave->nBlockAlign, c.channels * 2);
    }
}

TEST_F(StreamingTest, StatesMoveOneStepAtATimeAndJumpsAreRefused)
{
    ASSERT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 48000), &m_pin), STATUS_SUCCESS);
    PortWavePciStream& port = m_pin->Stream();
    EXPECT_EQ(port.SetState(KSSTATE_RUN), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(port.SetState(KSSTATE_PAUSE), STATUS_INVALID_DEVICE_STATE);
    EXPECT_TRUE(Stream()->States().empty());   // the miniport never saw the refused jumps

    EXPECT_EQ(m_pin->Transition(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(port.SetState(KSSTATE_ACQUIRE), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(m_pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
    const std::vector<KSSTATE> expected { KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN,
                                          KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP };
    EXPECT_EQ(Stream()->States(), expected);
    EXPECT_EQ(port.StatesSeen(), expected);
}

TEST_F(StreamingTest, OddMappingSizesReachTheMiniportInOrder)
{
    ASSERT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 48000), &m_pin), STATUS_SUCCESS);
    // Sizes that split samples and frames: 1, 3 and 7 bytes, and blocks around the buffer sizes.
    m_pin->SetMappingSizes({ 1, 4097, 3, 1000, 7, 333 });
    const std::vector<BYTE> first = RampBytes(4800);     // 100 ms
    const std::vector<BYTE> second = RampBytes(1201);    // an odd tail
    ASSERT_EQ(m_pin->Write(first), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->Write(second), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->Transition(KSSTATE_RUN), STATUS_SUCCESS);
    Sleep(Milliseconds(400));

    std::vector<BYTE> sent = first;
    sent.insert(sent.end(), second.begin(), second.end());
    const std::vector<BYTE> received = Stream()->Received();
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);

    const std::vector<ULONG> sizes = Stream()->MappingSizes();
    ASSERT_GE(sizes.size(), 6u);
    EXPECT_EQ(std::vector<ULONG>(sizes.begin(), sizes.begin() + 6), (std::vector<ULONG> { 1, 4097, 3, 1000, 7, 333 }));
    ULONG total = 0;
    for (ULONG size : sizes) {
        total += size;
    }
    EXPECT_EQ(total, sent.size());   // mappings never cross or skip a byte

    const PinMappingStats stats = m_pin->Stream().Stats();
    EXPECT_EQ(stats.mappingsServed, sizes.size());
    EXPECT_EQ(stats.mappingsReleased, stats.mappingsServed);
    EXPECT_EQ(stats.buffersCompleted, 2u);
    ULONGLONG position = 0;
    EXPECT_EQ(m_pin->Position(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, sent.size());
    EXPECT_EQ(m_pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(StreamingTest, RenderDmaCarriesTheClientSamples)
{
    ASSERT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 48000), &m_pin), STATUS_SUCCESS);
    ASSERT_TRUE(Extension().hasBus);
    ASSERT_NE(Stream()->DmaEngine(), nullptr);
    m_pin->SetMappingSizes({ 4093 });
    WavData wav { .format = { .sampleRate = 48000, .channels = 2, .containerBits = 16 }, .samples = RampBytes(9600) };
    ASSERT_EQ(m_pin->WriteWav(wav, 20), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->Transition(KSSTATE_RUN), STATUS_SUCCESS);
    Sleep(Milliseconds(300));
    ULONGLONG position = 0;
    EXPECT_EQ(m_pin->Position(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, wav.samples.size());
    ASSERT_EQ(m_pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);

    // What left the DMA buffer: the file's frames first, then silence.
    const std::vector<BYTE> played = m_sink->Bytes();
    ASSERT_GE(played.size(), wav.samples.size());
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), played.begin()));
    EXPECT_TRUE(std::all_of(played.begin() + wav.samples.size(), played.end(), [](BYTE b) { return b == 0; }));
}

TEST_F(StreamingTest, StopWithDataQueuedCancelsItAndRevokesWhatTheMiniportHeld)
{
    ASSERT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 48000), &m_pin), STATUS_SUCCESS);
    m_pin->SetMappingSizes({ 960 });
    ASSERT_EQ(m_pin->Write(RampBytes(48000)), STATUS_SUCCESS);   // one second
    ASSERT_EQ(m_pin->Transition(KSSTATE_RUN), STATUS_SUCCESS);
    Sleep(Milliseconds(50));
    const ULONG held = Stream()->HeldMappings();
    EXPECT_GT(held, 0u);
    EXPECT_EQ(m_pin->Stream().OutstandingMappings(), held);
    EXPECT_EQ(m_pin->Stream().RevokeOutstanding(), held);
    EXPECT_EQ(Stream()->HeldMappings(), 0u);
    EXPECT_EQ(m_pin->Stream().OutstandingMappings(), 0u);
    ASSERT_EQ(m_pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(m_pin->Stream().QueuedBuffers(), 0u);
    EXPECT_EQ(m_pin->Stream().Stats().buffersCancelled + m_pin->Stream().Stats().buffersCompleted, 1u);

    // A stopped pin takes new data and plays it from the start of its position.
    ASSERT_EQ(m_pin->Write(RampBytes(480)), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->Transition(KSSTATE_RUN), STATUS_SUCCESS);
    Sleep(Milliseconds(100));
    ULONGLONG position = 0;
    EXPECT_EQ(m_pin->Position(&position), STATUS_SUCCESS);
    EXPECT_GT(position, 0u);
}

TEST_F(StreamingTest, PinInstancesAreLimitedByTheDescriptor)
{
    std::unique_ptr<KsPin> pins[3];
    EXPECT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 48000), &pins[0]), STATUS_SUCCESS);
    EXPECT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(1, 16, 44100), &pins[1]), STATUS_SUCCESS);
    EXPECT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 48000), &pins[2]), STATUS_DEVICE_BUSY);
    pins[0].reset();
    EXPECT_EQ(m_filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 48000), &pins[2]), STATUS_SUCCESS);
}

}  // namespace
}  // namespace sim::test
