#pragma once
// GIF87a/89a: logical screen, global and local colour tables, graphic control extensions (delay, disposal,
// transparent index), image descriptors with interlacing, LZW image data. Everything is read within the
// buffer and every LZW code is checked; a malformed file is an error code and no image.
#include <optional>
#include <span>
#include <vector>

#include "base/ntstatus.h"
#include "user/gdi/gdi_types.h"

namespace sim {

struct GifFrame {
    RECT rect {};                                // offset and size in the logical screen
    int delay = -1;                              // 1/100 s; -1 without a graphic control extension
    int disposal = 0;
    std::optional<BYTE> transparent;
    std::vector<COLORREF> palette;               // the local table, else the global one
    std::vector<BYTE> indices;                   // width x height, rows top-down, de-interlaced
};

struct GifImage {
    LONG width = 0;
    LONG height = 0;
    BYTE background = 0;
    std::vector<GifFrame> frames;

    [[nodiscard]] static NTSTATUS Decode(std::span<const BYTE> file, GifImage& out);
    // Frame i drawn over a transparent screen: colours and an opacity per pixel, width x height.
    void Compose(size_t frame, std::vector<COLORREF>& colors, std::vector<bool>& opaque) const;
};

}  // namespace sim
