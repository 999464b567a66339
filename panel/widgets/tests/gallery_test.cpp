// The gallery: a dialog from a template with the widgets attached to its controls, shown as a user sees it,
// with a screenshot of the screen around it taken while the animation runs, the notifier out and a tip up.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "machine/catalog_coinstallers.h"
#include "user/core/winreg.h"
#include "user/gdi/png_file.h"
#include "user/window/shell_recorder.h"
#include "user/window/tooltip.h"
#include "widget_fixture.h"
#include "widget_ids.h"
#include "widgets/button_st.h"
#include "widgets/disabled_item_combo_box.h"
#include "widgets/hyper_link.h"
#include "widgets/taskbar_notifier.h"
#include "widgets/picture_ex.h"
#include "widgets/skin_button.h"
#include "widgets/t_group_box.h"
#include "widgets/trans_bitmap.h"
#include "widgets/transparent_static.h"

namespace {

constexpr LPCWSTR kSkinPath = u"C:\\Program Files\\Panel\\notify.bmp";

// The notifier's skin as a 24-bit file: a pale gradient from white down to light blue in a grey frame.
std::vector<BYTE> SkinFile(int w, int h)
{
    const int stride = (w * 3 + 3) / 4 * 4;
    const int size = 54 + stride * h;
    std::vector<BYTE> b(size_t(size), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + size_t(i)] = BYTE(v >> (8 * i));
        }
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(size));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y) {
        BYTE* row = b.data() + 54 + size_t(h - 1 - y) * size_t(stride);
        for (int x = 0; x < w; ++x) {
            const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            const COLORREF c = frame ? RGB(118, 118, 118)
                                     : RGB(255 - 41 * y / h, 255 - 28 * y / h, 255 - 8 * y / h);
            row[x * 3] = GetBValue(c);
            row[x * 3 + 1] = GetGValue(c);
            row[x * 3 + 2] = GetRValue(c);
        }
    }
    return b;
}

class GalleryDialog : public CDialog, public IJackTypeOwner {
public:
    CxSkinButton speaker;
    CxSkinButton headphone;
    CDisabledItemComboBox port;
    std::vector<UINT> selChanges;
    std::vector<UINT> clicks;
    CButtonST play;
    CHyperLink link;
    CTaskbarNotifier notifier;

    BOOL IsJackTypeAllowed(DWORD_PTR kind) override { return kind != 2; }   // "Line in" is greyed
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (HIWORD(wParam) == CBN_SELCHANGE) {
            selChanges.push_back(LOWORD(wParam));
        }
        if (HIWORD(wParam) == BN_CLICKED) {
            clicks.push_back(LOWORD(wParam));
        }
        return CDialog::OnCommand(wParam, lParam);
    }
    CPictureEx animation;
    CPictureEx photo;
    CTransparentStatic text;
    CTGroupBox group;
    CTransBitmap logo;

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        animation.SubclassDlgItem(IDC_PICTURE, this);
        photo.SubclassDlgItem(IDC_PHOTO, this);
        text.SubclassDlgItem(IDC_TEXT, this);
        group.SubclassDlgItem(IDC_GROUP, this);
        logo.SubclassDlgItem(IDC_LOGO, this);
        speaker.SubclassDlgItem(IDC_RADIO1, this);
        headphone.SubclassDlgItem(IDC_RADIO2, this);
        port.SubclassDlgItem(IDC_PORT, this);
        play.SubclassDlgItem(IDC_PLAY, this);
        link.SubclassDlgItem(IDC_LINK, this);
        play.SetBitmaps(IDB_FRAMED, RGB(255, 255, 255));
        play.SetTooltip(u"Play red audio sample", TRUE);
        notifier.Create(this);
        notifier.LoadSkinFile(kSkinPath);
        notifier.SetFonts(u"Arial", 90, 0, CTaskbarNotifier::kUnderline);
        port.SetPort(1);
        const LPCWSTR kinds[] = { u"Headphone", u"Line in", u"Microphone" };
        for (DWORD_PTR i = 0; i < 3; ++i) {
            port.SetItemData(port.AddString(kinds[i]), i + 1);
        }
        port.SetCurSel(0);
        speaker.SendMessage(BM_SETCHECK, 1);
        // As the pages do: unload, load, start, results ignored.
        animation.Unload();
        animation.LoadResourcePicture(MAKEINTRESOURCEW(IDR_ANIMATION), u"GIF");
        animation.StartDrawing();
        photo.Unload();
        photo.LoadResourcePicture(MAKEINTRESOURCEW(IDR_PHOTO), u"JPG");
        photo.StartDrawing();
        logo.SetBitmap(IDB_FRAMED, TRUE, 0xFF000000, 0, 0);
        return TRUE;
    }
};

// A copy of the screen where the given top-level windows lie, on the desktop's colour, in their Z order
// (the later ones on top).
std::unique_ptr<sim::Surface> Screenshot(sim::WindowManager& wm, std::initializer_list<HWND> windows)
{
    RECT box { INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN };
    for (HWND w : windows) {
        RECT r;
        GetWindowRect(w, &r);
        box = { std::min(box.left, r.left - 12), std::min(box.top, r.top - 12), std::max(box.right, r.right + 12),
                std::max(box.bottom, r.bottom + 12) };
    }
    auto shot = std::make_unique<sim::Surface>(box.right - box.left, box.bottom - box.top, 32);
    shot->Fill(RGB(58, 110, 165));               // the desktop behind the windows
    for (HWND w : windows) {
        RECT r;
        GetWindowRect(w, &r);
        auto surface = wm.SurfaceOf(w);
        if (!surface || !IsWindowVisible(w)) {
            continue;
        }
        for (LONG y = 0; y < std::min<LONG>(surface->Height(), r.bottom - r.top); ++y) {
            for (LONG x = 0; x < std::min<LONG>(surface->Width(), r.right - r.left); ++x) {
                shot->Set(r.left - box.left + x, r.top - box.top + y, surface->ColorAt(x, y));
            }
        }
    }
    return shot;
}

TEST_F(WidgetTest, GalleryShowsEveryWidgetMidAnimation)
{
    sim::UseCatalogModules(ctx);
    ctx.Service<sim::Resources>().SetFileReader([](std::u16string_view path, std::vector<BYTE>& bytes) {
        if (path != std::u16string_view(kSkinPath)) {
            return false;
        }
        bytes = SkinFile(160, 56);
        return true;
    });
    sim::ShellRecorder& shell = ctx.Service<sim::ShellRecorder>();
    GalleryDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_GALLERY));
    // Near the taskbar's corner, where the notifier comes out.
    CRect frame;
    dialog.GetWindowRect(&frame);
    dialog.SetWindowPos(nullptr, 1024 - 160 - frame.Width() - 8, 728 - frame.Height() - 8, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER);
    dialog.ShowWindow(SW_SHOW);
    auto pump = [&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!AfxPreTranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    };
    auto wait = [&](int ms) {
        for (int i = 0; i < ms; ++i) {
            ctx.Scheduler().Advance(sim::Milliseconds(1));
            pump();
        }
    };
    pump();
    // A user picks the headphone, then steps the port's kind down past the greyed one.
    ui.ClickControl(dialog.m_hWnd, IDC_RADIO2);
    pump();
    EXPECT_EQ(dialog.headphone.SendMessage(BM_GETCHECK), 1);
    EXPECT_EQ(dialog.speaker.SendMessage(BM_GETCHECK), 0);
    dialog.port.SetFocus();
    ui.Input().Press(VK_DOWN);
    pump();
    EXPECT_EQ(dialog.port.GetCurSel(), 2);
    EXPECT_EQ(dialog.selChanges, std::vector<UINT> { IDC_PORT });
    EXPECT_EQ(dialog.animation.FrameCount(), 3u);
    EXPECT_EQ(dialog.animation.PictureSize().cx, 203);
    EXPECT_EQ(dialog.photo.PictureSize().cx, 60);

    // The link, with no browser to open it: the .htm program is tried, then the box tells why.
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, u".htm", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"htmlfile"), 18);
    RegCloseKey(key);
    RegCreateKeyExW(HKEY_CLASSES_ROOT, u"htmlfile\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const std::u16string command = u"browse.exe \"%1\"";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), DWORD(2 * (command.size() + 1)));
    RegCloseKey(key);
    shell.SetLaunchResult(SE_ERR_FNF);
    ui.ClickControl(dialog.m_hWnd, IDC_LINK);
    pump();
    ASSERT_EQ(shell.Launches().size(), 2u);
    EXPECT_EQ(shell.Launches()[0].call, "ShellExecuteW");
    EXPECT_EQ(shell.Launches()[1].call, "WinExec");
    ASSERT_EQ(shell.MessageBoxes().size(), 1u);
    EXPECT_EQ(shell.MessageBoxes()[0].text, u"Unable to open hyperlink:\n\nThe specified file was not found.");
    shell.SetLaunchResult(42);

    // A press on the bitmap button, then the pointer rests on it; meanwhile the notifier slides out.
    ui.ClickControl(dialog.m_hWnd, IDC_PLAY);
    pump();
    EXPECT_EQ(std::count(dialog.clicks.begin(), dialog.clicks.end(), UINT(IDC_PLAY)), 1);
    ui.Input().MoveMouse({ 0, 0 });
    pump();
    wait(110);
    dialog.notifier.Popup(u"Noise suppression is on", 560, 3000, 560, 1, 0);
    ui.Input().MoveMouse(ui.Centre(dialog.play.m_hWnd));
    pump();
    wait(590);                                   // the tip's delay, the slide, and into the second frame
    EXPECT_EQ(sim::TooltipShownText(dialog.play.Tooltip().m_hWnd), u"Play red audio sample");
    EXPECT_EQ(dialog.notifier.GetState(), CTaskbarNotifier::kWaiting);
    EXPECT_EQ(dialog.animation.CurrentFrame(), 1u);
    dialog.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump();

    const auto shot = Screenshot(wm, { dialog.m_hWnd, dialog.notifier.m_hWnd, dialog.play.Tooltip().m_hWnd });
    const char* dir = std::getenv("QHDA_SCREENSHOT_DIR");
    const std::string path = std::string(dir != nullptr ? dir : ".") + "/widget_gallery.png";
    EXPECT_TRUE(sim::WritePng(*shot, path)) << path;
    dialog.DestroyWindow();
    EXPECT_FALSE(dialog.animation.IsDrawing());      // WM_DESTROY stopped the thread
}

}  // namespace
