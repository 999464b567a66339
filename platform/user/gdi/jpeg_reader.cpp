#include "user/gdi/jpeg_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace sim {
namespace {

bool IsFrameMarker(BYTE marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The library reports a fatal error by calling error_exit, which must not return: it jumps back into
// Decompress. Nothing with a destructor lives in Decompress's frame, so the jump skips none.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf exit;
};

void ErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->exit, 1);
}

void Quiet(j_common_ptr) {}                      // warnings (a truncated scan) are not printed

struct Decoding {
    std::span<const BYTE> file;
    JpegImage* image = nullptr;
    std::vector<JSAMPLE>* row = nullptr;
};

bool Decompress(Decoding& d)
{
    jpeg_decompress_struct info {};
    ErrorManager errors {};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = Quiet;
    if (setjmp(errors.exit) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, d.file.data(), static_cast<unsigned long>(d.file.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    const JDIMENSION width = info.output_width;
    const int channels = info.output_components;
    if (LONG(width) != d.image->width || LONG(info.output_height) != d.image->height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    d.row->resize(size_t(width) * size_t(channels));
    while (info.output_scanline < info.output_height) {
        const JDIMENSION y = info.output_scanline;
        JSAMPROW rows[1] = { d.row->data() };
        if (jpeg_read_scanlines(&info, rows, 1) != 1) {
            break;
        }
        COLORREF* out = d.image->pixels.data() + size_t(y) * width;
        const JSAMPLE* in = d.row->data();
        for (JDIMENSION x = 0; x < width; ++x, in += channels) {
            out[x] = channels == 1 ? RGB(in[0], in[0], in[0]) : RGB(in[0], in[1], in[2]);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

NTSTATUS ReadJpegInfo(std::span<const BYTE> file, JpegInfo& out)
{
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return STATUS_DATA_ERROR;
    }
    size_t at = 2;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            return STATUS_DATA_ERROR;
        }
        const BYTE marker = file[at + 1];
        if (marker == 0xFF) {
            ++at;                                // fill byte
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            break;                               // end of image or start of scan before a frame header
        }
        const size_t length = size_t(file[at + 2] << 8) | file[at + 3];
        if (length < 2 || length > file.size() - at - 2) {
            return STATUS_DATA_ERROR;
        }
        if (IsFrameMarker(marker)) {
            if (length < 8) {
                return STATUS_DATA_ERROR;
            }
            const BYTE* s = file.data() + at + 4;
            JpegInfo info;
            info.frameMarker = marker;
            info.precision = s[0];
            info.height = LONG((s[1] << 8) | s[2]);
            info.width = LONG((s[3] << 8) | s[4]);
            info.components = s[5];
            if (info.width == 0 || info.height == 0 || info.components == 0 || length < 8 + size_t(3 * info.components)) {
                return STATUS_DATA_ERROR;
            }
            for (int c = 0; c < info.components; ++c) {
                const BYTE sampling = s[6 + 3 * c + 1];
                info.maxSampling = std::max({ info.maxSampling, sampling >> 4, sampling & 0x0F });
            }
            out = info;
            return STATUS_SUCCESS;
        }
        at += 2 + length;
    }
    return STATUS_DATA_ERROR;
}

NTSTATUS DecodeJpeg(std::span<const BYTE> file, JpegImage& out)
{
    JpegInfo info;
    if (NTSTATUS status = ReadJpegInfo(file, info); !NT_SUCCESS(status)) {
        return status;
    }
    if (!info.Decodable()) {
        return STATUS_NOT_SUPPORTED;
    }
    if (size_t(info.width) * size_t(info.height) > kMaxJpegPixels) {
        return STATUS_DATA_ERROR;
    }
    JpegImage image;
    image.width = info.width;
    image.height = info.height;
    image.pixels.assign(size_t(info.width) * size_t(info.height), JpegInfo::kFlatColor);
    std::vector<JSAMPLE> row;
    Decoding decoding { .file = file, .image = &image, .row = &row };
    if (!Decompress(decoding)) {
        return STATUS_DATA_ERROR;
    }
    out = std::move(image);
    return STATUS_SUCCESS;
}

}  // namespace sim
