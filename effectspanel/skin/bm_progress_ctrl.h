#pragma once
// A progress bar painted from its skin: the normal look unfilled, the down look over the filled part (the
// hover look behind a full sliced bar), the disabled look when disabled. The first paint drops the
// control's static edge and lets the parent repaint under it; the next one draws.
#include "bm_skin_object.h"

class BMProgressCtrl : public CProgressCtrl {
public:
    BMProgressCtrl() = default;
    ~BMProgressCtrl() override;

    BOOL SetSkin(const BITMAPSKIN* skin);
    BOOL SetSkin(const WCHAR* iniFile, const WCHAR* section);
    BMSkinObject* GetSkin() { return m_skin.IsEmpty() ? nullptr : &m_skin; }

    afx_msg BOOL OnEraseBkgnd(CDC* dc);
    afx_msg void OnPaint();
    afx_msg void OnSize(UINT type, int cx, int cy);

protected:
    // Draws the bar's looks for the range and position into the off-screen context over box.
    void DrawBar(HDC dc, const RECT& box);

    BMSkinObject m_skin;
    HDC m_memDc = nullptr;
    HBITMAP m_memBitmap = nullptr;
    HGDIOBJ m_memOld = nullptr;
    BOOL m_regionSet = FALSE;
    BOOL m_firstPaintDone = FALSE;
    DECLARE_MESSAGE_MAP()
};
