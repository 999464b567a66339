#pragma once
// A track bar painted from its skin: the normal look as the channel, the down look over the selection, the
// thumb look (the hover look while the pointer is over the thumb) in the thumb rectangle, the disabled look
// when disabled. Unskinned, it answers the bar's custom draw with its thumb pictures over a snapshot of the
// parent. It never keeps the keyboard focus: the parent takes it at once.
#include "bm_skin_object.h"
#include "image_object.h"

enum class ThumbPicture : int { Normal, Hover, Disabled, DisabledHover, Count };

class BMSliderCtrl : public CSliderCtrl {
public:
    BMSliderCtrl() = default;
    ~BMSliderCtrl() override;

    // Record form: the skin made, then the fixed-length top style with a 51-pixel thumb; the region is left
    // alone. Null removes the skin.
    BOOL SetSkin(const BITMAPSKIN* skin);
    // INI form: the skin made from the section and, once the window exists, its region computed.
    BOOL SetSkin(const WCHAR* iniFile, const WCHAR* section);
    BMSkinObject* GetSkin() { return m_skin.IsEmpty() ? nullptr : &m_skin; }

    // The thumb pictures drawn by the custom-draw path.
    CImageObject& Picture(ThumbPicture p) { return m_pictures[int(p)]; }
    void SetThumbColors(COLORREF face, COLORREF highlight);
    COLORREF ThumbColor(int i) const { return m_thumbColors[i]; }
    // Drops the background snapshot; with redraw equal to 1 the slider is repainted so that the next
    // custom-drawn paint takes a new one.
    void DrawTransparent(BOOL redraw);
    BOOL IsHover() const { return m_hover; }

    // Bound to no message: the thumb rectangle asked, then answered as 0, 0, 30, 20.
    LRESULT OnGetThumbRect(WPARAM wParam, LPARAM lParam);
    void MeasureItem(LPMEASUREITEMSTRUCT) {}

    afx_msg void OnCustomDraw(NMHDR* header, LRESULT* result);
    afx_msg BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    afx_msg void OnPaint();
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnSetFocus(CWnd* old);
    afx_msg void OnKillFocus(CWnd* next);
    afx_msg void OnCaptureChanged(CWnd* wnd);
    afx_msg void OnEnable(BOOL enable);

protected:
    // The parent's pixels under the slider (taken at the first call) combined with the context's by SRCAND.
    void DrawChannel(CDC* dc);
    void DrawThumb(CDC* dc);
    // The skinned looks for the range, position and selection into dc over box.
    void DrawSlider(HDC dc, const RECT& box);
    void DropSnapshot();

    CImageObject m_pictures[int(ThumbPicture::Count)];
    HDC m_backDc = nullptr;
    HBITMAP m_backBitmap = nullptr;
    HGDIOBJ m_backOld = nullptr;
    COLORREF m_thumbColors[2] {};
    BMSkinObject m_skin;
    BOOL m_hover = FALSE;
    HDC m_memDc = nullptr;
    HBITMAP m_memBitmap = nullptr;
    HGDIOBJ m_memOld = nullptr;
    BOOL m_regionSet = FALSE;
    DECLARE_MESSAGE_MAP()
};
