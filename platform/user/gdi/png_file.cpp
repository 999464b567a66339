#include "user/gdi/png_file.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace sim {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Pictures read back are screen-sized; a header asking for more is refused before anything is allocated.
constexpr png_uint_32 kMaxPngSide = 8192;
constexpr uint64_t kMaxPngPixels = uint64_t(1) << 25;

bool Write(const Surface& surface, const std::string& path, bool alpha)
{
    if (surface.Width() <= 0 || surface.Height() <= 0) {
        return false;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const size_t channels = alpha ? 4 : 3;
    std::vector<png_byte> row(size_t(surface.Width()) * channels);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(surface.Width()), png_uint_32(surface.Height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (LONG y = 0; y < surface.Height(); ++y) {
        for (LONG x = 0; x < surface.Width(); ++x) {
            const COLORREF c = surface.ColorAt(x, y);
            png_byte* p = &row[size_t(x) * channels];
            p[0] = GetRValue(c);
            p[1] = GetGValue(c);
            p[2] = GetBValue(c);
            if (alpha) {
                p[3] = surface.Alpha(x, y);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const Surface& surface, const std::string& path)
{
    return Write(surface, path, false);
}

bool WritePngRgba(const Surface& surface, const std::string& path)
{
    return Write(surface, path, true);
}

// libpng's simplified reader keeps its error jumps to itself, so no C++ object of ours lives across one; the
// image's size is checked against the limit before anything is allocated for it.
bool ReadPng(const std::string& path, Surface& out)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return false;
    }
    const bool rgb8 = (image.format & PNG_FORMAT_FLAG_COLOR) != 0 &&
                      (image.format & (PNG_FORMAT_FLAG_LINEAR | PNG_FORMAT_FLAG_COLORMAP)) == 0;
    if (!rgb8 || image.width == 0 || image.height == 0 || image.width > kMaxPngSide || image.height > kMaxPngSide ||
        uint64_t(image.width) * image.height > kMaxPngPixels) {
        png_image_free(&image);
        return false;
    }
    image.format = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const size_t channels = PNG_IMAGE_PIXEL_CHANNELS(image.format);
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    Surface s(LONG(image.width), LONG(image.height), 32);
    const png_byte* p = pixels.data();
    for (png_uint_32 y = 0; y < image.height; ++y) {
        for (png_uint_32 x = 0; x < image.width; ++x, p += channels) {
            s.Set(LONG(x), LONG(y), RGB(p[0], p[1], p[2]));
            s.SetAlpha(LONG(x), LONG(y), channels == 4 ? p[3] : 0xFF);
        }
    }
    out = std::move(s);
    return true;
}

}  // namespace sim
