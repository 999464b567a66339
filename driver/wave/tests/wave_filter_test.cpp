// The wave filters of a started notebook as the audio stack sees them: intersection, opening pins,
// the KS states and the mappings, with an engine double behind the miniport.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <memory>

#include "portcls/audio_stack.h"
#include "portcls/portcls_machine.h"
#include "wave/wave_format_checks.h"
#include "endpoint/node_automation.h"
#include "wave/wave_miniport.h"
#include "testing/endpoint_machine.h"
#include "testing/wave_stream_harness.h"

namespace qhda {
namespace {

WaveMiniport& MiniportOf(AudioEndpoint& endpoint)
{
    return *static_cast<WaveMiniport*>(static_cast<IMiniportWavePci*>(static_cast<IMiniportWavePciPrivate*>(
        reinterpret_cast<IMiniportWavePci*>(endpoint.waveMiniport))));
}

const WAVEFORMATEX& WaveOf(const std::vector<BYTE>& format)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
}

struct Filters {
    explicit Filters(std::vector<etest::RegValue> values = {}) : m(std::move(values)) {}
    etest::EndpointMachine m;
    test::TestEngine engine;
    sim::AudioStack stack { m.Ctx() };

    std::unique_ptr<sim::KsFilter> Open(AudioEndpoint& endpoint, const char16_t* name)
    {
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
        // The pin's range starts at 48 kHz (44.1 kHz is never its minimum with one render stream); the
        // port compares only the GUIDs, so the proposal opens and the range's bound refuses nothing.
        const auto& ownRange = *reinterpret_cast<const KSDATARANGE_AUDIO*>(
            f.m.Render().waveFilter.Pins[0].KsPinDescriptor.DataRanges[0]);
        EXPECT_GT(ownRange.MinimumSampleFrequency, 44100u);
        std::unique_ptr<sim::KsPin> pin;
        EXPECT_EQ(out->OpenPin(0, format, &pin), STATUS_SUCCESS);
        if (pin) {
            pin->Close();
        }
        EXPECT_EQ(out->OpenPin(0, slow, &pin), STATUS_UNSUCCESSFUL) << "the pin's rate rule refuses it";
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
        EXPECT_FALSE(NT_SUCCESS(MiniportOf(f.m.Capture()).ValidateFormat(0, &WaveOf(cd))));
    }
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
        Filters f(c.settings);
        ASSERT_TRUE(f.m.booted) << c.what;
        for (AudioEndpoint* endpoint : { &f.m.Render(), &f.m.Capture() }) {
            WaveMiniport& miniport = MiniportOf(*endpoint);
            ULONG proposals = 0;
            for (const KSDATARANGE_AUDIO& range : ranges) {
                KSDATARANGE_AUDIO client = range;
                BYTE result[kKsDataFormatWaveFormatExtensibleSize] {};
                ULONG length = 0;
                if (!NT_SUCCESS(miniport.DataRangeIntersection(0, &client.DataRange, nullptr, sizeof result, result, &length))) {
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
    pin->SetMappingSizes({ 1001, 3, 4096 });
    std::vector<BYTE> data(19200);
    for (size_t i = 0; i < data.size() / 2; ++i) {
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
        f.engine.deviceFrames = stream->GetEnginePosition();
    }
    std::vector<float> expected(9600);
    SrcModule::PcmToFloat(data.data(), expected.data(), 9600, 16);
    EXPECT_EQ(0, std::memcmp(f.engine.ring.data(), expected.data(), expected.size() * sizeof(float)));
    ULONGLONG position = 0;
    EXPECT_EQ(pin->Position(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, data.size());
    EXPECT_EQ(pin->Stream().Stats().buffersCompleted, 2u);
    stream->Release();
    ASSERT_EQ(pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
    pin->Close();
    pin.reset();
    out.reset();
    EXPECT_EQ(f.engine.freedSlots, std::vector<ULONG> { 0 });
    EXPECT_TRUE(f.m.RemovesCleanly());
}

}  // namespace
}  // namespace qhda

namespace qhda {
namespace {

// Content rights of the open render streams mix into the filter's rights, which the engine's mode flags
// follow; the content handlers are the bus interface's routines. Closing a stream re-mixes without it.
TEST(WaveFilter, ContentRightsMixAcrossTheOpenStreams)
{
    Filters f({ etest::Dword(u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1),
                etest::Dword(u"Settings\\OEM", u"NumOfSoftStream", 0x104) });
    ASSERT_TRUE(f.m.booted);
    auto& drm = f.m.Ctx().Service<sim::PortClsMachine>().Drm();
    drm.SetRights(101, { .CopyProtect = TRUE, .Reserved = 0, .DigitalOutputDisable = FALSE });
    drm.SetRights(102, { .CopyProtect = FALSE, .Reserved = 0, .DigitalOutputDisable = TRUE });
    auto out = f.Open(f.m.Render(), u"RearLineOutWave");
    ASSERT_NE(out, nullptr);
    std::unique_ptr<sim::KsPin> first;
    std::unique_ptr<sim::KsPin> second;
    ASSERT_EQ(out->OpenPin(0, sim::PcmFormat(2, 16, 48000), &first), STATUS_SUCCESS);
    ASSERT_EQ(out->OpenPin(0, sim::PcmFormat(2, 16, 48000), &second), STATUS_SUCCESS);
    WaveMiniport& miniport = MiniportOf(f.m.Render());

    IDrmAudioStream* drmStream = nullptr;
    ASSERT_EQ(first->Stream().MiniportStream()->QueryInterface(IID_IDrmAudioStream, reinterpret_cast<PVOID*>(&drmStream)),
              STATUS_SUCCESS);
    EXPECT_EQ(drmStream->SetContentId(101, nullptr), STATUS_INVALID_PARAMETER);
    const DRMRIGHTS protect { .CopyProtect = TRUE, .Reserved = 0, .DigitalOutputDisable = FALSE };
    ASSERT_EQ(drmStream->SetContentId(101, &protect), STATUS_SUCCESS);
    drmStream->Release();
    ASSERT_EQ(second->Stream().MiniportStream()->QueryInterface(IID_IDrmAudioStream, reinterpret_cast<PVOID*>(&drmStream)),
              STATUS_SUCCESS);
    const DRMRIGHTS noDigital { .CopyProtect = FALSE, .Reserved = 0, .DigitalOutputDisable = TRUE };
    ASSERT_EQ(drmStream->SetContentId(102, &noDigital), STATUS_SUCCESS);
    drmStream->Release();

    EXPECT_TRUE(miniport.MixedRights().CopyProtect);
    EXPECT_TRUE(miniport.MixedRights().DigitalOutputDisable);
    ASSERT_FALSE(f.engine.modeFlags.empty());
    EXPECT_EQ(f.engine.modeFlags.back().CopyProtect, 1u);
    EXPECT_EQ(f.engine.modeFlags.back().DigitalOutputDisable, 1u);
    bool handlersFor101 = false;
    for (const auto& record : drm.Handlers()) {
        handlersFor101 |= record.contentId == 101 && record.handlers.size() == 14;
    }
    EXPECT_TRUE(handlersFor101);

    first->Close();
    first.reset();
    EXPECT_FALSE(miniport.MixedRights().CopyProtect);
    EXPECT_TRUE(miniport.MixedRights().DigitalOutputDisable);
    EXPECT_EQ(f.engine.modeFlags.back().CopyProtect, 0u);
    second->Close();
    second.reset();
    EXPECT_EQ(miniport.MixedContentId(), 0u);
    EXPECT_EQ(drm.LiveMixes(), 0u);
    out.reset();
    EXPECT_TRUE(f.m.RemovesCleanly());
}

// While a render stream is open a different channel configuration only waits as requested; the next
// stream takes it.
TEST(WaveFilter, ChannelConfigurationWaitsForTheNextStream)
{
    Filters f({ etest::Dword(u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1),
                etest::Dword(u"Settings\\OEM", u"NumOfSoftStream", 0x104) });
    ASSERT_TRUE(f.m.booted);
    auto out = f.Open(f.m.Render(), u"RearLineOutWave");
    ASSERT_NE(out, nullptr);
    WaveMiniport& miniport = MiniportOf(f.m.Render());
    const ULONG before = miniport.CurrentChannelMask();
    f.m.Render().waveNodes[0].valueCount = 1;   // a mono first node: any set becomes 0x4
    std::unique_ptr<sim::KsPin> first;
    ASSERT_EQ(out->OpenPin(0, sim::PcmFormat(2, 16, 48000), &first), STATUS_SUCCESS);
    ULONG value = 0xFF;
    const PCPROPERTY_ITEM item { .Set = &KSPROPSETID_Audio, .Id = KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                 .Flags = KSPROPERTY_TYPE_SET, .Handler = WaveNodePropertyHandler };
    PCPROPERTY_REQUEST request { .MajorTarget = f.m.Render().waveMiniport, .MinorTarget = nullptr, .Node = 4,
                                 .PropertyItem = &item, .Verb = KSPROPERTY_TYPE_SET, .InstanceSize = 0,
                                 .Instance = nullptr, .ValueSize = sizeof value, .Value = &value };
    EXPECT_EQ(WaveNodePropertyHandler(&request), STATUS_SUCCESS);
    f.m.Render().waveNodes[0].valueCount = 0;
    EXPECT_EQ(value, 0x4u);
    EXPECT_EQ(miniport.CurrentChannelMask(), before);
    EXPECT_EQ(miniport.RequestedChannelMask(), 0x4u);
    std::unique_ptr<sim::KsPin> second;
    ASSERT_EQ(out->OpenPin(0, sim::PcmFormat(2, 16, 48000), &second), STATUS_SUCCESS);
    EXPECT_EQ(miniport.CurrentChannelMask(), 0x4u);
    second->Close();
    second.reset();
    first->Close();
    first.reset();
    out.reset();
    EXPECT_TRUE(f.m.RemovesCleanly());
}

}  // namespace
}  // namespace qhda

namespace qhda {
namespace {

// A stream that fails after its slot was taken gives the slot back exactly once and leaves nothing:
// the stream object, its staging block or converter state refused by the pool, or the engine refusing
// to attach it (whose status reaches the client).
TEST(WaveFilter, FailedStreamCreationLeavesTheSlotTableAsBefore)
{
    struct Case {
        const char* what;
        ULONG poolFailure;          // n-th AzSt block refused; 0: none
        NTSTATUS attachStatus;
        NTSTATUS expected;
    };
    const Case cases[] = {
        { "stream object", 1, STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES },
        { "staging block", 2, STATUS_SUCCESS, STATUS_UNSUCCESSFUL },
        { "converter state", 3, STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES },
        { "attach refused", 0, STATUS_DEVICE_NOT_READY, STATUS_DEVICE_NOT_READY },
    };
    for (const Case& c : cases) {
        Filters f({ etest::Dword(u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1) });
        ASSERT_TRUE(f.m.booted) << c.what;
        auto out = f.Open(f.m.Render(), u"RearLineOutWave");
        ASSERT_NE(out, nullptr);
        f.engine.attachStatus = c.attachStatus;
        if (c.poolFailure != 0) {
            f.m.Ctx().Faults().FailNth("pool", c.poolFailure, "AzSt");
        }
        std::unique_ptr<sim::KsPin> pin;
        EXPECT_EQ(out->OpenPin(0, sim::PcmFormat(2, 16, 48000), &pin), c.expected) << c.what;
        f.m.Ctx().Faults().Disarm("pool");
        EXPECT_EQ(f.engine.allocations, 1u) << c.what;
        EXPECT_EQ(f.engine.freedSlots, std::vector<ULONG> { 0 }) << c.what;
        for (ULONG id = 0; id < kStreamSlotCount; ++id) {
            EXPECT_FALSE(f.engine.inUse[id]) << c.what;
            EXPECT_EQ(MiniportOf(f.m.Render()).StreamAt(id), nullptr) << c.what;
        }
        out.reset();
        EXPECT_TRUE(f.m.RemovesCleanly()) << c.what;
    }
}

// The intersection's buffer and channel rules.
TEST(WaveFilter, IntersectionBufferAndChannelRules)
{
    etest::EndpointMachine m;
    ASSERT_TRUE(m.booted);
    WaveMiniport& miniport = MiniportOf(m.Render());
    struct Case {
        const char* what;
        ULONG maximumChannels;
        ULONG bufferBytes;
        bool nullBuffer;
        NTSTATUS expected;
        WORD channels;
    };
    const Case cases[] = {
        { "size query", 2, 0, true, STATUS_BUFFER_OVERFLOW, 0 },
        { "103 bytes", 2, 103, false, STATUS_BUFFER_TOO_SMALL, 0 },
        { "one channel", 1, 104, false, STATUS_NO_MATCH, 0 },
        { "unlimited", 0xFFFFFFFF, 104, false, STATUS_SUCCESS, 2 },
        { "stereo", 2, 104, false, STATUS_SUCCESS, 2 },
    };
    for (const Case& c : cases) {
        KSDATARANGE_AUDIO client = sim::PcmRange(c.maximumChannels, 8, 32, 8000, 192000);
        BYTE result[104] {};
        ULONG length = 0;
        EXPECT_EQ(miniport.DataRangeIntersection(0, &client.DataRange, nullptr, c.bufferBytes,
                                                 c.nullBuffer ? nullptr : result, &length),
                  c.expected)
            << c.what;
        EXPECT_EQ(length, 104u) << c.what;
        if (NT_SUCCESS(c.expected)) {
            const auto& wave = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(result + sizeof(KSDATAFORMAT));
            EXPECT_EQ(wave.Format.nChannels, c.channels) << c.what;
            EXPECT_EQ(wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE) << c.what;
            EXPECT_EQ(wave.dwChannelMask, 0x3u) << c.what;
            EXPECT_EQ(wave.Format.nBlockAlign, wave.Format.wBitsPerSample / 8 * wave.Format.nChannels) << c.what;
        }
    }
    KSDATARANGE_AUDIO shortRange = sim::PcmRange(2, 8, 32, 8000, 192000);
    shortRange.DataRange.FormatSize = 87;
    BYTE result[104] {};
    ULONG length = 0;
    EXPECT_EQ(miniport.DataRangeIntersection(0, &shortRange.DataRange, nullptr, 104, result, &length),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(miniport.DataRangeIntersection(1, &shortRange.DataRange, nullptr, 104, result, &length),
              STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(m.RemovesCleanly());
}

// With the headphone virtualizer on, pin 0 proposes six channels even for a stereo client.
TEST(WaveFilter, HeadphoneVirtualizerProposesSixChannels)
{
    etest::EndpointMachine m({ etest::Dword(u"Settings\\OEM", u"Flags3", 0x10000) });
    ASSERT_TRUE(m.booted);
    KSDATARANGE_AUDIO client = sim::PcmRange(2, 8, 32, 8000, 192000);
    BYTE result[104] {};
    ULONG length = 0;
    ASSERT_EQ(MiniportOf(m.Render()).DataRangeIntersection(0, &client.DataRange, nullptr, 104, result, &length),
              STATUS_SUCCESS);
    const auto& wave = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(result + sizeof(KSDATAFORMAT));
    EXPECT_EQ(wave.Format.nChannels, 6u);
    EXPECT_EQ(wave.dwChannelMask, 0x3Fu);
    EXPECT_EQ(wave.Format.nBlockAlign, wave.Format.wBitsPerSample / 8 * 6);
    EXPECT_TRUE(m.RemovesCleanly());
}

}  // namespace
}  // namespace qhda

namespace qhda {
namespace {

std::vector<BYTE> Hostile(WORD channels, WORD bits, DWORD rate, WORD blockAlign, DWORD byteRate)
{
    std::vector<BYTE> format = sim::PcmFormat(2, 16, 48000);
    auto& wave = *reinterpret_cast<WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
    wave.nChannels = channels;
    wave.wBitsPerSample = bits;
    wave.nSamplesPerSec = rate;
    wave.nBlockAlign = blockAlign;
    wave.nAvgBytesPerSec = byteRate;
    return format;
}

// On an out endpoint with mixing on (where the second chances would let them through) hostile formats
// are refused by NewStream and by SetFormat; nothing is left behind and the slot table is as before.
TEST(WaveFilter, HostileFormatsAreRefusedWithMixingOn)
{
    struct Case {
        const char* what;
        std::vector<BYTE> format;
    };
    const Case cases[] = {
        { "0 channels", Hostile(0, 16, 48000, 0, 0) },
        { "9 channels", Hostile(9, 16, 48000, 18, 864000) },
        { "0 Hz", Hostile(2, 16, 0, 4, 0) },
        { "400 kHz", Hostile(2, 16, 400000, 4, 1600000) },
        { "12 bits", Hostile(2, 12, 48000, 4, 192000) },
        { "block align 1", Hostile(2, 16, 48000, 1, 48000) },
        { "byte rate 0", Hostile(2, 16, 48000, 4, 0) },
    };
    Filters f({ etest::Dword(u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1),
                etest::Dword(u"Settings\\OEM", u"NumOfSoftStream", 0x104) });
    ASSERT_TRUE(f.m.booted);
    auto out = f.Open(f.m.Render(), u"RearLineOutWave");
    ASSERT_NE(out, nullptr);
    WaveMiniport& miniport = MiniportOf(f.m.Render());
    test::FakePortStream* port = new (NonPagedPool, kTagWaveStream) test::FakePortStream();
    port->AddRef();
    for (const Case& c : cases) {
        std::vector<BYTE> format = c.format;
        PMINIPORTWAVEPCISTREAM stream = nullptr;
        PDMACHANNEL dma = nullptr;
        PSERVICEGROUP group = nullptr;
        EXPECT_EQ(miniport.NewStream(&stream, nullptr, NonPagedPool, port, 0, FALSE,
                                     reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group),
                  STATUS_INVALID_PARAMETER)
            << c.what;
        EXPECT_EQ(stream, nullptr) << c.what;
    }
    EXPECT_EQ(f.engine.freedSlots.size(), f.engine.allocations);
    port->Release();

    std::unique_ptr<sim::KsPin> pin;
    ASSERT_EQ(out->OpenPin(0, sim::PcmFormat(2, 16, 48000), &pin), STATUS_SUCCESS);
    for (const Case& c : cases) {
        EXPECT_EQ(pin->Stream().SetFormat(c.format), STATUS_INVALID_PARAMETER) << c.what;
    }
    EXPECT_EQ(pin->Format()->nSamplesPerSec, 48000u);
    pin->Close();
    pin.reset();
    out.reset();
    EXPECT_EQ(f.engine.freedSlots.size(), f.engine.allocations);
    EXPECT_TRUE(f.m.RemovesCleanly());
}

// An encoded WMA stream over S/PDIF goes to the digital pin's converter unchanged, so that converter must
// run at its rate: on a codec whose digital converter lacks 44.1 kHz the pin refuses it (with mixing the
// pin's own rate rule lets 44.1 kHz through), and takes 48 kHz.
TEST(WaveFilter, WmaOverSpdifNeedsTheConvertersRate)
{
    std::ifstream in(std::string(QHDA_CODEC_DIR) + "/kind1.codec");
    std::stringstream text;
    text << in.rdbuf();
    std::string codec = text.str();
    const std::string line = "node 24 output";
    const size_t node = codec.find(line);
    ASSERT_NE(node, std::string::npos);
    const size_t pcm = codec.find("pcm 44100 ", node);
    ASSERT_NE(pcm, std::string::npos);
    codec.erase(pcm + 4, 6);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("wma_rate_" + std::to_string(::getpid()) + ".codec");
    std::ofstream(path) << codec;

    auto wma = [](ULONG rate) {
        WAVEFORMATEX format {};
        format.wFormatTag = WAVE_FORMAT_WMASPDIF;
        format.nChannels = 2;
        format.nSamplesPerSec = rate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = rate * 4;
        return format;
    };
    struct Case {
        const char* what;
        std::string codec;
        ULONG rate;
        NTSTATUS expected;
    };
    const Case cases[] = {
        { "converter lacks 44.1 kHz", path.string(), 44'100, STATUS_NOT_SUPPORTED },
        { "converter lacks 44.1 kHz, 48 kHz", path.string(), 48'000, STATUS_SUCCESS },
        { "converter has 44.1 kHz", "kind1.codec", 44'100, STATUS_SUCCESS },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        etest::EndpointMachine m({ etest::Dword(u"Settings\\OEM", u"NumOfSoftStream", 0x104) }, c.codec,
                                 etest::ModelSource::Production);
        ASSERT_TRUE(m.booted);
        const WAVEFORMATEX format = wma(c.rate);
        EXPECT_EQ(MiniportOf(m.Render()).ValidateFormat(2, &format), c.expected);
        EXPECT_TRUE(m.RemovesCleanly());
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace qhda

namespace qhda {
namespace {

// Pin 3 of the kind-1 render filter with Enable3D: its streams take the slots of the second render bank,
// and the 25th at once finds the bank full in NewStream; every slot goes back with its stream.
TEST(WaveFilter, PinThreeStreamsRunInTheSecondRenderBank)
{
    etest::EndpointMachine m({ etest::Dword(u"GlobalSettings", u"Enable3D", 1),
                               etest::Dword(u"Settings\\OEM", u"NumOfSoftStream", 0x118),
                               etest::Dword(u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1) },
                             "kind1.codec", etest::ModelSource::Production);
    ASSERT_TRUE(m.booted);
    ASSERT_GE(m.Render().wavePinCount, 4u);
    test::TestEngine engine;
    engine.bindStreams = true;
    WaveMiniport& miniport = MiniportOf(m.Render());
    miniport.SetEngine(&engine);
    const std::vector<BYTE> format = test::PcmFormatBytes(2, 16, 48000);
    ASSERT_EQ(miniport.ValidateFormat(3, &WaveOf(format)), STATUS_SUCCESS);

    std::vector<PMINIPORTWAVEPCISTREAM> streams;
    NTSTATUS last = STATUS_SUCCESS;
    for (ULONG i = 0; i < 25; ++i) {
        auto* port = new (NonPagedPool, kTagWaveStream) test::FakePortStream();
        port->AddRef();
        PMINIPORTWAVEPCISTREAM stream = nullptr;
        PDMACHANNEL dma = nullptr;
        PSERVICEGROUP group = nullptr;
        std::vector<BYTE> copy = format;
        last = miniport.NewStream(&stream, nullptr, NonPagedPool, port, 3, FALSE,
                                  reinterpret_cast<PKSDATAFORMAT>(copy.data()), &dma, &group);
        port->Release();
        if (!NT_SUCCESS(last)) {
            break;
        }
        group->Release();
        if (dma != nullptr) {
            dma->Release();
        }
        streams.push_back(stream);
    }
    EXPECT_EQ(streams.size(), 24u);
    EXPECT_EQ(last, STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_FALSE(engine.attached.empty());
    EXPECT_EQ(engine.attached.front(), kFirstTapSlot);
    EXPECT_EQ(engine.attached.back(), kCaptureSlot - 1);
    for (PMINIPORTWAVEPCISTREAM stream : streams) {
        stream->Release();
    }
    EXPECT_EQ(engine.freedSlots.size(), 24u);
    EXPECT_TRUE(m.RemovesCleanly());
}

}  // namespace
}  // namespace qhda
