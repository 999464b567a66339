// Artwork scripts: shapes land where they are written, edges are soft or hard as asked, and a script that
// does not parse is refused with its line.
#include <gtest/gtest.h>

#include <cstring>

#include "art_script.h"
#include "user/gdi/gif_decoder.h"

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

// A part drawn where a look says, a label in the glyph font, and the frames of an animated GIF, each the
// base drawing with its own lines on top.
TEST(ArtScript, PartsLabelsAndFramesMakeAnAnimatedGif)
{
    const std::string script = "part dot\nhard\nrect 0 0 2 2 FF0000\n"
                               "look moving 20 10 24\nfill FFFFFF\nhard\ntext 1 1 1 000000 I\n"
                               "frame 20\nuse dot 10 0\n"
                               "frame 30\nuse dot 14 6\n";
    sim::assets::Bytes gif;
    std::string error;
    ASSERT_TRUE(sim::assets::DrawArtGif(script, "moving", gif, error)) << error;
    sim::GifImage image;
    ASSERT_TRUE(NT_SUCCESS(sim::GifImage::Decode(gif, image)));
    ASSERT_EQ(image.width, 20);
    ASSERT_EQ(image.frames.size(), 2u);
    EXPECT_EQ(image.frames[0].delay, 20);
    EXPECT_EQ(image.frames[1].delay, 30);
    auto at = [&](size_t frame, int x, int y) {
        std::vector<COLORREF> colours;
        std::vector<bool> opaque;
        image.Compose(frame, colours, opaque);
        return colours[size_t(y * 20 + x)];
    };
    const COLORREF red = RGB(255, 0, 0);
    const COLORREF white = RGB(255, 255, 255);
    EXPECT_EQ(at(0, 10, 0), red);
    EXPECT_EQ(at(0, 14, 6), white);
    EXPECT_EQ(at(1, 10, 0), white);
    EXPECT_EQ(at(1, 15, 7), red);
    for (size_t f = 0; f < 2; ++f) {               // the I's stem (column 2 of its cell) under both frames
        EXPECT_EQ(at(f, 3, 4), RGB(0, 0, 0));
        EXPECT_EQ(at(f, 1, 4), white);
    }

    // The BMP of the same look is its first frame; a look without frames is a GIF of one picture.
    sim::assets::Bytes bmp;
    ASSERT_TRUE(sim::assets::DrawArt(script, "moving", bmp, error)) << error;
    const Picture first = Draw(script, "moving");
    EXPECT_EQ(first.At(10, 0), 0xFF0000u);
    ASSERT_TRUE(sim::assets::DrawArtGif("look still 4 4 24\nfill 00FF00\n", "still", gif, error)) << error;
    ASSERT_TRUE(NT_SUCCESS(sim::GifImage::Decode(gif, image)));
    EXPECT_EQ(image.frames.size(), 1u);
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
        { "look a 4 4 24\nuse none\n", "line 2" },             // no such part
        { "look a 4 4 24\ntext 0 0 1 000000 A~B\n", "line 2" }, // a character the font lacks
        { "part p\nframe 10\n", "line 2" },                    // frames belong to looks
        { "rect 0 0 1 1 000000\n", "line 1" },                  // drawing outside a look or part
    };
    for (const Case& c : kCases) {
        sim::assets::Bytes bytes;
        std::string error;
        EXPECT_FALSE(sim::assets::DrawArt(c.script, "a", bytes, error)) << c.script;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.script << " -> " << error;
    }
}

}  // namespace
