#pragma once
// A skinned static that opens its link (its window text unless one was set) when clicked, shows hover while
// the pointer is over it (by mouse capture) and stays visited after its first open.
#include "bm_static.h"

class BMHyperlink : public BMStatic {
public:
    BMHyperlink() = default;
    ~BMHyperlink() override = default;

    void SetLink(LPCWSTR link) { m_link = link ? link : u""; }
    const CString& Link() const { return m_link; }
    BOOL IsHover() const { return m_hover; }
    BOOL IsVisited() const { return m_visited; }

    afx_msg void OnPaint();
    afx_msg void OnKillFocus(CWnd* next);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnCaptureChanged(CWnd* wnd);
    afx_msg void OnClicked();

protected:
    void PreSubclassWindow() override;
    // The window text becomes the link when none was set.
    void TakeLinkFromText();

    CString m_link;
    BOOL m_hover = FALSE;
    BOOL m_visited = FALSE;
    DECLARE_MESSAGE_MAP()
};
