#include "bm_progress_ctrl.h"

#include "skin_geometry.h"
#include "skinned_control.h"

namespace {

constexpr DWORD kVertical = 0x4;                 // PBS_VERTICAL

}  // namespace

BEGIN_MESSAGE_MAP(BMProgressCtrl, CProgressCtrl)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_SIZE()
END_MESSAGE_MAP()

BMProgressCtrl::~BMProgressCtrl()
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

BOOL BMProgressCtrl::SetSkin(const BITMAPSKIN* skin)
{
    return skin::SetRecordSkin(*this, m_skin, m_regionSet, skin);
}

BOOL BMProgressCtrl::SetSkin(const WCHAR* iniFile, const WCHAR* section)
{
    return skin::SetIniSkin(*this, m_skin, m_regionSet, iniFile, section);
}

BOOL BMProgressCtrl::OnEraseBkgnd(CDC*)
{
    return m_skin.IsEmpty() ? BOOL(Default()) : TRUE;
}

void BMProgressCtrl::OnSize(UINT, int, int)
{
    Default();
    skin::ResizeSkin(*this, m_skin, m_regionSet);
}

void BMProgressCtrl::DrawBar(HDC dc, const RECT& box)
{
    const BITMAPINFOHEADER* normal = m_skin.Dib(SkinState::Normal);
    const BITMAPINFOHEADER* down = m_skin.Dib(SkinState::Down);
    if (!IsWindowEnabled()) {
        m_skin.DrawSkinRect(dc, m_skin.Dib(SkinState::Disabled), &box, nullptr);
        m_skin.DrawCaptionText(dc, this, m_skin.CaptionColor(SkinState::Disabled), &box);
        return;
    }
    PBRANGE range {};
    SendMessage(PBM_GETRANGE, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&range)));
    const int pos = int(SendMessage(PBM_GETPOS));
    const int span = range.iHigh - range.iLow + 1;
    // A range whose upper bound lies below its lower one has no span to divide by: drawn as empty.
    if (pos == range.iLow || span <= 0) {
        m_skin.DrawSkinRect(dc, normal, &box, nullptr);
        m_skin.DrawCaptionText(dc, this, m_skin.CaptionColor(SkinState::Normal), &box);
        return;
    }
    const bool full = pos == range.iHigh;
    const bool vertical = GetStyle() & kVertical;
    const int filled = pos - range.iLow;
    if (m_skin.GetFlags() & (SKINF_SLICE_H | SKINF_SLICE_V)) {
        m_skin.DrawSkinRect(dc, full ? m_skin.Dib(SkinState::Hover) : normal, &box, nullptr);
        RECT centre {};
        m_skin.GetCenterRect(&centre, &box);
        RECT part = centre;
        if (!full) {
            if (vertical) {
                part.top = centre.bottom - skin::Height(centre) * filled / span;
            } else {
                part.right = centre.left + skin::Width(centre) * filled / span;
            }
        }
        m_skin.DrawSkinRect(dc, down, &box, &part);
    } else if (full) {
        m_skin.DrawSkinRect(dc, down, &box, nullptr);
    } else {
        RECT done = box;
        RECT rest = box;
        if (vertical) {
            done.top = box.bottom - filled * skin::Height(box) / span;
            rest.bottom = done.top;
        } else {
            done.right = filled * skin::Width(box) / span;
            rest.left = done.right;
        }
        m_skin.DrawSkinRect(dc, normal, &box, &rest);
        m_skin.DrawSkinRect(dc, down, &box, &done);
    }
    m_skin.DrawCaptionText(dc, this, m_skin.CaptionColor(full ? SkinState::Hover : SkinState::Down), &box);
}

void BMProgressCtrl::OnPaint()
{
    if (m_skin.IsEmpty()) {
        Default();
        return;
    }
    CWindowDC dc(this);
    if (!m_firstPaintDone) {
        ModifyStyleEx(WS_EX_STATICEDGE, 0, SWP_FRAMECHANGED);
        m_firstPaintDone = TRUE;
        CWnd* parent = GetParent();
        if (parent && parent->GetSafeHwnd()) {
            RECT r {};
            GetWindowRect(&r);
            parent->ScreenToClient(&r);
            parent->InvalidateRect(&r, TRUE);
            return;
        }
    }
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
    DrawBar(m_memDc, box);
    if (m_skin.GetFlags() & SKINF_REGION) {
        TransparentBlt(dc.GetSafeHdc(), 0, 0, box.right, box.bottom, m_memDc, 0, 0, box.right, box.bottom,
                       m_skin.TransparentColor());
    } else {
        BitBlt(dc.GetSafeHdc(), 0, 0, box.right, box.bottom, m_memDc, 0, 0, SRCCOPY);
    }
    ValidateRect(nullptr);
}
