// The panel's test sound on a QHDA64 notebook, end to end: a 1 kHz file at a rate other than the engine's
// is converted by the player, reaches the driver's wave stream and the codec's render DMA as an unbroken
// tone for 10 virtual seconds, and Stop ends the play thread within a period or two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/test_sample_player.h"
#include "asset_writers.h"
#include "machine/tests/qhda64_audio_machine.h"
#include "registry/machine_registry.h"
#include "user/audio/endpoint_registry.h"
#include "user/audio/mmdeviceapi.h"
#include "user/core/win32.h"
#include "user/files/file_system.h"

namespace {

TEST(TestSoundScenario, AConvertedToneReachesTheCodecUnbrokenForTenSeconds)
{
    mtest::Qhda64AudioMachine m;
    ASSERT_TRUE(m.booted);
    sim::ProcessScope scope(*m.process);
    for (const sim::AudioEndpoint& e : m.Audio().Devices().endpoints) {
        if (e.path.flow == sim::AudioFlow::Render && e.path.name == u"Speakers") {
            const DWORD id = 16;
            m.machine.Registry().PutValue(sim::EndpointKey(e.path.flow, e.guid) + u"\\Properties",
                                          u"{a4a2c5a8-d979-4939-b4d5-aa85d6f08162},0", REG_DWORD,
                                          { reinterpret_cast<const BYTE*>(&id), 4 });
        }
    }
    // The device format decides the mix rate; the file is at the other of 44.1 and 48 kHz.
    sim::SampleFormat device;
    m.Audio().EngineFor(m.Audio().Devices().endpoints.front().path)->DeviceFormat(&device);
    const int fileRate = device.rate == 44100 ? 48000 : 44100;
    sim::FileSystem& files = m.machine.Ctx().Service<sim::FileSystem>();
    files.CreateDirectories(u"C:\\Windows\\Media");
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\Media\\tone.wav",
                             sim::assets::Wave({ .rate = fileRate, .milliseconds = 1000, .frequency = 1000,
                                                 .amplitude = 0.5 })),
              ERROR_SUCCESS);
    HANDLE initLock = CreateEventW(nullptr, TRUE, FALSE, u"InitLock");

    orv::TestSamplePlayer player;
    player.Start(16, u"C:\\Windows\\Media\\tone.wav");
    Sleep(10'500);
    const DWORD before = GetTickCount();
    player.Stop();
    EXPECT_EQ(WaitForSingleObject(initLock, 0), WAIT_OBJECT_0);
    EXPECT_LE(GetTickCount() - before, 2 * orv::TestSamplePlayer::kPeriodMs + 10);
    CloseHandle(initLock);

    // The render DMA, read as 16-bit pairs as the stream engine's own test reads it: a loud signal with no
    // run of silence longer than a millisecond over ten seconds.
    ASSERT_EQ(device.bits, 16);
    const std::vector<BYTE> dma = m.sink->Bytes();
    std::vector<int16_t> left;
    for (size_t i = 0; i + 3 < dma.size(); i += 4) {
        left.push_back(int16_t(dma[i] | dma[i + 1] << 8));
    }
    size_t first = 0;
    while (first < left.size() && std::abs(left[first]) < 2000) {
        ++first;
    }
    const size_t tenSeconds = size_t(device.rate) * 10;
    ASSERT_LE(first + tenSeconds, left.size());
    size_t quiet = 0, longestQuiet = 0;
    for (size_t i = first; i < first + tenSeconds; ++i) {
        quiet = std::abs(left[i]) < 1000 ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, size_t(device.rate) / 1000);
}

} // namespace
