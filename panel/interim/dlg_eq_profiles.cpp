// Stand-in for the equalizer preset page until it is built: an empty page of its template that puts a
// preset into the profile word and sends it.
#include "pages/dlg_eq_profiles.h"

#include "app/echomere_main.h"
#include "private_codes.h"

CDlgEQProfiles::CDlgEQProfiles(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}
CDlgEQProfiles::~CDlgEQProfiles() = default;

int CDlgEQProfiles::ApplyPreset(OVEQProfile profile)
{
    ULONG& word = m_main->Link().EqProfileWord;
    const ULONG nibble = profile.value & 0xF;
    if (profile.group == kHighNibble) {
        word = (word & ~0xF0u) | (nibble << 4);
    } else if (profile.group == kLowNibble) {
        word = (word & ~0x0Fu) | nibble;
    } else if (profile.group == kBothNibbles) {
        word = (word & ~0xFFu) | (nibble * 0x11);
    }
    if (!m_main->Link().SendRequest(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE)) {
        m_main->LogDriverError();
    }
    return 1;
}

void CDlgEQProfiles::ClearOffButtons() {}
void CDlgEQProfiles::UpdatePresetButtons() {}
void CDlgEQProfiles::RefreshTexts() {}
