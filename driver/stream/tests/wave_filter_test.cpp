// The wave filters of a started notebook as the audio stack sees them: intersection, opening pins,
// the KS states and the mappings, with an engine double behind the miniport.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "portcls/audio_stack.h"
#include "stream/wave_format_checks.h"
#include "stream/wave_miniport.h"
#include "support/endpoint_machine.h"
#include "support/wave_stream_harness.h"

namespace qhda {
namespace {

// The endpoint stores the miniport as an IMiniportWavePci pointer, so the cast starts from that
// exact interface and goes through the private one, letting the compiler make any base adjustments
// on the way to the class.
WaveMiniport& MiniportOf(AudioEndpoint& endpoint)
{
    return *static_cast<WaveMiniport*>(static_cast<IMiniportWavePci*>(static_cast<IMiniportWavePciPrivate*>(
        reinterpret_cast<IMiniportWavePci*>(endpoint.waveMiniport))));
}

// The wave format lies directly behind the KSDATAFORMAT header. The result refers into the vector,
// so the vector must outlive it and stay unresized.
const WAVEFORMATEX& WaveOf(const std::vector<BYTE>& format)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
}

// The member order matters: the stack is built from the machine's context and destroyed first, and
// the engine double outlives the stack but goes before the machine.
struct Filters {
    explicit Filters(std::vector<etest::RegValue> values = {}) : m(std::move(values)) {}
    etest::EndpointMachine m;
    test::TestEngine engine;
    sim::AudioStack stack { m.Ctx() };

    std::unique_ptr<sim::KsFilter> Open(AudioEndpoint& endpoint, const char16_t* name)
    {
        // The double is attached before the filter opens, so that pins opened through the filter
        // already find it.
        MiniportOf(endpoint).SetEngine(&engine);
        std::unique_ptr<sim::KsFilter> filter;
        EXPECT_EQ(stack.OpenFilter(name, &filter), STATUS_SUCCESS) << std::string(name, name + 4);
        return filter;
    }
};

// With the default settings the rear line-out proposes 44.1 kHz 16-bit stereo and its format rule takes
// it; the line-in opens at 48 kHz. The refusals that stay: 44.1 kHz capture, 44 kHz render without
// mixing.
TEST(WaveFilter, DefaultSettingsAcceptTheProposedFormats)
{
    Filters f;
    ASSERT_TRUE(f.m.booted);
    {
        // The inner scopes destroy each filter before the slot and leak checks at the end.
        auto out = f.Open(f.m.Render(), u"RearLineOutWave");
        ASSERT_NE(out, nullptr);
        std::vector<BYTE> format;
        const KSDATARANGE_AUDIO range = sim::PcmRange(2, 8, 32, 8000, 192000);
        ASSERT_EQ(out->Intersect(0, range.DataRange, &format), STATUS_SUCCESS);
        EXPECT_EQ(WaveOf(format).nSamplesPerSec, 44100u);
        EXPECT_EQ(WaveOf(format).nChannels, 2u);
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(WaveOf(format)).Samples.wValidBitsPerSample, 16u);
        WaveMiniport& miniport = MiniportOf(f.m.Render());
        EXPECT_EQ(miniport.ValidateFormat(0, &WaveOf(format)), STATUS_SUCCESS);
        const std::vector<BYTE> slow = sim::PcmFormat(2, 16, 44000);
        EXPECT_FALSE(NT_SUCCESS(miniport.ValidateFormat(0, &WaveOf(slow))));
    }
    {
        auto in = f.Open(f.m.Capture(), u"RearLineInWave");
        ASSERT_NE(in, nullptr);
        std::unique_ptr<sim::KsPin> pin;
        EXPECT_EQ(in->OpenPin(0, sim::PcmFormat(2, 16, 48000), &pin), STATUS_SUCCESS);
        if (pin) {
            pin->Close();
        }
        const std::vector<BYTE> cd = sim::PcmFormat(2, 16, 44100);
        // The refusal is asked of the miniport directly, so that it comes from the format rule and
        // not from some other step of opening a pin.
        EXPECT_FALSE(NT_SUCCESS(MiniportOf(f.m.Capture()).ValidateFormat(0, &WaveOf(cd))));
    }
    // Each slot the engine double handed out must have come back by now.
    EXPECT_EQ(f.engine.freedSlots.size(), f.engine.allocations);
    EXPECT_TRUE(f.m.RemovesCleanly());
}

// Whatever format the intersection proposes for a client range, the pin's format rule accepts.
TEST(WaveFilter, IntersectionProposesOnlyWhatThePinAccepts)
{
    struct Case {
        const char* what;
        std::vector<etest::RegValue> settings;
    };
    const Case settings[] = {
        { "defaults", {} },
        { "48 kHz receiver", { etest::Dword(u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1) } },
        { "four render streams", { etest::Dword(u"Settings\\OEM", u"NumOfSoftStream", 0x104) } },
    };
    const KSDATARANGE_AUDIO ranges[] = {
        sim::PcmRange(2, 16, 16, 44100, 48000), sim::PcmRange(2, 8, 32, 8000, 384000),
        sim::PcmRange(0xFFFFFFFF, 8, 32, 8000, 384000), sim::PcmRange(8, 16, 24, 32000, 96000),
    };
    for (const Case& c : settings) {
        // Each case boots a fresh machine with its own registry values, so no settings carry over.
        Filters f(c.settings);
        ASSERT_TRUE(f.m.booted) << c.what;
        for (AudioEndpoint* endpoint : { &f.m.Render(), &f.m.Capture() }) {
            WaveMiniport& miniport = MiniportOf(*endpoint);
            ULONG proposals = 0;
            for (const KSDATARANGE_AUDIO& range : ranges) {
                // The call takes a non-const range, so it gets a copy and the table stays
                // unchanged for the next endpoint and case.
                KSDATARANGE_AUDIO client = range;
                BYTE result[kKsDataFormatWaveFormatExtensibleSize] {};
                ULONG length = 0;
                if (!NT_SUCCESS(miniport.DataRangeIntersection(0, &client.DataRange, nullptr, sizeof result, result, &length))) {
                    // Refusing a range is allowed, since only proposals are under test. The count
                    // below keeps the test from passing when every range is refused.
                    continue;
                }
                ++proposals;
                const WAVEFORMATEX* wave = miniport.FindWaveFormat(reinterpret_cast<const KSDATAFORMAT*>(result));
                ASSERT_NE(wave, nullptr) << c.what;
                EXPECT_EQ(miniport.ValidateFormat(0, wave), STATUS_SUCCESS)
                    << c.what << " kind " << endpoint->kind << ": " << wave->nSamplesPerSec << " Hz "
                    << wave->nChannels << " ch " << ValidBits(*wave) << " bits";
            }
            EXPECT_GT(proposals, 0u) << c.what << " kind " << endpoint->kind;
        }
        EXPECT_TRUE(f.m.RemovesCleanly()) << c.what;
    }
}

// Through every state, the client's buffers reach the engine's ring in order and bit for bit when the
// formats are equal (48 kHz enabled for the receiver).
TEST(WaveFilter, RenderPinDeliversTheClientsSamplesInOrder)
{
    Filters f({ etest::Dword(u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1) });
    ASSERT_TRUE(f.m.booted);
    // Set before the pin is opened, so that the double is ready to bind the stream created then.
    f.engine.bindStreams = true;
    auto out = f.Open(f.m.Render(), u"RearLineOutWave");
    ASSERT_NE(out, nullptr);
    std::vector<BYTE> format;
    ASSERT_EQ(out->Intersect(0, sim::PcmRange(2, 16, 16, 8000, 192000).DataRange, &format), STATUS_SUCCESS);
    ASSERT_EQ(WaveOf(format).nSamplesPerSec, 48000u);
    std::unique_ptr<sim::KsPin> pin;
    ASSERT_EQ(out->OpenPin(0, format, &pin), STATUS_SUCCESS);
    IMiniportWavePciStreamPrivate* stream = nullptr;
    ASSERT_EQ(pin->Stream().MiniportStream()->QueryInterface(IID_IMiniportWavePciStreamPrivate,
                                                             reinterpret_cast<PVOID*>(&stream)),
              STATUS_SUCCESS);
    // A frame here is 4 bytes, so these sizes cut through frames and even samples: 1001 bytes end
    // one byte into frame 250, and the next 3 bytes complete it. A stream that dropped or repeated
    // split bytes would shift all later samples.
    pin->SetMappingSizes({ 1001, 3, 4096 });
    // 19200 bytes are 9600 samples or 4800 stereo frames, 100 ms at 48 kHz, written below as two
    // equal buffers.
    std::vector<BYTE> data(19200);
    for (size_t i = 0; i < data.size() / 2; ++i) {
        // The ramp wraps at 16 bits: sample 2520 is 32760 and sample 2521 is -32763. Both signs
        // are covered, and neighbouring samples differ, so a swap shows.
        const SHORT value = SHORT(i * 13);
        std::memcpy(data.data() + 2 * i, &value, 2);
    }
    ASSERT_EQ(pin->Write({ data.data(), 9600 }), STATUS_SUCCESS);
    ASSERT_EQ(pin->Write({ data.data() + 9600, 9600 }), STATUS_SUCCESS);
    ASSERT_EQ(pin->Transition(KSSTATE_RUN), STATUS_SUCCESS);
    stream->SyncStartPosition(0);
    f.engine.writeLimit = 9600;
    for (int i = 0; i < 50; ++i) {
        stream->OnPassTick();
        stream->EngineService(4);
        stream->EngineService(5);
        // The device is moved up to the position the stream reports, as if the hardware had played
        // everything so far, before the next round.
        f.engine.deviceFrames = stream->GetEnginePosition();
    }
    std::vector<float> expected(9600);
    // The expected floats come from the driver's own converter, so an exact memory comparison is
    // fair and no rounding tolerance is needed.
    SrcModule::PcmToFloat(data.data(), expected.data(), 9600, 16);
    EXPECT_EQ(0, std::memcmp(f.engine.ring.data(), expected.data(), expected.size() * sizeof(float)));
    ULONGLONG position = 0;
    EXPECT_EQ(pin->Position(&position), STATUS_SUCCESS);
    // The position counts bytes of the client's format, so all 19200 have been played.
    EXPECT_EQ(position, data.size());
    EXPECT_EQ(pin->Stream().Stats().buffersCompleted, 2u);
    // Gives back the reference taken by QueryInterface, so that the test does not keep the stream
    // alive past the pin's close.
    stream->Release();
    ASSERT_EQ(pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
    pin->Close();
    pin.reset();
    out.reset();
    // One stream was opened, so slot 0 must have been freed exactly once.
    EXPECT_EQ(f.engine.freedSlots, std::vector<ULONG> { 0 });
    EXPECT_TRUE(f.m.RemovesCleanly());
}

}  // namespace
}  // namespace qhda
