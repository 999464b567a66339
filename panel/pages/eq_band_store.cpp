/*
 * Keeps the equalizer sliders in step with the profile the driver reports. Refresh asks for the
 * location and the jack and, on a change it accepts, names a registry subkey and calls Reload,
 * which loads the model, sends the standard bands and shows the user bands. The stored location,
 * jack and subkey decide what the next Refresh or Reload does.
 */
#include "pages/eq_band_store.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/echomere_main.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/dormant_pages_resource_ids.h"

namespace {

// Copies char by char, which is right for ASCII such as the digits and backslash of a subkey.
std::u16string Widen(const std::string& text) { return { text.begin(), text.end() }; }

}  // namespace

EqBandStore::EqBandStore(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}

BOOL EqBandStore::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    SetBackgroundMode(4);
    for (int i = 0; i < orv::EqBandModel::kUserBands; ++i) {
        if (CWnd* slider = GetDlgItem(IDC_BANDS_SLIDER_FIRST + i)) {
            // Top is +10 dB: the slider counts down from there.
            slider->SendMessage(TBM_SETRANGE, TRUE, MAKELONG(0, WORD(orv::EqBandModel::kMaxGain - orv::EqBandModel::kMinGain)));
        }
    }
    return TRUE;
}

void EqBandStore::Refresh()
{
    ULONG location = qhda::kEqProfileSelector;
    ULONG jack = qhda::kEqProfileSelector;
    m_request = {};
    m_request.Request = qhda::kEqProfileSelector;
    const bool haveLocation = orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_GET_PROFILE_LOCATION);
    if (haveLocation) {
        location = m_request.Argument;
    }
    m_request.Request = qhda::kEqProfileSelector;
    const bool haveJack = orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_GET_JACK_STATUS);
    if (haveJack) {
        jack = m_request.Argument;
    }
    if (!haveLocation || !haveJack) {
        return;
    }
    // When location and jack change together, this call just stores the new jack; the next one
    // finds the jack equal and the location still different, and reloads then.
    if (location != m_profileLocation && jack == m_jackStatus) {
        m_profileLocation = location;
        m_subkey = Widen(std::to_string(location) + "\\" + std::to_string(jack));
        Reload();
    }
    m_jackStatus = jack;
}

void EqBandStore::Reload()
{
    if (m_subkey.empty()) {
        m_subkey = Widen(std::to_string(m_profileLocation) + "\\" + std::to_string(m_jackStatus));
    }
    // The bands go to the driver after a successful load; the sliders are redrawn either way.
    if (m_model.Reload(m_subkey)) {
        SendBands(orv::EqBandModel::Range::Standard);
    }
    ShowUserBands();
}

void EqBandStore::ShowUserBands()
{
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    for (int i = 0; i < orv::EqBandModel::kUserBands; ++i) {
        const orv::UserBand& band = m_model.user[size_t(i)];
        // A gain of 7 over a base of 3 shows as 4, and the slider stands at 10 - 4 = 6.
        const float stored = std::clamp(band.gain - band.baseGain, orv::EqBandModel::kMinGain, orv::EqBandModel::kMaxGain);
        if (CWnd* slider = GetDlgItem(IDC_BANDS_SLIDER_FIRST + i)) {
            slider->SendMessage(TBM_SETPOS, TRUE, LPARAM(std::lround(orv::EqBandModel::kMaxGain - stored)));
        }
        SetDlgItemText(IDC_BANDS_VALUE_FIRST + i, CString(std::to_string(std::lround(stored)).c_str()));
    }
}

void EqBandStore::SendBands(orv::EqBandModel::Range range)
{
    m_sent.clear();
    for (const qhda::EqBandRequest& request : m_model.Requests(range)) {
        m_request = request;
        // Stored before sending, so a request that fails is also in Sent().
        m_sent.push_back(m_request);
        orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_BANDS_INFO);
    }
}

void EqBandStore::ApplyPageFont()
{
    if (CWnd* label = GetDlgItem(IDC_BANDS_GAIN_LABEL); label != nullptr && m_main->PageFont() != nullptr) {
        label->SendMessage(WM_SETFONT, WPARAM(m_main->PageFont()->GetSafeHandle()), TRUE);
    }
}
