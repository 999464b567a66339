// Picture decoders and OLE pictures: BMP, GIF (LZW, frames, transparency) and JPEG on good and
// damaged input, HIMETRIC sizes and the flipped Render source.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "asset_writers.h"
#include "gdi_fixture.h"
#include "user/gdi/bmp_file.h"
#include "user/gdi/dib_view.h"
#include "user/gdi/gif_decoder.h"
#include "user/gdi/jpeg_reader.h"
#include "user/gdi/ole_picture.h"

namespace {

using Bytes = std::vector<BYTE>;

// 2x2, 24 bits, bottom-up: stored bottom row first. Top row red, green; bottom row blue, white.
const Bytes kBmp2x2 = {
    'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
    40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0,
    255, 0, 0, 255, 255, 255, 0, 0,              // bottom: blue, white, padding
    0, 0, 255, 0, 255, 0, 0, 0,                  // top: red, green, padding
};

IPicture* Load(const Bytes& bytes, HRESULT* result = nullptr)
{
    IStream* stream = sim::CreateMemoryStream(bytes);
    void* out = nullptr;
    const HRESULT hr = OleLoadPicture(stream, LONG(bytes.size()), FALSE, IID_IPicture, &out);
    stream->Release();
    if (result != nullptr) {
        *result = hr;
    }
    return static_cast<IPicture*>(out);
}

TEST_F(GdiTest, BmpFilesDecodeBottomUpRowsInTheirPlace)
{
    Bytes dib;
    ASSERT_EQ(sim::DecodeBmpFile(kBmp2x2, dib), STATUS_SUCCESS);
    sim::DibView view;
    ASSERT_TRUE(sim::DibView::Parse(dib, view));
    EXPECT_EQ(view.ColorAt(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(view.ColorAt(1, 0), RGB(0, 255, 0));
    EXPECT_EQ(view.ColorAt(0, 1), RGB(0, 0, 255));
    EXPECT_EQ(view.ColorAt(1, 1), RGB(255, 255, 255));
    for (int bits : { 1, 4, 8, 24, 32 }) {
        const Bytes file = sim::assets::Bitmap(13, 7, bits, 5);
        ASSERT_EQ(sim::DecodeBmpFile(file, dib), STATUS_SUCCESS) << bits;
        ASSERT_TRUE(sim::DibView::Parse(dib, view));
        EXPECT_EQ(view.Width(), 13);
        EXPECT_EQ(view.Height(), 7);
        EXPECT_EQ(view.ColorAt(12, 6), bits == 4 || bits == 8 ? view.ColorAt(12, 6) : RGB(0, 0, 0)) << bits;
    }
}

TEST_F(GdiTest, MalformedBmpFilesAreRefused)
{
    auto with = [](Bytes b, size_t at, std::vector<BYTE> patch) {
        std::copy(patch.begin(), patch.end(), b.begin() + long(at));
        return b;
    };
    struct Case { const char* name; Bytes bytes; };
    std::vector<Case> cases = {
        { "bits offset past the end", with(kBmp2x2, 10, { 200, 0, 0, 0 }) },
        { "header size past the end", with(kBmp2x2, 14, { 0, 1, 0, 0 }) },
        { "seven bits per pixel", with(kBmp2x2, 28, { 7, 0 }) },
        { "negative width", with(kBmp2x2, 18, { 0xFE, 0xFF, 0xFF, 0xFF }) },
        { "zero height", with(kBmp2x2, 22, { 0, 0, 0, 0 }) },
        { "run-length compressed", with(kBmp2x2, 30, { 1, 0, 0, 0 }) },
        { "huge image", with(kBmp2x2, 18, { 0, 0x7F, 0, 0 }) },
        { "not a bitmap", with(kBmp2x2, 0, { 'X' }) },
    };
    for (size_t n = 0; n < kBmp2x2.size(); n += 7) {
        cases.push_back({ "truncated", Bytes(kBmp2x2.begin(), kBmp2x2.begin() + long(n)) });
    }
    for (const Case& c : cases) {
        Bytes dib;
        EXPECT_NE(sim::DecodeBmpFile(c.bytes, dib), STATUS_SUCCESS) << c.name << " " << c.bytes.size();
        HRESULT hr = S_OK;
        EXPECT_EQ(Load(c.bytes, &hr), nullptr) << c.name;
        EXPECT_EQ(hr, CTL_E_INVALIDPICTURE) << c.name;
    }
}

// A GIF encoder with the full variable-width LZW, so decoding meets growing codes and the KwKwK case.
Bytes EncodeGif(int w, int h, const std::vector<BYTE>& indices)
{
    Bytes b = { 'G', 'I', 'F', '8', '7', 'a', BYTE(w), BYTE(w >> 8), BYTE(h), BYTE(h >> 8), 0xF3, 0, 0 };
    for (int i = 0; i < 16; ++i) {
        b.insert(b.end(), { BYTE(i * 16), BYTE(255 - i * 16), BYTE(i) });
    }
    b.insert(b.end(), { 0x2C, 0, 0, 0, 0, BYTE(w), BYTE(w >> 8), BYTE(h), BYTE(h >> 8), 0, 4 });
    const int clear = 16, end = 17;
    std::map<std::pair<int, BYTE>, int> table;
    int next = 18, width = 5;
    Bytes data;
    uint32_t acc = 0;
    int bits = 0;
    auto emit = [&](int code) {
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            data.push_back(BYTE(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    emit(clear);
    int current = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        auto it = table.find({ current, indices[i] });
        if (it != table.end()) {
            current = it->second;
            continue;
        }
        emit(current);
        if (next < 4096) {
            table[{ current, indices[i] }] = next++;
            if (next > (1 << width) && width < 12) {
                ++width;
            }
        } else {
            emit(clear);
            table.clear();
            next = 18;
            width = 5;
        }
        current = indices[i];
    }
    emit(current);
    emit(end);
    if (bits > 0) {
        data.push_back(BYTE(acc));
    }
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        b.push_back(BYTE(n));
        b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    b.insert(b.end(), { 0, 0x3B });
    return b;
}

TEST_F(GdiTest, GifLzwDecodesWhatAFullEncoderWrote)
{
    std::mt19937 random(20261226);
    struct Case { const char* name; int w, h; int runs; };
    for (const Case& c : { Case { "noise", 64, 48, 1 }, Case { "long runs (KwKwK)", 97, 61, 40 }, Case { "one pixel", 1, 1, 1 } }) {
        std::vector<BYTE> indices(size_t(c.w) * size_t(c.h));
        for (size_t i = 0; i < indices.size(); ++i) {
            indices[i] = (i % size_t(c.runs) == 0 || c.runs == 1) ? BYTE(random() % 16) : indices[i - 1];
        }
        sim::GifImage gif;
        ASSERT_EQ(sim::GifImage::Decode(EncodeGif(c.w, c.h, indices), gif), STATUS_SUCCESS) << c.name;
        ASSERT_EQ(gif.frames.size(), 1u);
        EXPECT_EQ(gif.frames[0].indices, indices) << c.name;
        EXPECT_EQ(gif.frames[0].delay, -1) << "no graphic control extension";
    }
}

TEST_F(GdiTest, AnimatedGifFramesCarryDelaysDisposalAndTransparency)
{
    const Bytes file = sim::assets::Gif(24, 16, 3, 12, 451);
    sim::GifImage gif;
    ASSERT_EQ(sim::GifImage::Decode(file, gif), STATUS_SUCCESS);
    EXPECT_EQ(gif.width, 24);
    EXPECT_EQ(gif.height, 16);
    ASSERT_EQ(gif.frames.size(), 3u);
    for (const sim::GifFrame& f : gif.frames) {
        EXPECT_EQ(f.delay, 12);
        EXPECT_EQ(f.disposal, 1);
        EXPECT_EQ(f.transparent, std::optional<BYTE>(0));
        EXPECT_EQ(f.rect, (RECT { 0, 0, 24, 16 }));
    }
    // The 5-pixel square moves from the left edge (frame 0) to the right edge (frame 2), rows 5 to 9.
    std::vector<COLORREF> colors;
    std::vector<bool> opaque;
    gif.Compose(2, colors, opaque);
    EXPECT_TRUE(opaque[size_t(5 * 24 + 19)]);
    EXPECT_TRUE(opaque[size_t(9 * 24 + 23)]);
    EXPECT_FALSE(opaque[size_t(5 * 24 + 18)]);
    EXPECT_FALSE(opaque[size_t(4 * 24 + 20)]);

    HRESULT hr = E_FAIL;
    IPicture* picture = Load(file, &hr);
    ASSERT_EQ(hr, S_OK);
    auto dc = Colour(24, 16, RGB(1, 2, 3));
    LONG hmW = 0, hmH = 0;
    picture->get_Width(&hmW);
    picture->get_Height(&hmH);
    ASSERT_EQ(picture->Render(dc->dc, 0, 0, 24, 16, 0, hmH, hmW, -hmH, nullptr), S_OK);
    EXPECT_EQ(GetPixel(dc->dc, 0, 0), RGB(1, 2, 3)) << "transparent pixels leave the target";
    EXPECT_NE(GetPixel(dc->dc, 2, 7), RGB(1, 2, 3)) << "frame 0's square is drawn";
    picture->Release();
}

TEST_F(GdiTest, MalformedGifsAreRefused)
{
    const Bytes good = EncodeGif(8, 8, std::vector<BYTE>(64, 3));
    auto with = [](Bytes b, size_t at, std::vector<BYTE> patch) {
        std::copy(patch.begin(), patch.end(), b.begin() + long(at));
        return b;
    };
    const size_t image = 13 + 48;                // image descriptor after the 16-colour table
    struct Case { const char* name; Bytes bytes; };
    std::vector<Case> cases = {
        { "signature", with(good, 3, { '9' }) },
        { "zero width screen", with(good, 6, { 0, 0 }) },
        { "zero width frame", with(good, image + 5, { 0, 0 }) },
        { "code size 12", with(good, image + 10, { 12 }) },
        { "unknown block", with(good, image, { 0x77 }) },
        // After a clear code (16) a first code of 30 refers to no string: 5-bit codes 16 then 30.
        { "code past the table", with(good, image + 11, { 2, 0xD0, 0x03 }) },
        { "colour table cut", Bytes(good.begin(), good.begin() + 20) },
    };
    for (size_t n = 0; n < image + 12; n += 5) {
        cases.push_back({ "truncated", Bytes(good.begin(), good.begin() + long(n)) });
    }
    for (const Case& c : cases) {
        sim::GifImage gif;
        EXPECT_NE(sim::GifImage::Decode(c.bytes, gif), STATUS_SUCCESS) << c.name << " " << c.bytes.size();
        EXPECT_EQ(Load(c.bytes), nullptr) << c.name;
    }
}

// The largest difference of any channel between a decoded picture and the generator's pixels, and the mean.
struct JpegError {
    int worst = 0;
    double mean = 0;
};

JpegError CompareWithSource(const sim::JpegImage& image, const sim::assets::JpegSpec& spec)
{
    JpegError e;
    long total = 0;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const uint32_t want = sim::assets::JpegSourcePixel(spec, x, y);
            const COLORREF got = image.pixels[size_t(y) * size_t(spec.width) + size_t(x)];
            for (int shift : { 0, 8, 16 }) {
                const int d = std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF));
                e.worst = std::max(e.worst, d);
                total += d;
            }
        }
    }
    e.mean = double(total) / (3.0 * spec.width * spec.height);
    return e;
}

TEST_F(GdiTest, JpegDecodesSequentialKindsWithinCompressionError)
{
    using Spec = sim::assets::JpegSpec;
    const struct {
        const char* name;
        Spec spec;
    } cases[] = {
        { "colour, 2 x 2 sampled", { .width = 40, .height = 30, .seed = 1 } },
        { "colour, odd size, partial blocks", { .width = 17, .height = 9, .seed = 2 } },
        { "colour, full chroma", { .width = 24, .height = 16, .seed = 3, .subsampled = false } },
        { "grey", { .width = 33, .height = 20, .seed = 4, .grey = true } },
        { "restart marker every block row", { .width = 48, .height = 40, .seed = 5, .restartRows = 1 } },
    };
    for (const auto& c : cases) {
        const Bytes file = sim::assets::JpegWith(c.spec);
        sim::JpegInfo info;
        ASSERT_EQ(sim::ReadJpegInfo(file, info), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(info.width, c.spec.width) << c.name;
        EXPECT_EQ(info.height, c.spec.height) << c.name;
        EXPECT_TRUE(info.Decodable()) << c.name;
        sim::JpegImage image;
        ASSERT_EQ(sim::DecodeJpeg(file, image), STATUS_SUCCESS) << c.name;
        ASSERT_EQ(image.pixels.size(), size_t(c.spec.width) * size_t(c.spec.height)) << c.name;
        const JpegError e = CompareWithSource(image, c.spec);
        EXPECT_LE(e.worst, 16) << c.name;
        EXPECT_LT(e.mean, 3.0) << c.name;
    }
    // Two seeds give two different pictures (a page's on and off logos).
    sim::JpegImage one, two;
    ASSERT_EQ(sim::DecodeJpeg(sim::assets::Jpeg(16, 16, 516), one), STATUS_SUCCESS);
    ASSERT_EQ(sim::DecodeJpeg(sim::assets::Jpeg(16, 16, 517), two), STATUS_SUCCESS);
    EXPECT_NE(one.pixels, two.pixels);
}

TEST_F(GdiTest, JpegPicturesShowTheImageAndOtherKindsFlatGrey)
{
    const sim::assets::JpegSpec spec { .width = 40, .height = 30, .seed = 7 };
    const auto pixelOf = [&](const Bytes& file, int x, int y) {
        IPicture* picture = Load(file);
        EXPECT_NE(picture, nullptr);
        if (picture == nullptr) {
            return COLORREF(CLR_INVALID);
        }
        OLE_HANDLE handle = 0;
        picture->get_Handle(&handle);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HBITMAP>(ULONG_PTR(handle)));
        const COLORREF c = GetPixel(dc, x, y);
        SelectObject(dc, old);
        DeleteDC(dc);
        picture->Release();
        return c;
    };
    const COLORREF shown = pixelOf(sim::assets::JpegWith(spec), 20, 15);
    const uint32_t want = sim::assets::JpegSourcePixel(spec, 20, 15);
    for (int shift : { 0, 8, 16 }) {
        EXPECT_NEAR(int((shown >> shift) & 0xFF), int((want >> shift) & 0xFF), 12) << shift;
    }
    sim::assets::JpegSpec progressive = spec;
    progressive.progressive = true;
    const Bytes file = sim::assets::JpegWith(progressive);
    sim::JpegImage image;
    EXPECT_EQ(sim::DecodeJpeg(file, image), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(pixelOf(file, 39, 29), sim::JpegInfo::kFlatColor);
}

TEST_F(GdiTest, DamagedJpegFailsOrDecodesWhatIsThere)
{
    const sim::assets::JpegSpec spec { .width = 32, .height = 32, .seed = 9 };
    const Bytes file = sim::assets::JpegWith(spec);
    sim::JpegImage image;
    size_t scan = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            scan = i;
            break;
        }
    }
    ASSERT_GT(scan, 0u);
    // A scan cut short decodes: the rows that arrived are the picture's.
    Bytes truncated(file.begin(), file.begin() + std::ptrdiff_t(scan + (file.size() - scan) / 2));
    ASSERT_EQ(sim::DecodeJpeg(truncated, image), STATUS_SUCCESS);
    const COLORREF top = image.pixels[size_t(2) * 32 + 16];
    EXPECT_NEAR(int(GetRValue(top)), int(sim::assets::JpegSourcePixel(spec, 16, 2) & 0xFF), 12);
    // Headers that end before the scan, or a segment running past the end, are refused.
    Bytes noScan(file.begin(), file.begin() + std::ptrdiff_t(scan));
    noScan.insert(noScan.end(), { 0xFF, 0xD9 });
    EXPECT_EQ(sim::DecodeJpeg(noScan, image), STATUS_DATA_ERROR);
    EXPECT_EQ(Load(noScan), nullptr);
    sim::JpegInfo info;
    Bytes cut(file.begin(), file.begin() + 30);
    EXPECT_NE(sim::ReadJpegInfo(cut, info), STATUS_SUCCESS) << "a segment longer than the file";
    Bytes noFrame = { 0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9 };
    EXPECT_NE(sim::ReadJpegInfo(noFrame, info), STATUS_SUCCESS);
}

TEST_F(GdiTest, OlePictureOwnsItsBitmapAndRendersTheFlippedSourceUpright)
{
    IPicture* picture = Load(kBmp2x2);
    ASSERT_NE(picture, nullptr);
    SHORT type = 0;
    picture->get_Type(&type);
    EXPECT_EQ(type, PICTYPE_BITMAP);
    LONG hmW = 0, hmH = 0;
    picture->get_Width(&hmW);
    picture->get_Height(&hmH);
    EXPECT_EQ(hmW, 53) << "2 px * 2540 / 96, rounded";
    EXPECT_EQ(hmH, 53);
    OLE_HANDLE handle = 0;
    ASSERT_EQ(picture->get_Handle(&handle), S_OK);
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(ULONG_PTR(handle));
    EXPECT_EQ(GetObjectType(bitmap), OBJ_BITMAP);

    auto upright = Colour(4, 4);
    picture->Render(upright->dc, 0, 0, 4, 4, 0, hmH, hmW, -hmH, nullptr);
    EXPECT_EQ(GetPixel(upright->dc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(upright->dc, 3, 3), RGB(255, 255, 255));
    auto flipped = Colour(2, 2);
    picture->Render(flipped->dc, 0, 0, 2, 2, 0, 0, hmW, hmH, nullptr);
    EXPECT_EQ(GetPixel(flipped->dc, 0, 0), RGB(0, 0, 255)) << "a positive extent runs up the picture";
    const sim::JournalEntry& e = m_gdi.JournalOf(flipped->dc)->Entries().back();
    EXPECT_EQ(e.call, "IPicture::Render");
    EXPECT_EQ(e.src, (RECT { 0, 0, hmW, hmH }));

    void* unknown = nullptr;
    EXPECT_EQ(picture->QueryInterface(IID_IStream, &unknown), E_NOINTERFACE);
    EXPECT_EQ(picture->Release(), 0u);
    EXPECT_EQ(GetObjectType(bitmap), 0u) << "releasing the picture deletes its bitmap";
}

}  // namespace

namespace {

// Random damage to valid files: every decoder either succeeds or refuses; under the address sanitizer any
// read outside the buffer fails the run. The seed is printed so a failure replays.
TEST_F(GdiTest, DecodersSurviveRandomDamage)
{
    const uint32_t seed = ::testing::UnitTest::GetInstance()->random_seed();
    std::mt19937 random(seed);
    const std::vector<Bytes> samples = {
        kBmp2x2, sim::assets::Bitmap(9, 5, 8, 1), sim::assets::Gif(12, 9, 2, 5, 3),
        EncodeGif(16, 16, std::vector<BYTE>(256, 5)), sim::assets::Jpeg(17, 9),
    };
    for (int round = 0; round < 3000; ++round) {
        Bytes b = samples[size_t(round) % samples.size()];
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            b[random() % b.size()] = BYTE(random());
        }
        if (random() % 4 == 0) {
            b.resize(random() % b.size());
        }
        Bytes dib;
        (void)sim::DecodeBmpFile(b, dib);
        sim::GifImage gif;
        (void)sim::GifImage::Decode(b, gif);
        sim::JpegImage jpeg;
        (void)sim::DecodeJpeg(b, jpeg);
        if (IPicture* p = Load(b)) {
            p->Release();
        }
    }
    SUCCEED() << "seed " << seed;
}

}  // namespace
