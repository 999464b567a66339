#include "widgets/button_st.h"

#include <algorithm>

#include "user/process/win_shell.h"

namespace {

void Shift(RECT* r, LONG dx, LONG dy)
{
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
}

}  // namespace

BEGIN_MESSAGE_MAP(CButtonST, CButton)
    ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
    ON_WM_CTLCOLOR_REFLECT()
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSELEAVE()
    ON_WM_KILLFOCUS()
    ON_MESSAGE(WM_CANCELMODE, OnCancelMode)
    ON_WM_ENABLE()
    ON_MESSAGE(WM_GETDLGCODE, OnGetDlgCode)
    ON_MESSAGE(BM_SETSTYLE, OnSetStyle)
    ON_WM_SYSCOLORCHANGE()
END_MESSAGE_MAP()

CButtonST::CButtonST() { ReadSystemColors(false); }

CButtonST::~CButtonST() { ReleaseImage(); }

void CButtonST::PreSubclassWindow()
{
    const UINT style = UINT(GetStyle() & 0xFFFF);
    m_default = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW, SWP_FRAMECHANGED);
    CButton::PreSubclassWindow();
}

void CButtonST::ReadSystemColors(bool repaint)
{
    m_faceColor = ::GetSysColor(COLOR_BTNFACE);
    m_textColor = ::GetSysColor(COLOR_BTNTEXT);
    if (repaint && m_hWnd) {
        Invalidate();
    }
}

DWORD CButtonST::SetBitmaps(int bitmapId, COLORREF transparent, int, COLORREF)
{
    auto* bitmap = static_cast<HBITMAP>(
        ::LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(bitmapId), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    return SetBitmapHandles(bitmap, transparent);
}

void CButtonST::ReleaseImage()
{
    if (m_image.bitmap) {
        ::DeleteObject(m_image.bitmap);
    }
    if (m_image.mask) {
        ::DeleteObject(m_image.mask);
    }
    m_image = {};
}

DWORD CButtonST::SetBitmapHandles(HBITMAP bitmap, COLORREF transparent)
{
    ReleaseImage();
    if (bitmap) {
        m_image.bitmap = bitmap;
        m_image.transparent = transparent;
        BITMAP info {};
        if (::GetObjectW(bitmap, sizeof info, &info) == 0) {
            ReleaseImage();
            return kImageUnreadable;
        }
        m_image.width = info.bmWidth;
        m_image.height = info.bmHeight;
        m_image.mask = BuildMask(bitmap, info.bmWidth, info.bmHeight, transparent);
        if (!m_image.mask) {
            ReleaseImage();
            return kImageNoMask;
        }
    }
    if (m_hWnd) {
        Invalidate(TRUE);
    }
    return kImageOk;
}

// Mask bits are 1 where the source has the transparent colour; those source pixels become black, so the
// image can be laid on any face with an AND of the mask and an OR of the source.
HBITMAP CButtonST::BuildMask(HBITMAP source, LONG width, LONG height, COLORREF transparent)
{
    HBITMAP mask = ::CreateBitmap(width, height, 1, 1, nullptr);
    if (!mask) {
        return nullptr;
    }
    HDC sourceDc = ::CreateCompatibleDC(nullptr);
    HDC maskDc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ oldSource = ::SelectObject(sourceDc, source);
    HGDIOBJ oldMask = ::SelectObject(maskDc, mask);
    const COLORREF oldBack = ::SetBkColor(sourceDc, transparent);
    ::BitBlt(maskDc, 0, 0, width, height, sourceDc, 0, 0, SRCCOPY);
    const COLORREF oldText = ::SetTextColor(sourceDc, RGB(255, 255, 255));
    ::SetBkColor(sourceDc, RGB(0, 0, 0));
    ::BitBlt(sourceDc, 0, 0, width, height, maskDc, 0, 0, SRCAND);
    ::SetTextColor(sourceDc, oldText);
    ::SetBkColor(sourceDc, oldBack);
    ::SelectObject(sourceDc, oldSource);
    ::SelectObject(maskDc, oldMask);
    ::DeleteDC(sourceDc);
    ::DeleteDC(maskDc);
    return mask;
}

void CButtonST::DrawItem(LPDRAWITEMSTRUCT item)
{
    CDC* dc = CDC::FromHandle(item->hDC);
    m_pressed = (item->itemState & ODS_SELECTED) != 0;
    m_disabled = (item->itemState & ODS_DISABLED) != 0;
    dc->SetBkMode(TRANSPARENT);
    const RECT rect = item->rcItem;
    PaintFace(dc, rect);
    if (m_pressed || m_hover) {
        PaintEdge(dc, rect);
    }
    CString caption;
    GetWindowText(caption);
    RECT captionRect = rect;
    if (m_image.bitmap) {
        dc->SetBkColor(RGB(255, 255, 255));      // mask bits of 1 take it: the face stays where the image is clear
        PaintBitmap(dc, !caption.IsEmpty(), rect, captionRect, m_pressed, m_disabled);
    }
    if (!caption.IsEmpty()) {
        PaintCaption(dc, caption, rect, captionRect, m_pressed, m_disabled);
    }
}

DWORD CButtonST::PaintFace(CDC* dc, const RECT& item)
{
    HBRUSH brush = ::CreateSolidBrush(m_faceColor);
    ::FillRect(dc->m_hDC, &item, brush);
    ::DeleteObject(brush);
    return 0;
}

DWORD CButtonST::PaintEdge(CDC* dc, const RECT& item)
{
    const COLORREF highlight = ::GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW);
    dc->Draw3dRect(&item, m_pressed ? shadow : highlight, m_pressed ? highlight : shadow);
    return 0;
}

RECT CButtonST::PlaceImage(BOOL hasCaption, const RECT& item, RECT& caption, BOOL pressed) const
{
    RECT r = item;
    if (!hasCaption) {
        r.left += (item.right - item.left - m_image.width) / 2;
    } else {
        r.left += m_imageMargin;
        caption.left += m_image.width + m_imageMargin;
    }
    r.top += (item.bottom - item.top - m_image.height) / 2;
    if (pressed) {
        r.left += m_pressedShift.x;
        r.top += m_pressedShift.y;
    }
    return r;
}

void CButtonST::PaintBitmap(CDC* dc, BOOL hasCaption, const RECT& item, RECT& caption, BOOL pressed, BOOL disabled)
{
    const RECT at = PlaceImage(hasCaption, item, caption, pressed);
    const int cx = m_image.width;
    const int cy = m_image.height;
    HDC target = dc->m_hDC;
    HDC imageDc = ::CreateCompatibleDC(target);
    HDC maskDc = ::CreateCompatibleDC(target);
    HGDIOBJ oldImage = ::SelectObject(imageDc, m_image.bitmap);
    HGDIOBJ oldMask = ::SelectObject(maskDc, m_image.mask);
    if (disabled && m_bGreyWhenDisabled) {
        // Transparent pixels end white in the work copy, which DrawState then embosses like the rest.
        HDC workDc = ::CreateCompatibleDC(target);
        HBITMAP work = ::CreateCompatibleBitmap(target, cx, cy);
        HGDIOBJ oldWork = ::SelectObject(workDc, work);
        const RECT all { 0, 0, cx, cy };
        ::FillRect(workDc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        const COLORREF oldBack = ::SetBkColor(workDc, RGB(255, 255, 255));
        ::BitBlt(workDc, 0, 0, cx, cy, maskDc, 0, 0, SRCAND);
        ::BitBlt(workDc, 0, 0, cx, cy, imageDc, 0, 0, SRCPAINT);
        ::SetBkColor(workDc, oldBack);
        ::SelectObject(workDc, oldWork);
        ::DeleteDC(workDc);
        ::DrawStateW(target, nullptr, nullptr, LPARAM(reinterpret_cast<ULONG_PTR>(work)), 0, at.left, at.top, cx, cy,
                     DST_BITMAP | DSS_DISABLED);
        ::DeleteObject(work);
    } else {
        ::BitBlt(target, at.left, at.top, cx, cy, maskDc, 0, 0, SRCAND);
        ::BitBlt(target, at.left, at.top, cx, cy, imageDc, 0, 0, SRCPAINT);
    }
    ::SelectObject(imageDc, oldImage);
    ::SelectObject(maskDc, oldMask);
    ::DeleteDC(imageDc);
    ::DeleteDC(maskDc);
}

void CButtonST::PaintCaption(CDC* dc, const CString& text, const RECT&, RECT& caption, BOOL pressed, BOOL disabled)
{
    if (pressed) {
        Shift(&caption, m_pressedShift.x, m_pressedShift.y);
    }
    constexpr UINT kFormat = DT_WORDBREAK | DT_CENTER;
    RECT measured = caption;
    dc->DrawText(text, text.GetLength(), &measured, kFormat | DT_CALCRECT);
    Shift(&measured, ((caption.right - caption.left) - (measured.right - measured.left)) / 2,
                 ((caption.bottom - caption.top) - (measured.bottom - measured.top)) / 2);
    dc->SetBkMode(TRANSPARENT);
    if (disabled) {
        RECT engraved = measured;
        Shift(&engraved, 1, 1);
        dc->SetTextColor(::GetSysColor(COLOR_BTNHIGHLIGHT));
        dc->DrawText(text, text.GetLength(), &engraved, kFormat);
        dc->SetTextColor(::GetSysColor(COLOR_BTNSHADOW));
        dc->DrawText(text, text.GetLength(), &measured, kFormat);
    } else {
        dc->SetTextColor(m_textColor);
        dc->SetBkColor(m_faceColor);
        dc->DrawText(text, text.GetLength(), &measured, kFormat);
    }
}

BOOL CButtonST::OnClicked()
{
    SetFocus();
    if (m_link[0] != 0) {
        SHELLEXECUTEINFOW info {};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_NO_UI;
        info.lpVerb = u"open";
        info.lpFile = m_link;
        info.nShow = SW_SHOWMAXIMIZED;
        (void)::ShellExecuteExW(&info);          // SEE_MASK_FLAG_NO_UI: a failure shows and reports nothing
    }
    return FALSE;                                // the dialog gets its BN_CLICKED too
}

HBRUSH CButtonST::CtlColor(CDC*, UINT) { return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH)); }

void CButtonST::OnMouseMove(UINT flags, CPoint point)
{
    Default();
    POINT screen = point;
    ClientToScreen(&screen);
    HWND under = ::WindowFromPoint(screen);
    if ((flags & MK_LBUTTON) && !m_hover) {
        return;
    }
    if (under == m_hWnd) {
        if (!m_hover) {
            m_hover = TRUE;
            Invalidate();
            TRACKMOUSEEVENT track { .cbSize = sizeof(TRACKMOUSEEVENT), .dwFlags = TME_LEAVE, .hwndTrack = m_hWnd };
            ::TrackMouseEvent(&track);
        }
    } else {
        ClearHover();                            // pressed here and dragged off: the capture still reports
    }
}

void CButtonST::ClearHover()
{
    if (m_hover) {
        m_hover = FALSE;
        Invalidate();
    }
}

void CButtonST::OnMouseLeave() { ClearHover(); }

void CButtonST::OnKillFocus(CWnd*)
{
    Default();
    ClearHover();
}

LRESULT CButtonST::OnCancelMode(WPARAM, LPARAM)
{
    const LRESULT result = Default();
    ClearHover();
    return result;
}

void CButtonST::OnEnable(BOOL enable)
{
    Default();
    if (!enable) {
        HWND parent = ::GetParent(m_hWnd);
        HWND next = parent ? ::GetNextDlgTabItem(parent, m_hWnd, FALSE) : nullptr;
        ::SetFocus(next ? next : parent);
    }
    ClearHover();
}

LRESULT CButtonST::OnGetDlgCode(WPARAM, LPARAM)
{
    return Default() | (m_default ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
}

LRESULT CButtonST::OnSetStyle(WPARAM style, LPARAM redraw)
{
    const UINT type = UINT(style) & BS_TYPEMASK;
    if (type == BS_DEFPUSHBUTTON) {
        m_default = TRUE;
    } else if (type == BS_PUSHBUTTON) {
        m_default = FALSE;
    }
    return DefWindowProc(BM_SETSTYLE, (style & ~WPARAM(BS_TYPEMASK)) | BS_OWNERDRAW, redraw);
}

void CButtonST::OnSysColorChange()
{
    Default();
    ReadSystemColors(true);
}

void CButtonST::EnsureTooltip()
{
    if (m_tooltip.m_hWnd) {
        return;
    }
    m_tooltip.Create(this);
    m_tooltip.Activate(FALSE);
    m_tooltip.SetMaxTipWidth(400);
}

void CButtonST::SetTooltip(LPCWSTR text, BOOL activate)
{
    if (!text) {
        return;
    }
    EnsureTooltip();
    if (m_tooltip.GetToolCount() == 0) {
        CRect client;
        GetClientRect(&client);
        m_tooltip.AddTool(this, text, &client, 1);
    }
    m_tooltip.UpdateTipText(text, this, 1);
    m_tooltip.Activate(activate);
}

void CButtonST::SetLinkUrl(LPCWSTR url)
{
    std::fill(std::begin(m_link), std::end(m_link), WCHAR(0));
    if (url) {
        for (int i = 0; i < kLinkChars - 1 && url[i] != 0; ++i) {
            m_link[i] = url[i];
        }
    }
}

BOOL CButtonST::PreTranslateMessage(MSG* msg)
{
    EnsureTooltip();
    m_tooltip.RelayEvent(msg);
    if (msg->message == WM_LBUTTONDBLCLK) {
        msg->message = WM_LBUTTONDOWN;           // a double click counts as two clicks
    }
    return CButton::PreTranslateMessage(msg);
}
