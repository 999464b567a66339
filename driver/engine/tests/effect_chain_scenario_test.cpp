// The real effect chains on a booted kind-1 notebook: what the builder made of the driver's own
// classes, and one request's road from a program through the private interface, the handler and the
// engine's dispatch to the profile equalizer, heard in the render capture; and what a headphone plugged
// into port A changes in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

#include "adapter/audio_adapter.h"
#include "adapter/codec_event.h"
#include "adapter/codec_event_chain.h"
#include "codec/codec_function_group.h"
#include "effects/limiter_eq_effect.h"
#include "effects/mic_enhance_effect.h"
#include "effects/speaker_enhance_effect.h"
#include "effects/tests/dsp/tone_measure.h"
#include "effects/tests/support/eq_preset_design.h"
#include "effects/tests/support/eq_registry_fixture.h"
#include "effects/volume_effect.h"
#include "hdaudio/codec.h"
#include "machine/protocol_client.h"
#include "user/core/process_table.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "protocol_records.h"
#include "engine/stream_engine_pass_shared.h"
#include "kernel/wdm.h"
#include "testing/engine_machine.h"
#include "testing/pass_machine.h"

namespace {

using ptest::PassMachine;
using ptest::PassSetup;
using Slot = qhda::StreamEngine::ModuleSlot;

constexpr LONG kRun = 3;
constexpr ULONG kRate = 48'000;

std::vector<ULONG> ListenerIds(qhda::AudioAdapter& adapter)
{
    std::vector<ULONG> ids;
    qhda::CodecEventChain* chain = adapter.EventChain();
    for (qhda::CodecEventListener* l = chain->First(); l != nullptr; l = chain->Next(l)) {
        ids.push_back(l->id);
    }
    return ids;
}

// One second of equal stereo tones at integer Hz: looped, it repeats without a seam.
std::vector<float> Tones(const std::vector<PresetBand>& bands, double amplitude)
{
    std::vector<float> words(size_t(kRate) * 2);
    for (ULONG f = 0; f < kRate; ++f) {
        double x = 0.0;
        for (const PresetBand& b : bands) {
            x += amplitude * std::sin(2.0 * tone::kPi * double((ULONGLONG(b.freq) * f) % kRate) / kRate);
        }
        words[2 * f] = words[2 * f + 1] = float(x);
    }
    return words;
}

// The level of each band's tone over the last second the analog device played, in dB of full scale.
std::vector<double> LastSecondLevels(PassMachine& m, const std::vector<PresetBand>& bands, size_t channel)
{
    const std::vector<LONG> played = m.Played().Samples32(2);
    EXPECT_GE(played.size(), size_t(kRate) * 2);
    std::vector<float> last(played.end() - ptrdiff_t(kRate) * 2, played.end());
    std::transform(played.end() - ptrdiff_t(kRate) * 2, played.end(), last.begin(),
                   [](LONG s) { return float(double(s) / 2147483648.0); });
    std::vector<double> levels;
    for (const PresetBand& b : bands) {
        levels.push_back(tone::Db(tone::Amplitude(last.data(), 2, channel, b.freq, kRate)));
    }
    return levels;
}

}  // namespace

// The driver's own classes where the builder puts them: both equalizer-limiters on the render ring in
// their two kinds (the profile one first, before the rate converter) behind the speaker processing at the
// head, the capture volume behind the microphone processing in the capture chain with its codec event
// listener, the missing classes' slots empty; and at the teardown every effect's pool block goes back.
TEST(EffectChainScenario, RealClassesSitWhereTheBuilderPutsThem)
{
    PassSetup setup;
    setup.realChains = true;
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    qhda::StreamEngine& e = m.Engine();

    auto* profile = dynamic_cast<LimiterEqEffect*>(e.Module(Slot::ProfileEq));
    auto* jack = dynamic_cast<LimiterEqEffect*>(e.Module(Slot::JackEq));
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(jack, nullptr);
    EXPECT_EQ(profile->Kind(), LimiterEqEffect::kProfileKind);
    EXPECT_EQ(jack->Kind(), LimiterEqEffect::kJackKind);
    auto* speaker = dynamic_cast<SpeakerEnhanceEffect*>(e.Module(Slot::SpeakerEnhance));
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(e.ChainHead(0), speaker);
    EXPECT_EQ(speaker->Next, profile);
    EXPECT_EQ(speaker->IsEnabled(), 0u);        // the feature is off
    ASSERT_NE(profile->Next, nullptr);
    EXPECT_EQ(profile->Next, e.Module(Slot::RateConverter));
    EXPECT_EQ(profile->Next->Next, jack);
    EXPECT_EQ(profile->IsEnabled(), 1u);
    EXPECT_EQ(jack->IsEnabled(), 1u);
    EXPECT_EQ(e.Module(Slot::RateConverter)->IsEnabled(), 0u);

    auto* mic = dynamic_cast<MicEnhanceEffect*>(e.Module(Slot::MicEnhance));
    auto* volume = dynamic_cast<VolumeEffect*>(e.Module(Slot::Volume));
    ASSERT_NE(mic, nullptr);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(e.ChainHead(1), mic);
    EXPECT_EQ(mic->Next, volume);
    EXPECT_EQ(volume->Next, nullptr);
    const std::vector<ULONG> ids = ListenerIds(*m.Adapter());
    EXPECT_NE(std::find(ids.begin(), ids.end(), kVolumeListenerId), ids.end());

    EXPECT_TRUE(m.Shutdown().empty());
}

// A program picks an equalizer preset while a multi-tone plays: from then on each tone's level in the
// render capture, against the same tones with preset 0, is the preset's design gain at its frequency.
TEST(EffectChainScenario, AnEqProfileRequestPlaysThePresetInTheRenderCapture)
{
    const std::vector<PresetBand> preset = {
        { EqFilterKind::LowShelf, 40, 256, 4 * 256 }, { EqFilterKind::Peaking, 100, 362, -3 * 256 },
        { EqFilterKind::Peaking, 200, 512, 2 * 256 }, { EqFilterKind::Peaking, 400, 362, -5 * 256 },
        { EqFilterKind::Peaking, 800, 724, 6 * 256 }, { EqFilterKind::Peaking, 1600, 362, -2 * 256 },
        { EqFilterKind::Peaking, 3200, 362, 3 * 256 }, { EqFilterKind::Peaking, 6400, 256, -4 * 256 },
        { EqFilterKind::Peaking, 10000, 362, 1 * 256 }, { EqFilterKind::HighShelf, 15000, 256, -6 * 256 },
    };
    constexpr ULONG kClipping = 23197;          // about -3 dB
    constexpr double kAmplitude = 0.02;         // ten tones stay far below the limiters' thresholds

    PassSetup setup;
    setup.realChains = true;
    setup.beforeBoot = [&](sim::Machine& machine) {
        EqRegistryFixture registry(machine.Registry());
        WritePreset(registry, 3, kClipping, preset);
    };
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    sim::Process& program = m.machine.Processes().Create({ .imageName = u"OrvPanel.exe" });
    qhda::ProtocolClient client(program);
    ASSERT_TRUE(client.Open(qhda::kOnO));

    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    stream->Feed(Tones(preset, kAmplitude), true);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(2'500);
    const std::vector<double> flat = LastSecondLevels(m, preset, 0);

    // Speaker nibble 3 (no headphone): the preset ramps in over about a second.
    const qhda::ProtocolReply reply = client.SendWord(qhda::kOnO, qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, 0x30);
    ASSERT_TRUE(reply.ok);
    auto* profile = dynamic_cast<LimiterEqEffect*>(m.Engine().Module(Slot::ProfileEq));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->Location(), 3u);
    m.Run(2'500);
    for (size_t channel = 0; channel < 2; ++channel) {
        const std::vector<double> shaped = LastSecondLevels(m, preset, channel);
        for (size_t b = 0; b < preset.size(); ++b) {
            EXPECT_NEAR(shaped[b] - flat[b], DesignedDb(preset, preset[b].freq, kClipping, kRate), 0.05)
                << preset[b].freq << " Hz, channel " << channel;
        }
    }
    m.Free(stream);
    client.Close(qhda::kOnO);
    EXPECT_TRUE(m.Shutdown().empty());
}

// Buffer changes against running chains on two processors: a second stream at 96 kHz comes and goes,
// so the analog ring is freed and the effects re-bound again and again while the chain DPC processes the
// first stream. Each move ends within a virtual time-out, the sound goes on, and nothing is left.
TEST(EffectChainScenario, BufferChangesAgainstRunningChains)
{
    PassSetup setup;
    setup.realChains = true;
    setup.processors = 2;
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    ptest::StreamDouble* steady = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    steady->Feed(std::vector<float>(4'800, 0.125f), true);
    ASSERT_EQ(m.SetState(steady, kRun), STATUS_SUCCESS);
    m.Run(60);

    auto reaches = [&](ULONG rate) {
        for (int step = 0; step < 100; ++step) {          // 500 ms of virtual time at most
            if (qhda::StreamEngineProbe::AnalogRate(m.Engine()) == rate && qhda::ReadShared(m.Engine().Analog().state) == 1) {
                return true;
            }
            m.Run(5);
        }
        return false;
    };
    for (int round = 0; round < 8; ++round) {
        ptest::StreamDouble* fast = m.AddStream(qhda::StreamSlotType::Render, 2, 96'000);
        fast->Feed(std::vector<float>(9'600, 0.0625f), true);
        ASSERT_EQ(m.SetState(fast, kRun), STATUS_SUCCESS);
        ASSERT_TRUE(reaches(96'000)) << "round " << round;
        m.Run(17);
        m.Free(fast);
        m.Run(3);
        ptest::StreamDouble* again = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
        again->Feed(std::vector<float>(4'800, 0.0625f), true);
        ASSERT_EQ(m.SetState(again, kRun), STATUS_SUCCESS);
        m.Run(11);
        m.Free(again);
    }
    const size_t before = m.Played().Samples32(2).size();
    m.Run(100);
    EXPECT_GT(m.Played().Samples32(2).size(), before);
    EXPECT_TRUE(m.machine.Ctx().Verifier().Violations().empty());
    m.Free(steady);
    EXPECT_TRUE(m.Shutdown().empty());
}

// The rate converter mirrors the analog mix into the digital output while the analog device runs: the
// digital capture carries the same tone.
TEST(EffectChainScenario, TheRateConverterMirrorsTheMixIntoTheDigitalOutput)
{
    const std::vector<PresetBand> tone = { { EqFilterKind::Peaking, 1000, 362, 0 } };
    PassSetup setup;
    setup.realChains = true;
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    stream->Feed(Tones(tone, 0.1), true);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(2'000);
    EXPECT_EQ(m.Engine().Module(Slot::RateConverter)->IsEnabled(), 1u);
    const double analog = LastSecondLevels(m, tone, 0)[0];
    EXPECT_NEAR(analog, tone::Db(0.1), 0.05);

    // The digital output runs at 48 kHz in 32-bit containers while the converter feeds it.
    const std::vector<LONG> digital = m.PlayedDigital().Samples32(2);
    ASSERT_GE(digital.size(), size_t(kRate) * 2);
    std::vector<float> last(size_t(kRate) * 2);
    std::transform(digital.end() - ptrdiff_t(kRate) * 2, digital.end(), last.begin(),
                   [](LONG s) { return float(double(s) / 2147483648.0); });
    EXPECT_NEAR(tone::Db(tone::Amplitude(last.data(), 2, 0, 1000, kRate)), analog, 0.1);
    m.Free(stream);
    EXPECT_TRUE(m.Shutdown().empty());
}

// A program switches the spectrum analyser on and reads its levels while a 1 kHz tone plays: the
// tone's band (band 7) is the loudest on both channels.
TEST(EffectChainScenario, AProgramReadsTheSpectrumOfWhatPlays)
{
    PassSetup setup;
    setup.realChains = true;
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    sim::Process& program = m.machine.Processes().Create({ .imageName = u"QEFX.exe" });
    qhda::ProtocolClient client(program);
    ASSERT_TRUE(client.Open(qhda::kOnO));

    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    stream->Feed(Tones({ { EqFilterKind::Peaking, 1000, 362, 0 } }, 0.5), true);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    const qhda::SpectrumSettings on { .Size = sizeof(qhda::SpectrumSettings), .SessionSec = 10, .Reserved = 0, .State = 1 };
    ASSERT_TRUE(client.SendRecord(qhda::kOnO, qhda::IOCTL_ECHOMERE_SET_SPECTRUM, on).ok);
    m.Run(300);
    const qhda::ProtocolReply reply = client.Send(qhda::kOnO, qhda::IOCTL_ECHOMERE_GET_SPECTRUM_LEVELS, {}, sizeof(qhda::SpectrumLevels));
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_EQ(reply.bytes.size(), sizeof(qhda::SpectrumLevels));
    qhda::SpectrumLevels levels {};
    std::memcpy(&levels, reply.bytes.data(), sizeof levels);
    for (ULONG channel = 0; channel < 2; ++channel) {
        ULONG loudest = 0;
        for (ULONG band = 1; band < qhda::kSpectrumBands; ++band) {
            if (levels.Levels[2 * band + channel] > levels.Levels[2 * loudest + channel]) {
                loudest = band;
            }
        }
        EXPECT_EQ(loudest, 7u) << "channel " << channel;
    }
    m.Free(stream);
    client.Close(qhda::kOnO);
    EXPECT_TRUE(m.Shutdown().empty());
}

namespace {

struct ProfileClient {
    qhda::StreamEngine* engine;
    ULONG code;
    ULONG rounds;
};

void RunProfileClient(PVOID context)
{
    const auto* c = static_cast<const ProfileClient*>(context);
    for (ULONG i = 0; i < c->rounds; ++i) {
        ULONG record[6] { 4, 0, 0, 0, 0, 0 };          // band operation 4: the stored tables' information
        (void)c->engine->HandleRequest(c->code, (i & 1) != 0 ? 0x30 : 0x50, 0,
                                       c->code == qhda::IOCTL_ECHOMERE_BANDS_INFO ? record : nullptr);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void Join(HANDLE thread)
{
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr), STATUS_SUCCESS);
    KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(object);
    ZwClose(thread);
}

}  // namespace

// The real profile equalizer under two clients (profile words and band requests, which read the
// registry and fill its tables) and the jack path's headphone event at once, while it plays: the
// request mutex lets one request at a time reach it, and the table it plays is whole.
TEST(EffectChainScenario, ConcurrentRequestsReachTheRealEqualizerOneAtATime)
{
    const std::vector<PresetBand> three = { { EqFilterKind::Peaking, 1000, 362, 3 * 256 } };
    const std::vector<PresetBand> five = { { EqFilterKind::LowShelf, 200, 256, -4 * 256 }, { EqFilterKind::Peaking, 4000, 362, 2 * 256 } };
    PassSetup setup;
    setup.realChains = true;
    setup.beforeBoot = [&](sim::Machine& machine) {
        EqRegistryFixture registry(machine.Registry());
        WritePreset(registry, 3, 30000, three);
        WritePreset(registry, 5, 20000, five);
    };
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    stream->Feed(Tones(three, 0.1), true);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(50);

    qhda::StreamEngine* engine = &m.Engine();
    constexpr ULONG kRounds = 60;
    ProfileClient clients[] = { { engine, qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, kRounds },
                                { engine, qhda::IOCTL_ECHOMERE_BANDS_INFO, kRounds } };
    HANDLE threads[2] {};
    for (size_t i = 0; i < std::size(clients); ++i) {
        ASSERT_EQ(PsCreateSystemThread(&threads[i], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, RunProfileClient, &clients[i]),
                  STATUS_SUCCESS);
    }
    for (ULONG i = 0; i < kRounds; ++i) {
        (void)engine->HandleEvent(6, i & 1, 0, nullptr);
        m.Run(1);
    }
    for (HANDLE thread : threads) {
        Join(thread);
    }
    auto* profile = dynamic_cast<LimiterEqEffect*>(engine->Module(Slot::ProfileEq));
    ASSERT_NE(profile, nullptr);
    const ULONG location = profile->Location();
    // The event re-applies the stored profile word (0: the start curve); the clients ask for 3 and 5.
    ASSERT_TRUE(location == 0 || location == 3 || location == 5) << location;
    EXPECT_EQ(std::memcmp(&profile->ActiveTable(), &profile->StoredTable(location), sizeof(EqBandTable)), 0);
    EXPECT_EQ(profile->ClippingVolume(), location == 3 ? 30000u : location == 5 ? 20000u : 32767u);
    EXPECT_TRUE(m.machine.Ctx().Verifier().Violations().empty());
    m.Free(stream);
    EXPECT_TRUE(m.Shutdown().empty());
}

// The spatializer asked for by the settings (Flags4 bit 7, switched on, the cross-mix algorithm): a tone
// on the left alone reaches the right channel at half its level, inverted, once the fade-in has run.
TEST(EffectChainScenario, TheSpatializerCrossMixesTheFrontPair)
{
    PassSetup setup;
    setup.realChains = true;
    setup.words = { { u"Settings\\OEM", u"Flags4", 1u << 7 }, { u"Settings\\OEM", u"OVSpatializerState", 1 },
                    { u"Settings\\OEM", u"OVSpatializerAlgorithm", 2 }, { u"Settings\\OEM", u"OVSpatializerSpread", 64 } };
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    ASSERT_NE(m.Engine().Module(Slot::Spatializer), nullptr);
    const std::vector<PresetBand> tone = { { EqFilterKind::Peaking, 1000, 362, 0 } };
    std::vector<float> left = Tones(tone, 0.2);
    for (size_t i = 1; i < left.size(); i += 2) {
        left[i] = 0.0f;
    }
    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    stream->Feed(left, true);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(2'000);
    const double l = LastSecondLevels(m, tone, 0)[0];
    const double r = LastSecondLevels(m, tone, 1)[0];
    EXPECT_NEAR(l, tone::Db(0.2), 0.05);
    EXPECT_NEAR(r - l, tone::Db(0.5), 0.05);
    m.Free(stream);
    EXPECT_TRUE(m.Shutdown().empty());
}

namespace {

// Port A of the kind-1 notebook is its headphone jack; the driver follows its plugs only with Flags
// bit 11, and it forwards the routing and the profile word after a change only when a jack rule matches.
constexpr ULONG kPortAJackSense = 1u << 11;
constexpr UCHAR kPortA = 17;
constexpr ULONGLONG kAnyJackRule = 0x0F0F0F0F0F0F0F10;      // every port "any"; code 0x10, jack equalizer 0

void WriteAnyJackRule(sim::Machine& machine)
{
    const std::u16string key = PassMachine::DriverKey() + u"\\Settings\\PortRules";
    machine.Registry().PutKey(key);
    const BYTE count[] = { 1, 0, 0, 0 };
    machine.Registry().PutValue(key, u"NumOfRules", REG_DWORD, count);
    BYTE rule[sizeof kAnyJackRule];
    std::memcpy(rule, &kAnyJackRule, sizeof rule);
    machine.Registry().PutValue(key, u"PortRules", REG_BINARY, rule);
}

bool HeadphoneIn(PassMachine& m) { return m.Adapter()->FunctionGroup()->IsHeadphonePresent() != 0; }

}  // namespace

// The profile word holds a speaker preset (high nibble) and a headphone preset (low nibble): a headphone
// plugged into port A while tones play switches the profile equalizer to the headphone preset, and the
// unplug switches it back. Each tone's level moves by the difference of the two presets' design gains.
TEST(EffectChainScenario, AHeadphonePlugSwitchesTheProfileToItsPreset)
{
    const std::vector<PresetBand> speaker = { { EqFilterKind::LowShelf, 150, 256, 3 * 256 },
                                              { EqFilterKind::Peaking, 1000, 362, -4 * 256 },
                                              { EqFilterKind::HighShelf, 8000, 256, 2 * 256 } };
    const std::vector<PresetBand> headphone = { { EqFilterKind::LowShelf, 150, 256, -3 * 256 },
                                                { EqFilterKind::Peaking, 1000, 362, 5 * 256 },
                                                { EqFilterKind::HighShelf, 8000, 256, -4 * 256 } };
    const std::vector<PresetBand> probes = { { EqFilterKind::Peaking, 90, 256, 0 },
                                             { EqFilterKind::Peaking, 1000, 256, 0 },
                                             { EqFilterKind::Peaking, 3000, 256, 0 },
                                             { EqFilterKind::Peaking, 12000, 256, 0 } };
    constexpr ULONG kSpeakerClipping = 30000;
    constexpr ULONG kHeadphoneClipping = 20000;

    PassSetup setup;
    setup.realChains = true;
    setup.words = { { u"Settings\\OEM", u"Flags", kPortAJackSense }, { u"Settings\\OEM", u"OVEQProfile", 0x35 } };
    setup.beforeBoot = [&](sim::Machine& machine) {
        EqRegistryFixture registry(machine.Registry());
        WritePreset(registry, 3, kSpeakerClipping, speaker);
        WritePreset(registry, 5, kHeadphoneClipping, headphone);
        WriteAnyJackRule(machine);
    };
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    auto* profile = dynamic_cast<LimiterEqEffect*>(m.Engine().Module(Slot::ProfileEq));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->Location(), 3u) << "no headphone at start: the speaker preset";

    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    stream->Feed(Tones(probes, 0.02), true);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(2'500);
    const std::vector<double> onSpeaker = LastSecondLevels(m, probes, 0);

    m.Codec().Plug(kPortA);
    m.Run(2'500);
    EXPECT_TRUE(HeadphoneIn(m));
    EXPECT_EQ(profile->Location(), 5u);
    for (size_t channel = 0; channel < 2; ++channel) {
        const std::vector<double> onHeadphone = LastSecondLevels(m, probes, channel);
        for (size_t t = 0; t < probes.size(); ++t) {
            const double hz = probes[t].freq;
            const double want = DesignedDb(headphone, hz, kHeadphoneClipping, kRate) - DesignedDb(speaker, hz, kSpeakerClipping, kRate);
            EXPECT_NEAR(onHeadphone[t] - onSpeaker[t], want, 0.05) << hz << " Hz, channel " << channel;
        }
    }

    m.Codec().Unplug(kPortA);
    m.Run(2'500);
    EXPECT_FALSE(HeadphoneIn(m));
    EXPECT_EQ(profile->Location(), 3u);
    const std::vector<double> back = LastSecondLevels(m, probes, 0);
    for (size_t t = 0; t < probes.size(); ++t) {
        EXPECT_NEAR(back[t], onSpeaker[t], 0.05) << probes[t].freq << " Hz after the unplug";
    }
    m.Free(stream);
    EXPECT_TRUE(m.Shutdown().empty());
}

// With the virtualizer bit (Flags3 bit 16) and the binaural mode (Dolby setting 2), the headphone
// virtualizer runs while a headphone is in port A, whether it was in at start or plugged while a tone
// on the left channel alone plays: the right ear hears it then, and nothing of it before the plug or
// after the unplug.
TEST(EffectChainScenario, TheHeadphoneVirtualizerRunsWhileAHeadphoneIsIn)
{
    const std::vector<PresetBand> tone = { { EqFilterKind::Peaking, 1000, 362, 0 } };
    std::vector<float> left = Tones(tone, 0.2);
    for (size_t i = 1; i < left.size(); i += 2) {
        left[i] = 0.0f;
    }
    for (bool atStart : { false, true }) {
        SCOPED_TRACE(atStart ? "plugged before the start" : "plugged while playing");
        PassSetup setup;
        setup.realChains = true;
        setup.words = { { u"Settings\\OEM", u"Flags", kPortAJackSense }, { u"Settings\\OEM", u"Flags3", 1u << 16 },
                        { u"Settings\\OEM", u"OVDolbySettings", 2 } };
        if (atStart) {
            setup.codecSetup = [](sim::Codec& codec) { codec.Plug(kPortA); };
        }
        PassMachine m(setup);
        ASSERT_TRUE(m.booted);
        EffectModule* virtualizer = m.Engine().Module(Slot::HeadphoneVirtualizer);
        ASSERT_NE(virtualizer, nullptr);
        EXPECT_EQ(virtualizer->IsEnabled(), atStart ? 1u : 0u) << "the builder sees the jack's state at start";

        ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
        stream->Feed(left, true);
        ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
        if (!atStart) {
            m.Run(1'500);
            EXPECT_LT(LastSecondLevels(m, tone, 1)[0], -100.0) << "no headphone: the right channel stays silent";
            m.Codec().Plug(kPortA);
        }
        m.Run(1'500);
        EXPECT_TRUE(HeadphoneIn(m));
        EXPECT_EQ(virtualizer->IsEnabled(), 1u);
        const double l = LastSecondLevels(m, tone, 0)[0];
        const double r = LastSecondLevels(m, tone, 1)[0];
        EXPECT_GT(l, tone::Db(0.2) - 20.0);
        EXPECT_GT(r - l, -20.0) << "binaural: the left source reaches the right ear";

        m.Codec().Unplug(kPortA);
        m.Run(1'500);
        EXPECT_EQ(virtualizer->IsEnabled(), 0u);
        EXPECT_LT(LastSecondLevels(m, tone, 1)[0], -100.0) << "unplugged: the right channel is silent again";
        m.Free(stream);
        EXPECT_TRUE(m.Shutdown().empty());
    }
}
