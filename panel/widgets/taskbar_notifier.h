#pragma once
// A small pop-up that slides out of the screen edge where the taskbar is, stays a while and slides back:
// a skin bitmap and, optionally, a text in a rectangle of the skin that changes colour and font while the
// pointer rests on it. Three window timers drive it on its owner's thread.
#include "mfc/afxwin.h"

class CTaskbarNotifier : public CWnd {
public:
    enum State : int { kHidden = 0, kAppearing = 1, kWaiting = 2, kDisappearing = 3 };
    enum Edge : int { kNone = 0, kTop = 1, kLeft = 2, kRight = 3, kBottom = 4 };
    enum Timer : UINT_PTR { kAppearTimer = 1, kWaitTimer = 2, kHideTimer = 3 };
    // The style bits of SetFonts.
    enum FontStyle : int { kBold = 1, kItalic = 2, kUnderline = 4 };

    CTaskbarNotifier() = default;
    ~CTaskbarNotifier() override = default;

    BOOL Create(CWnd* owner);
    void SetFonts(LPCWSTR face, int pointTenths, int normalStyle, int selectedStyle);
    void SetColors(COLORREF normal, COLORREF selected);
    void SetTextArea(const RECT& area) { m_textArea = area; }
    // A transparent colour (red, green, blue) is taken and not used: every caller passes -1.
    BOOL LoadSkinBitmap(UINT id, short red = -1, short green = -1, short blue = -1);
    BOOL LoadSkinFile(LPCWSTR path, short red = -1, short green = -1, short blue = -1);
    void Popup(LPCWSTR text, DWORD timeToShow, DWORD timeToStay, DWORD timeToHide, int step, int margin);

    // For tests.
    State GetState() const { return State(m_state); }
    Edge GetEdge() const { return Edge(m_edge); }
    POINT Start() const { return { m_startX, m_startY }; }
    POINT Current() const { return { m_currentX, m_currentY }; }
    DWORD AppearPeriod() const { return m_appearPeriod; }
    DWORD HidePeriod() const { return m_hidePeriod; }
    SIZE SkinSize() const { return { m_skinWidth, m_skinHeight }; }
    const RECT& TextArea() const { return m_textArea; }
    BOOL IsMouseOver() const { return m_mouseOver; }
    HFONT NormalFont() const { return m_normalFont; }
    HFONT SelectedFont() const { return m_selectedFont; }

protected:
    afx_msg int OnCreate(LPCREATESTRUCTW create);
    afx_msg BOOL OnEraseBkgnd(CDC* dc);
    afx_msg void OnPaint();
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg LRESULT OnMouseHover(WPARAM, LPARAM);
    afx_msg void OnMouseLeave();
    afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    afx_msg void OnTimer(UINT_PTR id);
    DECLARE_MESSAGE_MAP()

private:
    void TakeSkin(HBITMAP skin);
    void PlaceAtCurrent();
    void RedrawNow();
    void Hide();

    CWnd* m_owner = nullptr;
    CFont m_normalFont;
    CFont m_selectedFont;
    COLORREF m_normalColor = RGB(133, 146, 181);
    COLORREF m_selectedColor = RGB(10, 36, 106);
    HCURSOR m_handCursor = nullptr;
    CBitmap m_skin;
    RECT m_textArea {};
    LONG m_skinWidth = 0;
    LONG m_skinHeight = 0;
    CString m_text;
    int m_mouseOver = 0;
    int m_state = kHidden;
    DWORD m_timeToShow = 0;
    DWORD m_timeToStay = 0;
    DWORD m_timeToHide = 0;
    DWORD m_appearPeriod = 0;
    DWORD m_hidePeriod = 0;
    int m_startX = 0;
    int m_startY = 0;
    int m_currentX = 0;
    int m_currentY = 0;
    int m_edge = kNone;
    int m_step = 2;
};
