#pragma once
// A text static made a web link: link colours, underlined with a hand cursor while the pointer is over it,
// a tool tip with the address, sized to its text, and opened in the browser on a click, with the program
// registered for .htm files as the fallback and a message box that names a failure.
#include "mfc/afxwin.h"

class CHyperLink : public CStatic {
public:
    CHyperLink() = default;
    ~CHyperLink() override;

    static constexpr COLORREF kLinkColor = RGB(0, 0, 238);
    static constexpr COLORREF kVisitedColor = RGB(85, 26, 139);
    static constexpr COLORREF kHoverColor = RGB(255, 0, 0);
    static constexpr UINT_PTR kHoverTimer = 100;
    static constexpr int kCommandChars = 520;    // the fallback's command line, terminator included

    void SetLinkUrl(LPCWSTR url);
    const CString& LinkUrl() const { return m_url; }
    BOOL DestroyWindow() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // For tests.
    BOOL IsOverLink() const { return m_overLink; }
    BOOL IsVisited() const { return m_visited; }
    HCURSOR LinkCursor() const { return m_linkCursor; }
    HFONT UnderlinedFont() const { return m_underlineFont; }
    CToolTipCtrl& Tooltip() { return m_tooltip; }
    // The text the failure box shows for a launch result.
    static CString ErrorText(INT_PTR result);

protected:
    void PreSubclassWindow() override;
    afx_msg HBRUSH CtlColor(CDC* dc, UINT type);
    afx_msg BOOL OnEraseBkgnd(CDC* dc);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnTimer(UINT_PTR);
    afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    afx_msg void OnClicked();
    DECLARE_MESSAGE_MAP()

private:
    void SizeToText();
    void LoadLinkCursor();
    void Open();
    INT_PTR OpenWithHtmHandler() const;

    BOOL m_overLink = FALSE;
    BOOL m_visited = FALSE;
    CString m_url;
    CFont m_underlineFont;
    CFont m_normalFont;
    HCURSOR m_linkCursor = nullptr;
    CToolTipCtrl m_tooltip;
};
