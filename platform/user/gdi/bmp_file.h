#pragma once
// BMP files: a BITMAPFILEHEADER, then a DIB header, colour table and bits (the bits at bfOffBits). The
// decoder copies them into one aligned packed DIB; anything that points outside the file is an error.
#include <span>
#include <vector>

#include "base/ntstatus.h"
#include "user/gdi/gdi_types.h"

namespace sim {

[[nodiscard]] NTSTATUS DecodeBmpFile(std::span<const BYTE> file, std::vector<BYTE>& packedDib);

}  // namespace sim
