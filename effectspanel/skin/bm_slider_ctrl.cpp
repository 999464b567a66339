#include "bm_slider_ctrl.h"

#include <algorithm>

#include "skinned_control.h"

namespace {

constexpr DWORD kFixedLengthTop = 0x44;          // TBS_FIXEDLENGTH | TBS_TOP
constexpr DWORD kVertical = 0x2;                 // TBS_VERT
constexpr DWORD kSelectionRange = 0x20;          // TBS_ENABLESELRANGE
constexpr int kSkinThumbLength = 51;

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The whole of a packed DIB stretched into r.
void StretchInto(HDC dc, const BITMAPINFOHEADER* dib, const RECT& r)
{
    StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, dib->biWidth, dib->biHeight, dib + 1,
                  reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace

BEGIN_MESSAGE_MAP(BMSliderCtrl, CSliderCtrl)
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_SIZE()
    ON_WM_MOUSEMOVE()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_WM_CAPTURECHANGED()
    ON_WM_ENABLE()
END_MESSAGE_MAP()

BMSliderCtrl::~BMSliderCtrl()
{
    DropSnapshot();
    if (m_memDc) {
        SelectObject(m_memDc, m_memOld);
        DeleteDC(m_memDc);
    }
    if (m_memBitmap) {
        DeleteObject(m_memBitmap);
    }
    DestroyWindow();
}

void BMSliderCtrl::DropSnapshot()
{
    if (m_backDc) {
        SelectObject(m_backDc, m_backOld);
        DeleteDC(m_backDc);
        m_backDc = nullptr;
    }
    if (m_backBitmap) {
        DeleteObject(m_backBitmap);
        m_backBitmap = nullptr;
    }
}

BOOL BMSliderCtrl::SetSkin(const BITMAPSKIN* skin)
{
    if (!skin) {
        m_skin.Release();
        return TRUE;
    }
    const BOOL made = m_skin.Create(skin);
    if (GetSafeHwnd()) {
        ModifyStyle(0, kFixedLengthTop);
        SendMessage(TBM_SETTHUMBLENGTH, kSkinThumbLength);
    }
    return made;
}

BOOL BMSliderCtrl::SetSkin(const WCHAR* iniFile, const WCHAR* section)
{
    if (!m_skin.Create(iniFile, section)) {
        return FALSE;
    }
    if (GetSafeHwnd()) {
        m_skin.ComputeWindowRgn(this);
        m_regionSet = TRUE;
        InvalidateRect(nullptr, TRUE);
    }
    return TRUE;
}

void BMSliderCtrl::SetThumbColors(COLORREF face, COLORREF highlight)
{
    m_thumbColors[0] = face;
    m_thumbColors[1] = highlight;
}

void BMSliderCtrl::DrawTransparent(BOOL redraw)
{
    DropSnapshot();
    if (redraw == 1 && GetSafeHwnd()) {
        InvalidateRect(nullptr, TRUE);
        EnableWindow(FALSE);
        EnableWindow(TRUE);
    }
}

LRESULT BMSliderCtrl::OnGetThumbRect(WPARAM, LPARAM lParam)
{
    RECT* r = reinterpret_cast<RECT*>(lParam);
    SendMessage(TBM_GETTHUMBRECT, 0, lParam);
    *r = RECT { 0, 0, 30, 20 };
    return 0;
}

void BMSliderCtrl::OnSize(UINT, int, int)
{
    Default();
    skin::ResizeSkin(*this, m_skin, m_regionSet);
}

void BMSliderCtrl::OnMouseMove(UINT flags, CPoint point)
{
    Default();
    HWND self = GetSafeHwnd();
    if (::GetCapture() != self && ::GetActiveWindow() && (::GetWindow(self, GW_OWNER) || ::GetParent(self))) {
        RECT thumb {};
        GetThumbRect(&thumb);
        if (Inside(thumb, point)) {
            m_hover = TRUE;
            SetCapture();
            Invalidate();
            return;
        }
    }
    POINT screen = point;
    ClientToScreen(&screen);
    HWND under = ::WindowFromPoint(screen);
    if (!under || under == self) {
        return;
    }
    if (m_hover) {
        Invalidate();
        m_hover = FALSE;
    }
    if (!(flags & MK_LBUTTON)) {
        ReleaseCapture();
    }
}

void BMSliderCtrl::OnSetFocus(CWnd*)
{
    if (HWND parent = ::GetParent(GetSafeHwnd())) {
        ::SetFocus(parent);
    }
}

void BMSliderCtrl::OnKillFocus(CWnd*)
{
    Default();
    m_hover = FALSE;
    Invalidate();
}

void BMSliderCtrl::OnCaptureChanged(CWnd*)
{
    if (m_hover) {
        m_hover = FALSE;
        ReleaseCapture();
        Invalidate();
    }
}

void BMSliderCtrl::OnEnable(BOOL)
{
    Default();
    CWnd* parent = GetParent();
    if (!parent || !parent->GetSafeHwnd()) {
        return;
    }
    RECT r {};
    GetWindowRect(&r);
    parent->ScreenToClient(&r);
    parent->RedrawWindow(&r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void BMSliderCtrl::OnCustomDraw(NMHDR* header, LRESULT* result)
{
    NMCUSTOMDRAW* cd = reinterpret_cast<NMCUSTOMDRAW*>(header);
    switch (cd->dwDrawStage) {
    case CDDS_PREPAINT:
        *result = CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        return;
    case CDDS_POSTPAINT:
        *result = CDRF_SKIPDEFAULT;
        return;
    case CDDS_ITEMPREPAINT:
        if (cd->dwItemSpec == TBCD_TICS) {
            *result = CDRF_DODEFAULT;
        } else if (cd->dwItemSpec == TBCD_THUMB) {
            DrawThumb(CDC::FromHandle(cd->hdc));
            *result = CDRF_SKIPDEFAULT;
        } else if (cd->dwItemSpec == TBCD_CHANNEL) {
            DrawChannel(CDC::FromHandle(cd->hdc));
            *result = CDRF_SKIPDEFAULT;
        }
        return;
    default:
        return;
    }
}

void BMSliderCtrl::DrawChannel(CDC* dc)
{
    HDC hdc = dc->GetSafeHdc();
    RECT window {};
    GetWindowRect(&window);
    const int w = window.right - window.left;
    const int h = window.bottom - window.top;
    CWnd* parent = GetParent();
    if (!m_backDc && parent) {
        CClientDC parentDc(parent);
        RECT at = window;
        parent->ScreenToClient(&at);
        m_backDc = CreateCompatibleDC(parentDc.GetSafeHdc());
        m_backBitmap = CreateCompatibleBitmap(parentDc.GetSafeHdc(), w, h);
        m_backOld = SelectObject(m_backDc, m_backBitmap);
        BitBlt(m_backDc, 0, 0, w, h, parentDc.GetSafeHdc(), at.left, at.top, SRCCOPY);
    }
    if (!m_backDc) {
        return;
    }
    RECT client {};
    GetClientRect(&client);
    HDC temp = CreateCompatibleDC(hdc);
    HBITMAP tempBitmap = CreateCompatibleBitmap(hdc, client.right, client.bottom);
    HGDIOBJ tempOld = SelectObject(temp, tempBitmap);
    BitBlt(temp, 0, 0, client.right, client.bottom, hdc, 0, 0, SRCCOPY);
    BitBlt(hdc, 0, 0, client.right, client.bottom, m_backDc, 0, 0, SRCCOPY);
    BitBlt(hdc, 0, 0, client.right, client.bottom, temp, 0, 0, SRCAND);
    SelectObject(temp, tempOld);
    DeleteObject(tempBitmap);
    DeleteDC(temp);
}

void BMSliderCtrl::DrawThumb(CDC* dc)
{
    HDC hdc = dc->GetSafeHdc();
    SetBkMode(hdc, TRANSPARENT);
    RECT thumb {};
    GetThumbRect(&thumb);
    const bool enabled = IsWindowEnabled();
    CImageObject* picture = nullptr;
    if (m_hover) {
        picture = enabled ? &Picture(ThumbPicture::Hover) : &Picture(ThumbPicture::DisabledHover);
    } else {
        picture = enabled ? &Picture(ThumbPicture::Normal) : &Picture(ThumbPicture::Disabled);
    }
    if (picture->HasPicture()) {
        picture->DrawImage(hdc, thumb.left, thumb.top, thumb.right, thumb.bottom);
    } else {
        DrawFrameControl(hdc, &thumb, DFC_BUTTON, DFCS_BUTTONPUSH);
    }
}

void BMSliderCtrl::DrawSlider(HDC dc, const RECT& box)
{
    if (!IsWindowEnabled()) {
        m_skin.DrawSkinRect(dc, m_skin.Dib(SkinState::Disabled), &box, nullptr);
        m_skin.DrawCaptionText(dc, this, m_skin.CaptionColor(SkinState::Disabled), &box);
        return;
    }
    const int minimum = GetRangeMin();
    const int maximum = GetRangeMax();
    const int pos = GetPos();
    m_skin.DrawSkinRectCustom(dc, m_skin.Dib(SkinState::Normal), &box, nullptr);

    const BITMAPINFOHEADER* down = m_skin.Dib(SkinState::Down);
    const int span = maximum - minimum + 1;
    if ((GetStyle() & kSelectionRange) && down && span > 0) {
        const int start = int(SendMessage(TBM_GETSELSTART));
        const int end = int(SendMessage(TBM_GETSELEND));
        if (start != 0 || end != 0) {
            RECT centre {};
            m_skin.GetCenterRect(&centre, &box);
            RECT channel {};
            GetChannelRect(&channel);
            const int length = channel.right - channel.left;
            const int from = channel.left + (start - minimum) * length / span;
            const int to = channel.left + (end - minimum) * length / span;
            const RECT part = (GetStyle() & kVertical)
                                  ? RECT { centre.left, std::max<LONG>(centre.top, from), centre.right,
                                           std::min<LONG>(centre.bottom, to) }
                                  : RECT { std::max<LONG>(centre.left, from), centre.top,
                                           std::min<LONG>(centre.right, to), centre.bottom };
            if (part.left < part.right && part.top < part.bottom) {
                m_skin.DrawSkinRect(dc, down, &box, &part);
            }
        }
    }

    RECT thumb {};
    GetThumbRect(&thumb);
    const BITMAPINFOHEADER* hover = m_skin.Dib(SkinState::Hover);
    const BITMAPINFOHEADER* thumbLook = m_skin.Dib(SkinState::Thumb);
    if (m_hover && hover) {
        StretchInto(dc, hover, thumb);
    } else if (thumbLook) {
        StretchInto(dc, thumbLook, thumb);
    } else {
        DrawFrameControl(dc, &thumb, DFC_BUTTON, DFCS_BUTTONPUSH);
    }
    const SkinState caption = m_hover ? SkinState::Hover : pos == minimum ? SkinState::Normal : SkinState::Down;
    m_skin.DrawCaptionText(dc, this, m_skin.CaptionColor(caption), &box);
}

void BMSliderCtrl::OnPaint()
{
    if (m_skin.IsEmpty()) {
        Default();
        return;
    }
    CWindowDC dc(this);
    if (!m_regionSet) {
        m_skin.ComputeWindowRgn(this);
        m_regionSet = TRUE;
    }
    RECT window {};
    GetWindowRect(&window);
    const RECT box { 0, 0, window.right - window.left, window.bottom - window.top };
    if (!m_memDc) {
        m_memDc = CreateCompatibleDC(dc.GetSafeHdc());
        m_memBitmap = CreateCompatibleBitmap(dc.GetSafeHdc(), box.right, box.bottom);
        m_memOld = SelectObject(m_memDc, m_memBitmap);
    }
    DrawSlider(m_memDc, box);
    if (m_skin.GetFlags() & SKINF_REGION) {
        TransparentBlt(dc.GetSafeHdc(), 0, 0, box.right, box.bottom, m_memDc, 0, 0, box.right, box.bottom,
                       m_skin.TransparentColor());
    } else {
        BitBlt(dc.GetSafeHdc(), 0, 0, box.right, box.bottom, m_memDc, 0, 0, SRCCOPY);
    }
    ValidateRect(nullptr);
}
