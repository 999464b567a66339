// The wave file reader over generated files on a machine's file system: which layouts it takes and in what
// extensible form, which it refuses, and how reads end, loop and fail.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/wave_file_reader.h"
#include "asset_writers.h"
#include "kernel/kernel_machine.h"
#include "portcls/ks_guids.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"
#include "user/files/win_file_io.h"
#include "user/files/file_system.h"

namespace {

using orv::WaveFileReader;
using sim::assets::WaveSpec;

// Members are set up in declaration order, so the thread is attached and the process scope entered
// before the constructor body starts the kernel. Keep ctx first, because the members below it are
// built from it.
struct ReaderMachine {
    ReaderMachine() { sim::StartKernel(ctx); }
    const WCHAR* Put(const std::vector<BYTE>& bytes, const WCHAR* name = u"test.wav")
    {
        // The file is written by its full path but only the bare name is returned. The reader
        // finds it through the current directory given to the process below, so the two
        // directories must agree.
        EXPECT_EQ(files.WriteAll(u"C:\\Windows\\TEMP\\" + std::u16string(name), bytes), ERROR_SUCCESS);
        return name;
    }
    const WCHAR* Put(const WaveSpec& spec) { return Put(sim::assets::Wave(spec)); }

    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::FileSystem& files = ctx.Service<sim::FileSystem>();
    sim::Process& process =
        ctx.Service<sim::ProcessTable>().Create({ .currentDirectory = u"C:\\Windows\\TEMP" });
    sim::ProcessScope scope { process };
};

// The bytes of a file's data chunk (the last chunk of a generated file).
std::vector<BYTE> DataOf(const std::vector<BYTE>& file, size_t dataBytes)
{
    // Counts back from the end of the file, so dataBytes must not exceed the file's size and
    // nothing may follow the data.
    return { file.end() - ptrdiff_t(dataBytes), file.end() };
}

TEST(WaveFileReader, PresentsAcceptedLayoutsInExtensibleFormAndRefusesTheRest)
{
    struct Case {
        const char* name;
        WaveSpec spec;
        bool accepted;
        // The mask and the sub-format are compared for accepted layouts only; refused rows leave
        // them at their defaults.
        DWORD mask = 0;
        GUID subFormat = KSDATAFORMAT_SUBTYPE_PCM;
    };
    const std::vector<Case> cases {
        { "16-bit stereo PCM", { .rate = 44100 }, true, 3 },
        { "8-bit mono PCM", { .channels = 1, .bits = 8 }, true, 4 },
        { "24-bit stereo PCM", { .bits = 24 }, true, 3 },
        { "32-bit stereo PCM", { .bits = 32 }, true, 3 },
        { "mono float", { .channels = 1, .bits = 32, .isFloat = true }, true, 4, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT },
        { "4-channel PCM, plain tag", { .channels = 4 }, false },
        { "4-channel PCM, extensible", { .channels = 4, .extensible = true }, true, 0xF },
        { "12-channel extensible", { .channels = 12, .extensible = true }, true, 0xFFF },
        { "extensible float, own mask", { .channels = 2, .bits = 32, .isFloat = true, .extensible = true,
                                          .channelMask = 0x600 }, true, 0x600, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT },
        { "50-byte format chunk", { .formatChunkSize = 50 }, true, 3 },
        { "LIST chunk before data", { .chunksBeforeData = { { "LIST", 26 } } }, true, 3 },
        { "LIST chunk before fmt", { .chunksBeforeFormat = { { "LIST", 4 } } }, false },
        { "RIFF size 44", { .riffSize = 44 }, false },
        { "RIFF size 45", { .riffSize = 45 }, true, 3 },
        { "empty data chunk", { .dataFrames = 0 }, false },
        { "odd chunk before data: no pad byte", { .chunksBeforeData = { { "junk", 3 } } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each row keeps one row's test.wav from being seen by the next.
        ReaderMachine m;
        WaveFileReader reader(m.Put(c.spec), 0);
        if (!c.accepted) {
            EXPECT_EQ(reader.GetStatus(), WaveFileReader::kUnsupported);
            EXPECT_EQ(reader.GetFormat(), nullptr);
            EXPECT_FALSE(reader.HasMoreData());
            BYTE b[4];
            // The arguments are valid here, so the result can come only from the status latched
            // while parsing.
            EXPECT_EQ(reader.Read(b, 4), WaveFileReader::kUnsupported);
            EXPECT_EQ(reader.Rewind(), WaveFileReader::kUnsupported);
            continue;
        }
        // An assertion rather than an expectation, since the checks below dereference the format.
        // A failure here ends the whole test, including the remaining rows.
        ASSERT_EQ(reader.GetStatus(), 0);
        const WAVEFORMATEXTENSIBLE* f = reader.GetFormat();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Format.wFormatTag, 0xFFFE);
        // The extension's size: 40 bytes of WAVEFORMATEXTENSIBLE less the 18 of WAVEFORMATEX.
        EXPECT_EQ(f->Format.cbSize, 22);
        EXPECT_EQ(f->Format.nChannels, c.spec.channels);
        EXPECT_EQ(f->Format.nSamplesPerSec, DWORD(c.spec.rate));
        EXPECT_EQ(f->Format.wBitsPerSample, c.spec.bits);
        EXPECT_EQ(f->Samples.wValidBitsPerSample, c.spec.bits);
        // For a plain tag the reader derives the mask from the channel count, 4 for mono and 3 for
        // stereo. An extensible file's mask passes through unchanged, as the 0x600 row shows.
        EXPECT_EQ(f->dwChannelMask, c.mask);
        EXPECT_TRUE(f->SubFormat == c.subFormat);
        EXPECT_TRUE(reader.HasMoreData());
    }
}

TEST(WaveFileReader, ReadsPastTheEndPadWithSilenceOrLoop)
{
    struct Case {
        int bits;
        int loop;
        // Compared only when the loop flag is 0; the looping rows carry a filler.
        BYTE silence;
    };
    for (const Case& c : { Case { 16, 0, 0x00 }, Case { 8, 0, 0x80 }, Case { 16, 1, 0 }, Case { 8, 1, 0 } }) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, loop " << c.loop);
        ReaderMachine m;
        // The files are mono, so a frame is one sample: 1600 bytes are 800 frames at 16 bits and
        // 1600 at 8.
        const int frameBytes = c.bits / 8;
        // 1600 data bytes: 1000 then 1000 leaves 600 for the second read.
        const WaveSpec spec { .channels = 1, .bits = c.bits, .dataFrames = 1600 / frameBytes };
        const std::vector<BYTE> file = sim::assets::Wave(spec);
        const std::vector<BYTE> data = DataOf(file, 1600);
        WaveFileReader reader(m.Put(file), c.loop);
        ASSERT_EQ(reader.GetStatus(), 0);
        std::vector<BYTE> got(1000);
        ASSERT_EQ(reader.Read(got.data(), 1000), 0);
        EXPECT_EQ(got, std::vector<BYTE>(data.begin(), data.begin() + 1000));
        ASSERT_EQ(reader.Read(got.data(), 1000), 0);
        EXPECT_EQ(std::vector<BYTE>(got.begin(), got.begin() + 600), std::vector<BYTE>(data.begin() + 1000, data.end()));
        if (c.loop) {
            // The missing 400 bytes come from the start of the data, which leaves 1200 unread in
            // the second pass.
            EXPECT_EQ(std::vector<BYTE>(got.begin() + 600, got.end()), std::vector<BYTE>(data.begin(), data.begin() + 400));
            EXPECT_TRUE(reader.HasMoreData());
        } else {
            // The 400 missing bytes are silence. Eight-bit samples are unsigned with their
            // midpoint at 0x80, so zeros would not be silent there.
            EXPECT_EQ(std::vector<BYTE>(got.begin() + 600, got.end()), std::vector<BYTE>(400, c.silence));
            EXPECT_FALSE(reader.HasMoreData());
        }
    }
}

TEST(WaveFileReader, LoopsAShortDataChunkInThePlayersRequestSizes)
{
    ReaderMachine m;
    const std::vector<BYTE> file = sim::assets::Wave(WaveSpec { .dataFrames = 25 });   // 100 bytes
    const std::vector<BYTE> data = DataOf(file, 100);
    WaveFileReader reader(m.Put(file), 1);
    std::vector<BYTE> expected, got;
    // The sizes stop at different places in the 100-byte chunk. 1920 is 19 passes and 20 bytes,
    // leaving 80; 4 leaves 76; 7680 wraps to leave 96; 100 crosses the end and again leaves 96;
    // the last 96 ends exactly on the boundary.
    for (DWORD request : { 1920u, 4u, 7680u, 100u, 96u }) {
        std::vector<BYTE> piece(request);
        ASSERT_EQ(reader.Read(piece.data(), request), 0);
        got.insert(got.end(), piece.begin(), piece.end());
    }
    // Whole copies of the data are appended until there are enough, then cut to length, so the
    // check holds for other request sizes too.
    while (expected.size() < got.size()) {
        expected.insert(expected.end(), data.begin(), data.end());
    }
    expected.resize(got.size());
    EXPECT_EQ(got, expected);
    // No byte of the current pass is left after the last request, yet a looping reader still
    // reports more.
    EXPECT_TRUE(reader.HasMoreData());

    BYTE b[4];
    EXPECT_EQ(reader.Read(nullptr, 4), E_POINTER);
    EXPECT_EQ(reader.Read(b, 0), E_INVALIDARG);
    EXPECT_EQ(reader.GetStatus(), 0);                  // argument errors latch nothing
}

TEST(WaveFileReader, AChangedDataChunkOrAShortFileLatchesTheStatus)
{
    ReaderMachine m;
    WaveFileReader changed(m.Put(sim::assets::Wave(WaveSpec { .dataFrames = 100 })), 1);
    ASSERT_EQ(changed.GetStatus(), 0);
    // Another program shortens the data chunk's size field (offset 40) while the reader has the file open.
    HANDLE writer = CreateFileW(u"test.wav", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Offset 40 is the 12-byte RIFF header, the 24-byte format chunk and the four letters of the
    // data tag.
    ASSERT_NE(SetFilePointer(writer, 40, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    // One 4-byte frame less than the 400 bytes the reader saw when it opened the file. The new
    // size is plausible in itself, so only the comparison with the remembered size can refuse it.
    const DWORD smaller = 396;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, &smaller, 4, &written, nullptr));
    CloseHandle(writer);
    EXPECT_EQ(changed.Rewind(), WaveFileReader::kUnsupported);
    EXPECT_EQ(changed.GetFormat(), nullptr);
    // A latched status outweighs the loop flag, which would otherwise make this true.
    EXPECT_FALSE(changed.HasMoreData());

    std::vector<BYTE> file = sim::assets::Wave(WaveSpec { .dataFrames = 100 });
    file.resize(file.size() - 10);                     // the data chunk claims more than the file holds
    // A second name, because the first reader still has test.wav open.
    WaveFileReader shortFile(m.Put(file, u"short.wav"), 1);
    // Parsing stops at the data chunk's header and does not compare its size with the file's
    // length, so the shortage shows only on reading.
    ASSERT_EQ(shortFile.GetStatus(), 0);
    std::vector<BYTE> buffer(400);
    // The request equals the claimed size, so it goes out as one read that gets 390 of 400 bytes
    // and fails.
    EXPECT_EQ(shortFile.Read(buffer.data(), 400), WaveFileReader::kUnsupported);
    // The data header is intact and would pass the check; the refusal comes from the latched
    // status.
    EXPECT_EQ(shortFile.Rewind(), WaveFileReader::kUnsupported);

    WaveFileReader missing(u"no such file.wav", 1);
    EXPECT_EQ(missing.GetStatus(), WaveFileReader::kUnsupported);
}

} // namespace
