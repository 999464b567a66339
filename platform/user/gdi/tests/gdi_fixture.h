#pragma once
#include <gtest/gtest.h>

#include "user/gdi/gdi_api.h"
#include "user/gdi/gdi_binding.h"

// A machine's GDI bound to the test thread, and helpers that build small memory DCs.
class GdiTest : public ::testing::Test {
public:
    sim::Gdi m_gdi;
    sim::GdiScope m_scope { m_gdi };

    // A memory DC with a new bitmap of the given depth selected; the bitmap goes with the DC at the end.
    struct MemDc {
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        HGDIOBJ old = nullptr;
        ~MemDc()
        {
            SelectObject(dc, old);
            DeleteObject(bitmap);
            DeleteDC(dc);
        }
    };
    std::unique_ptr<MemDc> Colour(int w, int h, COLORREF fill = 0xFFFFFF)
    {
        auto m = std::make_unique<MemDc>();
        m->dc = CreateCompatibleDC(nullptr);
        m->bitmap = CreateBitmap(w, h, 1, 32, nullptr);
        m->old = SelectObject(m->dc, m->bitmap);
        Fill(m->dc, { 0, 0, w, h }, fill);
        return m;
    }
    std::unique_ptr<MemDc> Mono(int w, int h)
    {
        auto m = std::make_unique<MemDc>();
        m->dc = CreateCompatibleDC(nullptr);
        m->bitmap = CreateBitmap(w, h, 1, 1, nullptr);
        m->old = SelectObject(m->dc, m->bitmap);
        return m;
    }
    static void Fill(HDC dc, RECT r, COLORREF c)
    {
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
};
