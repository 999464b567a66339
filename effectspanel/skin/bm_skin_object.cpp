#include "bm_skin_object.h"

#include <array>

#include "skin_files.h"
#include "user/core/win_process.h"

namespace {

constexpr DWORD kDibHeaderSize = sizeof(BITMAPINFOHEADER);
static_assert(kDibHeaderSize == 40);

// Bytes of one packed entry: the header and the rows of 3 bytes per pixel, each padded to 4 bytes.
SIZE_T EntrySize(int width, int height)
{
    return kDibHeaderSize + SIZE_T((width * 3 + 3) & ~3) * SIZE_T(height);
}

// Writes one bitmap as a packed entry at `entry`; the entry's size, or 0 when it cannot be converted.
SIZE_T BitmapToDib24(HDC dc, HBITMAP bitmap, BITMAPINFOHEADER* entry)
{
    if (!bitmap) {
        return 0;
    }
    *entry = {};
    entry->biSize = kDibHeaderSize;
    BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(entry);
    if (!GetDIBits(dc, bitmap, 0, 0, nullptr, info, DIB_RGB_COLORS)) {
        return 0;
    }
    LONG width = entry->biWidth;
    LONG height = entry->biHeight < 0 ? -entry->biHeight : entry->biHeight;
    *entry = {};
    entry->biSize = kDibHeaderSize;
    entry->biWidth = width;
    entry->biHeight = height;
    entry->biPlanes = 1;
    entry->biBitCount = 24;
    entry->biCompression = BI_RGB;
    if (GetDIBits(dc, bitmap, 0, UINT(height), entry + 1, info, DIB_RGB_COLORS) != height) {
        return 0;
    }
    entry->biSizeImage = DWORD(EntrySize(width, height) - kDibHeaderSize);
    return kDibHeaderSize + entry->biSizeImage;
}

}  // namespace

void InitializeSkinRecord(BITMAPSKIN* skin, HBITMAP normal, HBITMAP down, COLORREF transparent, BOOL region)
{
    skin->flags = region ? SKINF_REGION : 0;
    skin->transparentColor = region ? transparent : kSkinNoTransparency;
    skin->defaultBitmap = normal;
    skin->downBitmap = down;
    skin->hoverBitmap = skin->disabledBitmap = skin->thumbBitmap = nullptr;
    for (int s = 0; s < kSkinStates; ++s) {
        skin->FileName(SkinState(s)) = nullptr;
    }
    skin->regionFileName = nullptr;
    skin->leftWidth = skin->rightWidth = skin->topHeight = skin->bottomHeight = 0;
    skin->font = nullptr;
    skin->textColor = skin->hoverColor = skin->disabledColor = skin->downColor = 0;
    skin->captionX = skin->captionY = 0;
}

BMSkinObject::BMSkinObject() = default;

BMSkinObject::~BMSkinObject()
{
    if (m_block) {
        LocalFree(m_block);
    }
    m_rgn.DeleteObject();
}

void BMSkinObject::Release()
{
    if (m_block) {
        LocalFree(m_block);
        m_block = nullptr;
    }
    m_rgn.DeleteObject();
    for (auto& d : m_dib) {
        d = nullptr;
    }
    m_transparent = 0;
    for (auto& c : m_captionColor) {
        c = 0;
    }
    m_flags = 0;
    m_left = m_right = m_top = m_bottom = 0;
    m_captionX = m_captionY = 0;
    m_font = nullptr;
    m_regionPending = FALSE;
    m_blockSize = 0;
}

BOOL BMSkinObject::Create(const BITMAPSKIN* skin)
{
    if (!skin) {
        return FALSE;
    }
    auto& record = const_cast<BITMAPSKIN&>(*skin);
    std::array<HBITMAP, kSkinStates> bitmaps {};
    for (int s = 0; s < kSkinStates; ++s) {
        bitmaps[s] = record.Bitmap(SkinState(s));
    }
    Release();

    // Pictures loaded from the fallback files live until the record's bitmaps are converted.
    std::array<IPicture*, kSkinStates> pictures {};
    auto releasePictures = [&] {
        for (IPicture*& p : pictures) {
            if (p) {
                ReleasePicture(p);
                p = nullptr;
            }
        }
    };
    for (int s = 0; s < kSkinStates; ++s) {
        if (!bitmaps[s] && record.FileName(SkinState(s))) {
            pictures[s] = CreateBitmapFromFile(&bitmaps[s], record.FileName(SkinState(s)));
        }
    }
    if (!bitmaps[0]) {
        releasePictures();
        return FALSE;
    }
    HDC screen = GetDC(nullptr);
    if (!screen) {
        releasePictures();
        return FALSE;
    }
    SIZE_T total = 0;
    for (HBITMAP b : bitmaps) {
        BITMAP bm {};
        if (b && GetObjectW(b, sizeof bm, &bm) == int(sizeof bm) && bm.bmWidth > 0 && bm.bmHeight > 0) {
            total += EntrySize(bm.bmWidth, bm.bmHeight);
        }
    }
    if (total == 0) {
        ReleaseDC(nullptr, screen);
        releasePictures();
        return FALSE;
    }
    m_block = LocalAlloc(LMEM_FIXED, total);
    if (!m_block) {
        m_blockSize = 0;
        ReleaseDC(nullptr, screen);
        releasePictures();
        return FALSE;
    }
    m_blockSize = total;

    BYTE* next = static_cast<BYTE*>(m_block);
    BYTE* end = next + total;
    for (int s = 0; s < kSkinStates; ++s) {
        BITMAP bm {};
        if (!bitmaps[s] || GetObjectW(bitmaps[s], sizeof bm, &bm) != int(sizeof bm) || bm.bmWidth <= 0 ||
            bm.bmHeight <= 0 || SIZE_T(end - next) < EntrySize(bm.bmWidth, bm.bmHeight)) {
            if (s == 0) {
                break;
            }
            continue;
        }
        auto* entry = reinterpret_cast<BITMAPINFOHEADER*>(next);
        SIZE_T used = BitmapToDib24(screen, bitmaps[s], entry);
        if (used == 0) {
            if (s == 0) {
                break;
            }
            continue;
        }
        m_dib[s] = entry;
        next += used;
    }
    if (!m_dib[0]) {
        ReleaseDC(nullptr, screen);
        releasePictures();
        Release();
        return FALSE;
    }
    ReleaseDC(nullptr, screen);
    if (record.regionFileName && CreateRgnFromFile(m_rgn, record.regionFileName)) {
        m_regionPending = TRUE;
    }

    m_flags = record.flags;
    m_left = record.leftWidth;
    m_right = record.rightWidth;
    m_top = record.topHeight;
    m_bottom = record.bottomHeight;
    m_transparent = record.transparentColor;
    m_captionColor[0] = record.textColor;
    m_captionColor[1] = record.hoverColor;
    m_captionColor[2] = record.disabledColor;
    m_captionColor[3] = record.downColor;
    m_captionX = record.captionX;
    m_captionY = record.captionY;
    m_font = record.font;
    if (m_flags & SKINF_SLICE_H) {
        if (m_left <= 0) {
            m_left = m_dib[0]->biWidth / 3;
        }
        if (m_right <= 0) {
            m_right = m_dib[0]->biWidth / 3;
        }
    }
    if (m_flags & SKINF_SLICE_V) {
        if (m_top <= 0) {
            m_top = m_dib[0]->biHeight / 3;
        }
        if (m_bottom <= 0) {
            m_bottom = m_dib[0]->biHeight / 3;
        }
    }
    releasePictures();
    return TRUE;
}

void BMSkinObject::GetCenterRect(RECT* out, const RECT* in) const
{
    *out = *in;
    if (m_flags & SKINF_SLICE_H) {
        out->left += m_left;
        out->right -= m_right;
    }
    if (m_flags & SKINF_SLICE_V) {
        out->top += m_top;
        out->bottom -= m_bottom;
    }
}
