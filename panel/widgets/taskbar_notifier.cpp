#include "widgets/taskbar_notifier.h"

#include <algorithm>

namespace {

constexpr UINT kPlaceFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;

}  // namespace

BEGIN_MESSAGE_MAP(CTaskbarNotifier, CWnd)
    ON_WM_CREATE()
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_MOUSEMOVE()
    ON_MESSAGE(WM_MOUSEHOVER, OnMouseHover)
    ON_WM_MOUSELEAVE()
    ON_WM_SETCURSOR()
    ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CTaskbarNotifier::Create(CWnd* owner)
{
    m_owner = owner;
    LPCWSTR windowClass = AfxRegisterWndClass(0, ::LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW)),
                                              ::GetSysColorBrush(COLOR_WINDOW), nullptr);
    return CreateEx(0, windowClass, nullptr, WS_POPUP, 0, 0, 0, 0, AfxHwnd(owner), nullptr);
}

int CTaskbarNotifier::OnCreate(LPCREATESTRUCTW)
{
    if (Default() == -1) {
        return -1;
    }
    m_handCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_HAND));
    return 0;
}

void CTaskbarNotifier::SetFonts(LPCWSTR face, int pointTenths, int normalStyle, int selectedStyle)
{
    CFont point;
    point.CreatePointFont(pointTenths, face);
    LOGFONTW lf {};
    point.GetLogFont(&lf);
    auto make = [&lf](CFont& font, int style) {
        LOGFONTW styled = lf;
        styled.lfWeight = (style & kBold) ? 700 : 400;
        styled.lfItalic = (style & kItalic) ? TRUE : FALSE;
        styled.lfUnderline = (style & kUnderline) ? TRUE : FALSE;
        font.DeleteObject();
        font.CreateFontIndirect(&styled);
    };
    make(m_normalFont, normalStyle);
    make(m_selectedFont, selectedStyle);
}

void CTaskbarNotifier::SetColors(COLORREF normal, COLORREF selected)
{
    m_normalColor = normal;
    m_selectedColor = selected;
    RedrawNow();
}

void CTaskbarNotifier::RedrawNow()
{
    if (m_hWnd) {
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
}

void CTaskbarNotifier::TakeSkin(HBITMAP skin)
{
    m_skin.DeleteObject();
    m_skin.Attach(skin);
    BITMAP info {};
    ::GetObjectW(skin, sizeof info, &info);
    m_skinWidth = info.bmWidth;
    m_skinHeight = info.bmHeight;
    m_textArea = { 0, 0, m_skinWidth, m_skinHeight };
}

BOOL CTaskbarNotifier::LoadSkinBitmap(UINT id, short, short, short)
{
    m_skin.DeleteObject();                       // a failed load leaves the pop-up without a skin
    m_skinWidth = 0;
    m_skinHeight = 0;
    HBITMAP skin = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id));
    if (!skin) {
        return FALSE;
    }
    TakeSkin(skin);
    return TRUE;
}

BOOL CTaskbarNotifier::LoadSkinFile(LPCWSTR path, short, short, short)
{
    auto* skin = static_cast<HBITMAP>(::LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (!skin) {
        return FALSE;                            // the current skin stays
    }
    TakeSkin(skin);
    return TRUE;
}

void CTaskbarNotifier::PlaceAtCurrent()
{
    SetWindowPos(nullptr, m_currentX, m_currentY, m_skinWidth, m_skinHeight, kPlaceFlags);
}

void CTaskbarNotifier::Popup(LPCWSTR text, DWORD timeToShow, DWORD timeToStay, DWORD timeToHide, int step, int margin)
{
    if (!m_skin.m_hObject || m_skinWidth <= 0 || m_skinHeight <= 0) {
        return;                                  // nothing to show, and no size to slide by
    }
    m_text = text ? text : u"";
    m_timeToShow = timeToShow;
    m_timeToStay = timeToStay;
    m_timeToHide = timeToHide;
    m_step = std::max(step, 1);

    RECT work {};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int screenX = ::GetSystemMetrics(SM_CXSCREEN);
    const int screenY = ::GetSystemMetrics(SM_CYSCREEN);
    const bool narrower = work.right - work.left < screenX;
    const bool lower = work.bottom - work.top < screenY;
    m_edge = narrower && work.left == 0 ? kRight : narrower ? kLeft : lower && work.top != 0 ? kTop : kBottom;

    switch (m_state) {
    case kHidden: {
        ShowWindow(SW_SHOW);
        const LONG w = m_skinWidth;
        const LONG h = m_skinHeight;
        const bool horizontal = m_edge == kRight || m_edge == kLeft;
        const LONG steps = std::max<LONG>((horizontal ? w : h) / m_step, 1);
        switch (m_edge) {
        case kRight:
            m_startX = work.right - margin;
            m_startY = work.bottom - h - margin;
            break;
        case kLeft:
            m_startX = work.left - w + margin;
            m_startY = work.bottom - h - margin;
            break;
        case kTop:
            m_startX = work.right - w - margin;
            m_startY = work.top - h + margin;
            break;
        default:
            m_startX = work.right - w - margin;
            m_startY = work.bottom - margin;
            break;
        }
        m_appearPeriod = m_timeToShow / DWORD(steps);
        m_hidePeriod = m_timeToHide / DWORD(steps);
        m_currentX = m_startX;
        m_currentY = m_startY;
        SetTimer(kAppearTimer, m_appearPeriod);
        break;
    }
    case kAppearing:
        RedrawNow();
        break;
    case kWaiting:
        RedrawNow();
        KillTimer(kWaitTimer);
        SetTimer(kWaitTimer, m_timeToStay);
        break;
    default:
        KillTimer(kHideTimer);
        SetTimer(kWaitTimer, m_timeToStay);
        m_currentX = m_startX - (m_edge == kRight ? m_skinWidth : m_edge == kLeft ? -m_skinWidth : 0);
        m_currentY = m_startY - (m_edge == kBottom ? m_skinHeight : m_edge == kTop ? -m_skinHeight : 0);
        PlaceAtCurrent();
        RedrawNow();
        break;
    }
}

void CTaskbarNotifier::Hide()
{
    KillTimer(m_state == kAppearing ? kAppearTimer : m_state == kWaiting ? kWaitTimer : kHideTimer);
    MoveWindow(0, 0, 0, 0);
    ShowWindow(SW_HIDE);
    m_state = kHidden;
}

void CTaskbarNotifier::OnTimer(UINT_PTR id)
{
    const LONG w = m_skinWidth;
    const LONG h = m_skinHeight;
    switch (id) {
    case kAppearTimer: {
        m_state = kAppearing;
        const bool more = m_edge == kRight  ? m_currentX > m_startX - w
                        : m_edge == kLeft   ? m_currentX - m_startX < w
                        : m_edge == kTop    ? m_currentY - m_startY < h
                                            : m_currentY > m_startY - h;
        if (more) {
            m_currentX += m_edge == kRight ? -m_step : m_edge == kLeft ? m_step : 0;
            m_currentY += m_edge == kBottom ? -m_step : m_edge == kTop ? m_step : 0;
        } else {
            KillTimer(kAppearTimer);
            SetTimer(kWaitTimer, m_timeToStay);
            m_state = kWaiting;
        }
        PlaceAtCurrent();
        break;
    }
    case kWaitTimer:
        KillTimer(kWaitTimer);
        SetTimer(kHideTimer, m_hidePeriod);
        break;
    case kHideTimer: {
        m_state = kDisappearing;
        const bool more = m_edge == kRight  ? m_currentX < m_startX
                        : m_edge == kLeft   ? m_currentX > m_startX
                        : m_edge == kTop    ? m_currentY > m_startY
                                            : m_currentY < m_startY;
        if (more) {
            m_currentX += m_edge == kRight ? m_step : m_edge == kLeft ? -m_step : 0;
            m_currentY += m_edge == kBottom ? m_step : m_edge == kTop ? -m_step : 0;
            PlaceAtCurrent();
        } else {
            KillTimer(kHideTimer);
            Hide();
            PlaceAtCurrent();                    // invisible, at the start position
        }
        break;
    }
    default:
        break;
    }
    Default();
}

BOOL CTaskbarNotifier::OnEraseBkgnd(CDC* dc)
{
    CDC memory;
    memory.CreateCompatibleDC(dc);
    HGDIOBJ old = memory.SelectObject(m_skin.m_hObject);
    dc->BitBlt(0, 0, m_skinWidth, m_skinHeight, &memory, 0, 0, SRCCOPY);
    memory.SelectObject(old);
    return TRUE;
}

void CTaskbarNotifier::OnPaint()
{
    CPaintDC dc(this);
    const bool over = m_mouseOver != 0;
    dc.SetTextColor(over ? m_selectedColor : m_normalColor);
    HFONT font = over ? HFONT(m_selectedFont) : HFONT(m_normalFont);
    HGDIOBJ old = font ? ::SelectObject(dc.m_hDC, font) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    RECT area = m_textArea;
    dc.DrawText(m_text, m_text.GetLength(), &area, DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_END_ELLIPSIS);
    if (old) {
        ::SelectObject(dc.m_hDC, old);
    }
}

void CTaskbarNotifier::OnMouseMove(UINT, CPoint)
{
    TRACKMOUSEEVENT track { .cbSize = sizeof(TRACKMOUSEEVENT), .dwFlags = TME_HOVER | TME_LEAVE, .hwndTrack = m_hWnd,
                            .dwHoverTime = 1 };
    ::TrackMouseEvent(&track);
    Default();
}

LRESULT CTaskbarNotifier::OnMouseHover(WPARAM, LPARAM)
{
    if (m_mouseOver == 0) {
        m_mouseOver = 1;
        RedrawNow();
    }
    return 0;
}

void CTaskbarNotifier::OnMouseLeave()
{
    if (m_mouseOver == 1) {
        m_mouseOver = 0;
        RedrawNow();
    }
}

BOOL CTaskbarNotifier::OnSetCursor(CWnd*, UINT hitTest, UINT)
{
    if (hitTest == HTCLIENT) {
        ::SetCursor(m_handCursor);
        return TRUE;
    }
    return BOOL(Default());
}
