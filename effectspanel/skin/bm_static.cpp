#include "bm_static.h"

#include "skinned_control.h"

namespace {

constexpr DWORD kCentre = 0x1;                   // SS_CENTER
constexpr DWORD kRight = 0x2;                    // SS_RIGHT
constexpr COLORREF kGreyText = 0x808080;

}  // namespace

BEGIN_MESSAGE_MAP(BMStatic, CStatic)
    ON_WM_SIZE()
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

BMStatic::~BMStatic()
{
    if (m_memDc) {
        SelectObject(m_memDc, m_memOld);
        DeleteDC(m_memDc);
    }
    if (m_memBitmap) {
        DeleteObject(m_memBitmap);
    }
    DestroyWindow();
}

BOOL BMStatic::SetSkin(const BITMAPSKIN* skin)
{
    return skin::SetRecordSkin(*this, m_skin, m_regionSet, skin);
}

BOOL BMStatic::SetSkin(const WCHAR* iniFile, const WCHAR* section)
{
    return skin::SetIniSkin(*this, m_skin, m_regionSet, iniFile, section);
}

LRESULT BMStatic::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_SETTEXT) {
        return CStatic::DefWindowProc(message, wParam, lParam);
    }
    const LRESULT result = ::DefWindowProcW(GetSafeHwnd(), message, wParam, lParam);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return result;
}

void BMStatic::OnSize(UINT, int, int)
{
    Default();
    skin::ResizeSkin(*this, m_skin, m_regionSet);
}

BOOL BMStatic::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

void BMStatic::PaintText(HDC dc, COLORREF color)
{
    WCHAR text[512] {};
    const int length = GetWindowText(text, 512);
    RECT client {};
    GetClientRect(&client);
    SIZE extent {};
    GetTextExtentPoint32W(dc, text, length, &extent);
    const DWORD style = GetStyle();
    const int x = (style & kRight) ? client.right - extent.cx : (style & kCentre) ? (client.right - extent.cx) / 2 : 0;
    SetTextColor(dc, color);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, x, 0, text, length);
    SetBkMode(dc, oldMode);
}

void BMStatic::OnPaint()
{
    CPaintDC dc(this);
    const bool enabled = IsWindowEnabled();
    if (m_skin.IsEmpty()) {
        PaintText(dc.GetSafeHdc(), enabled ? RGB(0, 0, 0) : kGreyText);
        return;
    }
    if (!m_regionSet) {
        m_skin.ComputeWindowRgn(this);
        m_regionSet = TRUE;
    }
    RECT client {};
    GetClientRect(&client);
    const SkinState state = enabled ? SkinState::Normal : SkinState::Disabled;
    m_skin.DrawSkinRect(dc.GetSafeHdc(), m_skin.Dib(state), &client, nullptr);
    m_skin.DrawCaptionText(dc.GetSafeHdc(), this, m_skin.CaptionColor(state), &client);
}
