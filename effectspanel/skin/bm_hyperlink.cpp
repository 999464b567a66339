#include "bm_hyperlink.h"

namespace {

constexpr DWORD kNotify = 0x100;                 // SS_NOTIFY: clicks reach the parent and come back reflected

}  // namespace

BEGIN_MESSAGE_MAP(BMHyperlink, BMStatic)
    ON_WM_PAINT()
    ON_WM_KILLFOCUS()
    ON_WM_MOUSEMOVE()
    ON_WM_CAPTURECHANGED()
    ON_CONTROL_REFLECT(0, OnClicked)
END_MESSAGE_MAP()

void BMHyperlink::PreSubclassWindow()
{
    BMStatic::PreSubclassWindow();
    ModifyStyle(0, kNotify);
}

void BMHyperlink::TakeLinkFromText()
{
    if (m_link.IsEmpty()) {
        GetWindowText(m_link);
    }
}

void BMHyperlink::OnClicked()
{
    TakeLinkFromText();
    CWnd* parent = GetParent();
    if (!parent || !parent->GetSafeHwnd() || m_link.IsEmpty()) {
        return;
    }
    // The result is not examined: a link that cannot be opened is still visited.
    ShellExecuteW(parent->GetSafeHwnd(), u"open", m_link, nullptr, nullptr, SW_SHOW);
    Invalidate();
    m_visited = TRUE;
}

void BMHyperlink::OnMouseMove(UINT flags, CPoint point)
{
    Default();
    TakeLinkFromText();
    if (m_link.IsEmpty()) {
        return;
    }
    if (flags & MK_LBUTTON) {
        m_hover = FALSE;
        return;
    }
    RECT client {};
    GetClientRect(&client);
    const bool inside = point.x >= client.left && point.x < client.right && point.y >= client.top &&
                        point.y < client.bottom;
    if (inside && !m_hover) {
        m_hover = TRUE;
        SetCapture();
        Invalidate();
    } else if (!inside && m_hover) {
        m_hover = FALSE;
        Invalidate();
        ReleaseCapture();
    } else if (!inside) {
        ReleaseCapture();
    }
}

void BMHyperlink::OnKillFocus(CWnd*)
{
    Default();
    m_hover = FALSE;
    Invalidate();
}

void BMHyperlink::OnCaptureChanged(CWnd*)
{
    if (m_hover) {
        m_hover = FALSE;
        ReleaseCapture();
        Invalidate();
    }
    Default();
}

void BMHyperlink::OnPaint()
{
    CPaintDC dc(this);
    const bool enabled = IsWindowEnabled();
    if (m_skin.IsEmpty()) {
        const COLORREF color = !enabled ? 0x808080 : m_visited ? 0x800080 : m_hover ? 0xFF0000 : 0;
        PaintText(dc.GetSafeHdc(), color);
        return;
    }
    if (!m_regionSet) {
        m_skin.ComputeWindowRgn(this);
        m_regionSet = TRUE;
    }
    RECT client {};
    GetClientRect(&client);
    const SkinState state = !enabled  ? SkinState::Disabled
                            : m_visited ? SkinState::Down
                            : m_hover   ? SkinState::Hover
                                        : SkinState::Normal;
    HDC target = dc.GetSafeHdc();
    const bool offscreen = m_skin.GetFlags() & SKINF_REGION;
    if (offscreen) {
        if (!m_memDc) {
            m_memDc = CreateCompatibleDC(target);
            m_memBitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
            m_memOld = SelectObject(m_memDc, m_memBitmap);
        }
        target = m_memDc;
    }
    m_skin.DrawSkinRect(target, m_skin.Dib(state), &client, nullptr);
    m_skin.DrawCaptionText(target, this, m_skin.CaptionColor(state), &client);
    if (offscreen) {
        TransparentBlt(dc.GetSafeHdc(), 0, 0, client.right, client.bottom, m_memDc, 0, 0, client.right, client.bottom,
                       m_skin.TransparentColor());
    }
}
