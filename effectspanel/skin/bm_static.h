#pragma once
// A static control painted from its skin (normal or disabled look, with its caption), or without one as
// plain text; a new text repaints it at once.
#include "bm_skin_object.h"

class BMStatic : public CStatic {
public:
    BMStatic() = default;
    ~BMStatic() override;

    BOOL SetSkin(const BITMAPSKIN* skin);
    BOOL SetSkin(const WCHAR* iniFile, const WCHAR* section);
    BMSkinObject* GetSkin() { return m_skin.IsEmpty() ? nullptr : &m_skin; }

    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* dc);

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The window text in black (grey when disabled) at the top, aligned as the static's style says.
    void PaintText(HDC dc, COLORREF color);

    BMSkinObject m_skin;
    HDC m_memDc = nullptr;                       // off-screen drawing of the hyperlink
    HBITMAP m_memBitmap = nullptr;
    HGDIOBJ m_memOld = nullptr;
    BOOL m_regionSet = FALSE;
    DECLARE_MESSAGE_MAP()
};
