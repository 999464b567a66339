#pragma once
// Deterministic stand-ins for the images and sounds resources need, written by the build-time generator.
// The same arguments always give the same bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace sim::assets {

using Bytes = std::vector<uint8_t>;

// A BMP file of width x height at 1, 4, 8, 24 or 32 bits, bottom-up: a one-pixel black frame around a
// gradient whose hue is set by the seed; palette images index a seed-coloured palette.
Bytes Bitmap(int width, int height, int bitsPerPixel, uint32_t seed);
// An animated GIF89a: frames of the full size with a graphic control extension each (delay in 1/100 s,
// disposal 1), a 256-colour global table, colour 0 transparent, a square moving across the frames.
Bytes Gif(int width, int height, int frames, int delay, uint32_t seed);
// One frame of GifFrames: its delay (a negative one writes no graphic control extension), its disposal
// method, and whether a comment extension comes between the control extension and the image.
struct GifFrameSpec {
    int delay = 10;
    int disposal = 1;
    bool comment = false;
};
// Gif's picture with each frame as given.
Bytes GifFrames(int width, int height, const std::vector<GifFrameSpec>& frames, uint32_t seed);
// An animated GIF89a of drawn frames, each a row-major array of 0x00RRGGBB pixels of the full size, with its
// delay (1/100 s, disposal 1, no transparent colour). The palette holds the frames' colours; pictures with
// more than 256 are first snapped to a 6 x 6 x 6 cube.
Bytes GifOfPixels(int width, int height, const std::vector<std::vector<uint32_t>>& frames, const std::vector<int>& delays);
// A JPEG of a smooth seed-coloured gradient (JpegSourcePixel before compression), written at 96 dpi.
struct JpegSpec {
    int width = 1;
    int height = 1;
    uint32_t seed = 0;
    bool grey = false;                           // one component, else YCbCr
    bool subsampled = true;                      // chroma at half the luma's resolution both ways (2 x 2)
    int restartRows = 0;                         // a restart marker every that many rows of blocks
    bool progressive = false;
    int quality = 90;
};
Bytes JpegWith(const JpegSpec& spec);
// A baseline colour JPEG, 2 x 2 sampled.
Bytes Jpeg(int width, int height, uint32_t seed = 0);
// The picture's pixel before compression, as 0x00BBGGRR.
uint32_t JpegSourcePixel(const JpegSpec& spec, int x, int y);
// A PCM WAVE file: 16-bit stereo sine at a frequency for a number of milliseconds.
Bytes Wave(int rate, int milliseconds, int frequency);
// A WAVE file as the fields say: the same sine in every channel, integer PCM of 8 (unsigned), 16, 24 or 32
// bits or 32-bit float, in a plain or an extensible format chunk, with extra chunks and sizes for files a
// reader must refuse or skip.
struct WaveSpec {
    struct Chunk {
        std::string tag;                 // four characters
        uint32_t size = 0;               // zero bytes of content, and a pad byte after an odd size
    };
    int rate = 48000;
    int milliseconds = 100;
    int frequency = 440;
    int channels = 2;
    int bits = 16;
    bool isFloat = false;
    bool extensible = false;             // tag 0xFFFE with the PCM or float sub-format
    uint32_t channelMask = 0;            // extensible only: 0 gives the first `channels` speaker bits
    double amplitude = 0.25;             // of full scale
    uint32_t formatChunkSize = 0;        // 0: 16 (40 extensible); larger ones are padded with zeros
    std::vector<Chunk> chunksBeforeFormat;
    std::vector<Chunk> chunksBeforeData;
    int64_t riffSize = -1;               // the RIFF header's size field; -1: the true one
    int64_t dataFrames = -1;             // -1: rate x milliseconds
};
Bytes Wave(const WaveSpec& spec);
// An .ico (or, with a hot spot, .cur) file with one 32-bit image and its AND mask: a seed-coloured disc.
Bytes Icon(int size, uint32_t seed, bool cursor, int hotX, int hotY);
// The same with one image per size, in the order given.
Bytes Icon(const std::vector<int>& sizes, uint32_t seed, bool cursor, int hotX, int hotY);

}  // namespace sim::assets
