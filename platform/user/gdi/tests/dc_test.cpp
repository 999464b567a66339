// Device-context state: clipping, mapping, saved states, object lifetimes, window surfaces, the journal,
// user32 frame drawing and concurrent drawing.
#include <thread>

#include "gdi_fixture.h"
#include "user/gdi/device_context.h"

namespace {

TEST_F(GdiTest, ClipRectanglesLimitDrawingAndRestoreDcUndoesThem)
{
    auto dc = Colour(10, 10, RGB(0, 0, 0));
    const int saved = SaveDC(dc->dc);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc->dc, red);
    SetBkColor(dc->dc, RGB(1, 2, 3));
    EXPECT_EQ(IntersectClipRect(dc->dc, 2, 2, 8, 8), SIMPLEREGION);
    EXPECT_EQ(ExcludeClipRect(dc->dc, 4, 4, 6, 6), COMPLEXREGION);
    RECT box;
    EXPECT_EQ(GetClipBox(dc->dc, &box), COMPLEXREGION);
    EXPECT_EQ(box, (RECT { 2, 2, 8, 8 }));
    PatBlt(dc->dc, 0, 0, 10, 10, PATCOPY);
    EXPECT_EQ(GetPixel(dc->dc, 1, 1), CLR_INVALID) << "outside the clip GetPixel fails";
    EXPECT_EQ(GetPixel(dc->dc, 2, 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc->dc, 4, 4), CLR_INVALID);
    EXPECT_EQ(m_gdi.JournalOf(dc->dc)->Entries().back().clip, (RECT { 2, 2, 8, 8 }));

    EXPECT_TRUE(RestoreDC(dc->dc, saved));
    EXPECT_EQ(GetBkColor(dc->dc), RGB(255, 255, 255));
    EXPECT_EQ(GetCurrentObject(dc->dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetClipBox(dc->dc, &box), SIMPLEREGION);
    EXPECT_EQ(box, (RECT { 0, 0, 10, 10 }));
    EXPECT_EQ(GetPixel(dc->dc, 1, 1), RGB(0, 0, 0));
    EXPECT_FALSE(RestoreDC(dc->dc, -1)) << "nothing left to restore";
    DeleteObject(red);
}

TEST_F(GdiTest, MappingModesTransformLogicalCoordinates)
{
    auto dc = Colour(100, 100, RGB(0, 0, 0));
    SetMapMode(dc->dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc->dc, 200, 200, nullptr);
    SetViewportExtEx(dc->dc, 100, -100, nullptr);
    SetViewportOrgEx(dc->dc, 0, 100, nullptr);
    POINT pts[] = { { 0, 0 }, { 200, 200 }, { 50, 20 } };
    LPtoDP(dc->dc, pts, 3);
    EXPECT_EQ(pts[0], (POINT { 0, 100 }));
    EXPECT_EQ(pts[1], (POINT { 100, 0 }));
    EXPECT_EQ(pts[2], (POINT { 25, 90 }));
    DPtoLP(dc->dc, pts, 3);
    EXPECT_EQ(pts[2], (POINT { 50, 20 }));
    RECT r { 0, 0, 20, 20 };                     // y up: device rows 90..99
    FillRect(dc->dc, &r, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetMapMode(dc->dc, MM_TEXT);
    SetViewportOrgEx(dc->dc, 0, 0, nullptr);
    EXPECT_EQ(GetPixel(dc->dc, 9, 99), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc->dc, 9, 89), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc->dc, 10, 95), RGB(0, 0, 0));

    SetMapMode(dc->dc, MM_HIMETRIC);             // 2540 units per inch at 96 dpi
    POINT inch { 2540, -2540 };
    LPtoDP(dc->dc, &inch, 1);
    EXPECT_EQ(inch, (POINT { 96, 96 }));
}

TEST_F(GdiTest, ObjectsLiveWhileSelectedAndHandlesAreSmallAndChecked)
{
    const size_t baseline = m_gdi.LiveObjects();
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(4, 4, 1, 32, nullptr);
    EXPECT_LE(reinterpret_cast<ULONG_PTR>(bm), 0xFFFFFFFFu) << "handles fit in 32 bits";
    EXPECT_EQ(GetObjectType(bm), OBJ_BITMAP);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
    HGDIOBJ old = SelectObject(dc, bm);
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, bm), nullptr) << "a bitmap is selected into one DC at a time";
    EXPECT_FALSE(DeleteObject(bm)) << "a selected bitmap cannot be deleted";

    HBRUSH brush = CreateSolidBrush(RGB(0, 9, 0));
    SelectObject(dc, brush);
    EXPECT_TRUE(DeleteObject(brush)) << "a selected brush is deleted and stays usable by its DC";
    EXPECT_EQ(GetObjectType(brush), 0u);
    PatBlt(dc, 0, 0, 4, 4, PATCOPY);
    EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 9, 0));

    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_FALSE(DeleteObject(bm)) << "a stale handle is refused";
    HBITMAP reused = CreateBitmap(1, 1, 1, 1, nullptr);
    EXPECT_NE(reused, bm) << "a reused slot gets a new handle value";
    EXPECT_TRUE(DeleteObject(reused));
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), OBJ_BRUSH) << "stock objects survive DeleteObject";
    DeleteDC(other);
    DeleteDC(dc);
    EXPECT_EQ(m_gdi.LiveObjects(), baseline);
}

TEST_F(GdiTest, GetObjectDescribesBitmapsFontsAndDibSections)
{
    LOGFONTW lf {};
    lf.lfHeight = -13;
    lf.lfWeight = FW_BOLD;
    lf.lfItalic = 1;
    std::u16string_view face = u"MS Shell Dlg";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    EXPECT_EQ(GetObjectW(font, 0, nullptr), 92);
    LOGFONTW back {};
    EXPECT_EQ(GetObjectW(font, sizeof(back), &back), 92);
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_EQ(std::u16string_view(back.lfFaceName), face);

    BITMAPINFO info {};
    info.bmiHeader = { .biSize = 40, .biWidth = 3, .biHeight = 2, .biPlanes = 1, .biBitCount = 24 };
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bits, nullptr);
    DIBSECTION ds {};
    EXPECT_EQ(GetObjectW(dib, sizeof(ds), &ds), int(sizeof(DIBSECTION)));
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 12);
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biBitCount, 24);
    // The bits are the DIB's own memory: bottom-up, so the first stored row is the bottom one.
    static_cast<BYTE*>(bits)[2] = 0xFF;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 0, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);
    DeleteObject(font);
    info.bmiHeader.biBitCount = 8;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << "8-bit sections are not kept";
    EXPECT_EQ(bits, nullptr);
}

TEST_F(GdiTest, WindowDcDrawsAtItsOriginInsideItsVisibleArea)
{
    auto surface = std::make_shared<sim::Surface>(50, 40, 32);
    surface->Fill(RGB(0, 0, 0));
    auto journal = std::make_shared<sim::Journal>();
    // A client area at 10, 20 of its top-level window, 15 by 10 pixels.
    HDC dc = m_gdi.CreateSurfaceDc(surface, { 10, 20 }, sim::Region({ 10, 20, 25, 30 }), journal);
    RECT all { -5, -5, 100, 100 };
    FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(surface->Get(10, 20), RGB(255, 255, 255));
    EXPECT_EQ(surface->Get(24, 29), RGB(255, 255, 255));
    EXPECT_EQ(surface->Get(25, 29), RGB(0, 0, 0));
    EXPECT_EQ(surface->Get(9, 20), RGB(0, 0, 0));
    RECT box;
    GetClipBox(dc, &box);
    EXPECT_EQ(box, (RECT { 0, 0, 15, 10 }));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    m_gdi.DeleteDc(dc);
    HDC again = m_gdi.CreateSurfaceDc(surface, { 10, 20 }, sim::Region({ 10, 20, 25, 30 }), journal);
    MoveToEx(again, 0, 0, nullptr);
    LineTo(again, 3, 0);
    m_gdi.DeleteDc(again);
    ASSERT_EQ(journal->Entries().size(), 2u) << "one history across the window's DCs";
    EXPECT_EQ(journal->Entries()[0].call, "FillRect");
    EXPECT_EQ(journal->Entries()[1].call, "LineTo");
    EXPECT_EQ(surface->Get(12, 20), RGB(0, 0, 0)) << "the line's pen is black";
}

TEST_F(GdiTest, LinesLeaveOutTheirEndPointAndRectanglesTheirRightAndBottomEdges)
{
    auto dc = Colour(8, 8, RGB(255, 255, 255));
    MoveToEx(dc->dc, 1, 1, nullptr);
    LineTo(dc->dc, 5, 1);
    EXPECT_EQ(GetPixel(dc->dc, 4, 1), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc->dc, 5, 1), RGB(255, 255, 255));
    HBRUSH fill = CreateSolidBrush(RGB(0, 0, 255));
    SelectObject(dc->dc, fill);
    Rectangle(dc->dc, 1, 3, 6, 8);
    EXPECT_EQ(GetPixel(dc->dc, 1, 3), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc->dc, 5, 7), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc->dc, 3, 5), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc->dc, 6, 5), RGB(255, 255, 255));
    SelectObject(dc->dc, GetStockObject(NULL_PEN));
    Rectangle(dc->dc, 6, 0, 8, 2);
    EXPECT_EQ(GetPixel(dc->dc, 6, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc->dc, 7, 0), RGB(255, 255, 255)) << "without a pen the right edge stays out";
    SelectObject(dc->dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(fill);
}

TEST_F(GdiTest, EdgesFocusRectanglesAndFrameControlsUseSystemColours)
{
    auto dc = Colour(10, 10, RGB(1, 1, 1));
    RECT r { 0, 0, 10, 10 };
    ASSERT_TRUE(DrawEdge(dc->dc, &r, EDGE_SUNKEN, BF_RECT | BF_MIDDLE | BF_ADJUST));
    EXPECT_EQ(r, (RECT { 2, 2, 8, 8 }));
    EXPECT_EQ(GetPixel(dc->dc, 0, 5), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(GetPixel(dc->dc, 9, 5), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(GetPixel(dc->dc, 1, 5), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(GetPixel(dc->dc, 8, 5), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(GetPixel(dc->dc, 5, 5), GetSysColor(COLOR_BTNFACE));

    auto focus = Colour(6, 6, RGB(10, 20, 30));
    RECT f { 0, 0, 6, 6 };
    DrawFocusRect(focus->dc, &f);
    EXPECT_EQ(GetPixel(focus->dc, 0, 0), RGB(245, 235, 225));
    EXPECT_EQ(GetPixel(focus->dc, 1, 0), RGB(10, 20, 30));
    DrawFocusRect(focus->dc, &f);
    EXPECT_EQ(GetPixel(focus->dc, 0, 0), RGB(10, 20, 30)) << "a second call takes the focus rectangle away";

    RECT button { 0, 0, 10, 10 };
    m_gdi.SetSysColor(COLOR_BTNFACE, RGB(50, 60, 70));
    DrawFrameControl(dc->dc, &button, DFC_BUTTON, DFCS_BUTTONPUSH);
    EXPECT_EQ(GetPixel(dc->dc, 5, 5), RGB(50, 60, 70)) << "the face follows the machine's colour table";
    const sim::JournalEntry& e = m_gdi.JournalOf(dc->dc)->Entries().back();
    EXPECT_EQ(e.call, "DrawFrameControl");
    EXPECT_EQ(e.rop, (DFC_BUTTON << 16) | DFCS_BUTTONPUSH);
}

TEST_F(GdiTest, RadioMarksAreRoundRingsWithARoundDot)
{
    struct Case { UINT state; int dot; int inside; };
    const Case cases[] = {
        { DFCS_BUTTONRADIO, COLOR_WINDOW, COLOR_WINDOW },
        { DFCS_BUTTONRADIO | DFCS_CHECKED, COLOR_WINDOWTEXT, COLOR_WINDOW },
        { DFCS_BUTTONRADIO | DFCS_CHECKED | DFCS_INACTIVE, COLOR_GRAYTEXT, COLOR_BTNFACE },
    };
    const COLORREF background = RGB(1, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        auto dc = Colour(20, 16, background);
        RECT r { 0, 2, 20, 14 };
        ASSERT_TRUE(DrawFrameControl(dc->dc, &r, DFC_BUTTON, c.state));
        // A 12-pixel circle at the left: its corners and whatever lies right of it stay the background.
        for (POINT p : { POINT { 0, 2 }, POINT { 11, 2 }, POINT { 0, 13 }, POINT { 11, 13 }, POINT { 12, 7 }, POINT { 5, 1 } }) {
            EXPECT_EQ(GetPixel(dc->dc, p.x, p.y), background) << p.x << "," << p.y;
        }
        EXPECT_EQ(GetPixel(dc->dc, 5, 2), GetSysColor(COLOR_BTNSHADOW));       // top of the outer ring
        EXPECT_EQ(GetPixel(dc->dc, 0, 7), GetSysColor(COLOR_BTNSHADOW));       // its left
        EXPECT_EQ(GetPixel(dc->dc, 6, 13), GetSysColor(COLOR_BTNHIGHLIGHT));   // its bottom
        EXPECT_EQ(GetPixel(dc->dc, 11, 8), GetSysColor(COLOR_BTNHIGHLIGHT));   // its right
        EXPECT_EQ(GetPixel(dc->dc, 5, 3), GetSysColor(COLOR_3DDKSHADOW));      // the inner ring's top
        EXPECT_EQ(GetPixel(dc->dc, 10, 8), GetSysColor(COLOR_3DLIGHT));        // and right
        EXPECT_EQ(GetPixel(dc->dc, 2, 7), GetSysColor(c.inside));
        EXPECT_EQ(GetPixel(dc->dc, 5, 7), GetSysColor(c.dot));
        EXPECT_EQ(GetPixel(dc->dc, 4, 6), GetSysColor(c.inside)) << "the dot's corners are cut";
    }
}

TEST_F(GdiTest, ScrollButtonsCarryTheirArrow)
{
    // A 17-pixel button: a 7-pixel triangle whose tip points the button's way, centred.
    struct Case { UINT state; POINT base; POINT tip; POINT pastTip; COLORREF ink; };
    const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const Case cases[] = {
        { DFCS_SCROLLCOMBOBOX, { 5, 7 }, { 8, 10 }, { 8, 11 }, text },
        { DFCS_SCROLLDOWN, { 11, 7 }, { 8, 10 }, { 8, 11 }, text },
        { DFCS_SCROLLUP, { 5, 9 }, { 8, 6 }, { 8, 5 }, text },
        { DFCS_SCROLLRIGHT, { 7, 5 }, { 10, 8 }, { 11, 8 }, text },
        { DFCS_SCROLLCOMBOBOX | DFCS_PUSHED, { 6, 8 }, { 9, 11 }, { 9, 12 }, text },
        { DFCS_SCROLLCOMBOBOX | DFCS_INACTIVE, { 5, 7 }, { 8, 10 }, { 8, 12 }, shadow },
    };
    for (const Case& c : cases) {
        auto dc = Colour(17, 17, RGB(1, 2, 3));
        RECT r { 0, 0, 17, 17 };
        ASSERT_TRUE(DrawFrameControl(dc->dc, &r, DFC_SCROLL, c.state));
        EXPECT_EQ(GetPixel(dc->dc, c.base.x, c.base.y), c.ink) << c.state;
        EXPECT_EQ(GetPixel(dc->dc, c.tip.x, c.tip.y), c.ink) << c.state;
        EXPECT_NE(GetPixel(dc->dc, c.pastTip.x, c.pastTip.y), c.ink) << c.state;
        EXPECT_EQ(GetPixel(dc->dc, 2, 2), GetSysColor(COLOR_BTNFACE)) << c.state;
    }
}

TEST_F(GdiTest, DisabledStateTextIsEmbossed)
{
    auto dc = Colour(30, 20, RGB(0, 128, 0));
    LOGFONTW lf {};
    lf.lfHeight = -11;
    lf.lfQuality = NONANTIALIASED_QUALITY;
    HFONT font = CreateFontIndirectW(&lf);
    SelectObject(dc->dc, font);
    ASSERT_TRUE(DrawStateW(dc->dc, nullptr, nullptr, reinterpret_cast<LPARAM>(u"H"), 0, 0, 0, 0, 0,
                           DST_PREFIXTEXT | DSS_DISABLED));
    // The shadow copy is drawn over the highlight copy one pixel down-right: the top-left ink of 'H' is
    // shadow, the pixel beyond its bottom-right ink is highlight.
    POINT first { -1, -1 }, last { -1, -1 };
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            if (GetPixel(dc->dc, x, y) == GetSysColor(COLOR_BTNSHADOW)) {
                first = first.x < 0 ? POINT { x, y } : first;
                last = { x, y };
            }
        }
    }
    ASSERT_GE(first.x, 0);
    EXPECT_EQ(GetPixel(dc->dc, last.x + 1, last.y + 1), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(GetPixel(dc->dc, first.x - 1, first.y - 1), RGB(0, 128, 0));
    SelectObject(dc->dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST_F(GdiTest, IconsDrawThroughTheirMaskAndColour)
{
    HBITMAP mask = CreateBitmap(2, 1, 1, 1, nullptr);
    HBITMAP color = CreateBitmap(2, 1, 1, 32, nullptr);
    {
        HDC m = CreateCompatibleDC(nullptr);
        HGDIOBJ o = SelectObject(m, mask);
        SetPixel(m, 1, 0, RGB(255, 255, 255));   // pixel 1 transparent
        SelectObject(m, color);
        SetPixel(m, 0, 0, RGB(0, 128, 0));
        SelectObject(m, o);
        DeleteDC(m);
    }
    ICONINFO ii { .fIcon = 1, .xHotspot = 0, .yHotspot = 0, .hbmMask = mask, .hbmColor = color };
    HICON icon = CreateIconIndirect(&ii);
    ASSERT_NE(icon, nullptr);
    auto dc = Colour(2, 1, RGB(200, 10, 10));
    ASSERT_TRUE(DrawIcon(dc->dc, 0, 0, icon));
    EXPECT_EQ(GetPixel(dc->dc, 0, 0), RGB(0, 128, 0));
    EXPECT_EQ(GetPixel(dc->dc, 1, 0), RGB(200, 10, 10));
    EXPECT_FALSE(DeleteObject(icon)) << "icons go with DestroyIcon";
    EXPECT_TRUE(DestroyIcon(icon));
    DeleteObject(mask);
    DeleteObject(color);
}

// An animation thread and the UI thread drawing into one memory DC: the GDI lock keeps the DC whole.
TEST_F(GdiTest, TwoThreadsCanDrawIntoOneMemoryDc)
{
    auto dc = Colour(16, 16);
    auto worker = [&](COLORREF c) {
        sim::GdiScope scope(m_gdi);
        HBRUSH brush = CreateSolidBrush(c);
        for (int i = 0; i < 200; ++i) {
            RECT r { i % 8, i % 8, 16, 16 };
            FillRect(dc->dc, &r, brush);
            SetBkColor(dc->dc, c);
        }
        DeleteObject(brush);
    };
    std::thread a(worker, RGB(1, 0, 0));
    std::thread b(worker, RGB(0, 1, 0));
    a.join();
    b.join();
    const COLORREF last = GetPixel(dc->dc, 15, 15);
    EXPECT_TRUE(last == RGB(1, 0, 0) || last == RGB(0, 1, 0));
    EXPECT_EQ(m_gdi.JournalOf(dc->dc)->Count("FillRect"), 401u);
}

}  // namespace

namespace {

TEST_F(GdiTest, DisabledBitmapStateEmbossesEveryPixelThatIsNotWhite)
{
    auto image = Colour(4, 4, RGB(255, 255, 255));
    Fill(image->dc, { 1, 1, 3, 3 }, RGB(0, 0, 0));
    HGDIOBJ bitmap = SelectObject(image->dc, image->old);
    auto dc = Colour(6, 6, RGB(9, 9, 9));
    ASSERT_TRUE(DrawStateW(dc->dc, nullptr, nullptr, reinterpret_cast<LPARAM>(bitmap), 0, 1, 1, 0, 0,
                           DST_BITMAP | DSS_DISABLED));
    EXPECT_EQ(GetPixel(dc->dc, 2, 2), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(GetPixel(dc->dc, 4, 4), GetSysColor(COLOR_BTNHIGHLIGHT)) << "the highlight copy, one pixel down-right";
    EXPECT_EQ(GetPixel(dc->dc, 1, 1), RGB(9, 9, 9)) << "white pixels of the image leave the target";
    image->old = SelectObject(image->dc, bitmap);
}

TEST_F(GdiTest, AlphaBlendMixesByTheConstantAlpha)
{
    auto src = Colour(2, 2, RGB(200, 100, 0));
    auto dst = Colour(2, 2, RGB(0, 100, 200));
    const BLENDFUNCTION half { .BlendOp = AC_SRC_OVER, .BlendFlags = 0, .SourceConstantAlpha = 128, .AlphaFormat = 0 };
    ASSERT_TRUE(AlphaBlend(dst->dc, 0, 0, 2, 2, src->dc, 0, 0, 2, 2, half));
    EXPECT_EQ(GetPixel(dst->dc, 1, 1), RGB(100, 100, 99));
}

TEST_F(GdiTest, TakingARegionForAWindowRemovesItsHandle)
{
    HRGN region = CreateRectRgn(0, 0, 5, 5);
    const auto taken = m_gdi.TakeRegion(region);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->Box(), (RECT { 0, 0, 5, 5 }));
    EXPECT_EQ(GetObjectType(region), 0u) << "the window owns it now; the program's handle is gone";
    EXPECT_FALSE(m_gdi.TakeRegion(region).has_value());
}

}  // namespace

#include "sim/context.h"
#include "sim/thread.h"

namespace {

// Without a bound Gdi, calls reach the calling thread's machine; two machines never share objects.
TEST(GdiMachine, CallsReachTheCallingThreadsMachine)
{
    EXPECT_EQ(CreateSolidBrush(RGB(1, 2, 3)), nullptr) << "a thread of no machine has no GDI";
    sim::Context first;
    sim::Context second;
    HBRUSH brush = nullptr;
    {
        sim::AttachThread self(first);
        brush = CreateSolidBrush(RGB(1, 2, 3));
        ASSERT_NE(brush, nullptr);
        EXPECT_EQ(GetObjectType(brush), OBJ_BRUSH);
        EXPECT_EQ(first.Service<sim::Gdi>().LiveObjects(), 1u);
    }
    std::thread other([&] {
        sim::AttachThread self(second, "other machine");
        EXPECT_EQ(GetObjectType(brush), 0u) << "a handle of one machine is nothing in another";
        EXPECT_EQ(second.Service<sim::Gdi>().LiveObjects(), 0u);
    });
    other.join();
}

}  // namespace
