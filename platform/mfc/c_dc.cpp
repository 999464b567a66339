#include "mfc/c_dc.h"

#include "mfc/afx_state.h"
#include "mfc/c_wnd.h"
#include "mfc/win_app.h"

IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CGdiObject, CObject)

namespace {
constexpr int kTempDc = 2;
constexpr int kTempGdi = 3;
}  // namespace

CDC::~CDC()
{
    if (m_owned) {
        DeleteDC();
    }
}

CDC* CDC::FromHandle(HDC hdc)
{
    if (!hdc) {
        return nullptr;
    }
    sim::AfxState& afx = sim::Afx();
    if (CObject* t = afx.Temporary(hdc, kTempDc)) {
        return static_cast<CDC*>(t);
    }
    auto temp = std::make_unique<CDC>();
    temp->m_hDC = hdc;
    CDC* raw = temp.get();
    afx.KeepTemporary(hdc, kTempDc, std::move(temp));
    return raw;
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ handle)
{
    if (!handle) {
        return nullptr;
    }
    // A temporary wrapper never deletes the object it names.
    struct Borrowed : CGdiObject {
        ~Borrowed() override { Detach(); }
    };
    sim::AfxState& afx = sim::Afx();
    if (CObject* t = afx.Temporary(handle, kTempGdi)) {
        return static_cast<CGdiObject*>(t);
    }
    auto temp = std::make_unique<Borrowed>();
    temp->m_hObject = handle;
    CGdiObject* raw = temp.get();
    afx.KeepTemporary(handle, kTempGdi, std::move(temp));
    return raw;
}

BOOL CDC::Attach(HDC hdc)
{
    if (m_hDC || !hdc) return FALSE;
    m_hDC = hdc;
    return TRUE;
}

HDC CDC::Detach()
{
    HDC h = m_hDC;
    m_hDC = nullptr;
    m_owned = false;
    return h;
}

BOOL CDC::CreateCompatibleDC(CDC* dc)
{
    m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
    m_owned = m_hDC != nullptr;
    return m_owned;
}

BOOL CDC::DeleteDC()
{
    if (!m_hDC) return FALSE;
    m_owned = false;
    return ::DeleteDC(Detach());
}

CGdiObject* CDC::SelectObject(CGdiObject* object)
{
    return CGdiObject::FromHandle(::SelectObject(m_hDC, object ? object->m_hObject : nullptr));
}

CPoint CDC::SetViewportOrg(int x, int y)
{
    POINT p {};
    ::SetViewportOrgEx(m_hDC, x, y, &p);
    return p;
}

CPoint CDC::SetWindowOrg(int x, int y)
{
    POINT p {};
    ::SetWindowOrgEx(m_hDC, x, y, &p);
    return p;
}

void CDC::FillSolidRect(LPCRECT r, COLORREF color)
{
    const COLORREF previous = ::SetBkColor(m_hDC, color);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, r, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, previous);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color)
{
    const RECT r { x, y, x + cx, y + cy };
    FillSolidRect(&r, color);
}

void CDC::Draw3dRect(LPCRECT r, COLORREF topLeft, COLORREF bottomRight)
{
    Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, topLeft, bottomRight);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight)
{
    FillSolidRect(x, y, cx - 1, 1, topLeft);
    FillSolidRect(x, y, 1, cy - 1, topLeft);
    FillSolidRect(x + cx, y, -1, cy, bottomRight);
    FillSolidRect(x, y + cy, cx, -1, bottomRight);
}

CPoint CDC::MoveTo(int x, int y)
{
    POINT p {};
    ::MoveToEx(m_hDC, x, y, &p);
    return p;
}

CSize CDC::GetTextExtent(const CString& text) const { return GetTextExtent(text, text.GetLength()); }

CSize CDC::GetTextExtent(LPCWSTR text, int count) const
{
    SIZE s {};
    ::GetTextExtentPoint32W(m_hDC, text, count, &s);
    return s;
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(AfxHwnd(wnd)) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    Detach();
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(AfxHwnd(wnd)) { Attach(::GetDC(m_hWnd)); }
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(AfxHwnd(wnd)) { Attach(::GetWindowDC(m_hWnd)); }
CWindowDC::~CWindowDC() { ::ReleaseDC(m_hWnd, Detach()); }

BOOL CBrush::CreatePatternBrush(CBitmap* bitmap) { return Attach(::CreatePatternBrush(*bitmap)); }

BOOL CFont::CreatePointFont(int tenthsOfPoint, LPCWSTR face, CDC* dc)
{
    HDC hdc = dc ? dc->m_hDC : ::GetDC(nullptr);
    LOGFONTW lf {};
    lf.lfHeight = -LONG((int64_t(tenthsOfPoint) * ::GetDeviceCaps(hdc, LOGPIXELSY) + 360) / 720);
    lf.lfWeight = FW_NORMAL;
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) {
        lf.lfFaceName[i] = face[i];
    }
    if (!dc) {
        ::ReleaseDC(nullptr, hdc);
    }
    return CreateFontIndirect(&lf);
}

BOOL CFont::CreatePointFontIndirect(const LOGFONTW* lf, CDC* dc)
{
    if (lf == nullptr) {
        return FALSE;
    }
    HDC hdc = dc ? dc->m_hDC : ::GetDC(nullptr);
    LOGFONTW font = *lf;
    const int64_t tenths = lf->lfHeight < 0 ? -int64_t(lf->lfHeight) : int64_t(lf->lfHeight);
    font.lfHeight = -LONG((tenths * ::GetDeviceCaps(hdc, LOGPIXELSY) + 360) / 720);
    if (!dc) {
        ::ReleaseDC(nullptr, hdc);
    }
    return CreateFontIndirect(&font);
}

BOOL CBitmap::LoadBitmap(UINT id) { return LoadBitmap(MAKEINTRESOURCEW(id)); }

BOOL CBitmap::LoadBitmap(LPCWSTR name)
{
    return Attach(::LoadBitmapW(AfxFindResourceHandle(name, MAKEINTRESOURCEW(RT_BITMAP)), name));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int cx, int cy)
{
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, cx, cy));
}

CSize CBitmap::GetBitmapDimension() const
{
    BITMAP bm {};
    GetBitmap(&bm);
    return { int(bm.bmWidth), int(bm.bmHeight) };
}
