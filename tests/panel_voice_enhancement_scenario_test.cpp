// The "Voice Enhancements" choices on the kind-1 notebook, followed from OrvPanel's page through QHDA64's
// private interface into its stream engine: each choice sends the four switches, the driver keeps them in
// its feature word, and the capture chain's microphone processing, the render chain's speaker processing
// and the engine's path mode hold what the user chose, across a restart of the panel; a recording runs
// through the microphone processing while a choice keeps it on, and past it once none does.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "adapter/audio_adapter.h"
#include "adapter/driver_entry.h"
#include "effects/mic_enhance_effect.h"
#include "effects/speaker_enhance_effect.h"
#include "engine/stream_engine.h"
#include "kernel/io_manager.h"
#include "page_harness.h"
#include "private_codes.h"
#include "res/mic_enhancement_resource_ids.h"
#include "user/audio/mmsystem.h"
#include "user/core/process_table.h"

namespace {

using orv::test::PageHarness;
using namespace qhda;

constexpr ULONG kStandardForm = 0x18;     // modes and beam forming offered
constexpr char16_t kTab[] = u"Voice Enhancements";
constexpr ULONG kSetCodes[] = { IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, IOCTL_ECHOMERE_SET_ECHO_CANCELLATION,
                                IOCTL_ECHOMERE_SET_SPEAKER_NR, IOCTL_ECHOMERE_SET_BEAM_FORMING };

// What the engine's voice processing holds.
struct Voice {
    ULONG noiseReduction;
    ULONG echoCancellation;
    ULONG speakerNoiseReduction;
    ULONG beamForming;
    ULONG pathMode;
    bool operator==(const Voice&) const = default;
};

void PrintTo(const Voice& v, std::ostream* os)
{
    *os << "NR " << v.noiseReduction << ", EC " << v.echoCancellation << ", SNR " << v.speakerNoiseReduction << ", BF "
        << v.beamForming << ", path " << v.pathMode;
}

StreamEngine* EngineOf(PageHarness& h)
{
    PDRIVER_OBJECT driver = h.Machine().FunctionDriver();
    PDEVICE_OBJECT fdo = driver != nullptr ? driver->DeviceObject : nullptr;
    AudioAdapter* adapter = fdo != nullptr ? ExtensionOf(fdo)->adapter : nullptr;
    return adapter != nullptr ? adapter->Engine() : nullptr;
}

// The microphone effect's switches as its voice module was given them (noise reduction also as the
// effect's active flag), the speaker effect's noise reduction and the engine's path mode.
std::optional<Voice> EngineVoice(PageHarness& h)
{
    StreamEngine* engine = EngineOf(h);
    if (engine == nullptr) {
        return std::nullopt;
    }
    const auto* mic = dynamic_cast<const MicEnhanceEffect*>(engine->Module(StreamEngine::ModuleSlot::MicEnhance));
    const auto* speaker = dynamic_cast<const SpeakerEnhanceEffect*>(engine->Module(StreamEngine::ModuleSlot::SpeakerEnhance));
    if (mic == nullptr || mic->Module() == nullptr || speaker == nullptr) {
        return std::nullopt;
    }
    const MicEnhConfig& config = mic->Module()->config;
    EXPECT_EQ(config.noiseReduction != 0, (mic->ActiveFlags() & 2) != 0);
    return Voice { config.noiseReduction, mic->EchoCancel(), speaker->FeatureOn(), config.beamforming, engine->PathMode() };
}

// A second of recording through the first wave-in device by another program: whether the microphone
// effect processed it, enabled, through its voice module.
bool RecordingIsProcessed(PageHarness& h)
{
    StreamEngine* engine = EngineOf(h);
    auto* mic = engine != nullptr ? dynamic_cast<MicEnhanceEffect*>(engine->Module(StreamEngine::ModuleSlot::MicEnhance)) : nullptr;
    if (mic == nullptr || mic->Module() == nullptr) {
        return false;
    }
    sim::Process& recorder = h.Machine().Processes().Create({ .imageName = u"recorder.exe" });
    std::vector<BYTE> buffer(48000 * 4);
    WAVEHDR header { .lpData = reinterpret_cast<char*>(buffer.data()), .dwBufferLength = DWORD(buffer.size()) };
    const WAVEFORMATEX format { .wFormatTag = WAVE_FORMAT_PCM, .nChannels = 2, .nSamplesPerSec = 48000, .nAvgBytesPerSec = 192000,
                                .nBlockAlign = 4, .wBitsPerSample = 16, .cbSize = 0 };
    HWAVEIN in = nullptr;
    {
        sim::ProcessScope scope(recorder);
        if (waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            ADD_FAILURE() << "no wave-in device";
            return false;
        }
        EXPECT_EQ(waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    }
    h.Wait(500);
    const ULONG callsBefore = mic->Module()->calls;
    h.Wait(500);
    const bool processed = mic->IsEnabled() == 1 && mic->Module()->calls > callsBefore;
    sim::ProcessScope scope(recorder);
    waveInReset(in);
    waveInUnprepareHeader(in, &header, sizeof header);
    waveInClose(in);
    return processed;
}

// The feature word's microphone bits 3-6, checked to be the 4-byte binary value.
ULONG StoredSwitches(PageHarness& h)
{
    DWORD type = 0;
    const std::optional<std::vector<BYTE>> value = h.OemValue(u"AppsUpdates", &type);
    EXPECT_TRUE(value.has_value());
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(value ? value->size() : 0u, 4u);
    return value && value->size() == 4 ? orv::test::WordOf(*value) & 0x78 : 0;
}

uint64_t LastSequence(PageHarness& h)
{
    const std::vector<sim::IoRequest> all = h.Machine().Io().Requests();
    return all.empty() ? 0 : all.back().sequence;
}

// The set requests after `after`, in order, each one the driver took.
std::vector<ULONG> SetsTaken(PageHarness& h, uint64_t after)
{
    std::vector<sim::IoRequest> sets;
    for (ULONG code : kSetCodes) {
        for (const sim::IoRequest& r : h.Requests(code)) {
            if (r.sequence > after) {
                EXPECT_TRUE(NT_SUCCESS(r.status)) << std::hex << code;
                sets.push_back(r);
            }
        }
    }
    std::sort(sets.begin(), sets.end(), [](const sim::IoRequest& a, const sim::IoRequest& b) { return a.sequence < b.sequence; });
    std::vector<ULONG> codes;
    for (const sim::IoRequest& r : sets) {
        codes.push_back(r.ioControlCode);
    }
    return codes;
}

struct Choice {
    const char* name;
    int click;
    ULONG stored;          // AppsUpdates bits 3-6
    Voice voice;
};

void Choose(PageHarness& h, const Choice& c)
{
    SCOPED_TRACE(c.name);
    const uint64_t after = LastSequence(h);
    h.Click(c.click);
    EXPECT_EQ(SetsTaken(h, after), std::vector<ULONG>(std::begin(kSetCodes), std::end(kSetCodes)));
    EXPECT_EQ(StoredSwitches(h), c.stored);
    EXPECT_EQ(EngineVoice(h), std::optional<Voice>(c.voice));
}

TEST(PanelVoiceEnhancements, TheChoicesReachTheEnginesProcessingAndOutliveARestart)
{
    PageHarness h({ .featureMask = kStandardForm });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    ASSERT_TRUE(EngineVoice(h).has_value());

    Choose(h, { "Speakerphone", IDC_VOICE_SPEAKERPHONE, 0x70, { 1, 1, 1, 0, 0 } });
    Choose(h, { "Unidirectional", IDC_VOICE_UNIDIRECTIONAL, 0x78, { 1, 1, 1, 1, 1 } });
    EXPECT_TRUE(RecordingIsProcessed(h));

    ASSERT_TRUE(h.Exit());
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    EXPECT_TRUE(h.Checked(IDC_VOICE_SPEAKERPHONE));
    EXPECT_TRUE(h.Checked(IDC_VOICE_UNIDIRECTIONAL));
    EXPECT_EQ(EngineVoice(h), std::optional<Voice>(Voice { 1, 1, 1, 1, 1 }));     // the reads changed nothing

    Choose(h, { "Omnidirectional", IDC_VOICE_OMNIDIRECTIONAL, 0x70, { 1, 1, 1, 0, 0 } });
    Choose(h, { "Voice recognition", IDC_VOICE_RECOGNITION, 0x40, { 1, 0, 0, 0, 0 } });
    Choose(h, { "No enhancement", IDC_VOICE_NONE, 0x00, { 0, 0, 0, 0, 0 } });
    EXPECT_FALSE(RecordingIsProcessed(h));
    EXPECT_TRUE(h.Exit());
}

}  // namespace
