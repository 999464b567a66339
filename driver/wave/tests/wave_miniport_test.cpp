#include <gtest/gtest.h>

#include <vector>

#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_pin.h"
#include "wave/wave_miniport.h"
#include "testing/wave_stream_harness.h"

namespace qhda::test {
namespace {

// NewStream's refusals: which ones touch the engine, and that a slot taken is given back exactly once.
TEST(WaveMiniport, NewStreamRefusalsLeaveTheSlotTableAsBefore)
{
    struct Case {
        const char* what;
        ULONG pin;
        BOOLEAN capture;
        std::vector<BYTE> format;
        NTSTATUS allocateStatus;
        NTSTATUS expected;
        ULONG allocations;
        ULONG frees;
    };
    std::vector<BYTE> notAudio = PcmFormatBytes(2, 16, 48000);
    reinterpret_cast<KSDATAFORMAT*>(notAudio.data())->MajorFormat = KSCATEGORY_AUDIO;
    std::vector<BYTE> ac3 = PcmFormatBytes(2, 16, 48000);
    reinterpret_cast<WAVEFORMATEX*>(ac3.data() + sizeof(KSDATAFORMAT))->wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
    const Case cases[] = {
        { "bridge pin", 1, FALSE, PcmFormatBytes(2, 16, 48000), STATUS_SUCCESS, STATUS_INVALID_PARAMETER, 0, 0 },
        { "pin 4", 4, FALSE, PcmFormatBytes(2, 16, 48000), STATUS_SUCCESS, STATUS_INVALID_PARAMETER, 0, 0 },
        { "pin 3 capture", 3, TRUE, PcmFormatBytes(2, 16, 48000), STATUS_SUCCESS, STATUS_INVALID_PARAMETER, 0, 0 },
        { "pin 3 with AC-3", 3, FALSE, ac3, STATUS_SUCCESS, STATUS_NOT_SUPPORTED, 1, 1 },
        { "pin 3 bank full", 3, FALSE, PcmFormatBytes(2, 16, 48000), STATUS_INSUFFICIENT_RESOURCES,
          STATUS_INSUFFICIENT_RESOURCES, 1, 0 },
        { "bank full", 0, FALSE, PcmFormatBytes(2, 16, 48000), STATUS_INSUFFICIENT_RESOURCES,
          STATUS_INSUFFICIENT_RESOURCES, 1, 0 },
        { "second capture stream", 0, TRUE, PcmFormatBytes(2, 16, 48000), STATUS_INSUFFICIENT_RESOURCES,
          STATUS_INSUFFICIENT_RESOURCES, 1, 0 },
        { "not an audio format", 0, FALSE, notAudio, STATUS_SUCCESS, STATUS_UNSUCCESSFUL, 1, 1 },
        { "0 channels", 0, FALSE, PcmFormatBytes(0, 16, 48000), STATUS_SUCCESS, STATUS_INVALID_PARAMETER, 1, 1 },
        { "0 Hz", 0, FALSE, PcmFormatBytes(2, 16, 0), STATUS_SUCCESS, STATUS_INVALID_PARAMETER, 1, 1 },
        { "9 channels", 0, FALSE, PcmFormatBytes(9, 16, 48000), STATUS_SUCCESS, STATUS_INVALID_PARAMETER, 1, 1 },
        { "20-bit container", 0, FALSE, PcmFormatBytes(2, 20, 48000), STATUS_SUCCESS, STATUS_INVALID_PARAMETER, 1, 1 },
    };
    for (const Case& c : cases) {
        StreamHarness h;
        AudioEndpoint* endpoint = AudioEndpoint::Create(0);
        ASSERT_NE(endpoint, nullptr);
        EndpointPin pins[4];
        endpoint->wavePins = pins;
        endpoint->wavePinCount = 4;
        PCFILTER_DESCRIPTOR descriptor {};
        PUNKNOWN unknown = nullptr;
        ASSERT_EQ(CreateWaveMiniport(&unknown, &descriptor, endpoint), STATUS_SUCCESS);
        auto* miniport = static_cast<WaveMiniport*>(static_cast<IMiniportWavePciPrivate*>(unknown));
        miniport->SetEngine(&h.engine);
        h.engine.allocateStatus = c.allocateStatus;

        PMINIPORTWAVEPCISTREAM stream = nullptr;
        PDMACHANNEL dma = nullptr;
        PSERVICEGROUP group = nullptr;
        std::vector<BYTE> format = c.format;
        EXPECT_EQ(miniport->NewStream(&stream, nullptr, NonPagedPool, h.port, c.pin, c.capture,
                                      reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group),
                  c.expected)
            << c.what;
        EXPECT_EQ(stream, nullptr) << c.what;
        EXPECT_EQ(h.engine.allocations, c.allocations) << c.what;
        EXPECT_EQ(h.engine.freedSlots.size(), c.frees) << c.what;
        for (ULONG id = 0; id < kStreamSlotCount; ++id) {
            EXPECT_EQ(miniport->StreamAt(id), nullptr) << c.what;
        }
        unknown->Release();
        endpoint->wavePins = nullptr;
        endpoint->wavePinCount = 0;
        AudioEndpoint::Delete(endpoint);
    }
}

}  // namespace
}  // namespace qhda::test
