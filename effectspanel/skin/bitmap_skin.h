#pragma once
// The record that describes one skin, the skin flag bits and the record's initialiser.
#include "image_object.h"
#include "user/gdi/gdi_types.h"

constexpr DWORD SKINF_REGION = 0x1;              // shape the window from the bitmap's pixels
constexpr DWORD SKINF_CAPTION = 0x2;             // draw the window text
constexpr DWORD SKINF_HOLLOW = 0x4;              // middle or centre not drawn, solid in the region
constexpr DWORD SKINF_SLICE_H = 0x100;
constexpr DWORD SKINF_SLICE_V = 0x200;
constexpr DWORD SKINF_TILE_X = 0x1000;
constexpr DWORD SKINF_STRETCH_X = 0x2000;
constexpr DWORD SKINF_TILE_Y = 0x4000;
constexpr DWORD SKINF_STRETCH_Y = 0x8000;
constexpr DWORD SKINF_CAPTION_LEFT = 0x10000;
constexpr DWORD SKINF_CAPTION_RIGHT = 0x20000;
constexpr DWORD SKINF_CAPTION_TOP = 0x40000;
constexpr DWORD SKINF_CAPTION_BOTTOM = 0x80000;

constexpr DWORD kSkinModeMask = 0xFF00;
constexpr DWORD kSkinTiledMask = SKINF_SLICE_H | SKINF_SLICE_V | SKINF_TILE_X | SKINF_TILE_Y;
constexpr COLORREF kSkinNoTransparency = 0xFF00FF;

// The states of a skin, in the order of the record's handles, paths and images and of the pixel block.
enum class SkinState : int { Normal, Hover, Disabled, Down, Thumb, Count };
constexpr int kSkinStates = int(SkinState::Count);

struct BITMAPSKIN {
    DWORD flags = 0;
    HBITMAP defaultBitmap = nullptr;
    HBITMAP hoverBitmap = nullptr;
    HBITMAP disabledBitmap = nullptr;
    HBITMAP downBitmap = nullptr;
    HBITMAP thumbBitmap = nullptr;
    const WCHAR* defaultBmpFileName = nullptr;
    const WCHAR* hoverBmpFileName = nullptr;
    const WCHAR* disabledBmpFileName = nullptr;
    const WCHAR* downBmpFileName = nullptr;
    const WCHAR* thumbBmpFileName = nullptr;
    const WCHAR* regionFileName = nullptr;
    COLORREF transparentColor = 0;
    LONG leftWidth = 0;
    LONG rightWidth = 0;
    LONG topHeight = 0;
    LONG bottomHeight = 0;
    HFONT font = nullptr;
    COLORREF textColor = 0;
    COLORREF hoverColor = 0;
    COLORREF disabledColor = 0;
    COLORREF downColor = 0;
    LONG captionX = 0;
    LONG captionY = 0;
    CImageObject images[kSkinStates];            // normal, hover, disabled, down, thumb

    HBITMAP& Bitmap(SkinState s)
    {
        HBITMAP* slots[] = { &defaultBitmap, &hoverBitmap, &disabledBitmap, &downBitmap, &thumbBitmap };
        return *slots[int(s)];
    }
    const WCHAR*& FileName(SkinState s)
    {
        const WCHAR** slots[] = { &defaultBmpFileName, &hoverBmpFileName, &disabledBmpFileName, &downBmpFileName,
                                  &thumbBmpFileName };
        return *slots[int(s)];
    }
};

void InitializeSkinRecord(BITMAPSKIN* skin, HBITMAP normal, HBITMAP down, COLORREF transparent, BOOL region);
