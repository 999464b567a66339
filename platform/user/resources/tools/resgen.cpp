// qhda-resgen: writes the bitmaps, pictures, sounds and icons resource scripts refer to, and embeds compiled
// .res files into C++ sources. Usage:
//   qhda-resgen bmp OUT WIDTH HEIGHT BITS [SEED]
//   qhda-resgen gif OUT WIDTH HEIGHT FRAMES DELAY [SEED]
//   qhda-resgen jpg OUT WIDTH HEIGHT [SEED]
//   qhda-resgen wav OUT RATE LENGTH FREQUENCY [CHANNELS BITS [pcm|float|ext|extfloat]]
//                                                   (LENGTH in milliseconds, or in frames with an f: 136449f)
//   qhda-resgen art OUT SCRIPT LOOK                 (a look of an artwork script, art_script.h; a GIF when
//                                                    OUT ends in .gif, else a BMP)
//   qhda-resgen ico OUT SIZE [SEED]
//   qhda-resgen cur OUT SIZE HOTX HOTY
//   qhda-resgen embed IN.res OUT.cpp SYMBOL
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "art_script.h"
#include "asset_writers.h"

namespace {

// Exit code 2 marks bad arguments; failed reads, writes and drawings return 1.
int Usage()
{
    std::fprintf(stderr, "usage: qhda-resgen bmp|gif|jpg|wav|ico|cur|art|embed OUT ARGS...\n");
    return 2;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Clears ok on failure and never sets it, so several calls can share one flag. The number is
// returned even when refused, so callers must test ok. Trailing text as in 12x and an empty string
// are refused; strtol's overflow value fails the range test.
int Number(const char* s, int low, int high, bool& ok)
{
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != 0 || v < low || v > high) {
        ok = false;
    }
    return int(v);
}

bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer without touching its flags, so a failed open still
    // shows here, while an empty file succeeds with empty text.
    return bool(file) || file.eof();
}

int Embed(const std::string& in, const std::string& out, const std::string& symbol)
{
    std::ifstream file(in, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "qhda-resgen: cannot read %s\n", in.c_str());
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The unnamed namespace lets several generated files in one program each have a kData. The
    // symbol is pasted in as it stands, so it must be a valid C++ function name.
    std::string text = "// Generated from " + in + " by qhda-resgen.\n#include <span>\n\nnamespace {\n"
                       "alignas(4) const unsigned char kData[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += (i % 24 == 0 ? "\n    " : " ") + std::to_string(bytes[i]) + ",";
    }
    // An array needs at least one element, so an empty input gets a lone 0, while the span below
    // still reports size 0.
    if (bytes.empty()) {
        text += "0";
    }
    text += "\n};\n}  // namespace\n\nstd::span<const unsigned char> " + symbol + "()\n{\n    return { kData, " +
            std::to_string(bytes.size()) + "u };\n}\n";
    std::ofstream o(out, std::ios::binary);
    o << text;
    return o ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return Usage();
    }
    const std::string kind = argv[1];
    const std::string out = argv[2];
    bool ok = true;
    // The fallback serves only a missing argument; one that is present but bad clears ok instead.
    auto arg = [&](int i, int low, int high, int fallback) {
        return i < argc ? Number(argv[i], low, high, ok) : fallback;
    };
    std::vector<uint8_t> bytes;
    if (kind == "bmp" && argc >= 6) {
        const int bits = arg(5, 1, 32, 24);
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
            ok = false;
        }
        bytes = sim::assets::Bitmap(arg(3, 1, 4096, 1), arg(4, 1, 4096, 1), bits, uint32_t(arg(6, 0, 1 << 30, 0)));
    } else if (kind == "gif" && argc >= 7) {
        bytes = sim::assets::Gif(arg(3, 1, 4096, 1), arg(4, 1, 4096, 1), arg(5, 1, 255, 1), arg(6, 0, 65535, 10),
                                 uint32_t(arg(7, 0, 1 << 30, 0)));
    } else if (kind == "jpg" && argc >= 5) {
        bytes = sim::assets::Jpeg(arg(3, 1, 4096, 1), arg(4, 1, 4096, 1), uint32_t(arg(5, 0, 1 << 30, 0)));
    } else if (kind == "wav" && argc >= 6) {
        // With 136449f the f is cut off and 136449 becomes the frame count; 500 alone is
        // milliseconds.
        std::string length = argv[4];
        const bool frames = !length.empty() && length.back() == 'f';
        if (frames) {
            length.pop_back();
        }
        sim::assets::WaveSpec spec { .rate = arg(3, 8000, 192000, 48000), .frequency = arg(5, 1, 20000, 440),
                                     .channels = arg(6, 1, 18, 2), .bits = arg(7, 8, 32, 16) };
        if (frames) {
            spec.dataFrames = int64_t(Number(length.c_str(), 1, 1 << 26, ok));
        } else {
            spec.milliseconds = Number(length.c_str(), 1, 60000, ok);
        }
        const std::string layout = argc > 8 ? argv[8] : "pcm";
        spec.isFloat = layout == "float" || layout == "extfloat";
        spec.extensible = layout == "ext" || layout == "extfloat";
        // Within 8 to 32 this leaves 8, 16, 24 and 32 bits. Float layouts need 32 given
        // explicitly, since 16 is refused for them, and an unknown layout name clears ok.
        ok = ok && spec.bits % 8 == 0 && (!spec.isFloat || spec.bits == 32) &&
             (layout == "pcm" || spec.isFloat || spec.extensible);
        bytes = sim::assets::Wave(spec);
    } else if (kind == "art" && argc == 5) {
        std::string script;
        std::string error;
        if (!ReadText(argv[3], script)) {
            std::fprintf(stderr, "qhda-resgen: cannot read %s\n", argv[3]);
            return 1;
        }
        const std::string name = argv[2];
        // The test is case-sensitive and wants at least one character before the dot.
        const bool gif = name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0;
        if (!(gif ? sim::assets::DrawArtGif(script, argv[4], bytes, error)
                  : sim::assets::DrawArt(script, argv[4], bytes, error))) {
            std::fprintf(stderr, "qhda-resgen: %s: %s\n", argv[3], error.c_str());
            return 1;
        }
    } else if (kind == "ico" && argc >= 4) {
        // SIZE or SIZE,SIZE,...: one image per size.
        std::vector<int> sizes;
        // For 16,32,48 each pass reads one number and steps past the comma, until p reaches the
        // terminator. The first bad number clears ok, which ends the loop.
        for (const char* p = argv[3]; ok && *p;) {
            char* end = nullptr;
            const long v = std::strtol(p, &end, 10);
            ok = end != p && v >= 1 && v <= 255 && (*end == 0 || *end == ',');
            sizes.push_back(int(v));
            p = *end == ',' ? end + 1 : end;
        }
        bytes = sim::assets::Icon(sizes, uint32_t(arg(4, 0, 1 << 30, 0)), false, 0, 0);
    } else if (kind == "cur" && argc >= 6) {
        bytes = sim::assets::Icon(arg(3, 1, 255, 32), 0, true, arg(4, 0, 255, 0), arg(5, 0, 255, 0));
    } else if (kind == "embed" && argc == 5) {
        // Here argv[2] is the input and argv[3] the output, and Embed writes its own file, so the
        // common write below is skipped.
        return Embed(argv[2], argv[3], argv[4]);
    } else {
        return Usage();
    }
    // Nothing has been written to OUT at this point, so a refused number leaves an existing file
    // there untouched.
    if (!ok) {
        return Usage();
    }
    if (!Write(out, bytes)) {
        std::fprintf(stderr, "qhda-resgen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
