// The panel's test sound on a Vista QHDA64 notebook whose driver runs at 48 kHz, end to end: a 44.1 kHz
// file is converted by the player (the engine answers S_FALSE), the driver's wave stream runs at 48 kHz and
// the codec's render DMA holds the tone unbroken for 10 virtual seconds; Stop ends the play thread within
// two periods. A 48 kHz file plays through the direct loop, the file repeated as it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/test_sample_player.h"
#include "asset_writers.h"
#include "machine/tests/qhda64_audio_machine.h"
#include "registry/machine_registry.h"
#include "user/audio/audio_client.h"
#include "user/audio/endpoint_registry.h"
#include "user/audio/mmdeviceapi.h"
#include "user/core/win32.h"
#include "user/files/file_system.h"

namespace {

constexpr DWORD kSpeakersId = 16;

// The notebook at 48 kHz with identifier 16 on "Speakers" and a record of every client the player made.
struct Notebook48k {
    Notebook48k()
        : m(sim::WindowsRelease::Vista, 1000,
            { { u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates48000", 1 } }),
          scope(*m.process)
    {
        for (const sim::AudioEndpoint& e : m.Audio().Devices().endpoints) {
            if (e.path.flow == sim::AudioFlow::Render && e.path.name == u"Speakers") {
                m.machine.Registry().PutValue(sim::EndpointKey(e.path.flow, e.guid) + u"\\Properties",
                                              u"{a4a2c5a8-d979-4939-b4d5-aa85d6f08162},0", REG_DWORD,
                                              { reinterpret_cast<const BYTE*>(&kSpeakersId), 4 });
            }
        }
        m.Audio().SetClientScript([this](sim::AudioClient& client, std::string_view call) {
            if (call == "Initialize") {
                std::lock_guard lock(mutex);
                client.AddRef();
                clients.push_back(&client);
            }
            return S_OK;
        });
        initLock = CreateEventW(nullptr, TRUE, FALSE, u"InitLock");
    }
    ~Notebook48k()
    {
        CloseHandle(initLock);
        for (sim::AudioClient* c : clients) {
            c->Release();
        }
    }
    const WCHAR* Put(const sim::assets::WaveSpec& spec)
    {
        sim::FileSystem& files = m.machine.Ctx().Service<sim::FileSystem>();
        files.CreateDirectories(u"C:\\Windows\\Media");
        EXPECT_EQ(files.WriteAll(u"C:\\Windows\\Media\\tone.wav", sim::assets::Wave(spec)), ERROR_SUCCESS);
        return u"C:\\Windows\\Media\\tone.wav";
    }
    // Plays for `milliseconds` of virtual time; answers how long Stop took.
    DWORD Play(const WCHAR* path, DWORD milliseconds)
    {
        orv::TestSamplePlayer player;
        player.Start(kSpeakersId, path);
        Sleep(milliseconds);
        const DWORD before = GetTickCount();
        player.Stop();
        const DWORD took = GetTickCount() - before;
        EXPECT_EQ(WaitForSingleObject(initLock, 0), WAIT_OBJECT_0);
        return took;
    }
    sim::AudioClient* OnlyClient()
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(clients.size(), 1u);
        return clients.empty() ? nullptr : clients[0];
    }
    ULONG DeviceRate()
    {
        sim::SampleFormat device;
        m.Audio().EngineFor(m.Audio().Devices().endpoints.front().path)->DeviceFormat(&device);
        return device.rate;
    }

    mtest::Qhda64AudioMachine m;
    sim::ProcessScope scope;
    std::mutex mutex;
    std::vector<sim::AudioClient*> clients;
    HANDLE initLock = nullptr;
};

// The left channel of the render DMA, whatever container the driver chose, scaled to 16 bits.
std::vector<int> LeftChannel(const std::vector<BYTE>& dma, const HDAUDIO_STREAM_FORMAT& format)
{
    const size_t bytes = format.ContainerSize / 8;
    const size_t frame = bytes * format.NumberOfChannels;
    std::vector<int> left;
    for (size_t i = 0; frame > 0 && i + frame <= dma.size(); i += frame) {
        int32_t v = 0;
        for (size_t b = 0; b < bytes; ++b) {
            v |= int32_t(dma[i + b]) << (8 * (4 - bytes + b));
        }
        left.push_back(v >> 16);
    }
    return left;
}

TEST(TestSoundScenario, A44kFileIsConvertedAndReachesThe48kCodecUnbrokenForTenSeconds)
{
    Notebook48k n;
    ASSERT_TRUE(n.m.booted);
    ASSERT_EQ(n.DeviceRate(), 48000u);
    const WCHAR* path = n.Put({ .rate = 44100, .milliseconds = 1000, .frequency = 1000, .amplitude = 0.5 });
    const DWORD stopTook = n.Play(path, 10'500);
    // The loop sees the cleared flag after its current wait, then lets one more period drain.
    EXPECT_LE(stopTook, 2 * orv::TestSamplePlayer::kPeriodMs + 10);

    sim::AudioClient* client = n.OnlyClient();
    ASSERT_NE(client, nullptr);
    ASSERT_FALSE(client->FormatAnswers().empty());
    EXPECT_EQ(client->FormatAnswers().front(), S_FALSE);
    EXPECT_TRUE(client->Format().isFloat);
    EXPECT_EQ(client->Format().rate, 48000u);

    // The driver's stream ran at 48 kHz; the DMA holds a loud 1 kHz tone with no run of silence longer
    // than a millisecond over ten seconds.
    const HDAUDIO_STREAM_FORMAT format = n.m.sink->Format();
    ASSERT_EQ(format.SampleRate, 48000u);
    const std::vector<int> left = LeftChannel(n.m.sink->Bytes(), format);
    size_t first = 0;
    while (first < left.size() && std::abs(left[first]) < 2000) {
        ++first;
    }
    const size_t tenSeconds = 48000 * 10;
    ASSERT_LE(first + tenSeconds, left.size());
    size_t quiet = 0, longestQuiet = 0, crossings = 0;
    for (size_t i = first; i < first + tenSeconds; ++i) {
        quiet = std::abs(left[i]) < 1000 ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
        crossings += i > first && (left[i - 1] < 0) != (left[i] < 0);
    }
    EXPECT_LT(longestQuiet, size_t(48));
    EXPECT_NEAR(double(crossings) / 2 / 10, 1000, 2);
}

TEST(TestSoundScenario, A48kFilePlaysDirectlyAsTheFileRepeated)
{
    Notebook48k n;
    ASSERT_TRUE(n.m.booted);
    // 70 ms divide neither the player's buffer nor the engine's period.
    const sim::assets::WaveSpec spec { .rate = 48000, .milliseconds = 70, .frequency = 700 };
    const std::vector<BYTE> file = sim::assets::Wave(spec);
    const std::vector<BYTE> data(file.end() - ptrdiff_t(48 * 70 * 4), file.end());
    n.Play(n.Put(spec), 1000);

    sim::AudioClient* client = n.OnlyClient();
    ASSERT_NE(client, nullptr);
    ASSERT_FALSE(client->FormatAnswers().empty());
    EXPECT_EQ(client->FormatAnswers().front(), S_OK);
    EXPECT_FALSE(client->Format().isFloat);
    EXPECT_EQ(client->UnderrunFrames(), 0u);
    const std::vector<BYTE> played = client->Played();
    ASSERT_GE(played.size(), size_t(48000) * 4 * 9 / 10);
    std::vector<BYTE> expected;
    while (expected.size() < played.size()) {
        expected.insert(expected.end(), data.begin(), data.end());
    }
    expected.resize(played.size());
    EXPECT_TRUE(played == expected);
}

} // namespace
