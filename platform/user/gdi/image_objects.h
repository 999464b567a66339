#pragma once
// GDI objects made from image data: bitmaps from DIBs (resources, files, pictures) and icons or cursors from
// their resource images. Callers hold the Gdi's lock.
#include <span>

#include "user/gdi/dib_view.h"
#include "user/gdi/gdi.h"

namespace sim {

// A bitmap holding the DIB's pixels. As a DIB section it keeps 1, 24 or 32 bits per pixel (4- and 8-bit
// images become 24); as a device bitmap it takes the display's 32 bits, monochrome images staying monochrome.
// cx, cy other than 0 resample to that size.
HBITMAP BitmapFromDib(Gdi& gdi, const DibView& dib, bool dibSection, LONG cx = 0, LONG cy = 0);

// An icon or cursor image as RT_ICON/RT_CURSOR and .ico files hold it: a DIB of twice the height, colour rows
// (XOR) then the 1-bit AND mask; a cursor's data starts with its hot spot. Null for a malformed image.
HICON IconFromImage(Gdi& gdi, std::span<const BYTE> image, bool cursor);

// A plain icon or cursor of a size for the system's stock images.
HICON StockIcon(Gdi& gdi, LONG size, COLORREF color, bool cursor);

}  // namespace sim
