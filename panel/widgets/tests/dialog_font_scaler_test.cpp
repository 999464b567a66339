// The font scaler on templates made per case: the font's height from the point size, the dialog and its
// controls laid out in dialog units of that font, the controls matched in template order, a second
// application, Restore, and templates cut short.
#include "dialog_fixture.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/rgn_dlg.h"

namespace {

using wtest::ItemSpec;
using wtest::TemplateSpec;

constexpr uint16_t kCreated = 300;          // the template the dialog is made from

std::vector<ItemSpec> ThreeControls()
{
    return { { 11, u"Button", u"One", 0, 7, 7, 50, 14 },
             { 12, u"Static", u"Two", 0, 7, 30, 80, 10 },
             { 13, u"Button", u"Three", 0, 100, 60, 60, 14 } };
}

struct Measure {
    int baseWidth;
    int baseHeight;
};

// The font's dialog-unit base as a user's GDI gives it.
Measure MeasureFont(HFONT font)
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm {};
    GetTextMetricsA(dc, &tm);
    SIZE size {};
    GetTextExtentPointA(dc, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 52, &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return { int((size.cx / 26 + 1) / 2), int(tm.tmHeight) };
}

RECT ChildRect(HWND dialog, int id)
{
    RECT r {};
    HWND child = GetDlgItem(dialog, id);
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class ScalerTest : public wtest::WidgetTest {
protected:
    // A modeless dialog from a plain template with the three controls; others are registered beside it.
    HWND Open(std::vector<wtest::ResEntry> more = {})
    {
        TemplateSpec base;
        base.items = ThreeControls();
        more.push_back({ 5, kCreated, wtest::BuildTemplate(base) });
        module = Module(more);
        EXPECT_TRUE(dialog.Create(kCreated));
        return dialog.GetSafeHwnd();
    }
    CDialog dialog;
    HMODULE module = nullptr;
};

TEST_F(ScalerTest, TheFontHeightFollowsThePointSizeAtTheGivenResolution)
{
    struct Case {
        const char* name;
        uint32_t style;
        int16_t points;
        LONG height;
    };
    const Case cases[] = {
        { "no font in the template: 8 points", 0x80C80080, 0, -11 },
        { "8 points", 0x80C800C0, 8, -11 },
        { "10 points", 0x80C800C0, 10, -13 },
        { "a negative size counts by its magnitude", 0x80C800C0, -9, -12 },
        { "7 points round down", 0x80C800C0, 7, -9 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateSpec t;
        t.style = c.style;
        t.pointSize = c.points;
        CDialog d;
        TemplateSpec base;
        const HMODULE m = Module({ { 5, kCreated, wtest::BuildTemplate(base) }, { 5, 400, wtest::BuildTemplate(t) } });
        ASSERT_TRUE(d.Create(kCreated));
        const HFONT before = HFONT(SendMessageW(d.GetSafeHwnd(), WM_GETFONT, 0, 0));
        LOGFONTW original {};
        ASSERT_NE(GetObjectW(before, sizeof original, &original), 0);
        DialogFontScaler scaler;
        scaler.Apply(m, d.GetSafeHwnd(), 400, 96.0);
        LOGFONTW made {};
        ASSERT_NE(GetObjectW(scaler.CreatedFont(), sizeof made, &made), 0);
        EXPECT_EQ(made.lfHeight, c.height);
        EXPECT_EQ(std::u16string(made.lfFaceName), std::u16string(original.lfFaceName));
        EXPECT_EQ(made.lfWeight, original.lfWeight);
        EXPECT_EQ(HFONT(SendMessageW(d.GetSafeHwnd(), WM_GETFONT, 0, 0)), scaler.CreatedFont());
        EXPECT_EQ(scaler.PreviousFont(), before);
        d.DestroyWindow();
    }
}

TEST_F(ScalerTest, TheDialogAndItsControlsAreLaidOutInUnitsOfTheNewFont)
{
    TemplateSpec scaled;
    scaled.pointSize = 11;
    scaled.cx = 240;
    scaled.cy = 120;
    scaled.items = { { 11, u"Button", u"", 0, 10, 20, 40, 16 }, { 12, u"Static", u"", 0, 3, 5, 77, 9 },
                     { 13, u"Button", u"", 0, 120, 90, 33, 13 } };
    HWND d = Open({ { 5, 401, wtest::BuildTemplate(scaled) } });
    CButton late;       // made by the dialog itself after the template's controls
    ASSERT_TRUE(late.Create(u"Late", WS_CHILD | WS_VISIBLE, CRect(1, 2, 31, 22), CWnd::FromHandle(d), 50));
    RECT clientBefore {};
    GetClientRect(d, &clientBefore);
    POINT originBefore { 0, 0 };
    ClientToScreen(d, &originBefore);

    DialogFontScaler scaler;
    scaler.Apply(module, d, 401, 96.0);
    const Measure m = MeasureFont(scaler.CreatedFont());
    auto h = [&](int v) { return int(v * m.baseWidth / 4.0 + 0.5); };
    auto v = [&](int u) { return int(u * m.baseHeight / 8.0 + 0.5); };
    ASSERT_GT(m.baseWidth, 0);

    RECT client {};
    GetClientRect(d, &client);
    EXPECT_EQ(client.right, h(240));
    EXPECT_EQ(client.bottom, v(120));
    POINT origin { 0, 0 };
    ClientToScreen(d, &origin);
    EXPECT_EQ(origin.x, originBefore.x);
    EXPECT_EQ(origin.y, originBefore.y);
    for (const ItemSpec& item : scaled.items) {
        SCOPED_TRACE(item.id);
        EXPECT_EQ(ChildRect(d, int(item.id)).left, h(item.x));
        EXPECT_EQ(ChildRect(d, int(item.id)).top, v(item.y));
        EXPECT_EQ(ChildRect(d, int(item.id)).right, h(item.x) + h(item.cx));
        EXPECT_EQ(ChildRect(d, int(item.id)).bottom, v(item.y) + v(item.cy));
        EXPECT_EQ(HFONT(SendMessageW(GetDlgItem(d, int(item.id)), WM_GETFONT, 0, 0)), scaler.CreatedFont());
    }
    const RECT lateRect = ChildRect(d, 50);
    EXPECT_EQ(lateRect.left, 1);
    EXPECT_EQ(lateRect.bottom, 22);
    EXPECT_NE(HFONT(SendMessageW(GetDlgItem(d, 50), WM_GETFONT, 0, 0)), scaler.CreatedFont());
}

TEST_F(ScalerTest, AMenuInTheTemplateMakesRoomForTheMenuBar)
{
    TemplateSpec plain;
    TemplateSpec withMenu;
    withMenu.menu = 258;
    HWND d = Open({ { 5, 402, wtest::BuildTemplate(plain) }, { 5, 403, wtest::BuildTemplate(withMenu) } });
    DialogFontScaler scaler;
    RECT a {}, b {};
    scaler.Apply(module, d, 402, 96.0);
    GetWindowRect(d, &a);
    scaler.Apply(module, d, 403, 96.0);
    GetWindowRect(d, &b);
    EXPECT_EQ(b.right - b.left, a.right - a.left);
    EXPECT_EQ((b.bottom - b.top) - (a.bottom - a.top), GetSystemMetrics(SM_CYMENU));
}

TEST_F(ScalerTest, AnItemWithoutItsControlEndsThePass)
{
    TemplateSpec missing;
    missing.items = { { 11, u"Button", u"", 0, 40, 40, 40, 40 }, { 99, u"Button", u"", 0, 1, 1, 1, 1 },
                      { 13, u"Button", u"", 0, 40, 40, 40, 40 } };
    TemplateSpec outOfOrder;
    outOfOrder.items = { { 13, u"Button", u"", 0, 40, 40, 40, 40 }, { 11, u"Button", u"", 0, 40, 40, 40, 40 } };
    HWND d = Open({ { 5, 404, wtest::BuildTemplate(missing) }, { 5, 405, wtest::BuildTemplate(outOfOrder) } });
    const RECT third = ChildRect(d, 13);
    DialogFontScaler scaler;
    scaler.Apply(module, d, 404, 96.0);
    EXPECT_GT(ChildRect(d, 11).right - ChildRect(d, 11).left, 50);
    EXPECT_EQ(ChildRect(d, 13).left, third.left);
    EXPECT_EQ(ChildRect(d, 13).right, third.right);

    // The walk only goes forward: 11 after 13 is not found.
    const RECT first = ChildRect(d, 11);
    DialogFontScaler second;
    second.Apply(module, d, 405, 72.0);
    EXPECT_NE(ChildRect(d, 13).right - ChildRect(d, 13).left, third.right - third.left);
    EXPECT_EQ(ChildRect(d, 11).right, first.right);
}

TEST_F(ScalerTest, ASecondApplicationRestoresTheFirstAndRestoreGivesTheOldFontBack)
{
    TemplateSpec big;
    big.pointSize = 12;
    big.items = ThreeControls();
    HWND d = Open({ { 5, 406, wtest::BuildTemplate(big) } });
    const HFONT original = HFONT(SendMessageW(d, WM_GETFONT, 0, 0));
    DialogFontScaler scaler;
    scaler.Apply(module, d, 406, 96.0);
    const HFONT first = scaler.CreatedFont();
    scaler.Apply(module, d, 406, 96.0);
    LOGFONTW gone {};
    EXPECT_EQ(GetObjectW(first, sizeof gone, &gone), 0);        // the first font was deleted
    EXPECT_EQ(scaler.PreviousFont(), original);
    ASSERT_NE(scaler.CreatedFont(), nullptr);
    EXPECT_NE(scaler.CreatedFont(), first);

    const RECT laidOut = ChildRect(d, 12);
    scaler.Restore();
    EXPECT_FALSE(scaler.Applied());
    EXPECT_EQ(HFONT(SendMessageW(d, WM_GETFONT, 0, 0)), original);
    for (int id : { 11, 12, 13 }) {
        EXPECT_EQ(HFONT(SendMessageW(GetDlgItem(d, id), WM_GETFONT, 0, 0)), original) << id;
    }
    EXPECT_EQ(ChildRect(d, 12).right, laidOut.right);          // positions stay
    scaler.Restore();                                           // not applied: nothing
}

TEST_F(ScalerTest, ATemplateCutShortIsReadOnlyWithinItsSize)
{
    TemplateSpec whole;
    whole.items = ThreeControls();
    const std::vector<uint8_t> bytes = wtest::BuildTemplate(whole);
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
        SCOPED_TRACE(cut);
        CDialog d;
        TemplateSpec base;
        base.items = ThreeControls();
        const HMODULE m = Module({ { 5, kCreated, wtest::BuildTemplate(base) },
                                   { 5, 407, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(cut)) } });
        ASSERT_TRUE(d.Create(kCreated));
        const RECT last = ChildRect(d.GetSafeHwnd(), 13);
        DialogFontScaler scaler;
        scaler.Apply(m, d.GetSafeHwnd(), 407, 96.0);
        EXPECT_EQ(ChildRect(d.GetSafeHwnd(), 13).right, last.right);     // the last item is never whole
        d.DestroyWindow();
    }
}

}  // namespace
