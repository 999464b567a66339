#pragma once
// JPEG as far as pictures need it: the marker segments up to the first scan are walked within the buffer and
// the frame header (SOF0-SOF2) gives the size. The image is not decoded: a picture made from a JPEG is flat
// mid-grey (128, 128, 128), which is what the generated stand-ins hold.
#include <span>

#include "base/ntstatus.h"
#include "user/gdi/gdi_types.h"

namespace sim {

struct JpegInfo {
    LONG width = 0;
    LONG height = 0;
    int components = 0;
    static constexpr COLORREF kFlatColor = RGB(128, 128, 128);
};

[[nodiscard]] NTSTATUS ReadJpegInfo(std::span<const BYTE> file, JpegInfo& out);

}  // namespace sim
