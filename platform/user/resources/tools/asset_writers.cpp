/*
 * Builds BMP, GIF, WAVE and icon files byte by byte at the end of a growing Bytes vector, and JPEG
 * files through libjpeg. Picture colours come from SeedColour or from the caller's pixels, and no
 * state is kept between calls. Both GIF writers turn each picture into palette indices and hand
 * them to LzwImage. The short forms of Gif, Jpeg, Wave and Icon fill in a fuller description and
 * pass it on. Sizes are not checked here: callers must give positive dimensions and supported
 * depths.
 */
#include "asset_writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace sim::assets {
namespace {

// Low byte first, as these formats store numbers; bits above the low 16 are dropped.
void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

struct Rgb { uint8_t r, g, b; };

// The + 1 keeps seed 0 from cancelling the multiplier, and the shift folds high bits into the low
// 24 that become the colour. Seed 0 with i 0 gives 0x9E3779B1, then 0x9E33880A, so red 10, green
// 136, blue 51.
Rgb SeedColour(uint32_t seed, uint32_t i)
{
    uint32_t h = (seed + 1) * 2654435761u + i * 40503u;
    h ^= h >> 13;
    return { uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16) };
}

// The frame test comes first, so an image less than three pixels wide or high is black throughout.
// Inside, red is XORed with a 0 to 255 ramp across and green with one going down; blue stays the
// seed's.
Rgb Pixel(int x, int y, int w, int h, uint32_t seed)
{
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        return { 0, 0, 0 };
    }
    const Rgb base = SeedColour(seed, 0);
    return { uint8_t(base.r ^ (w > 1 ? x * 255 / (w - 1) : 0)), uint8_t(base.g ^ (h > 1 ? y * 255 / (h - 1) : 0)), base.b };
}

// The 40-byte BITMAPINFOHEADER, uncompressed. A positive height means the rows follow bottom
// first, which is the order Bitmap and Icon write them in.
void InfoHeader(Bytes& b, int w, int h, int bpp, uint32_t colours, uint32_t imageBytes)
{
    Put32(b, 40);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h));
    Put16(b, 1);
    Put16(b, uint32_t(bpp));
    Put32(b, 0);
    Put32(b, imageBytes);
    Put32(b, 3780);                              // 96 dpi
    Put32(b, 3780);
    Put32(b, colours);
    Put32(b, 0);
}

}  // namespace

Bytes Bitmap(int w, int h, int bpp, uint32_t seed)
{
    const uint32_t colours = bpp <= 8 ? (1u << bpp) : 0;
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 120 bits, giving a
    // stride of 16 with one zero byte at the end.
    const uint32_t stride = uint32_t(((w * bpp + 31) / 32) * 4);
    const uint32_t image = stride * uint32_t(h);
    const uint32_t offset = 14 + 40 + colours * 4;
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, offset + image);
    Put32(b, 0);
    Put32(b, offset);
    InfoHeader(b, w, h, bpp, colours, image);
    for (uint32_t i = 0; i < colours; ++i) {
        // At 1 bit the palette is fixed to black and white because the bit below is chosen by
        // brightness.
        const Rgb c = bpp == 1 ? (i == 0 ? Rgb { 0, 0, 0 } : Rgb { 255, 255, 255 }) : SeedColour(seed, i);
        b.push_back(c.b);
        b.push_back(c.g);
        b.push_back(c.r);
        b.push_back(0);
    }
    for (int row = h - 1; row >= 0; --row) {
        Bytes line(stride, 0);
        for (int x = 0; x < w; ++x) {
            const Rgb c = Pixel(x, row, w, h, seed);
            switch (bpp) {
            case 1:
                if ((c.r + c.g + c.b) >= 384) {
                    line[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                }
                break;
            case 4:
                // The left pixel of a pair goes in the high four bits. At 4 and 8 bits the index
                // comes from the position, not from Pixel's colour, which gives slanting stripes.
                line[size_t(x / 2)] |= uint8_t(((x + row) % 16) << ((x % 2) ? 0 : 4));
                break;
            case 8:
                line[size_t(x)] = uint8_t((x + row * 3) % 256);
                break;
            case 24:
                line[size_t(x * 3)] = c.b;
                line[size_t(x * 3 + 1)] = c.g;
                line[size_t(x * 3 + 2)] = c.r;
                break;
            // Four bytes a pixel fit the stride at 32 bits, so bpp must be one of the five depths
            // handled here.
            default:
                line[size_t(x * 4)] = c.b;
                line[size_t(x * 4 + 1)] = c.g;
                line[size_t(x * 4 + 2)] = c.r;
                line[size_t(x * 4 + 3)] = 0xFF;
                break;
            }
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

namespace {

// LZW with a minimum code size of 8: 9-bit codes throughout, a clear code before the table would grow.
void LzwImage(Bytes& out, const std::vector<uint8_t>& indices)
{
    constexpr uint32_t kClear = 256;
    constexpr uint32_t kEnd = 257;
    Bytes data;
    uint32_t acc = 0;
    int bits = 0;
    // Codes are packed from the lowest bit up, with at most 7 bits left waiting in acc. The clear
    // code leaves one set bit behind; index 5 then makes acc 11, and 0x0B goes out with two bits
    // waiting.
    auto emit = [&](uint32_t code) {
        acc |= code << bits;
        bits += 9;
        while (bits >= 8) {
            data.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    emit(kClear);
    int sinceClear = 0;
    for (uint8_t v : indices) {
        // A decoder adds a table entry for each code after the first since a clear, so 254 codes
        // fill 258 to 510. One more would add 511 and widen the codes to 10 bits, so the clear
        // must come now. Every index is sent as itself, so nothing is compressed.
        if (sinceClear == 254) {
            emit(kClear);
            sinceClear = 0;
        }
        emit(v);
        ++sinceClear;
    }
    emit(kEnd);
    if (bits > 0) {
        data.push_back(uint8_t(acc));
    }
    out.push_back(8);
    // Data goes out in sub-blocks, each led by its length, and a zero length ends them: 600 bytes
    // become 255, 255 and 90.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    out.push_back(0);
}

}  // namespace

Bytes Gif(int w, int h, int frames, int delay, uint32_t seed)
{
    // Clamped because a negative count turned into size_t would ask for a huge vector; zero frames
    // give a file with no pictures.
    return GifFrames(w, h, std::vector<GifFrameSpec>(size_t(std::max(frames, 0)), GifFrameSpec { .delay = delay }), seed);
}

Bytes GifFrames(int w, int h, const std::vector<GifFrameSpec>& specs, uint32_t seed)
{
    const int frames = int(specs.size());
    Bytes b = { 'G', 'I', 'F', '8', '9', 'a' };
    Put16(b, uint32_t(w));
    Put16(b, uint32_t(h));
    b.push_back(0xF7);                           // global table of 256 entries, 8-bit colour resolution
    b.push_back(0);
    b.push_back(0);
    for (uint32_t i = 0; i < 256; ++i) {
        // Index 0 is the background and the transparent colour, so magenta shows where
        // transparency is ignored or a frame has no control extension.
        const Rgb c = i == 0 ? Rgb { 255, 0, 255 } : SeedColour(seed, i);
        b.push_back(c.r);
        b.push_back(c.g);
        b.push_back(c.b);
    }
    const char loop[] = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
    // The length is given because the block holds zero bytes; 19 leaves out the literal's own
    // terminator. A loop count of 0 means for ever.
    b.insert(b.end(), loop, loop + 19);
    for (int f = 0; f < frames; ++f) {
        const GifFrameSpec& spec = specs[size_t(f)];
        if (spec.delay >= 0) {
            // The disposal method, transparent colour present.
            b.insert(b.end(), { 0x21, 0xF9, 0x04, uint8_t(((spec.disposal & 7) << 2) | 1) });
            Put16(b, uint32_t(spec.delay));
            b.push_back(0);
            b.push_back(0);
        }
        if (spec.comment) {
            b.insert(b.end(), { 0x21, 0xFE, 5, 'f', 'r', 'a', 'm', 'e', 0 });
        }
        b.push_back(0x2C);
        Put16(b, 0);
        Put16(b, 0);
        Put16(b, uint32_t(w));
        Put16(b, uint32_t(h));
        b.push_back(0);
        std::vector<uint8_t> indices(size_t(w) * size_t(h), 0);
        const int side = std::max(1, std::min(w, h) / 3);
        // The last frame touches the right edge: at 100 x 100 the side is 33, and four frames
        // start at 0, 22, 44 and 67. A single frame would divide by zero, so it stays at the left.
        const int left = frames > 1 ? (w - side) * f / (frames - 1) : 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool square = x >= left && x < left + side && y >= (h - side) / 2 && y < (h - side) / 2 + side;
                // The modulus keeps the square's index in 1 to 255, so it never takes the
                // transparent 0.
                indices[size_t(y) * size_t(w) + size_t(x)] = square ? uint8_t(1 + f % 255) : uint8_t(0);
            }
        }
        LzwImage(b, indices);
    }
    b.push_back(0x3B);
    return b;
}

Bytes GifOfPixels(int w, int h, const std::vector<std::vector<uint32_t>>& frames, const std::vector<int>& delays)
{
    std::vector<uint32_t> palette;
    // Gathers the distinct snapped colours in the order first met. It gives up at the 257th,
    // leaving a partial palette that the next call clears.
    auto collect = [&](auto snap) {
        palette.clear();
        for (const std::vector<uint32_t>& frame : frames) {
            for (uint32_t p : frame) {
                const uint32_t c = snap(p);
                if (std::find(palette.begin(), palette.end(), c) == palette.end()) {
                    palette.push_back(c);
                    if (palette.size() > 256) {
                        return false;
                    }
                }
            }
        }
        return true;
    };
    auto exact = [](uint32_t p) { return p & 0xFFFFFF; };
    // Rounds each channel to the nearest of 0, 51, 102, 153, 204 and 255: 200 gives (1000 + 127) /
    // 255 = 4, so 204. That leaves at most 216 colours, so the second collect cannot fail.
    auto cube = [](uint32_t p) {
        uint32_t c = 0;
        for (int shift : { 16, 8, 0 }) {
            const uint32_t level = (((p >> shift) & 0xFF) * 5 + 127) / 255;
            c |= (level * 51) << shift;
        }
        return c;
    };
    const bool snapped = !collect(exact);
    if (snapped) {
        collect(cube);
    }
    Bytes b = { 'G', 'I', 'F', '8', '9', 'a' };
    Put16(b, uint32_t(w));
    Put16(b, uint32_t(h));
    b.push_back(0xF7);                           // global table of 256 entries, 8-bit colour resolution
    b.push_back(0);
    b.push_back(0);
    for (size_t i = 0; i < 256; ++i) {
        const uint32_t c = i < palette.size() ? palette[i] : 0;
        b.push_back(uint8_t(c >> 16));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
    if (frames.size() > 1) {
        const char loop[] = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
        b.insert(b.end(), loop, loop + 19);
    }
    for (size_t f = 0; f < frames.size(); ++f) {
        b.insert(b.end(), { 0x21, 0xF9, 0x04, uint8_t(1 << 2) });
        Put16(b, uint32_t(f < delays.size() ? delays[f] : 10));
        b.push_back(0);
        b.push_back(0);
        b.push_back(0x2C);
        Put16(b, 0);
        Put16(b, 0);
        Put16(b, uint32_t(w));
        Put16(b, uint32_t(h));
        b.push_back(0);
        std::vector<uint8_t> indices(size_t(w) * size_t(h), 0);
        // A frame with too few pixels is filled out with index 0, and extra pixels are ignored.
        // Mapping with the same function that built the palette means the search finds its colour.
        for (size_t i = 0; i < indices.size() && i < frames[f].size(); ++i) {
            const uint32_t c = snapped ? cube(frames[f][i]) : exact(frames[f][i]);
            indices[i] = uint8_t(std::find(palette.begin(), palette.end(), c) - palette.begin());
        }
        LzwImage(b, indices);
    }
    b.push_back(0x3B);
    return b;
}

uint32_t JpegSourcePixel(const JpegSpec& spec, int x, int y)
{
    // A smooth gradient over the seed's colour: little for the compression to lose.
    const Rgb base = SeedColour(spec.seed, 0);
    // Half the base, at most 127, plus a ramp of at most 127 stays within a byte.
    const int r = base.r / 2 + (spec.width > 1 ? x * 127 / (spec.width - 1) : 0);
    const int g = base.g / 2 + (spec.height > 1 ? y * 127 / (spec.height - 1) : 0);
    const int b = base.b / 2 + 64;
    if (spec.grey) {
        return uint32_t(r) * 0x010101u;
    }
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

Bytes Jpeg(int w, int h, uint32_t seed) { return JpegWith({ .width = w, .height = h, .seed = seed }); }

Bytes JpegWith(const JpegSpec& spec)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);         // the writer's own input is valid: errors end the tool
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With buffer null, libjpeg allocates the output itself and updates buffer and size; the
    // memory is ours to free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(spec.width);
    info.image_height = JDIMENSION(spec.height);
    info.input_components = spec.grey ? 1 : 3;
    info.in_color_space = spec.grey ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space set first, and overwrites the settings below, so quality,
    // sampling, restarts and progression must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, spec.quality, TRUE);
    if (!spec.grey) {
        const int sampling = spec.subsampled ? 2 : 1;
        // Component 0 is luma. The defaults leave both chroma components at 1, so 2 here halves
        // their resolution.
        info.comp_info[0].h_samp_factor = sampling;
        info.comp_info[0].v_samp_factor = sampling;
    }
    info.restart_in_rows = spec.restartRows;
    if (spec.progressive) {
        jpeg_simple_progression(&info);
    }
    info.write_JFIF_header = TRUE;
    info.density_unit = 1;                       // 96 dots per inch
    info.X_density = 96;
    info.Y_density = 96;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(spec.width) * size_t(info.input_components));
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < spec.width; ++x) {
            const uint32_t c = JpegSourcePixel(spec, x, y);
            if (spec.grey) {
                row[size_t(x)] = JSAMPLE(c);
            } else {
                row[size_t(x) * 3] = JSAMPLE(c);
                row[size_t(x) * 3 + 1] = JSAMPLE(c >> 8);
                row[size_t(x) * 3 + 2] = JSAMPLE(c >> 16);
            }
        }
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes b(buffer, buffer + size);
    std::free(buffer);
    return b;
}

Bytes Wave(int rate, int ms, int frequency)
{
    return Wave(WaveSpec { .rate = rate, .milliseconds = ms, .frequency = frequency });
}

Bytes Wave(const WaveSpec& spec)
{
    const uint32_t channels = uint32_t(spec.channels);
    const uint32_t bytesPerSample = uint32_t(spec.bits) / 8;
    // The product is taken in 64 bits because 192000 x 60000 would overflow an int. 48000 for 100
    // ms gives 4800 frames.
    const uint32_t frames = spec.dataFrames >= 0 ? uint32_t(spec.dataFrames)
                                                 : uint32_t(int64_t(spec.rate) * spec.milliseconds / 1000);
    const uint32_t dataBytes = frames * channels * bytesPerSample;
    // A requested size can lengthen the chunk but not shorten it, since the resize below would
    // then cut off fields already written.
    const uint32_t formatSize = std::max<uint32_t>(spec.formatChunkSize, spec.extensible ? 40 : 16);
    auto putChunks = [](Bytes& b, const std::vector<WaveSpec::Chunk>& chunks) {
        for (const WaveSpec::Chunk& c : chunks) {
            b.insert(b.end(), c.tag.begin(), c.tag.begin() + 4);
            Put32(b, c.size);
            b.insert(b.end(), c.size + (c.size & 1), 0);   // an odd chunk gets its pad byte, as RIFF asks
        }
    };
    Bytes b = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    putChunks(b, spec.chunksBeforeFormat);
    b.insert(b.end(), { 'f', 'm', 't', ' ' });
    Put32(b, formatSize);
    const size_t formatStart = b.size();
    Put16(b, spec.extensible ? 0xFFFE : spec.isFloat ? 3 : 1);
    Put16(b, channels);
    Put32(b, uint32_t(spec.rate));
    Put32(b, uint32_t(spec.rate) * channels * bytesPerSample);
    Put16(b, channels * bytesPerSample);
    Put16(b, uint32_t(spec.bits));
    if (spec.extensible) {
        Put16(b, 22);
        Put16(b, uint32_t(spec.bits));
        // Shifting a 64-bit one keeps 32 channels valid; 2 channels give mask 3.
        Put32(b, spec.channelMask ? spec.channelMask : uint32_t((uint64_t(1) << channels) - 1));
        Put32(b, spec.isFloat ? 3 : 1);                                   // {0000000x-0000-0010-8000-00AA00389B71}
        Put16(b, 0x0000);
        Put16(b, 0x0010);
        b.insert(b.end(), { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 });
    }
    b.resize(formatStart + formatSize, 0);
    putChunks(b, spec.chunksBeforeData);
    b.insert(b.end(), { 'd', 'a', 't', 'a' });
    Put32(b, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        // Rounded: the same samples on every host with IEEE doubles.
        const double phase = 2.0 * 3.14159265358979323846 * double(spec.frequency) * double(i) / double(spec.rate);
        const double v = spec.amplitude * std::sin(phase);
        for (uint32_t c = 0; c < channels; ++c) {
            if (spec.isFloat) {
                const float f = float(v);
                uint32_t word = 0;
                std::memcpy(&word, &f, 4);
                Put32(b, word);
                continue;
            }
            const double scale = double(int64_t(1) << (spec.bits - 1));
            // At full amplitude the 16-bit peak is 32768, one past the largest sample, so it is
            // clamped to 32767.
            const int64_t s = std::clamp<int64_t>(std::llround(v * scale), -int64_t(scale), int64_t(scale) - 1);
            // 8-bit samples are unsigned with silence at 128. Wider ones keep two's complement,
            // and the loop writes the low bytes.
            const uint32_t word = spec.bits == 8 ? uint32_t(s + 128) : uint32_t(s);
            for (uint32_t k = 0; k < bytesPerSample; ++k) {
                b.push_back(uint8_t(word >> (8 * k)));
            }
        }
    }
    // The size leaves out the 8 bytes of tag and size field. It is patched in last, when the
    // length is known.
    const uint32_t riffSize = spec.riffSize >= 0 ? uint32_t(spec.riffSize) : uint32_t(b.size() - 8);
    for (int k = 0; k < 4; ++k) {
        b[4 + size_t(k)] = uint8_t(riffSize >> (8 * k));
    }
    return b;
}

Bytes Icon(int size, uint32_t seed, bool cursor, int hotX, int hotY) { return Icon(std::vector<int> { size }, seed, cursor, hotX, hotY); }

Bytes Icon(const std::vector<int>& sizes, uint32_t seed, bool cursor, int hotX, int hotY)
{
    // The directory precedes the images and gives their sizes and offsets, so this sum must match
    // what the second loop writes: at size 32, 40 + 4096 + 128 = 4264.
    auto imageBytes = [](int size) {
        const uint32_t maskStride = uint32_t(((size + 31) / 32) * 4);
        return 40 + uint32_t(size * size * 4) + maskStride * uint32_t(size);
    };
    Bytes b;
    Put16(b, 0);
    Put16(b, cursor ? 2 : 1);
    Put16(b, uint32_t(sizes.size()));
    uint32_t offset = 6 + 16 * uint32_t(sizes.size());
    for (int size : sizes) {
        b.push_back(uint8_t(size));
        b.push_back(uint8_t(size));
        b.push_back(0);
        b.push_back(0);
        // These two fields hold the hot spot in a cursor, and planes and bit depth in an icon.
        Put16(b, cursor ? uint32_t(hotX) : 1);
        Put16(b, cursor ? uint32_t(hotY) : 32);
        Put32(b, imageBytes(size));
        Put32(b, offset);
        offset += imageBytes(size);
    }
    const Rgb c = SeedColour(seed, 7);
    for (int size : sizes) {
        const uint32_t maskStride = uint32_t(((size + 31) / 32) * 4);
        // The height counts the colour rows and the mask rows together, hence the doubling.
        InfoHeader(b, size, size * 2, 32, 0, 0);
        const int r2 = (size / 2) * (size / 2);
        // The colour rows and the mask share this test, so alpha 0 and a set mask bit cover the
        // same pixels. At size 1 the centre and radius are 0, so the one pixel is drawn.
        auto inside = [&](int x, int y) {
            const int dx = x - size / 2, dy = y - size / 2;
            return dx * dx + dy * dy <= r2;
        };
        for (int y = size - 1; y >= 0; --y) {
            for (int x = 0; x < size; ++x) {
                const bool in = inside(x, y);
                b.push_back(in ? c.b : 0);
                b.push_back(in ? c.g : 0);
                b.push_back(in ? c.r : 0);
                b.push_back(in ? 0xFF : 0);
            }
        }
        for (int y = size - 1; y >= 0; --y) {
            Bytes line(maskStride, 0);
            for (int x = 0; x < size; ++x) {
                if (!inside(x, y)) {
                    line[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                }
            }
            b.insert(b.end(), line.begin(), line.end());
        }
    }
    return b;
}

}  // namespace sim::assets
