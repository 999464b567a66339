#pragma once
// The SRS parameter dialog (template 427): every field of the driver's SRS block as a list, a check box
// or a 0..100 slider with its value label. Get reads the block into the controls, Set writes the controls
// into the block and sends it; the block itself lives in the driver link, so the dialog keeps no copy and
// OK or Esc discard what was not sent. Set sends nothing until a read has answered with Valid 1.
#include <array>

#include "mfc/controls.h"
#include "protocol_records.h"
#include "widgets/dialog_font_scaler.h"

class CDlgSRS;
class CEchomereMain;

class CSRSTest : public CDialog {
public:
    static constexpr UINT IDD = 427;
    static constexpr int IDC_GET = 3271;
    static constexpr int IDC_SET = 3343;

    // A list of the dialog, its field and the items in the order they are added (the list sorts them).
    struct ListField {
        int id;
        int32_t qhda::SrsParameters::* field;
        std::array<const char16_t*, 13> items;   // null-terminated when shorter
    };
    struct CheckField {
        int id;
        uint32_t qhda::SrsParameters::* field;
    };
    struct LevelField {
        int slider;
        int label;
        float qhda::SrsParameters::* field;
    };
    static const std::array<ListField, 5> kLists;
    static const std::array<CheckField, 10> kChecks;
    static const std::array<LevelField, 13> kLevels;

    // The page is the parent; the requests go through the page's main window.
    explicit CSRSTest(CDlgSRS* page);
    ~CSRSTest() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void GetParameters();
    void SetParameters();

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnCustomDrawSlider(UINT id, NMHDR* header, LRESULT* result);

private:
    void ShowLevel(int label, float level);

    CEchomereMain* m_main;
    DialogFontScaler m_fontScaler;
};
