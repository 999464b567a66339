#pragma once
// The jack configuration page (template 252): a row per re-taskable jack (ports A, B, C) with its name, a
// picture in the jack's colour and the list of device kinds it may be given; Reset to the driver's default
// assignment; and the box that switches the driver's jack pop-up off. The main window opens a port's list
// when a plug goes in and holds further jack events until the page answers (WM_WTSSESSION_CHANGE, 8).
//
// Claims keep two ports from taking the same speaker or headphone kind: a kind chosen is claimed, and a
// later choice of a claimed kind is refused and puts the port back. Claims are only cleared by
// ReadJackState (all but line in) and by Reset.
//
// Threads: everything runs on the main window's thread. Ports A and B and Reset wait for the driver's
// settle delay; port C's microphone and line-in choices go through the progress dialog's worker while the
// main window is disabled, so nothing here changes the link's selection word under that worker.
#include <array>
#include <memory>

#include "pages/jack_kinds.h"
#include "pages/page_tooltip.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/disabled_item_combo_box.h"
#include "widgets/disabled_item_owner.h"
#include "widgets/rgn_dlg.h"
#include "widgets/trans_bitmap.h"
#include "widgets/transparent_static.h"

class CEchomereMain;

namespace orv {
class CJRProgress;
}

class CConfig : public CRGNDlg, public IJackTypeOwner {
public:
    static constexpr UINT IDD = 252;
    static constexpr ULONG kDefaultOffered = 0x3F3F3E00;   // the driver link's word before any answer

    explicit CConfig(CEchomereMain* main);
    ~CConfig() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;

    // Fills the three lists from the offered-kinds word (emptied first when `clearFirst`), puts port C's
    // row in port B's place when port B offers nothing, and sets the names and default pictures.
    virtual void FillPortLists(int clearFirst);
    // Selects each port's kind from the driver's jack configuration, the pop-up box from its reset-defaults
    // word and the pictures from its jack colours.
    virtual void ReadJackState();
    virtual void OpenPortAList();
    virtual void OpenPortBList();
    virtual void OpenPortCList();
    virtual void RefreshTexts();
    // The Reset button takes the main window's page font (none while it has none).
    virtual void ApplyPageFont();
    BOOL IsJackTypeAllowed(DWORD_PTR kind) override;

    // State, for tests.
    bool Claimed(orv::Claim claim) const { return m_claims[size_t(claim)] != 0; }
    ULONG OfferedKinds() const { return m_offered; }
    UINT PictureShown(orv::Port port) const { return m_pictureIds[size_t(port)]; }
    orv::CJRProgress* Progress() const { return m_progress.get(); }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnDropDown(UINT id);
    afx_msg void OnSelChange(UINT id);
    afx_msg void OnSelEndCancel(UINT id);
    afx_msg void OnResetClicked();
    afx_msg void OnPopupBoxClicked();
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);

    CEchomereMain* m_main;

private:
    void OpenList(orv::Port port);
    void ApplyKind(orv::Port port, orv::JackKind kind);
    // Puts the port back on its previous entry and takes back that entry's claim.
    void Refuse(orv::Port port);
    void SendThroughProgress(orv::JackKind kind);
    void ReleaseHold();
    void ApplyRegistryLabels();
    void ShowPicture(orv::Port port, UINT bitmap);
    void ShowSentMark(orv::Port port);
    void MovePortCToPortB();
    void HidePortC();
    CDisabledItemComboBox& List(orv::Port port) { return m_lists[size_t(port)]; }

    orv::PageTooltip m_tooltip;
    std::array<int, size_t(orv::Claim::Count)> m_claims {};
    std::array<int, orv::kPortCount> m_previous {};
    ULONG m_offered = kDefaultOffered;
    std::array<std::array<WCHAR, 512>, orv::kPortCount> m_labels {};
    std::unique_ptr<orv::CJRProgress> m_progress;
    DialogFontScaler m_fontScaler;
    std::array<CTransparentStatic, orv::kPortCount> m_names;
    std::array<CTransBitmap, orv::kPortCount> m_pictures;
    std::array<UINT, orv::kPortCount> m_pictureIds {};
    std::array<CDisabledItemComboBox, orv::kPortCount> m_lists;
    std::array<CTransBitmap, orv::kPortCount> m_sentMarks;
    CButton m_reset;
    CButton m_popupBox;
    bool m_bound = false;
};
