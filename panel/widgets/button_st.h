#pragma once
// A flat owner-drawn push button with one bitmap (its pixels of a chosen colour transparent) and its caption:
// no edge while idle, a raised one-pixel edge under the pointer, a sunken one while pressed, when image and
// caption move one pixel right and down. It may carry a tool tip and a web link that a click opens.
#include "mfc/afxwin.h"

class CButtonST : public CButton {
public:
    CButtonST();
    ~CButtonST() override;

    // Results of SetBitmapHandles.
    enum : DWORD { kImageOk = 0, kImageUnreadable = 1, kImageNoMask = 2 };
    static constexpr int kLinkChars = 260;       // the link buffer, terminator included

    // The bitmap from the current resource module. Callers that pass a second image (id and colour) for
    // another state get the first one only.
    DWORD SetBitmaps(int bitmapId, COLORREF transparent, int unusedId = 0, COLORREF unusedColor = 0);
    // Takes the bitmap over (its transparent pixels are blackened); the old image is released first.
    DWORD SetBitmapHandles(HBITMAP bitmap, COLORREF transparent);
    void SetTooltip(LPCWSTR text, BOOL activate);
    // At most kLinkChars - 1 characters are kept; a null or empty text removes the link.
    void SetLinkUrl(LPCWSTR url);

    BOOL m_bGreyWhenDisabled = TRUE;

    void DrawItem(LPDRAWITEMSTRUCT item) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // For tests.
    const WCHAR* Link() const { return m_link; }
    CToolTipCtrl& Tooltip() { return m_tooltip; }
    BOOL IsHovering() const { return m_hover; }
    BOOL IsDefault() const { return m_default; }
    HBITMAP ImageBitmap() const { return m_image.bitmap; }

protected:
    virtual DWORD PaintFace(CDC* dc, const RECT& item);
    virtual DWORD PaintEdge(CDC* dc, const RECT& item);
    virtual void PaintBitmap(CDC* dc, BOOL hasCaption, const RECT& item, RECT& caption, BOOL pressed, BOOL disabled);
    virtual void PaintCaption(CDC* dc, const CString& text, const RECT& item, RECT& caption, BOOL pressed, BOOL disabled);

    void PreSubclassWindow() override;
    afx_msg BOOL OnClicked();
    afx_msg HBRUSH CtlColor(CDC* dc, UINT type);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnMouseLeave();
    afx_msg void OnKillFocus(CWnd* next);
    afx_msg LRESULT OnCancelMode(WPARAM, LPARAM);
    afx_msg void OnEnable(BOOL enable);
    afx_msg LRESULT OnGetDlgCode(WPARAM, LPARAM);
    afx_msg LRESULT OnSetStyle(WPARAM style, LPARAM redraw);
    afx_msg void OnSysColorChange();
    DECLARE_MESSAGE_MAP()

private:
    struct Image {
        HBITMAP bitmap = nullptr;
        LONG width = 0;
        LONG height = 0;
        HBITMAP mask = nullptr;
        COLORREF transparent = 0;
    };

    RECT PlaceImage(BOOL hasCaption, const RECT& item, RECT& caption, BOOL pressed) const;
    static HBITMAP BuildMask(HBITMAP source, LONG width, LONG height, COLORREF transparent);
    void ReleaseImage();
    void ClearHover();
    void EnsureTooltip();
    void ReadSystemColors(bool repaint);

    int m_imageMargin = 3;
    POINT m_pressedShift { 1, 1 };
    BOOL m_hover = FALSE;
    BOOL m_pressed = FALSE;
    BOOL m_disabled = FALSE;
    BOOL m_default = FALSE;
    COLORREF m_faceColor = 0;
    COLORREF m_textColor = 0;
    CToolTipCtrl m_tooltip;
    WCHAR m_link[kLinkChars] {};
    Image m_image;
};
