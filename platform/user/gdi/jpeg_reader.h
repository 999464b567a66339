#pragma once
// JPEG pictures. ReadJpegInfo walks the marker segments up to the first scan within the buffer and takes the
// frame header's size, kind and sampling. DecodeJpeg decodes the sequential Huffman kinds with 8-bit samples,
// one (grey) or three (YCbCr) components and sampling factors up to 2 x 2, restart intervals included;
// every other kind (progressive, arithmetic, lossless, 12-bit, four components) is STATUS_NOT_SUPPORTED, and
// a picture made from one is flat mid-grey (128, 128, 128).
#include <span>
#include <vector>

#include "base/ntstatus.h"
#include "user/gdi/gdi_types.h"

namespace sim {

struct JpegInfo {
    LONG width = 0;
    LONG height = 0;
    int components = 0;
    BYTE frameMarker = 0;                        // 0xC0 baseline, 0xC1 extended, 0xC2 progressive, ...
    int precision = 0;                           // bits per sample
    int maxSampling = 0;                         // the largest horizontal or vertical factor of any component
    static constexpr COLORREF kFlatColor = RGB(128, 128, 128);

    bool Decodable() const
    {
        return (frameMarker == 0xC0 || frameMarker == 0xC1) && precision == 8 && (components == 1 || components == 3) &&
               maxSampling >= 1 && maxSampling <= 2;
    }
};

// The largest picture DecodeJpeg and the picture loader take, in pixels.
constexpr size_t kMaxJpegPixels = size_t(1) << 24;

// A decoded picture: width x height pixels, row by row from the top.
struct JpegImage {
    LONG width = 0;
    LONG height = 0;
    std::vector<COLORREF> pixels;
};

[[nodiscard]] NTSTATUS ReadJpegInfo(std::span<const BYTE> file, JpegInfo& out);
// STATUS_DATA_ERROR for damaged data (a truncated scan still decodes, its missing part grey), and
// STATUS_NOT_SUPPORTED for the kinds above.
[[nodiscard]] NTSTATUS DecodeJpeg(std::span<const BYTE> file, JpegImage& out);

}  // namespace sim
