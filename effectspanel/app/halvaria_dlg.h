#pragma once
// The effects panel's one window: a borderless skinned dialog that switches the headphone virtualizer (and,
// before Windows Vista, bypass), plays the test sound under a 3-second lock, drags by its caption band and
// takes its outline from the background's blue through a layered window's colour key.
#include "bm_button.h"
#include "bm_dialog.h"
#include "default_endpoint.h"
#include "effects_panel_driver_link.h"
#include "panel_skin_table.h"
#include "rsc_wave_out.h"

class CHalvariaDlg : public BMDialog {
public:
    static constexpr UINT_PTR kPlayTimer = 100;
    static constexpr UINT kPlayLockMs = 3000;
    static constexpr LONG kCaptionBandHeight = 22;
    static constexpr COLORREF kOutsideKey = 0xFF0000;    // RGB(0, 0, 255), the background around the outline

    explicit CHalvariaDlg(CWnd* parent = nullptr);
    ~CHalvariaDlg() override;

    BMButton m_power;
    BMButton m_close;
    BMButton m_minimize;
    BOOL m_virtualizer = FALSE;
    BMButton m_largePicture;
    BMButton m_smallPicture;
    BMButton m_play;
    BMButton m_bypass;
    BOOL m_bypassOn = FALSE;
    CRscWaveOut m_player;
    UINT_PTR m_playTimer = kPlayTimer;
    OSVERSIONINFOW m_version {};
    BOOL m_vista = FALSE;
    HICON m_icon = nullptr;
    DefaultEndpoint m_endpoints;
    EffectsPanelDriverLink m_link { m_endpoints, false };

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;

    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnClose();
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnContextMenu(CWnd* wnd, CPoint point);
    afx_msg void OnPowerClicked();
    afx_msg void OnMinimizeClicked();
    afx_msg void OnPlayClicked();
    afx_msg void OnBypassClicked();
    DECLARE_MESSAGE_MAP()

private:
    void ShowVirtualizer(BOOL on);
    void SetLayeredColorKey();
    BOOL InCaptionBand(CPoint client) const;
    PanelSkinTable& Skins() { return *m_skins; }

    PanelSkinTable* m_skins = nullptr;
};
