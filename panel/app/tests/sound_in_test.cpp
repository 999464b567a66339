// Sound input on a QHDA64 notebook whose codec records a 440 Hz tone: which device a name part opens, the
// blocks the receiver gets and when, a slow receiver, and nothing after Close.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/mic_supper.h"
#include "app/sound_in.h"
#include "kernel/kernel_machine.h"
#include "machine/tests/qhda64_audio_machine.h"
#include "sim/context.h"
#include "user/core/win32.h"

namespace {

using orv::CMicSupper;
using orv::CSoundIn;

// Keeps what each call saw: the block size, the whole sample buffer, the virtual time.
class RecordingReceiver : public CMicSupper {
public:
    explicit RecordingReceiver(CSoundIn& source, DWORD busyMs = 0) : CMicSupper(100, nullptr), m_source(source), m_busyMs(busyMs) {}
    void OnSoundBlock(DWORD bytes) override
    {
        Call call { bytes, GetTickCount(), std::vector<BYTE>(m_source.m_samples, m_source.m_samples + CSoundIn::kSampleBufferBytes) };
        if (m_busyMs) {
            Sleep(m_busyMs);                   // the buffer must not change under a slow reader
            EXPECT_TRUE(std::equal(call.samples.begin(), call.samples.end(), m_source.m_samples));
        }
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    struct Call {
        DWORD bytes;
        DWORD time;
        std::vector<BYTE> samples;
    };
    std::vector<Call> Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    CSoundIn& m_source;
    DWORD m_busyMs;
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

struct RecordingMachine {
    RecordingMachine() : scope(*m.process) {}
    std::vector<std::u16string> Names()
    {
        std::vector<std::u16string> names;
        for (UINT id = 0; id < waveInGetNumDevs(); ++id) {
            WAVEINCAPSW caps {};
            EXPECT_EQ(waveInGetDevCapsW(id, &caps, sizeof caps), MMSYSERR_NOERROR);
            names.emplace_back(caps.szPname);
        }
        return names;
    }
    mtest::Qhda64AudioMachine m { sim::WindowsRelease::Seven, 440 };
    sim::ProcessScope scope;
};

size_t SignChanges(const std::vector<BYTE>& samples, size_t bytes)
{
    size_t changes = 0;
    for (size_t i = 2; i + 1 < bytes; i += 2) {
        const auto a = int16_t(samples[i - 2] | samples[i - 1] << 8), b = int16_t(samples[i] | samples[i + 1] << 8);
        changes += (a < 0) != (b < 0);
    }
    return changes;
}

TEST(SoundIn, ANamePartChoosesTheFirstDeviceContainingItElseDevice0)
{
    RecordingMachine rm;
    ASSERT_TRUE(rm.m.booted);
    const std::vector<std::u16string> names = rm.Names();
    // "<endpoint> (<device description>)" cut to 31 characters, the microphone first.
    ASSERT_GE(names.size(), 3u);
    ASSERT_EQ(names[0].rfind(u"Microphone (", 0), 0u);
    ASSERT_EQ(names[1].rfind(u"Sum (", 0), 0u);
    ASSERT_EQ(names[2].rfind(u"Line In (", 0), 0u);
    struct Case {
        const WCHAR* part;
        UINT device;
    };
    const Case cases[] { { u"Microphone", 0 }, { u"Line", 2 }, { u"line", 0 }, { u"In (High", 2 },
                         { u"(High Definition Aud", 0 }, { u"No such device", 0 } };
    for (const Case& c : cases) {
        CSoundIn in;
        EXPECT_EQ(in.Open(c.part), MMSYSERR_NOERROR);
        EXPECT_EQ(in.DeviceId(), c.device) << std::string(c.part, c.part + std::char_traits<char16_t>::length(c.part));
        in.Close();
    }
}

TEST(SoundIn, DeliversSteady4096ByteBlocksOfTheToneAndNothingAfterClose)
{
    RecordingMachine rm;
    ASSERT_TRUE(rm.m.booted);
    CSoundIn in;
    RecordingReceiver receiver(in);
    in.Attach(&receiver, CSoundIn::kDefaultRate);
    ASSERT_EQ(in.Open(u"Microphone"), MMSYSERR_NOERROR);
    in.Start();
    in.Start();                                           // already started: keeps its queued buffers
    Sleep(3000);
    in.Close();
    const size_t calls = receiver.Calls().size();
    Sleep(600);
    const std::vector<RecordingReceiver::Call> seen = receiver.Calls();
    EXPECT_EQ(seen.size(), calls);                        // nothing after Close
    ASSERT_GE(seen.size(), 12u);                          // about 16 blocks of 186 ms in 3 s
    EXPECT_LE(seen.size(), 17u);
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "call " << i << " at " << seen[i].time);
        EXPECT_EQ(seen[i].bytes, CSoundIn::kBufferBytes);
        EXPECT_TRUE(std::all_of(seen[i].samples.begin() + CSoundIn::kBufferBytes, seen[i].samples.end(),
                                [](BYTE b) { return b == 0; }));
        // 440 Hz at 11025 Hz: 880 sign changes a second, about 163 in a block of 2048 samples, once the
        // capture path has settled (its first blocks ramp up).
        if (i >= 4) {
            EXPECT_NEAR(double(SignChanges(seen[i].samples, seen[i].bytes)), 880.0 * 2048 / 11025, 6);
        }
    }
    const double mean = double(seen.back().time - seen[1].time) / double(seen.size() - 2);
    EXPECT_NEAR(mean, 1000.0 * 2048 / 11025, 20);
}

TEST(SoundIn, ASlowReceiverSeesWholeBlocksAndMissesTheOnesBetween)
{
    RecordingMachine rm;
    ASSERT_TRUE(rm.m.booted);
    CSoundIn in;
    RecordingReceiver receiver(in, 400);                  // two blocks' time per call
    in.Attach(&receiver, CSoundIn::kDefaultRate);
    ASSERT_EQ(in.Open(u"Microphone"), MMSYSERR_NOERROR);
    in.Start();
    Sleep(3000);
    in.Close();
    const std::vector<RecordingReceiver::Call> seen = receiver.Calls();
    EXPECT_GE(seen.size(), 5u);
    EXPECT_LE(seen.size(), 9u);                           // fewer calls than the 16 blocks
    for (const RecordingReceiver::Call& c : seen) {
        EXPECT_EQ(c.bytes, CSoundIn::kBufferBytes);
    }
}

TEST(SoundIn, CloseAfterTheWorkerEndedAndTwiceTouchesNothingFreed)
{
    RecordingMachine rm;
    ASSERT_TRUE(rm.m.booted);
    {
        CSoundIn in;
        ASSERT_EQ(in.Open(u"Microphone"), MMSYSERR_NOERROR);
        in.Close();                                       // the worker ends and its thread object goes
        Sleep(100);
        in.Close();
        EXPECT_EQ(OpenEventW(0x001F0003, FALSE, u"WaveInThreadEvent"), nullptr);
    }                                                     // the destructor closes once more
    CSoundIn again;                                       // a new recorder opens afresh
    EXPECT_EQ(again.Open(u"Microphone"), MMSYSERR_NOERROR);
}

TEST(SoundIn, NoWaveInDeviceReturns2WithoutEventOrThread)
{
    sim::Context ctx;
    sim::StartKernel(ctx);
    sim::AttachThread attach(ctx);
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope(process);
    const size_t threads = process.Handles().Count();
    CSoundIn in;
    EXPECT_EQ(in.Open(u"Microphone"), CSoundIn::kNoDevice);
    EXPECT_EQ(OpenEventW(0x001F0003, FALSE, u"WaveInThreadEvent"), nullptr);
    EXPECT_EQ(process.Handles().Count(), threads);
}

} // namespace
