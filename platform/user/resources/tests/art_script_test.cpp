// Artwork scripts: shapes land where they are written, edges are soft or hard as asked, and a script that
// does not parse is refused with its line.
#include <gtest/gtest.h>

#include <cstring>

#include "art_script.h"

namespace {

struct Picture {
    int w = 0;
    int h = 0;
    int bits = 0;
    sim::assets::Bytes bytes;
    // Red, green, blue of pixel x, y counted from the top (the file is bottom-up).
    uint32_t At(int x, int y) const
    {
        const int bpp = bits / 8;
        const int stride = (w * bpp + 3) & ~3;
        const uint8_t* p = bytes.data() + 54 + size_t(h - 1 - y) * size_t(stride) + size_t(x * bpp);
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

Picture Draw(const std::string& script, const std::string& look)
{
    Picture p;
    std::string error;
    EXPECT_TRUE(sim::assets::DrawArt(script, look, p.bytes, error)) << error;
    if (p.bytes.size() >= 54) {
        std::memcpy(&p.w, &p.bytes[18], 4);
        std::memcpy(&p.h, &p.bytes[22], 4);
        p.bits = p.bytes[28];
    }
    return p;
}

TEST(ArtScript, ShapesLandWhereWrittenWithSoftOrHardEdges)
{
    const std::string script = "# two looks\n"
                               "look other 4 4 24\nfill 112233\n"
                               "look mark 20 10 32\n"
                               "fill 0000FF\n"
                               "hard\nrect 0 0 10 10 FF0000   # left half\n"
                               "soft\ncircle 15 5 3 00FF00\n";
    const Picture p = Draw(script, "mark");
    ASSERT_EQ(p.w, 20);
    ASSERT_EQ(p.h, 10);
    EXPECT_EQ(p.bits, 32);
    EXPECT_EQ(p.bytes.size(), 54u + 20 * 4 * 10);
    EXPECT_EQ(p.At(0, 0), 0xFF0000u);
    EXPECT_EQ(p.At(9, 9), 0xFF0000u);
    EXPECT_EQ(p.At(10, 0), 0x0000FFu);           // hard edge: nothing blended beyond it
    EXPECT_EQ(p.At(15, 5), 0x00FF00u);
    const uint32_t edge = p.At(12, 5);            // the circle's rim at x 12..13 is partly covered
    EXPECT_NE(edge, 0x00FF00u);
    EXPECT_NE(edge, 0x0000FFu);
    EXPECT_EQ(p.bytes[54 + 3], 0xFF);             // 32-bit looks are opaque
    EXPECT_EQ(Draw(script, "other").At(3, 3), 0x112233u);
}

TEST(ArtScript, BadScriptsAreRefusedWithTheirLine)
{
    struct Case { const char* script; const char* message; };
    const Case kCases[] = {
        { "look a 4 4 24\nfill 12345\n", "line 2" },            // colour of five digits
        { "look a 4 4 24\nstar 1 1 00FF00\n", "line 2" },       // no such shape
        { "look a 4 4 24\nrect 1 1 2 00FF00\n", "line 2" },     // too few numbers
        { "look a 4 4 24\nrect 1 x 2 2 00FF00\n", "line 2" },
        { "look a 0 4 24\n", "line 1" },
        { "look a 4 4 16\n", "line 1" },
        { "look b 4 4 24\nfill 000000\n", "no look named a" },
        { "look a 4 4 24\nlook c 4 4 24\nfill 00000G\n", "line 3" },  // the whole script is checked
    };
    for (const Case& c : kCases) {
        sim::assets::Bytes bytes;
        std::string error;
        EXPECT_FALSE(sim::assets::DrawArt(c.script, "a", bytes, error)) << c.script;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.script << " -> " << error;
    }
}

}  // namespace
