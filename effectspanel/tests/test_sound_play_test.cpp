// The panel's test sound played through QHDA64 on a simulated notebook: WAVE 156 of QEFX's resources, the
// whole data chunk at the fixed format, completion reported from the audio service, and the device reset
// and closed when the player goes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "machine/tests/qhda64_audio_machine.h"
#include "qefx_res.h"
#include "rsc_wave_out.h"
#include "user/core/win32.h"
#include "user/resources/resource_api.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"

namespace {

constexpr DWORD kSoundFrames = 136'449;
constexpr DWORD kSoundBytes = kSoundFrames * 4;  // 16-bit stereo
static_assert(kSoundBytes == 545'796);

class TestSoundTest : public ::testing::Test {
protected:
    mtest::Qhda64AudioMachine m;
    sim::ProcessScope scope { *m.process };
    HMODULE module = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(m.booted);
        std::shared_ptr<sim::ResourceModule> image;
        ASSERT_EQ(sim::ResourceModule::Load(QefxRes(), image), STATUS_SUCCESS);
        module = m.machine.Ctx().Service<sim::Resources>().Register(image, u"C:\\Program Files\\QEFX\\QEFX.exe");
        CRscWaveOut::TakeDone();
    }
    // The resource's data chunk is the whole sound: the RIFF header, a 16-byte format and the samples.
    void ExpectWholeResource()
    {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(156), u"WAVE");
        ASSERT_NE(found, nullptr);
        const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        EXPECT_EQ(SizeofResource(module, found), 44 + kSoundBytes);
        EXPECT_EQ(std::memcmp(bytes + 36, "data", 4), 0);
    }
    // The left channel of what the render DMA played, in 16-bit units.
    std::vector<double> PlayedLeft()
    {
        const std::vector<BYTE> bytes = m.sink->Bytes();
        std::vector<double> left;
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            int32_t sample;
            std::memcpy(&sample, &bytes[i], 4);
            left.push_back(sample / 65536.0);
        }
        return left;
    }
};

TEST_F(TestSoundTest, PlaysTheWholeSoundOnceIntoTheSink)
{
    CRscWaveOut player;
    ASSERT_EQ(player.OpenWaveOut(module), 1);
    HWAVEOUT device = player.Device();
    WAVEHDR* header = player.Header();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(player.OpenWaveOut(module), 0);    // already open: nothing changes
    EXPECT_EQ(player.Device(), device);
    EXPECT_EQ(player.Header(), header);
    ASSERT_EQ(header->dwBufferLength, kSoundBytes);
    ExpectWholeResource();

    ASSERT_EQ(waveOutPrepareHeader(device, header, kWaveHdrSize32), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, header, kWaveHdrSize32), MMSYSERR_NOERROR);
    EXPECT_FALSE(CRscWaveOut::TakeDone());       // reported by the service as it plays, not by the write
    Sleep(4000);                                 // 2.84 s of sound and the pipeline behind it
    EXPECT_TRUE(CRscWaveOut::TakeDone());
    EXPECT_TRUE(header->dwFlags & WHDR_DONE);

    // The render DMA runs 32-bit stereo at 48 kHz and the driver's processing shifts the phase a little, so
    // the sink is compared with the sound by what a listener hears: one stretch of tone as long as the data
    // chunk, at its level and pitch, with silence before and after it.
    const std::vector<double> left = PlayedLeft();
    auto loud = [&](size_t i) { return std::abs(left[i]) > 1000; };
    size_t first = 0;
    while (first < left.size() && !loud(first)) {
        ++first;
    }
    size_t last = left.size();
    while (last > first && !loud(last - 1)) {
        --last;
    }
    ASSERT_LT(first, last) << "nothing was played";
    EXPECT_NEAR(double(last - first), double(kSoundFrames), 12.0);
    EXPECT_LT(last + 4800, left.size()) << "the tone ran to the end of what was captured";
    double peak = 0;
    int crossings = 0;
    for (size_t i = first; i < last; ++i) {
        peak = std::max(peak, std::abs(left[i]));
        crossings += i > first && (left[i - 1] < 0) != (left[i] < 0);
    }
    EXPECT_NEAR(peak, 8192, 820);                // a quarter of full scale, within the processing's 1 dB
    EXPECT_NEAR(crossings, 2.0 * 440 * kSoundFrames / 48'000, 4);
    EXPECT_EQ(waveOutUnprepareHeader(device, header, kWaveHdrSize32), MMSYSERR_NOERROR);
}

TEST_F(TestSoundTest, DestructionWhilePlayingStopsAndClosesTheDevice)
{
    HWAVEOUT device = nullptr;
    {
        CRscWaveOut player;
        ASSERT_EQ(player.OpenWaveOut(module), 1);
        device = player.Device();
        ASSERT_EQ(waveOutPrepareHeader(device, player.Header(), kWaveHdrSize32), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, player.Header(), kWaveHdrSize32), MMSYSERR_NOERROR);
        Sleep(500);
    }
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);   // closed by the player
    const size_t stopped = m.sink->Bytes().size();
    Sleep(1000);
    EXPECT_LT(m.sink->Bytes().size(), stopped + 192'000 / 2) << "the sound went on after the reset";
    EXPECT_LT(stopped, size_t(kSoundBytes) * 2);      // 32-bit samples: less than the whole sound
}

}  // namespace
