// Redirection to an external headset with the whole driver: a stream played through RearLineOutWave
// reaches the headset while redirection is on (also when it was switched on before anything played),
// the codec plays when it is off or when no headset is there.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "bridge_rig.h"
#include "engine/stream_engine.h"
#include "hdaudio/wav_file.h"
#include "portcls/audio_stack.h"
#include "private_codes.h"
#include "testing/pass_machine.h"

namespace {

using ptest::PassMachine;
using ptest::PassSetup;

const ptest::RegistryWord kReceiver48k { u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1 };
const ptest::RegistryWord kBridgeAllowed { u"Settings\\OEM", u"Flags2", 0x8000 };

sim::WavData Tone(ULONG frames)
{
    sim::WavData wav { .format = { .sampleRate = 48'000, .channels = 2, .containerBits = 16 }, .samples = {} };
    wav.samples.resize(size_t(frames) * 4);
    for (ULONG i = 0; i < frames; ++i) {
        const auto v = uint16_t(int16_t(std::lround(12'000 * std::sin(2 * M_PI * 440 * double(i) / 48'000))));
        for (int c = 0; c < 2; ++c) {
            wav.samples[4 * i + 2 * c] = BYTE(v);
            wav.samples[4 * i + 2 * c + 1] = BYTE(v >> 8);
        }
    }
    return wav;
}

struct Player {
    explicit Player(PassMachine& m) : stack(m.machine.Ctx())
    {
        EXPECT_EQ(stack.OpenFilter(u"RearLineOutWave", &filter), STATUS_SUCCESS);
    }
    ~Player()
    {
        if (pin != nullptr) {
            pin->Close();
        }
    }
    void Play(const sim::WavData& wav)
    {
        const KSDATARANGE_AUDIO range = sim::PcmRange(2, 16, 16, 48'000, 48'000);
        std::vector<BYTE> format;
        ASSERT_EQ(filter->Intersect(0, range.DataRange, &format), STATUS_SUCCESS);
        ASSERT_EQ(filter->OpenPin(0, format, &pin), STATUS_SUCCESS);
        ASSERT_EQ(pin->WriteWav(wav, 10), STATUS_SUCCESS);
        ASSERT_EQ(pin->Transition(KSSTATE_RUN), STATUS_SUCCESS);
    }
    sim::AudioStack stack;
    std::unique_ptr<sim::KsFilter> filter;
    std::unique_ptr<sim::KsPin> pin;
};

size_t Loud(const std::vector<LONG>& samples, size_t from)
{
    size_t loud = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        loud += std::abs(samples[i]) > 64 * 65536 ? 1 : 0;
    }
    return loud;
}

// The chains of these machines have no voice module to tell, so the request answers that; the switch is made.
void Redirect(PassMachine& m, ULONG on) { (void)m.Engine().HandleRequest(qhda::IOCTL_ECHOMERE_SET_DSR_INFO, on, 0, nullptr); }

TEST(BridgeScenario, RedirectionSwitchedOnWhileIdleTakesTheNextPlayback)
{
    PassMachine m(PassSetup { .words = { kReceiver48k, kBridgeAllowed } });
    ASSERT_TRUE(m.booted);
    auto headset = std::make_unique<sim::ExternalKsDevice>(bridgetest::Device(bridgetest::kHeadset));
    ASSERT_EQ(headset->Plug(), STATUS_SUCCESS);
    Redirect(m, 1);
    m.Run(20);   // nothing plays: the bridge stays closed
    EXPECT_EQ(headset->OpenPins(), 0u);
    {
        Player player(m);
        player.Play(Tone(96'000));
        m.Run(1'500);
        EXPECT_EQ(headset->OpenPins(), 2u);
        ASSERT_NE(headset->PinOf(0), nullptr);
        const size_t received = headset->PinOf(0)->Received().size();
        EXPECT_GT(received, 8'000u);   // over half a second of 8 kHz mono
        const size_t codecBefore = m.Played().Samples32(2).size();
        m.Run(300);
        // While redirected the codec plays silence.
        EXPECT_EQ(Loud(m.Played().Samples32(2), codecBefore), 0u);
        const size_t codecRedirected = m.Played().Samples32(2).size();
        Redirect(m, 0);
        m.Run(500);
        EXPECT_EQ(headset->OpenPins(), 0u);
        EXPECT_GT(Loud(m.Played().Samples32(2), codecRedirected), 10'000u);   // the codec plays again
        ASSERT_EQ(player.pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
    }
    EXPECT_EQ(headset->OpenFilters(), 0u);
    EXPECT_EQ(headset->RequestsInFlight(), 0);
    headset.reset();
    EXPECT_TRUE(m.Shutdown().empty());
}

// Switching redirection on and off while the passes run on two processors: each close waits for the
// passes inside the bridge, and nothing stays open.
TEST(BridgeScenario, TogglingDuringPlaybackClosesCleanly)
{
    PassMachine m(PassSetup { .words = { kReceiver48k, kBridgeAllowed } });
    ASSERT_TRUE(m.booted);
    auto headset = std::make_unique<sim::ExternalKsDevice>(bridgetest::Device(bridgetest::kHeadset));
    ASSERT_EQ(headset->Plug(), STATUS_SUCCESS);
    {
        Player player(m);
        player.Play(Tone(240'000));
        for (int round = 0; round < 6; ++round) {
            Redirect(m, round % 2 == 0 ? 1 : 0);
            m.Run(150 + 37 * round);
        }
        Redirect(m, 0);
        m.Run(400);
        ASSERT_EQ(player.pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
    }
    EXPECT_GT(headset->FilterOpens(), 2u);   // it was opened more than once
    EXPECT_EQ(headset->OpenPins(), 0u);
    EXPECT_EQ(headset->OpenFilters(), 0u);
    EXPECT_EQ(headset->RequestsInFlight(), 0);
    headset.reset();
    EXPECT_TRUE(m.Shutdown().empty());
}

// Redirection on throughout: the bridge opens at the stream's start and closes at its stop while the
// passes still mix what the ring holds. Not a sample of the stream reaches the codec, at the start, at
// the end of its data, at its stop or when redirection goes off after it; it all goes to the headset.
TEST(BridgeScenario, ARedirectedStreamNeverSoundsOnTheCodec)
{
    PassMachine m(PassSetup { .words = { kReceiver48k, kBridgeAllowed } });
    ASSERT_TRUE(m.booted);
    auto headset = std::make_unique<sim::ExternalKsDevice>(bridgetest::Device(bridgetest::kHeadset));
    ASSERT_EQ(headset->Plug(), STATUS_SUCCESS);
    Redirect(m, 1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Player player(m);
        player.Play(Tone(24'000 + 4'800 * ULONG(round)));
        m.Run(900);   // past the end of its data
        ASSERT_NE(headset->PinOf(0), nullptr);
        ASSERT_EQ(player.pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
        m.Run(200);
    }
    // A stream stopped in the middle of its data, redirection switched off in the same instant: what it
    // left in the ring was the headset's and never comes out of the codec.
    {
        Player player(m);
        player.Play(Tone(96'000));
        m.Run(500);
        ASSERT_EQ(player.pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
        Redirect(m, 0);
        m.Run(300);
    }
    EXPECT_EQ(Loud(m.Played().Samples32(2), 0), 0u) << "the codec stays silent";
    EXPECT_GT(headset->FilterOpens(), 2u);
    EXPECT_EQ(headset->OpenPins(), 0u);
    headset.reset();
    EXPECT_TRUE(m.Shutdown().empty());
}

// Redirection switched on just after a stream started: the first passes have already converted tens of
// milliseconds into the codec's buffer ahead of its position. The codec falls silent at the switch and
// what it had not played yet goes to the headset.
TEST(BridgeScenario, RedirectionUnderAPlayingStreamTakesWhatTheCodecHasNotPlayed)
{
    PassMachine m(PassSetup { .words = { kReceiver48k, kBridgeAllowed } });
    ASSERT_TRUE(m.booted);
    auto headset = std::make_unique<sim::ExternalKsDevice>(bridgetest::Device(bridgetest::kHeadset));
    ASSERT_EQ(headset->Plug(), STATUS_SUCCESS);
    {
        Player player(m);
        player.Play(Tone(48'000));
        m.Run(2);
        ULONGLONG device = 0;
        ASSERT_EQ(m.Engine().GetDeviceFrames(0, &device), STATUS_SUCCESS);
        ASSERT_GT(m.Engine().Analog().writePosition, device + 1'000) << "the passes have mixed ahead of the codec";
        const size_t codecBefore = m.Played().Samples32(2).size();
        Redirect(m, 1);
        m.Run(1'200);
        EXPECT_EQ(Loud(m.Played().Samples32(2), codecBefore), 0u) << "the codec is silent from the switch on";
        ASSERT_NE(headset->PinOf(0), nullptr);
        EXPECT_GT(headset->PinOf(0)->Received().size(), 8'000u);
        ASSERT_EQ(player.pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
        Redirect(m, 0);
        m.Run(200);
    }
    EXPECT_EQ(headset->OpenPins(), 0u);
    headset.reset();
    EXPECT_TRUE(m.Shutdown().empty());
}

// Redirection on and no headset: the codec plays. A headset plugged in meanwhile is opened when a
// recording starts, and takes the playing stream from the next pass on; what that pass finds converted
// ahead of the codec's position goes to the headset and not out of the codec.
TEST(BridgeScenario, AHeadsetOpenedByARecordingTakesThePlayingStreamAtOnce)
{
    PassMachine m(PassSetup { .words = { kReceiver48k, kBridgeAllowed } });
    ASSERT_TRUE(m.booted);
    Redirect(m, 1);
    auto headset = std::make_unique<sim::ExternalKsDevice>(bridgetest::Device(bridgetest::kHeadset));
    {
        Player player(m);
        player.Play(Tone(96'000));
        m.Run(300);
        EXPECT_GT(Loud(m.Played().Samples32(2), 0), 20'000u) << "no headset: the codec plays";
        ASSERT_EQ(headset->Plug(), STATUS_SUCCESS);
        std::unique_ptr<sim::KsFilter> filter;
        ASSERT_EQ(player.stack.OpenFilter(u"RearLineInWave", &filter), STATUS_SUCCESS);
        const std::optional<ULONG> pinId = filter->FindStreamingPin(KSPIN_DATAFLOW_OUT);
        ASSERT_TRUE(pinId.has_value());
        std::unique_ptr<sim::KsPin> recording;
        ASSERT_EQ(filter->OpenPin(*pinId, sim::PcmFormat(2, 16, 48'000), &recording), STATUS_SUCCESS);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(recording->Stream().QueueCaptureBuffer(9'600), STATUS_SUCCESS);
        }
        const size_t codecBefore = m.Played().Samples32(2).size();
        ASSERT_EQ(recording->Transition(KSSTATE_RUN), STATUS_SUCCESS);
        m.Run(900);
        ASSERT_NE(headset->PinOf(0), nullptr);
        EXPECT_GT(headset->PinOf(0)->Received().size(), 1'600u);   // over 100 ms of 8 kHz mono
        // The moments up to that pass (5 ms, 480 samples, with what the hardware had fetched), not the 30 ms
        // it found converted.
        EXPECT_LT(Loud(m.Played().Samples32(2), codecBefore), 1'000u);
        ASSERT_EQ(recording->Transition(KSSTATE_STOP), STATUS_SUCCESS);
        recording->Close();
        ASSERT_EQ(player.pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
        Redirect(m, 0);
        m.Run(200);
    }
    EXPECT_EQ(headset->OpenPins(), 0u);
    headset.reset();
    EXPECT_TRUE(m.Shutdown().empty());
}

TEST(BridgeScenario, WithoutAHeadsetTheCodecPlays)
{
    PassMachine m(PassSetup { .words = { kReceiver48k, kBridgeAllowed } });
    ASSERT_TRUE(m.booted);
    Redirect(m, 1);
    {
        Player player(m);
        player.Play(Tone(48'000));
        m.Run(600);
        ASSERT_EQ(player.pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
    }
    EXPECT_GT(Loud(m.Played().Samples32(2), 0), 20'000u);
    EXPECT_TRUE(m.Shutdown().empty());
}

}  // namespace
