#include "pages/config.h"

#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "pages/help.h"
#include "pages/jr_progress.h"
#include "pages/mic_test_dlg.h"
#include "pages/page_support.h"
#include "pages/select_recording_source.h"
#include "private_codes.h"
#include "res/eq_mic_resource_ids.h"
#include "res/jack_resource_ids.h"

using orv::Claim;
using orv::JackKind;
using orv::Port;
using orv::kPorts;

namespace {

using namespace qhda;

constexpr WCHAR kLabelKey[] = u"SOFTWARE\\Quintora\\Echomere\\AudioConfig";
constexpr ULONG kPopupOffBit = 0x100;           // reset-defaults word: the driver's jack pop-up is off
constexpr WPARAM kSessionUnlock = 8;            // WTS_SESSION_UNLOCK: the main window's prompt hold ends
constexpr int kDragOffset = 50;                 // the page sits this far below the main window's client top
constexpr COLORREF kTopLeftPixel = 0xFF000000;  // a jack picture's top-left pixel is its transparent colour
constexpr WCHAR kLineInSource[] = u"Line In";

Port PortOfList(UINT id)
{
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        if (kPorts[i].list == int(id)) {
            return Port(i);
        }
    }
    return Port::Count;
}

}  // namespace

BEGIN_MESSAGE_MAP(CConfig, CRGNDlg)
    ON_CONTROL_RANGE(CBN_DROPDOWN, IDC_JACK_LIST_A, IDC_JACK_LIST_C, OnDropDown)
    ON_CONTROL_RANGE(CBN_SELCHANGE, IDC_JACK_LIST_A, IDC_JACK_LIST_C, OnSelChange)
    ON_CONTROL_RANGE(CBN_SELENDCANCEL, IDC_JACK_LIST_A, IDC_JACK_LIST_C, OnSelEndCancel)
    ON_BN_CLICKED(IDC_JACK_RESET, OnResetClicked)
    ON_BN_CLICKED(IDC_JACK_POPUP_OFF, OnPopupBoxClicked)
    ON_WM_LBUTTONDOWN()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CConfig::CConfig(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main)
{
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        m_lists[i].SetPort(int(i) + 1);
    }
}

// The progress dialog goes first: its window belongs to the main window, which outlives the page.
CConfig::~CConfig()
{
    if (m_progress && m_progress->GetSafeHwnd() != nullptr) {
        m_progress->DestroyWindow();
    }
    m_progress.reset();
}

void CConfig::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    if (m_bound) {
        return;
    }
    m_bound = true;
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        DDX_Control(dx, kPorts[i].label, m_names[i]);
        DDX_Control(dx, kPorts[i].picture, m_pictures[i]);
        DDX_Control(dx, kPorts[i].list, m_lists[i]);
        DDX_Control(dx, kPorts[i].sent, m_sentMarks[i]);
    }
    DDX_Control(dx, IDC_JACK_RESET, m_reset);
    DDX_Control(dx, IDC_JACK_POPUP_OFF, m_popupBox);
}

BOOL CConfig::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    // The template is the program's even while a language library supplies the texts.
    m_fontScaler.Apply(AfxFindResourceHandle(MAKEINTRESOURCEW(IDD), MAKEINTRESOURCEW(RT_DIALOG)), m_hWnd, IDD, 96.0);
    SetBackgroundMode(4);
    for (const orv::PortRow& row : kPorts) {
        orv::SetItemString(*this, row.label, *m_main, row.name);
    }
    orv::SetItemString(*this, IDC_JACK_RESET, *m_main, IDS_RESET);

    // A refused query leaves the last answer, or the link's initial word.
    orv::SendOrLog(*m_main, IOCTL_ECHOMERE_QUERY_NUMBER_OF_JACKS);
    m_offered = m_main->Link().NumberOfJacks;

    m_tooltip.Ensure(this);
    m_tooltip.Add(&m_reset, orv::PageString(*m_main, IDS_RESET_TIP));
    return TRUE;
}

BOOL CConfig::PreTranslateMessage(MSG* msg)
{
    m_tooltip.Relay(msg);
    return CRGNDlg::PreTranslateMessage(msg);
}

void CConfig::FillPortLists(int clearFirst)
{
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        const Port port = Port(i);
        CDisabledItemComboBox& list = m_lists[i];
        if (clearFirst) {
            list.ResetContent();
        }
        for (const orv::JackKindRow& row : orv::kJackKinds) {
            if (orv::Offered(m_offered, port, row)) {
                const int index = list.AddString(orv::PageString(*m_main, row.text));
                list.SetItemData(index, DWORD_PTR(row.kind));
            }
        }
        list.EnableWindow(list.GetCount() >= 2);
        list.SetPort(int(i) + 1);
        if (port == Port::B && list.GetCount() == 0) {
            MovePortCToPortB();
        }
        if (port == Port::C && list.GetCount() == 0) {
            HidePortC();
        }
    }
    ApplyRegistryLabels();
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        ShowPicture(Port(i), kPorts[i].defaultPicture);
    }
    const CString popupText = orv::PageString(*m_main, IDS_JACK_POPUP_OFF);
    if (!popupText.IsEmpty()) {
        m_popupBox.SetWindowText(popupText);
    }
}

// Port C's name, picture and list take port B's places; port C's sent mark stays where it is.
void CConfig::MovePortCToPortB()
{
    const auto moveOnto = [this](CWnd& from, CWnd& onto) {
        CRect place;
        onto.GetWindowRect(&place);
        ScreenToClient(&place);
        from.SetWindowPos(nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        onto.ShowWindow(SW_HIDE);
    };
    const size_t b = size_t(Port::B);
    const size_t c = size_t(Port::C);
    moveOnto(m_lists[c], m_lists[b]);
    moveOnto(m_pictures[c], m_pictures[b]);
    moveOnto(m_names[c], m_names[b]);
}

// A notebook without a third jack shows no row for it: port C's name, picture and empty list are hidden.
void CConfig::HidePortC()
{
    const size_t c = size_t(Port::C);
    m_lists[c].ShowWindow(SW_HIDE);
    m_pictures[c].ShowWindow(SW_HIDE);
    m_names[c].ShowWindow(SW_HIDE);
}

// The maker's names for the jacks, where it gave them; a missing key or value keeps the string's name.
void CConfig::ApplyRegistryLabels()
{
    for (auto& label : m_labels) {
        label.fill(0);
    }
    HKEY key = nullptr;
    if (orv::OpenPanelKey(HKEY_LOCAL_MACHINE, kLabelKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return;
    }
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        if (orv::ReadBoundedString(key, kPorts[i].labelValue, m_labels[i].data(), m_labels[i].size())) {
            SetDlgItemText(kPorts[i].label, m_labels[i].data());
        }
    }
    RegCloseKey(key);
}

void CConfig::ShowPicture(Port port, UINT bitmap)
{
    const size_t i = size_t(port);
    m_pictures[i].SetBitmap(bitmap, TRUE, kTopLeftPixel, 0, 0);
    m_pictureIds[i] = bitmap;
    m_pictures[i].Invalidate();
}

void CConfig::ReadJackState()
{
    m_previous = {};
    for (Claim claim : { Claim::Front, Claim::Rear, Claim::Center, Claim::Headphones, Claim::Microphone }) {
        m_claims[size_t(claim)] = 0;
    }

    // Unanswered reads leave the link's last words, which the page then shows.
    orv::DriverLink& link = m_main->Link();
    link.SendRequest(IOCTL_ECHOMERE_GET_JACK_CONFIG);
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        CDisabledItemComboBox& list = m_lists[i];
        const JackKind kind = orv::KindOfPortByte(orv::PortByte(link.JackConfigAnswer, Port(i)));
        for (int entry = 0; kind != JackKind::None && entry < list.GetCount(); ++entry) {
            if (list.GetItemData(entry) == DWORD_PTR(kind)) {
                list.SetCurSel(entry);
                break;
            }
        }
        m_previous[i] = list.GetCurSel();
    }

    if (orv::SendOrLog(*m_main, IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING)) {
        m_popupBox.SetCheck((link.ResetDefaultsWord & kPopupOffBit) != 0 ? BST_CHECKED : BST_UNCHECKED);
    }

    link.SendRequest(IOCTL_ECHOMERE_GET_JACK_COLORS);
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        if (const UINT picture = orv::PictureOfColour(orv::PortByte(link.JackColors, Port(i)))) {
            ShowPicture(Port(i), picture);
        }
    }
}

void CConfig::OpenPortAList() { OpenList(Port::A); }
void CConfig::OpenPortBList() { OpenList(Port::B); }
void CConfig::OpenPortCList() { OpenList(Port::C); }

// Even a list of one kind opens for a plug, so the user answers the prompt; it takes the focus first, so
// the keys answer it too and a click elsewhere dismisses it.
void CConfig::OpenList(Port port)
{
    CDisabledItemComboBox& list = List(port);
    list.EnableWindow(TRUE);
    list.SetFocus();
    list.ShowDropDown(TRUE);
}

BOOL CConfig::IsJackTypeAllowed(DWORD_PTR kind)
{
    const orv::JackKindRow* row = orv::FindKind(JackKind(kind));
    if (row == nullptr || !row->greyedWhenClaimed) {
        return TRUE;
    }
    return m_claims[size_t(row->claim)] == 0 ? TRUE : FALSE;
}

void CConfig::OnDropDown(UINT id)
{
    const Port port = PortOfList(id);
    if (port != Port::Count) {
        m_previous[size_t(port)] = List(port).GetCurSel();
    }
}

void CConfig::OnSelChange(UINT id)
{
    const Port port = PortOfList(id);
    if (port == Port::Count) {
        return;
    }
    CDisabledItemComboBox& list = List(port);
    const int current = list.GetCurSel();
    if (current != m_previous[size_t(port)]) {
        const DWORD_PTR kind = current >= 0 ? list.GetItemData(current) : 0;
        if (kind == 0) {
            list.SetCurSel(m_previous[size_t(port)]);
        } else {
            ApplyKind(port, JackKind(kind));
        }
    }
    m_previous[size_t(port)] = list.GetCurSel();
    ReleaseHold();
}

void CConfig::OnSelEndCancel(UINT) { ReleaseHold(); }

void CConfig::ReleaseHold() { m_main->SendMessage(WM_WTSSESSION_CHANGE, kSessionUnlock, 0); }

void CConfig::ApplyKind(Port port, JackKind kind)
{
    const std::optional<orv::JackChoice> choice = orv::ChoiceFor(port, kind);
    if (!choice) {
        return;
    }
    if (choice->claimed) {
        int& claim = m_claims[size_t(orv::FindKind(kind)->claim)];
        if (claim != 0) {
            Refuse(port);
            return;
        }
        claim = 1;
    }
    if (port == Port::C && !m_progress) {
        auto progress = std::make_unique<orv::CJRProgress>(m_main);
        if (progress->Create(orv::CJRProgress::IDD, m_main)) {
            m_progress = std::move(progress);
        }
    }
    orv::DriverLink& link = m_main->Link();
    link.JackConfig = choice->word;
    if (choice->throughProgress) {
        m_sentMarks[size_t(Port::C)].ShowWindow(SW_HIDE);
        if (!m_progress) {
            orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_JACK_CONFIG);   // no dialog to wait in: wait here
            return;
        }
        m_main->EnableWindow(FALSE);
        m_progress->ShowWindow(SW_SHOW);
        if (kind == JackKind::Microphone) {
            m_progress->StartMicrophone();
        } else {
            m_progress->StartLineIn();
        }
        return;
    }
    ShowSentMark(port);
    if (!orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_JACK_CONFIG)) {
        return;                                  // the list keeps the new choice
    }
    if (port == Port::A && kind == JackKind::Microphone) {
        CMicTestDlg test(m_main->DeviceFriendlyName().c_str(), m_main, m_main->Resources());
        test.DoModal();
    } else if (port == Port::A && kind == JackKind::LineIn) {
        orv::SelectRecordingSource(kLineInSource);
    }
}

void CConfig::Refuse(Port port)
{
    CDisabledItemComboBox& list = List(port);
    const int previous = m_previous[size_t(port)];
    if (const orv::JackKindRow* row = previous >= 0 ? orv::FindKind(JackKind(list.GetItemData(previous))) : nullptr;
        row != nullptr && row->claim != Claim::None) {
        m_claims[size_t(row->claim)] = 1;
    }
    list.SetCurSel(previous);
    m_sentMarks[size_t(port)].ShowWindow(SW_HIDE);
}

void CConfig::ShowSentMark(Port port)
{
    CTransBitmap& mark = m_sentMarks[size_t(port)];
    mark.ShowWindow(SW_HIDE);
    mark.Invalidate();
    mark.ShowWindow(SW_SHOW);
}

// The driver's own assignment again; the program then starts with Windows exactly while the jack pop-up
// is on, and the taskbar box says so.
void CConfig::OnResetClicked()
{
    m_claims = {};
    for (CTransBitmap& mark : m_sentMarks) {
        mark.ShowWindow(SW_HIDE);
    }
    if (orv::SendOrLog(*m_main, IOCTL_ECHOMERE_RESET_JACK_CONFIG)) {
        ReadJackState();
    }
    const int popupOn = (m_main->Link().ResetDefaultsWord & kPopupOffBit) == 0 ? 1 : 0;
    if (CHelp* help = m_main->HelpPage()) {
        help->SetAutostart(popupOn, popupOn, 1);
    }
}

void CConfig::OnPopupBoxClicked()
{
    const bool off = m_popupBox.GetCheck() == BST_CHECKED;
    m_main->Link().HideJackConfig = off ? 1 : 0;
    if (orv::SendOrLog(*m_main, IOCTL_ECHOMERE_HIDE_JACK_CONFIG)) {
        ReadJackState();
    }
    if (CHelp* help = m_main->HelpPage()) {
        help->SetAutostart(off ? 0 : 1, off ? 0 : 1, 1);
    }
}

// The lists are filled again in the new language; the choices and the pictures of the jacks' colours stay
// (filling sets the default pictures, and the driver's colours are not asked again here).
void CConfig::RefreshTexts()
{
    std::array<int, orv::kPortCount> selected {};
    const std::array<UINT, orv::kPortCount> pictures = m_pictureIds;
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        selected[i] = m_lists[i].GetCurSel();
    }
    for (const orv::PortRow& row : kPorts) {
        orv::SetItemString(*this, row.label, *m_main, row.name);
    }
    orv::SetItemString(*this, IDC_JACK_RESET, *m_main, IDS_RESET);
    m_tooltip.Update(&m_reset, orv::PageString(*m_main, IDS_RESET_TIP));
    FillPortLists(1);
    for (size_t i = 0; i < orv::kPortCount; ++i) {
        m_lists[i].SetCurSel(selected[i]);
        ShowPicture(Port(i), pictures[i]);
    }
}

void CConfig::ApplyPageFont()
{
    if (m_reset.GetSafeHwnd() == nullptr) {
        return;
    }
    CFont* font = m_main->PageFont();
    m_reset.SendMessage(WM_SETFONT, WPARAM(font != nullptr ? font->m_hObject : nullptr), TRUE);
}

void CConfig::OnLButtonDown(UINT flags, CPoint point)
{
    m_main->StartWindowDrag(flags, point.x, point.y + kDragOffset);
}

// The labels and the box are drawn over the page's own background.
HBRUSH CConfig::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor)
{
    HBRUSH brush = CRGNDlg::OnCtlColor(dc, wnd, ctlColor);
    dc->SetBkMode(TRANSPARENT);
    return brush;
}
