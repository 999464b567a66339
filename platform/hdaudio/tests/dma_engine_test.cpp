#include "hdaudio/dma_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hdaudio/stream_format.h"

namespace sim {
namespace {

constexpr LONGLONG kSecond = 10'000'000;
constexpr LONGLONG kMillisecond = 10'000;
constexpr HDAUDIO_STREAM_FORMAT kStereo16 = { .SampleRate = 48000, .ValidBitsPerSample = 16, .ContainerSize = 16, .NumberOfChannels = 2 };

TEST(StreamFormat, ConverterFormatsForTheRatesAndDepthsTheLinkCarries)
{
    struct Case { HDAUDIO_STREAM_FORMAT format; std::optional<USHORT> expected; };
    const Case cases[] = {
        { kStereo16, 0x0011 },
        { { 44100, 16, 16, 2 }, 0x4011 },
        { { 32000, 24, 32, 2 }, 0x0A31 },                  // 48 kHz x 2 / 3
        { { 22050, 16, 16, 1 }, 0x4110 },                  // 44.1 kHz / 2
        { { 192000, 32, 32, 8 }, 0x1847 },                 // 48 kHz x 4
        { { 8000, 8, 8, 1 }, 0x0500 },                     // 48 kHz / 6
        { { 48000, 20, 32, 6 }, 0x0025 },
        { { 48000, 24, 24, 2 }, std::nullopt },            // packed 24-bit containers do not travel
        { { 12345, 16, 16, 2 }, std::nullopt },
        { { 48000, 16, 16, 0 }, std::nullopt },
        { { 48000, 16, 16, 17 }, std::nullopt },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConverterFormatFor(c.format), c.expected) << c.format.SampleRate << " Hz " << c.format.ValidBitsPerSample << "/"
                                                            << c.format.ContainerSize << " x" << c.format.NumberOfChannels;
    }
}

class DmaEngineTest : public ::testing::Test {
protected:
    DmaEngine m_engine { DmaDirection::Render, 3, kStereo16, 0x0011 };
};

TEST_F(DmaEngineTest, PositionAdvancesWithVirtualTimeAndWrapsAtTheBufferSize)
{
    ASSERT_EQ(m_engine.AllocateBuffer(61440), STATUS_SUCCESS);
    ASSERT_EQ(m_engine.SetState(RunState, 0), STATUS_SUCCESS);   // from reset straight to run
    m_engine.Advance(kSecond);
    // 48000 frames of 4 bytes in one virtual second, modulo the buffer.
    EXPECT_EQ(m_engine.BytesTransferred(), 48000u * 4);
    EXPECT_EQ(m_engine.LinkPosition(), (48000u * 4) % 61440);
    m_engine.Advance(kSecond + 1);                 // not a whole frame later: no movement
    EXPECT_EQ(m_engine.BytesTransferred(), 48000u * 4);
    m_engine.Advance(kSecond + 3 * kMillisecond);
    EXPECT_EQ(m_engine.BytesTransferred(), 48144u * 4);

    ASSERT_EQ(m_engine.SetState(StopState, 2 * kSecond), STATUS_SUCCESS);
    const ULONG stopped = m_engine.LinkPosition();
    EXPECT_EQ(m_engine.BytesTransferred(), 96000u * 4);
    m_engine.Advance(5 * kSecond);
    EXPECT_EQ(m_engine.LinkPosition(), stopped);   // frozen while stopped

    ASSERT_EQ(m_engine.SetState(RunState, 5 * kSecond), STATUS_SUCCESS);
    m_engine.Advance(5 * kSecond + kSecond / 2);
    EXPECT_EQ(m_engine.BytesTransferred(), (96000u + 24000u) * 4);   // resumes where it stood

    EXPECT_EQ(m_engine.SetState(ResetState, 6 * kSecond), STATUS_INVALID_DEVICE_REQUEST);
    ASSERT_EQ(m_engine.SetState(StopState, 6 * kSecond), STATUS_SUCCESS);
    ASSERT_EQ(m_engine.SetState(ResetState, 6 * kSecond), STATUS_SUCCESS);
    EXPECT_EQ(m_engine.LinkPosition(), 0u);
    EXPECT_EQ(*m_engine.LinkPositionRegister(), 0u);
}

TEST_F(DmaEngineTest, BufferAndFormatChangesNeedResetAndRunNeedsABuffer)
{
    EXPECT_EQ(m_engine.SetState(RunState, 0), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(m_engine.AllocateBuffer(0), STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(m_engine.AllocateBuffer(4096), STATUS_SUCCESS);
    EXPECT_EQ(m_engine.AllocateBuffer(4096), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(m_engine.ChangeFormat(kStereo16, 0x0011), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m_engine.Buffer().data()) % 4096, 0u);
    ASSERT_EQ(m_engine.SetState(RunState, 0), STATUS_SUCCESS);
    EXPECT_EQ(m_engine.FreeBuffer(), STATUS_INVALID_DEVICE_REQUEST);
    ASSERT_EQ(m_engine.SetState(StopState, 0), STATUS_SUCCESS);
    ASSERT_EQ(m_engine.SetState(ResetState, 0), STATUS_SUCCESS);
    EXPECT_EQ(m_engine.FreeBuffer(), STATUS_SUCCESS);
    EXPECT_EQ(m_engine.ChangeFormat({ 44100, 16, 16, 2 }, 0x4011), STATUS_SUCCESS);
}

TEST_F(DmaEngineTest, RenderSinkReceivesTheBufferInPlayOrder)
{
    constexpr ULONG kBuffer = 4800 * 4;            // 100 ms of frames
    ASSERT_EQ(m_engine.AllocateBuffer(kBuffer), STATUS_SUCCESS);
    std::span<BYTE> buffer = m_engine.Buffer();
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = BYTE(i * 7 + i / 256);
    }
    auto sink = std::make_shared<MemoryRenderSink>();
    m_engine.SetSink(sink);
    ASSERT_EQ(m_engine.SetState(RunState, 0), STATUS_SUCCESS);
    // Uneven steps, one crossing the wrap in the middle of a pass.
    for (LONGLONG t : { 1 * kMillisecond, 37 * kMillisecond, 150 * kMillisecond, 999 * kMillisecond, kSecond }) {
        m_engine.Advance(t);
    }
    const std::vector<BYTE> played = sink->Bytes();
    ASSERT_EQ(played.size(), 48000u * 4);
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_EQ(played[i], buffer[i % kBuffer]) << "byte " << i;
    }
}

TEST(DmaEngine, CaptureFillsTheBufferFromItsSource)
{
    const HDAUDIO_STREAM_FORMAT mono32 = { .SampleRate = 48000, .ValidBitsPerSample = 24, .ContainerSize = 32, .NumberOfChannels = 1 };
    DmaEngine engine(DmaDirection::Capture, 1, mono32, 0x0030);
    ASSERT_EQ(engine.AllocateBuffer(48 * 4 * 10), STATUS_SUCCESS);   // 10 ms
    engine.SetSource(std::make_shared<ToneSource>(1000.0, 0.5));     // 48 frames per period
    ASSERT_EQ(engine.SetState(RunState, 0), STATUS_SUCCESS);
    engine.Advance(5 * kMillisecond);
    EXPECT_EQ(engine.LinkPosition(), 240u * 4);
    const LONG* samples = reinterpret_cast<const LONG*>(engine.Buffer().data());
    EXPECT_EQ(samples[0], 0);
    EXPECT_NEAR(double(samples[12]), 0.5 * 2147483647.0, 256.0);     // a quarter period: the peak
    EXPECT_NEAR(double(samples[36]), -0.5 * 2147483647.0, 256.0);
    EXPECT_EQ(samples[12] & 0xFF, 0);                                 // 24 valid bits
    EXPECT_EQ(samples[240], 0);                                       // not yet recorded
}

TEST(WavFile, WhatTheWriterWritesTheReaderReadsAndASourcePlays)
{
    const std::string path = (std::filesystem::temp_directory_path() / "qhda_wav_round_trip.wav").string();
    const std::vector<BYTE> frames = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08 };   // two stereo 16-bit frames
    {
        WavRenderSink sink(path);
        sink.Play(frames, kStereo16);
        sink.Play(frames, kStereo16);
    }
    const WavReadResult read = ReadWavFile(path);
    ASSERT_TRUE(read.Ok()) << read.error;
    EXPECT_EQ(read.wav.format.sampleRate, 48000u);
    EXPECT_EQ(read.wav.format.channels, 2);
    EXPECT_EQ(read.wav.format.containerBits, 16);
    ASSERT_EQ(read.wav.samples.size(), 16u);

    // Into a mono 32-bit stream: the left channel, left-justified, then silence past the end.
    WavCaptureSource source(read.wav, false);
    const HDAUDIO_STREAM_FORMAT mono32 = { 48000, 32, 32, 1 };
    std::vector<BYTE> out(4 * 5);
    source.Record(out, mono32);
    const LONG* samples = reinterpret_cast<const LONG*>(out.data());
    EXPECT_EQ(samples[0], 0x02010000);
    EXPECT_EQ(samples[1], 0x06050000);
    EXPECT_EQ(samples[2], 0x02010000);
    EXPECT_EQ(samples[4], 0);
    std::filesystem::remove(path);

    EXPECT_FALSE(ParseWav({ 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ' }).Ok());
}

}  // namespace
}  // namespace sim
