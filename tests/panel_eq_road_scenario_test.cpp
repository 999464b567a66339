// The road of one request through the real panel, driver and codec: on the kind-1 notebook with a preset
// tree and a multi-tone playing through the speakers, the user clicks Jazz on the speaker row; the driver
// stores the new profile word and the profile equalizer plays the preset from then on, each tone moving by
// the preset's design gain. After a restart the page shows the same presets, and with a headphone in
// port A the headphone row's preset plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/echomere_main.h"
#include "effects/dsp/eq_band.h"
#include "effects/tests/dsp/tone_measure.h"
#include "effects/tests/support/eq_preset_design.h"
#include "effects/tests/support/eq_registry_fixture.h"
#include "hdaudio/codec.h"
#include "hdaudio/hda_controller.h"
#include "page_harness.h"
#include "private_codes.h"
#include "res/eq_mic_resource_ids.h"
#include "user/audio/mmsystem.h"
#include "user/core/process_table.h"

namespace {

using namespace qhda;
using orv::test::PageHarness;
using orv::test::Word;

constexpr ULONG kRate = 48'000;
constexpr UCHAR kPortA = 0x11;

// Preset 3 (Jazz) for the speakers and preset 1 (Classical) for the headphones.
const std::vector<PresetBand> kJazz = { { EqFilterKind::LowShelf, 100, 256, 4 * 256 },
                                        { EqFilterKind::Peaking, 1000, 362, -3 * 256 },
                                        { EqFilterKind::HighShelf, 8000, 256, 2 * 256 } };
const std::vector<PresetBand> kClassical = { { EqFilterKind::LowShelf, 100, 256, -2 * 256 },
                                             { EqFilterKind::Peaking, 2000, 362, 5 * 256 },
                                             { EqFilterKind::HighShelf, 8000, 256, -4 * 256 } };
const std::vector<ULONG> kToneHz = { 60, 400, 1000, 3000, 12000 };
constexpr ULONG kJazzClipping = 26000;
constexpr ULONG kClassicalClipping = 21000;
constexpr double kAmplitude = 0.03;

// `seconds` of equal stereo tones at integer Hz, 16-bit: every second repeats without a seam.
std::vector<BYTE> Tones(int seconds)
{
    std::vector<BYTE> bytes(size_t(kRate) * 4 * size_t(seconds));
    for (size_t f = 0; f < size_t(kRate) * size_t(seconds); ++f) {
        double x = 0.0;
        for (ULONG hz : kToneHz) {
            x += kAmplitude * std::sin(2.0 * tone::kPi * double((ULONGLONG(hz) * f) % kRate) / kRate);
        }
        const auto s = SHORT(std::lround(x * 32767.0));
        for (size_t c = 0; c < 2; ++c) {
            bytes[4 * f + 2 * c] = BYTE(s);
            bytes[4 * f + 2 * c + 1] = BYTE(USHORT(s) >> 8);
        }
    }
    return bytes;
}

// Plays the tones through the speakers (the first wave device, the rear line out's wave filter).
class Player {
public:
    Player(sim::Machine& machine, int seconds) : m_process(machine.Processes().Create({ .imageName = u"player.exe" }))
    {
        m_data = Tones(seconds);
        sim::ProcessScope scope(m_process);
        WAVEFORMATEX format { .wFormatTag = WAVE_FORMAT_PCM, .nChannels = 2, .nSamplesPerSec = kRate,
                              .nAvgBytesPerSec = kRate * 4, .nBlockAlign = 4, .wBitsPerSample = 16, .cbSize = 0 };
        opened = waveOutOpen(&m_out, 0, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
        m_header.lpData = reinterpret_cast<char*>(m_data.data());
        m_header.dwBufferLength = DWORD(m_data.size());
        opened = opened && waveOutPrepareHeader(m_out, &m_header, sizeof m_header) == MMSYSERR_NOERROR &&
                 waveOutWrite(m_out, &m_header, sizeof m_header) == MMSYSERR_NOERROR;
    }
    ~Player()
    {
        sim::ProcessScope scope(m_process);
        if (m_out) {
            waveOutReset(m_out);
            waveOutUnprepareHeader(m_out, &m_header, sizeof m_header);
            waveOutClose(m_out);
        }
    }
    bool opened = false;

private:
    sim::Process& m_process;
    std::vector<BYTE> m_data;
    HWAVEOUT m_out = nullptr;
    WAVEHDR m_header {};
};

// Each tone's level over the last second the speakers played, in dB of full scale (left channel); the
// codec's stream holds 16-bit samples or wider ones in 32-bit containers.
std::vector<double> LastSecondLevels(const sim::MemoryRenderSink& sink)
{
    const std::vector<BYTE> bytes = sink.Bytes();
    const HDAUDIO_STREAM_FORMAT format = sink.Format();
    EXPECT_EQ(format.SampleRate, kRate);
    const size_t width = format.ContainerSize / 8;
    const size_t frameBytes = width * format.NumberOfChannels;
    const size_t frames = frameBytes ? bytes.size() / frameBytes : 0;
    std::vector<float> last(kRate);
    if (frames < kRate || (width != 2 && width != 4)) {
        ADD_FAILURE() << frames << " frames of " << width << "-byte samples";
        return std::vector<double>(kToneHz.size(), 0.0);
    }
    for (size_t f = 0; f < kRate; ++f) {
        const BYTE* at = bytes.data() + (frames - kRate + f) * frameBytes;
        last[f] = width == 2 ? float(SHORT(at[0] | at[1] << 8)) / 32768.0f
                             : float(double(LONG(ULONG(at[0]) | ULONG(at[1]) << 8 | ULONG(at[2]) << 16 | ULONG(at[3]) << 24)) /
                                     2147483648.0);
    }
    std::vector<double> levels;
    for (ULONG hz : kToneHz) {
        levels.push_back(tone::Db(tone::Amplitude(last.data(), 1, 0, hz, kRate)));
    }
    return levels;
}

orv::test::PageHarnessOptions RoadOptions(std::shared_ptr<sim::MemoryRenderSink> sink)
{
    return { .featureMask = 0x1000, .beforeBoot = [](sim::Machine& machine) {
                 EqRegistryFixture registry(machine.Registry());
                 WritePreset(registry, 3, kJazzClipping, kJazz);
                 WritePreset(registry, 1, kClassicalClipping, kClassical);
                 machine.Registry().PutValue(std::u16string(PageHarness::kDriverKey) + u"\\Settings\\OEM", u"OVEQProfile",
                                             REG_BINARY, Word(0));
             },
             .renderSink = std::move(sink) };
}

TEST(PanelEqRoad, JazzClickedOnTheSpeakerRowPlaysPresetThreeFromTheNextPass)
{
    auto sink = std::make_shared<sim::MemoryRenderSink>();
    PageHarness h(RoadOptions(sink));
    ASSERT_TRUE(h.Booted());
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    Player player(h.Machine(), 12);
    ASSERT_TRUE(player.opened);
    h.Wait(2'500);
    const std::vector<double> flat = LastSecondLevels(*sink);

    h.Click(IDC_EQ_SPEAKER_JAZZ);
    const std::vector<sim::IoRequest> sets = h.Requests(IOCTL_ECHOMERE_SET_EQ_PROFILE);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].fileName, u"\\QtraOrvenzaInterface");
    EXPECT_EQ(sets[0].inputLength, 4u);
    DWORD type = 0;
    EXPECT_EQ(h.OemValue(u"OVEQProfile", &type), Word(0x30));
    EXPECT_EQ(type, ULONG(REG_BINARY));
    EXPECT_TRUE(h.Checked(IDC_EQ_SPEAKER_JAZZ));
    EXPECT_TRUE(h.Checked(IDC_EQ_HEADPHONE_OFF));

    h.Wait(2'500);                               // the preset ramps in over about a second
    const std::vector<double> shaped = LastSecondLevels(*sink);
    for (size_t t = 0; t < kToneHz.size(); ++t) {
        EXPECT_NEAR(shaped[t] - flat[t], DesignedDb(kJazz, kToneHz[t], kJazzClipping, kRate), 0.05) << kToneHz[t] << " Hz";
    }
    EXPECT_TRUE(h.SavePng(h.Window(), ::testing::TempDir() + "eq_road_jazz.png"));
    EXPECT_TRUE(h.Exit());
}

TEST(PanelEqRoad, ARestartShowsTheSavedPresetsAndAHeadphonePlaysItsRow)
{
    auto sink = std::make_shared<sim::MemoryRenderSink>();
    PageHarness h(RoadOptions(sink));
    ASSERT_TRUE(h.Booted());
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    h.Click(IDC_EQ_SPEAKER_JAZZ);
    h.Click(IDC_EQ_HEADPHONE_CLASSICAL);
    EXPECT_EQ(h.OemValue(u"OVEQProfile"), Word(0x31));
    ASSERT_TRUE(h.Exit());

    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    for (int id : { IDC_EQ_SPEAKER_JAZZ, IDC_EQ_HEADPHONE_CLASSICAL }) {
        EXPECT_TRUE(h.Checked(id)) << id;
    }
    for (int id : { IDC_EQ_SPEAKER_OFF, IDC_EQ_HEADPHONE_OFF, IDC_EQ_SPEAKER_DANCE, IDC_EQ_HEADPHONE_JAZZ }) {
        EXPECT_FALSE(h.Checked(id)) << id;
    }

    Player player(h.Machine(), 12);
    ASSERT_TRUE(player.opened);
    h.Wait(2'500);
    const std::vector<double> onSpeakers = LastSecondLevels(*sink);
    sim::HdaController& hda = h.Machine().Ctx().Service<sim::HdaController>();
    hda.CodecAt(hda.CodecAddresses().at(0))->SetPresence(kPortA, true);
    h.Wait(3'000);
    const std::vector<double> onHeadphones = LastSecondLevels(*sink);
    for (size_t t = 0; t < kToneHz.size(); ++t) {
        const double hz = kToneHz[t];
        const double want = DesignedDb(kClassical, hz, kClassicalClipping, kRate) - DesignedDb(kJazz, hz, kJazzClipping, kRate);
        EXPECT_NEAR(onHeadphones[t] - onSpeakers[t], want, 0.05) << hz << " Hz";
    }
    EXPECT_TRUE(h.Exit());
}

}  // namespace
