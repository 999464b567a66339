#include "micarray/mic_array_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/context.h"

namespace {

struct Machine {
    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::MicArrayLibrary& Library() { return ctx.Service<sim::MicArrayLibrary>(); }
};

// A parameter file built word by word.
struct FileBuilder {
    std::vector<BYTE> bytes;
    void U32(ULONG v)
    {
        const size_t at = bytes.size();
        bytes.resize(at + 4);
        std::memcpy(bytes.data() + at, &v, 4);
    }
    // A record of `sections` sections; section 3 holds the parameter words, the others `filler` words each.
    void Record(USHORT vendor, USHORT device, ULONG sections, std::vector<ULONG> params, ULONG filler = 1)
    {
        U32(ULONG(vendor) | ULONG(device) << 16);
        for (ULONG s = 0; s < sections; ++s) {
            const std::vector<ULONG> words = s == 3 ? params : std::vector<ULONG>(filler, 0xABCD0000 + s);
            U32(ULONG(words.size()));
            for (ULONG w : words) {
                U32(w);
            }
        }
    }
};

constexpr ULONG Param(USHORT id, USHORT value) { return ULONG(id) | ULONG(value) << 16; }

}  // namespace

TEST(MicArrayLibrary, FiveInstancesAndNoIdTwice)
{
    Machine m;
    std::vector<void*> open;
    for (ULONG id = 1; id <= 5; ++id) {
        open.push_back(sim::MicArrayOpen(id, 1, 0));
        ASSERT_NE(open.back(), nullptr) << id;
    }
    EXPECT_EQ(sim::MicArrayOpen(6, 1, 0), nullptr);           // a sixth
    sim::MicArrayClose(open[0]);
    EXPECT_EQ(sim::MicArrayOpen(2, 1, 0), nullptr);           // id 2 is open
    void* again = sim::MicArrayOpen(1, 1, 0);
    EXPECT_NE(again, nullptr);
    m.Library().failOpen = true;
    sim::MicArrayClose(again);
    EXPECT_EQ(sim::MicArrayOpen(1, 1, 0), nullptr);           // the injected refusal
    EXPECT_NE(sim::MicArrayOpen(1, 1, 0), nullptr);
    EXPECT_EQ(m.Library().Instances(), 5u);
}

TEST(MicArrayLibrary, ParameterFileRecords)
{
    FileBuilder good;
    good.U32(sim::kMicArrayMagic12);
    good.Record(0x1111, 0x2222, 12, { Param(7, 70) });
    good.Record(0, 0, 12, { Param(9, 90), Param(244, 3), Param(12, 120) });
    good.Record(0, 0, 12, { Param(9, 91) });                 // a later record of the same key is not taken

    FileBuilder badMagic;
    badMagic.U32(0x12345678);
    badMagic.Record(0, 0, 12, {});

    FileBuilder oversized;                                   // a skipped record's section beyond the buffer
    oversized.U32(sim::kMicArrayMagic28);
    oversized.Record(5, 5, 28, {}, 4096);
    oversized.Record(0, 0, 28, { Param(9, 90) });

    FileBuilder bigRecord;                                   // the taken record beyond the buffer, each section within it
    bigRecord.U32(sim::kMicArrayMagic12);
    bigRecord.Record(0, 0, 12, { Param(9, 90) }, 400);

    FileBuilder cut = good;
    cut.bytes.resize(cut.bytes.size() - 200);

    struct Case { const char* what; const std::vector<BYTE>& file; USHORT vendor, device; sim::MicArrayFileResult result; };
    const Case cases[] = {
        { "the (0, 0) record", good.bytes, 0, 0, sim::MicArrayFileResult::Loaded },
        { "the codec's record", good.bytes, 0x1111, 0x2222, sim::MicArrayFileResult::Loaded },
        { "no record for the key", good.bytes, 3, 4, sim::MicArrayFileResult::NoRecord },
        { "another magic", badMagic.bytes, 0, 0, sim::MicArrayFileResult::Invalid },
        { "an oversized section", oversized.bytes, 0, 0, sim::MicArrayFileResult::Damaged },
        { "an oversized record", bigRecord.bytes, 0, 0, sim::MicArrayFileResult::Damaged },
        { "a cut section", cut.bytes, 3, 4, sim::MicArrayFileResult::Damaged },
    };
    for (const Case& c : cases) {
        sim::MicArrayImage image;
        EXPECT_EQ(sim::ParseMicArrayParameterFile(c.file, c.vendor, c.device, &image), c.result) << c.what;
    }
    sim::MicArrayImage image;
    ASSERT_EQ(sim::ParseMicArrayParameterFile(good.bytes, 0, 0, &image), sim::MicArrayFileResult::Loaded);
    ASSERT_EQ(image.sections.size(), 12u);
    EXPECT_EQ(image.countOffsets.front(), 8u);
    EXPECT_EQ(image.countOffsets[1], 16u);
    EXPECT_EQ(image.sections[3], (std::vector<ULONG> { Param(9, 90), Param(244, 3), Param(12, 120) }));
}

TEST(MicArrayLibrary, LoadingAppliesTheParameterSectionButTheSet)
{
    Machine m;
    FileBuilder file;
    file.U32(sim::kMicArrayMagic12);
    file.Record(0, 0, 12, { Param(9, 90), Param(244, 3) });
    m.Library().readFile = [&](const std::u16string& path, std::vector<BYTE>* bytes) {
        if (path != u"\\SystemRoot\\system32\\drivers\\params.dat") {
            return false;
        }
        *bytes = file.bytes;
        return true;
    };
    void* kit = sim::MicArrayOpen(1, 1, 0);
    ASSERT_NE(kit, nullptr);
    EXPECT_NE(sim::MicArrayLoadParameterFile(kit, u"\\SystemRoot\\system32\\drivers\\missing.dat", 0, 0), 0);
    sim::MicArraySetParam(kit, 254, 66);
    EXPECT_EQ(sim::MicArrayLoadParameterFile(kit, u"\\SystemRoot\\system32\\drivers\\params.dat", 0, 0), 0);
    USHORT value = 0;
    sim::MicArrayGetParam(kit, 9, &value);
    EXPECT_EQ(value, 90);
    sim::MicArrayGetParam(kit, 244, &value);
    EXPECT_EQ(value, 0);
    EXPECT_NE(sim::MicArrayLoadParameterFile(kit, u"\\SystemRoot\\system32\\drivers\\params.dat", 1, 2), 0);
    sim::MicArrayClose(kit);
}

TEST(MicArrayLibrary, ProcessingPassesTheMicrophoneThrough)
{
    Machine m;
    void* kit = sim::MicArrayOpen(1, 1, 0);
    std::vector<SHORT> mic(2 * 48);
    for (size_t i = 0; i < mic.size(); ++i) {
        mic[i] = SHORT(i / 2 % 3 == 0 ? 300 : 0);
    }
    std::vector<SHORT> out(2 * 48, -1);
    ULONG frames = 48;
    ASSERT_EQ(sim::MicArrayProcessCapture(kit, mic.data(), 48, 48000, out.data(), &frames, 16000, 0), 0);
    EXPECT_EQ(frames, 48u);
    EXPECT_EQ(out, mic);
    // With a reference: 16 kHz, each frame the mean of the three it covers.
    frames = 48;
    ASSERT_EQ(sim::MicArrayProcessWithReference(kit, mic.data(), mic.data(), 2, 48, 48000, out.data(), &frames, 16000), 0);
    EXPECT_EQ(frames, 16u);
    for (ULONG f = 0; f < frames; ++f) {
        EXPECT_EQ(out[2 * f], 100);
    }
    m.Library().processResult = 5;
    frames = 48;
    EXPECT_EQ(sim::MicArrayProcessCapture(kit, mic.data(), 48, 48000, out.data(), &frames, 16000, 0), 5);
    m.Library().startResult = 1;
    EXPECT_EQ(sim::MicArrayStart(kit), 1);
    sim::MicArrayClose(kit);
    const std::vector<std::string> log = m.Library().Log();
    EXPECT_EQ(log.front(), "open 1");
    EXPECT_EQ(log.back(), "close 1");
}
