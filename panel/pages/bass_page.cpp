/*
 * Carries the bass settings from the registry into the dialog's controls and from there into
 * m_settings and the driver requests. LoadSettings and the click handlers first bring the controls
 * up to date; ApplySettings then reads them back, so what the controls show is what gets stored.
 * OnInitDialog has to come first, since it attaches the level controls and shows the defaults that
 * stand in for registry values that cannot be read. One table translates speaker sizes in both
 * directions.
 */
#include "pages/bass_page.h"

#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/dormant_pages_resource_ids.h"
#include "res/eq_mic_resource_ids.h"

namespace {

// Both radio arrays follow the group order of SmallGroups, front, rear, center, because one index
// is used for all three.
constexpr int kSmallRadios[] = { IDC_BASS_FRONT_SMALL, IDC_BASS_REAR_SMALL, IDC_BASS_CENTER_SMALL };
constexpr int kLargeRadios[] = { IDC_BASS_FRONT_LARGE, IDC_BASS_REAR_LARGE, IDC_BASS_CENTER_LARGE };

// Code 0-7 and its Small groups (front, rear, center), three at once first, then pairs, then single groups.
struct SizeRow {
    ULONG code;
    BassPage::SmallGroups small;
};
// Each of the eight combinations and each code appears once, so a search in either direction has
// one match: front and center Small gives 5, and 5 gives them back.
constexpr SizeRow kSizes[] = {
    { 7, { true, true, true } },
    { 4, { true, true, false } },
    { 5, { true, false, true } },
    { 6, { false, true, true } },
    { 1, { true, false, false } },
    { 2, { false, true, false } },
    { 3, { false, false, true } },
    { 0, { false, false, false } },
};

constexpr int kCrossoverMin = 40;
constexpr int kCrossoverMax = 200;
constexpr int kCrossoverDefault = 80;
constexpr int kGainMin = -12;
constexpr int kGainMax = 12;

// The buffer may already be overwritten when a value of another type makes this return false, so
// callers use the result only after true.
bool ReadDword(HKEY key, LPCWSTR name, DWORD* value)
{
    DWORD type = 0;
    DWORD size = sizeof(*value);
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(*value);
}

}  // namespace

BEGIN_MESSAGE_MAP(BassPage, CRGNDlg)
    ON_BN_CLICKED(IDC_BASS_ON_OFF, OnSwitchClicked)
    ON_BN_CLICKED(IDC_BASS_HIGH_PASS, OnSwitchClicked)
    ON_BN_CLICKED(IDC_BASS_RESET, OnResetClicked)
END_MESSAGE_MAP()

BassPage::BassPage(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}

ULONG BassPage::SpeakerSizeCode(const SmallGroups& small)
{
    for (const SizeRow& row : kSizes) {
        if (row.small == small) {
            return row.code;
        }
    }
    return 0;
}

std::optional<BassPage::SmallGroups> BassPage::GroupsOf(ULONG code)
{
    for (const SizeRow& row : kSizes) {
        if (row.code == code) {
            return row.small;
        }
    }
    return std::nullopt;
}

BOOL BassPage::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    SetBackgroundMode(4);
    m_crossover.SubclassDlgItem(IDC_BASS_CROSSOVER, this);
    m_gain.SubclassDlgItem(IDC_BASS_GAIN, this);
    m_crossover.SetLimits(kCrossoverMin, kCrossoverMax, kCrossoverMin);
    m_gain.SetLimits(kGainMin, kGainMax, kGainMin);
    ShowDefaults();
    return TRUE;
}

// Sets the check state and the caption together, so that they cannot disagree.
void BassPage::ShowSwitch(int id, bool on)
{
    CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED);
    orv::SetItemString(*this, id, *m_main, on ? IDS_BASS_ON : IDS_BASS_OFF);
}

BassPage::SmallGroups BassPage::Groups() const
{
    SmallGroups small {};
    for (size_t g = 0; g < small.size(); ++g) {
        small[g] = IsDlgButtonChecked(kSmallRadios[g]) == BST_CHECKED;
    }
    return small;
}

void BassPage::ShowGroups(const SmallGroups& small)
{
    for (size_t g = 0; g < small.size(); ++g) {
        // This call clears every button with an id from the Large one to the Small one, so no
        // other button's id may lie between them.
        CheckRadioButton(kLargeRadios[g], kSmallRadios[g], small[g] ? kSmallRadios[g] : kLargeRadios[g]);
    }
}

void BassPage::LoadSettings()
{
    HKEY key = nullptr;
    if (orv::OpenPanelKey(HKEY_LOCAL_MACHINE, kAudioConfigKey, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0;
        if (ReadDword(key, u"BassOnOff", &value)) {
            ShowSwitch(IDC_BASS_ON_OFF, value != 0);
        }
        if (ReadDword(key, u"BassCrossOver", &value)) {
            m_crossover.SetPosition(int(LONG(value)));
        }
        if (ReadDword(key, u"BassHighPass", &value)) {
            ShowSwitch(IDC_BASS_HIGH_PASS, value != 0);
        }
        if (ReadDword(key, u"BassGain", &value)) {
            // The stored DWORD is taken as signed: 0xFFFFFFF4 becomes -12.
            m_gain.SetPosition(int(LONG(value)));
        }
        if (ReadDword(key, u"BassSPSize", &value)) {
            // An unknown code, such as 9, shows all three groups as Large.
            ShowGroups(GroupsOf(value).value_or(SmallGroups {}));
        }
        RegCloseKey(key);
    }
    // Runs even when the key cannot be opened; the controls then keep what they showed before.
    ApplySettings();
}

void BassPage::ApplySettings()
{
    // The words live in the page: none of these requests is one the driver link carries, so each send
    // fails and is logged.
    m_settings.onOff = IsDlgButtonChecked(IDC_BASS_ON_OFF) == BST_CHECKED ? 1 : 0;
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_SET_BASS_ON_OFF);
    m_settings.crossover = ULONG(m_crossover.Position());
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_SET_BASS_CROSSOVER);
    m_settings.highPass = IsDlgButtonChecked(IDC_BASS_HIGH_PASS) == BST_CHECKED ? 1 : 0;
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_SET_BASS_HIGH_PASS);
    // A negative gain is stored in two's complement, -3 as 0xFFFFFFFD, which matches the signed
    // reading in LoadSettings.
    m_settings.gain = ULONG(m_gain.Position());
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_SET_BASS_GAIN);
    m_settings.speakerSize = SpeakerSizeCode(Groups());
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_SET_BASS_SPEAKER_SIZE);
}

void BassPage::OnSwitchClicked()
{
    // One handler serves both switches, so both captions are set again whichever was clicked.
    ShowSwitch(IDC_BASS_ON_OFF, IsDlgButtonChecked(IDC_BASS_ON_OFF) == BST_CHECKED);
    ShowSwitch(IDC_BASS_HIGH_PASS, IsDlgButtonChecked(IDC_BASS_HIGH_PASS) == BST_CHECKED);
    ApplySettings();
}

void BassPage::OnResetClicked()
{
    // The controls must change first, because ApplySettings takes its values from them.
    ShowDefaults();
    ApplySettings();
}

void BassPage::ShowDefaults()
{
    ShowSwitch(IDC_BASS_ON_OFF, false);
    ShowSwitch(IDC_BASS_HIGH_PASS, false);
    // No group Small means every speaker Large, which is sent as code 0.
    ShowGroups({});
    m_crossover.SetPosition(kCrossoverDefault);
    m_gain.SetPosition(0);
}
