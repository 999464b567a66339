// The test-sample player on a QHDA64 notebook's "Speakers" endpoint (identifier 16, seeded as the package
// will write it): the direct and the converting loop as the engine's record of the client shows them, the
// cases that play nothing, the one message box, and a play thread that outlives its player.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/test_sample_player.h"
#include "asset_writers.h"
#include "base/wide_string.h"
#include "machine/tests/qhda64_audio_machine.h"
#include "portcls/ks_guids.h"
#include "registry/machine_registry.h"
#include "user/audio/audio_client.h"
#include "user/audio/endpoint_registry.h"
#include "user/audio/mmdeviceapi.h"
#include "user/core/win32.h"
#include "user/files/file_system.h"
#include "user/window/shell_recorder.h"
#include "user/window/window_constants.h"

namespace {

using orv::TestSamplePlayer;
using sim::assets::WaveSpec;

// Runs the player in virtual time against a simulated audio engine and judges it by what the
// engine took. A test builds a PlayerMachine, writes a wave file into its file system and starts a
// player on it. A script hooked into the engine's client calls collects each initialised client
// and can answer a call with a chosen result. After Stop the test reads the played bytes,
// underruns and message boxes. The collected clients are guarded by a mutex, and the InitLock
// event tells whether a play thread has ended.
constexpr ULONG kSpeakersId = 16;

// The notebook with the panel's process, the identifiers on its render endpoint and a record of every
// shared-mode client the player made.
struct PlayerMachine {
    // The scope is entered with the machine's process, so m has to stay declared before scope.
    PlayerMachine() : scope(*m.process)
    {
        const sim::AudioDeviceList list = m.Audio().Devices();
        for (const sim::AudioEndpoint& e : list.endpoints) {
            if (e.path.flow == sim::AudioFlow::Render && e.path.name == u"Speakers") {
                const DWORD id = kSpeakersId;
                // The identifier is stored as the four raw bytes of a REG_DWORD under the
                // endpoint's Properties key. Only the Speakers endpoint gets it, so a player
                // started with another number, such as 32, finds no match.
                m.machine.Registry().PutValue(sim::EndpointKey(e.path.flow, e.guid) + u"\\Properties",
                                              u"{a4a2c5a8-d979-4939-b4d5-aa85d6f08162},0", REG_DWORD,
                                              { reinterpret_cast<const BYTE*>(&id), 4 });
            }
        }
        // The script receives the name of a client call and returns the result for it: S_OK unless
        // the test put an entry for that name in failures. Fill failures before Start, because the
        // test writes the map without taking the mutex.
        m.Audio().SetClientScript([this](sim::AudioClient& client, std::string_view call) {
            std::lock_guard lock(mutex);
            if (call == "Initialize") {
                // This extra reference keeps the client and its record readable after the player
                // has released its own; the destructor gives it back.
                client.AddRef();
                clients.push_back(&client);
            }
            auto failure = failures.find(std::string(call));
            return failure != failures.end() ? failure->second : S_OK;
        });
        // Manual-reset and initially unsignalled: once set it stays set, so waits do not consume
        // it and an earlier play's signal must be cleared by hand. It has to exist before a player
        // starts.
        initLock = CreateEventW(nullptr, TRUE, FALSE, u"InitLock");
    }
    // Runs before the members are destroyed, so the clients are released while the machine that
    // made them still exists.
    ~PlayerMachine()
    {
        CloseHandle(initLock);
        for (sim::AudioClient* c : clients) {
            c->Release();
        }
    }
    // Returns the caller's pointer, not a copy, so the name must outlive its use by the player;
    // the tests pass literals.
    const WCHAR* Put(const WaveSpec& spec, const WCHAR* name = u"C:\\Windows\\Media\\test.wav")
    {
        sim::FileSystem& files = m.machine.Ctx().Service<sim::FileSystem>();
        files.CreateDirectories(u"C:\\Windows\\Media");
        EXPECT_EQ(files.WriteAll(name, sim::assets::Wave(spec)), ERROR_SUCCESS);
        return name;
    }
    // The engine's mix format, as a program asks for it.
    WAVEFORMATEX MixFormat()
    {
        // Stays all zero if a step below fails, which a caller can detect by a sample rate of 0.
        WAVEFORMATEX mix {};
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IMMDeviceEnumerator* enumerator = nullptr;
        IMMDevice* device = nullptr;
        IAudioClient* client = nullptr;
        WAVEFORMATEX* format = nullptr;
        // The chain stops at the first failure, leaving the later pointers null for the cleanup.
        if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       reinterpret_cast<void**>(&enumerator))) &&
            SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device)) &&
            SUCCEEDED(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) &&
            SUCCEEDED(client->GetMixFormat(&format))) {
            // Copies only the basic header, so extension bytes behind it are lost and cbSize must
            // not be followed in the result.
            mix = *format;
        }
        // Freeing null is allowed, so this needs no check when the chain stopped early.
        CoTaskMemFree(format);
        // The interfaces must be released before CoUninitialize, the client first and the
        // enumerator last.
        for (IUnknown* p : std::initializer_list<IUnknown*> { client, device, enumerator }) {
            if (p) {
                p->Release();
            }
        }
        CoUninitialize();
        return mix;
    }
    // Clients are numbered in the order they reached Initialize, and an index past the end gives
    // null.
    sim::AudioClient* Client(size_t i)
    {
        std::lock_guard lock(mutex);
        return i < clients.size() ? clients[i] : nullptr;
    }
    size_t Clients()
    {
        std::lock_guard lock(mutex);
        return clients.size();
    }
    std::vector<sim::MessageBoxRecord> Boxes() { return m.machine.Ctx().Service<sim::ShellRecorder>().MessageBoxes(); }
    // Plays `seconds` of virtual time and stops; the thread has ended when InitLock is signalled.
    void Play(TestSamplePlayer& player, const WCHAR* path, DWORD milliseconds, ULONG id = kSpeakersId)
    {
        // Without this a second play would pass the check below on the signal left by the first.
        ResetEvent(initLock);
        player.Start(id, path);
        Sleep(milliseconds);
        player.Stop();
        // The zero timeout makes this a check on Stop: the thread must already have signalled when
        // Stop returns, even if it had nothing to play.
        EXPECT_EQ(WaitForSingleObject(initLock, 0), WAIT_OBJECT_0);
    }

    mtest::Qhda64AudioMachine m;
    sim::ProcessScope scope;
    std::mutex mutex;
    std::vector<sim::AudioClient*> clients;
    std::map<std::string, HRESULT> failures;
    HANDLE initLock = nullptr;
};

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble; up
// to three trailing bytes that make no whole float are dropped.
std::vector<float> Floats(const std::vector<BYTE>& bytes)
{
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

// Sign changes per second and the peak of one channel of interleaved floats, from `skip` frames on.
struct ToneMeasure {
    // A sine changes sign twice per cycle, so a 1000 Hz tone measures as 2000.
    double crossingsPerSecond = 0;
    float peak = 0;
};
// Walks one channel by stepping a whole frame at a time. With 5000 crossings in 120000 frames at
// 48000 Hz it gives 5000 * 48000 / 120000 = 2000.
ToneMeasure Measure(const std::vector<float>& samples, int channels, int channel, size_t skip, double rate)
{
    ToneMeasure t;
    size_t crossings = 0, frames = 0;
    float last = 0;
    // With 24000 frames skipped in stereo, channel 1 starts at sample 48001.
    for (size_t i = skip * channels + channel; i < samples.size(); i += channels, ++frames) {
        // The first frame has no predecessor to compare with, and a sample of exactly zero counts
        // as positive.
        if (frames > 0 && (last < 0) != (samples[i] < 0)) {
            ++crossings;
        }
        last = samples[i];
        t.peak = std::max(t.peak, std::abs(samples[i]));
    }
    // If the skip reaches past the end no frame is counted, and the result is 0 instead of a
    // division by zero.
    t.crossingsPerSecond = frames ? double(crossings) * rate / double(frames) : 0;
    return t;
}

// The played stream must equal the file's data byte for byte, so a gap, a dropped frame or a
// header byte at the repeat would show.
TEST(TestSamplePlayer, PlaysTheFileFormatDirectlyRepeatingTheFileSeamlessly)
{
    PlayerMachine pm;
    ASSERT_TRUE(pm.m.booted);
    // Stereo 16-bit at the mix rate: the engine answers S_OK. 70 ms divide neither the buffer nor the period.
    const int rate = int(pm.MixFormat().nSamplesPerSec);
    ASSERT_GT(rate, 0);
    const WaveSpec spec { .rate = rate, .milliseconds = 70, .frequency = 700 };
    const std::vector<BYTE> file = sim::assets::Wave(spec);
    // Four bytes per stereo 16-bit frame: at 48000 Hz, 70 ms are 3360 frames or 13440 bytes.
    const size_t dataBytes = size_t(rate) * 70 / 1000 * 4;
    // Taken from the end of the file, so the length of the header does not matter.
    const std::vector<BYTE> data(file.end() - ptrdiff_t(dataBytes), file.end());
    TestSamplePlayer player;
    pm.Play(player, pm.Put(spec), 1000);
    ASSERT_EQ(pm.Clients(), 1u);
    sim::AudioClient* client = pm.Client(0);
    EXPECT_EQ(client->UnderrunFrames(), 0u);
    const std::vector<BYTE> played = client->Played();
    ASSERT_GE(played.size(), size_t(rate) * 4 * 9 / 10);                    // about the second it ran
    std::vector<BYTE> expected;
    // Appends whole copies until they cover what was played, then cuts to length: 192000 bytes
    // would need 15 copies of 13440. The play may thus stop in the middle of the file.
    while (expected.size() < played.size()) {
        expected.insert(expected.end(), data.begin(), data.end());
    }
    expected.resize(played.size());
    EXPECT_TRUE(played == expected);
    EXPECT_TRUE(pm.Boxes().empty());
    EXPECT_FALSE(player.Running());
}

// Resampled output cannot be compared byte for byte, so the test checks the frame count, the pitch
// and the peak of both channels instead.
TEST(TestSamplePlayer, ConvertsOtherFormatsToTheFloatMixKeepingToneAndLevel)
{
    struct Case {
        const char* name;
        WaveSpec spec;
    };
    // A temporary machine, gone after this line, is asked for its mix rate; the other common rate
    // is then chosen so the first case cannot match the mix.
    const int other = PlayerMachine().MixFormat().nSamplesPerSec == 44100 ? 48000 : 44100;
    const Case cases[] {
        { "16-bit stereo at the other rate", { .rate = other, .milliseconds = 1000, .frequency = 1000, .amplitude = 0.5 } },
        { "float mono 44.1 kHz", { .rate = 44100, .milliseconds = 1000, .frequency = 1000, .channels = 1, .bits = 32,
                                   .isFloat = true, .amplitude = 0.5 } },
        { "24-bit stereo 32 kHz", { .rate = 32000, .milliseconds = 500, .frequency = 1000, .bits = 24, .amplitude = 0.5 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerMachine pm;
        ASSERT_TRUE(pm.m.booted);
        const WAVEFORMATEX mix = pm.MixFormat();
        // The frame count and the measurement below assume two interleaved channels.
        ASSERT_EQ(mix.nChannels, 2);
        const double rate = mix.nSamplesPerSec;
        TestSamplePlayer player;
        const DWORD start = GetTickCount();
        pm.Play(player, pm.Put(c.spec), 3000);
        const DWORD elapsed = GetTickCount() - start;
        ASSERT_EQ(pm.Clients(), 1u);
        const std::vector<float> played = Floats(pm.Client(0)->Played());
        // Two floats per frame, so eight played bytes make one frame.
        const size_t frames = played.size() / 2;
        // The engine took mix-rate frames for about the time it ran.
        EXPECT_NEAR(double(frames), rate / 1000 * elapsed, rate * 0.3);
        for (int channel : { 0, 1 }) {
            // Skips the first half second, so the start of the stream does not disturb the
            // measurement. The files are shorter than the play, so the measured part also covers
            // repeats.
            const ToneMeasure t = Measure(played, 2, channel, size_t(rate) / 2, rate);
            EXPECT_NEAR(t.crossingsPerSecond, 2000, 20) << "channel " << channel;
            EXPECT_NEAR(t.peak, 0.5, 0.03) << "channel " << channel;
        }
        // A tenth of a second in frames, 4800 at 48000 Hz.
        EXPECT_LE(pm.Client(0)->UnderrunFrames(), ULONGLONG(rate) / 10);        // at most the start and the end
    }
}

TEST(TestSamplePlayer, PlaysNothingAndSaysNothingForWhatItCannotPlay)
{
    struct Case {
        const char* name;
        WaveSpec spec;
        ULONG id = kSpeakersId;
        bool corruptAverage = false;
        bool missing = false;
        size_t clients = 0;
        bool engineConverts = false;      // the engine answers S_FALSE whatever the format
    };
    // The trailing values follow the member order: identifier, corrupt average, missing file,
    // expected clients, forced S_FALSE. Only the last case expects a client, since there the
    // refusal comes after Initialize has been reached.
    const Case cases[] {
        { "an identifier no endpoint carries", {}, 32 },
        { "a wrong average-bytes value", {}, kSpeakersId, true },
        { "no such file", {}, kSpeakersId, false, true },
        { "12 channels: the converter refuses the layout", { .channels = 12, .extensible = true }, kSpeakersId,
          false, false, 1, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerMachine pm;
        ASSERT_TRUE(pm.m.booted);
        const WCHAR* path = u"C:\\Windows\\Media\\none.wav";
        if (!c.missing) {
            path = pm.Put(c.spec);
        }
        if (c.corruptAverage) {
            std::vector<BYTE> bytes = sim::assets::Wave(c.spec);
            // Offset 28 is 12 bytes of RIFF header, 8 of chunk header, then tag, channels and rate
            // in another 8. Flipping the lowest bit changes the value by one.
            bytes[28] ^= 1;                                            // nAvgBytesPerSec
            ASSERT_EQ(pm.m.machine.Ctx().Service<sim::FileSystem>().WriteAll(path, bytes), ERROR_SUCCESS);
        }
        if (c.engineConverts) {
            // S_FALSE is a success code meaning the format is not supported as it stands, which
            // sends the player to its converter.
            pm.failures["IsFormatSupported"] = S_FALSE;
        }
        TestSamplePlayer player;
        pm.Play(player, path, 500, c.id);
        EXPECT_EQ(pm.Clients(), c.clients);
        for (size_t i = 0; i < pm.Clients(); ++i) {
            EXPECT_TRUE(pm.Client(i)->Played().empty());
        }
        EXPECT_TRUE(pm.Boxes().empty());
    }
}

TEST(TestSamplePlayer, NoRenderServiceShowsString33Once)
{
    PlayerMachine pm;
    ASSERT_TRUE(pm.m.booted);
    pm.failures["GetService"] = E_FAIL;
    TestSamplePlayer player;
    pm.Play(player, pm.Put({}), 500);
    const std::vector<sim::MessageBoxRecord> boxes = pm.Boxes();
    // Must stop the test on a mismatch, because the lines below index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, u"Cannot communicate with the Audio Driver");
    EXPECT_EQ(boxes[0].caption, u"OrvPanel");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONWARNING);
}

TEST(TestSamplePlayer, StartAndStopKeepTheirHandlesStraight)
{
    PlayerMachine pm;
    ASSERT_TRUE(pm.m.booted);
    TestSamplePlayer player;
    player.Stop();                                                     // idle: only the flag and the id
    EXPECT_FALSE(player.Running());
    EXPECT_EQ(player.EndpointId(), 0u);

    // Both files last 50 ms, so each 200 ms sleep spans several repeats and gives a running thread
    // ample chance to switch files.
    const WCHAR* first = pm.Put({ .rate = 48000, .milliseconds = 50 });
    const WCHAR* second = pm.Put({ .rate = 48000, .milliseconds = 50, .frequency = 1500 }, u"C:\\Windows\\Media\\b.wav");
    player.Start(kSpeakersId, first);
    Sleep(200);
    // Identifier 32 belongs to no endpoint, and the checks below show it was ignored while the
    // path was taken.
    player.Start(32, second);                                          // still running: only the path changes
    EXPECT_EQ(player.Path(), second);
    EXPECT_EQ(player.EndpointId(), kSpeakersId);
    Sleep(200);
    player.Stop();
    EXPECT_EQ(pm.Clients(), 1u);                                       // one thread, its old file
    EXPECT_EQ(WaitForSingleObject(pm.initLock, 0), WAIT_OBJECT_0);
}

// Calls Start and Stop directly, because Play runs a single player from start to stop and could
// not overlap three.
TEST(TestSamplePlayer, ThreePlayersRunTheirOwnThreadsAndConvertersAtOnce)
{
    PlayerMachine pm;
    ASSERT_TRUE(pm.m.booted);
    const int other = pm.MixFormat().nSamplesPerSec == 44100 ? 48000 : 44100;
    TestSamplePlayer players[3];
    for (int i = 0; i < 3; ++i) {
        players[i].Start(kSpeakersId, pm.Put({ .rate = other, .milliseconds = 300, .frequency = 500 * (i + 1) },
                                             i == 0 ? u"C:\\Windows\\Media\\0.wav"
                                             : i == 1 ? u"C:\\Windows\\Media\\1.wav"
                                                      : u"C:\\Windows\\Media\\2.wav"));
    }
    Sleep(1000);
    // The players are stopped one after another, so the later ones keep running while an earlier
    // one ends.
    for (TestSamplePlayer& p : players) {
        p.Stop();
        EXPECT_FALSE(p.Running());
    }
    ASSERT_EQ(pm.Clients(), 3u);
    // The index follows the order of Initialize calls, which need not be the order of the players,
    // so only the presence of output is checked.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GT(pm.Client(i)->Played().size(), 0u);
    }
}

TEST(TestSamplePlayer, APlayThreadStuckPastStopOutlivesItsPlayerSafely)
{
    PlayerMachine pm;
    ASSERT_TRUE(pm.m.booted);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> getBuffers { 0 };
    // Replaces the script installed by PlayerMachine, so this test collects no clients and ignores
    // failures. It captures release and getBuffers by reference, so the old thread must be done
    // with them before they go.
    pm.m.Audio().SetClientScript([&](sim::AudioClient&, std::string_view call) {
        // Only GetBuffer calls are counted, and only the third blocks. The second player's calls
        // get higher numbers and pass straight through.
        if (call == "GetBuffer" && ++getBuffers == 3) {
            WaitForSingleObject(release, INFINITE);                    // the engine hangs past Stop's 2 s
            return E_FAIL;
        }
        return S_OK;
    });
    {
        auto player = std::make_unique<TestSamplePlayer>();
        player->Start(kSpeakersId, pm.Put({ .rate = 44100, .milliseconds = 100 }));
        Sleep(500);
        // Still exactly three, which proves the thread is held inside the third call.
        ASSERT_EQ(getBuffers.load(), 3);
        const DWORD before = GetTickCount();
        player->Stop();
        // Stop must wait out its full 2 s and then give up, rather than return early or wait for
        // ever.
        EXPECT_GE(GetTickCount() - before, 2000u);
        EXPECT_LE(GetTickCount() - before, 2100u);
        EXPECT_EQ(WaitForSingleObject(pm.initLock, 0), DWORD(WAIT_TIMEOUT));   // the thread has not ended
        player->Start(kSpeakersId, u"C:\\Windows\\Media\\test.wav");  // a new thread while the old one hangs
        player->Stop();
    }                                                                  // destroyed while the first still runs
    // The held call now returns E_FAIL to a thread whose player is already destroyed, so that
    // thread may not rely on the player object.
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(pm.initLock, 1000), WAIT_OBJECT_0);
    // Gives the threads time to finish before the event and the counter used by the script go
    // away.
    Sleep(100);
    CloseHandle(release);
}

TEST(TestSamplePlayer, ValidatesWaveFormats)
{
    // Builds a format whose fields agree, so each case can then break a chosen one. For stereo
    // 16-bit at 44100 Hz the block is 2 * 16 / 8 = 4 bytes and the average 176400. The extensible
    // fields are filled for every tag but lie beyond the basic header.
    auto make = [](WORD tag, WORD channels, DWORD rate, WORD bits, WORD extra = 0) {
        WAVEFORMATEXTENSIBLE x {};
        x.Format = { .wFormatTag = tag, .nChannels = channels, .nSamplesPerSec = rate };
        x.Format.wBitsPerSample = bits;
        x.Format.nBlockAlign = WORD(channels * bits / 8);
        x.Format.nAvgBytesPerSec = rate * x.Format.nBlockAlign;
        x.Format.cbSize = extra;
        x.Samples.wValidBitsPerSample = bits;
        x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        return x;
    };
    struct Case {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        HRESULT expected;
    };
    WAVEFORMATEXTENSIBLE badAverage = make(1, 2, 44100, 16);
    badAverage.Format.nAvgBytesPerSec += 1;
    WAVEFORMATEXTENSIBLE noBlock = make(1, 2, 44100, 16);
    noBlock.Format.nBlockAlign = 0;
    WAVEFORMATEXTENSIBLE validTooWide = make(0xFFFE, 2, 48000, 16, 22);
    // Claims 24 valid bits in a 16-bit container.
    validTooWide.Samples.wValidBitsPerSample = 24;
    WAVEFORMATEXTENSIBLE otherSub = make(0xFFFE, 6, 48000, 16, 22);
    otherSub.SubFormat = KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL;
    // Deliberately wrong, to show that the average is not checked for this sub-format, while the
    // PCM one below is rejected for the same value.
    otherSub.Format.nAvgBytesPerSec = 1;
    WAVEFORMATEXTENSIBLE extBadAverage = make(0xFFFE, 2, 48000, 24, 22);
    extBadAverage.Format.nAvgBytesPerSec = 1;
    // The size limits are tried just past the edge: 1025 extra bytes against 1024, and 21 where
    // the extensible part needs 22.
    const Case cases[] {
        { "PCM 16-bit stereo", make(1, 2, 44100, 16), S_OK },
        { "float mono", make(3, 1, 48000, 32), S_OK },
        { "PCM with extra bytes", make(1, 2, 44100, 16, 2), E_INVALIDARG },
        { "PCM 12 bits", make(1, 1, 44100, 12), E_INVALIDARG },
        { "PCM 4 channels", make(1, 4, 44100, 16), E_INVALIDARG },
        { "wrong average bytes", badAverage, E_INVALIDARG },
        { "no block alignment", noBlock, E_INVALIDARG },
        { "no channels", make(1, 0, 44100, 16), E_INVALIDARG },
        { "extra size over 1024", make(0x55, 2, 44100, 16, 1025), E_INVALIDARG },
        { "extensible 8 channels", make(0xFFFE, 8, 48000, 24, 22), S_OK },
        { "extensible, 21 extra bytes", make(0xFFFE, 2, 48000, 16, 21), E_INVALIDARG },
        { "extensible, valid bits above the container", validTooWide, E_INVALIDARG },
        { "extensible, wrong average bytes", extBadAverage, E_INVALIDARG },
        { "extensible, another sub-format: no average check", otherSub, S_OK },
        { "another tag", make(0x55, 2, 44100, 16, 12), S_OK },
    };
    for (const Case& c : cases) {
        // Passes the basic header inside the larger structure, so the extensible fields really
        // follow it in memory.
        EXPECT_EQ(TestSamplePlayer::IsValidFormat(&c.format.Format), c.expected) << c.name;
    }
    EXPECT_EQ(TestSamplePlayer::IsValidFormat(nullptr), E_INVALIDARG);
}

} // namespace
