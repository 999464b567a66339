#pragma once
// The equalizer band page (template 253): five sliders for the user bands over the standard bands of the
// current profile location and jack, kept under the driver's EQ registry key.
#include <string>
#include <vector>

#include "pages/eq_band_model.h"
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class EqBandStore : public CRGNDlg {
public:
    static constexpr UINT IDD = 253;

    explicit EqBandStore(CEchomereMain* main);

    BOOL OnInitDialog() override;
    // Asks the driver for the profile location and the jack status; a new location under the same jack
    // selects its subkey and reloads.
    void Refresh();
    void Reload();
    // One set-band request per band of the range; failures are logged.
    void SendBands(orv::EqBandModel::Range range);
    void ApplyPageFont();

    const orv::EqBandModel& Model() const { return m_model; }
    const std::u16string& LocationSubkey() const { return m_subkey; }
    // The band records the last SendBands filled, in order.
    const std::vector<qhda::EqBandRequest>& Sent() const { return m_sent; }

private:
    // Each user band's own gain (without its base) on its slider and label; +10 dB at the top.
    void ShowUserBands();

    CEchomereMain* m_main;
    orv::EqBandModel m_model;
    std::u16string m_subkey;
    // The request words: the driver link carries none of these requests, so the page keeps them.
    ULONG m_profileLocation = 0;
    ULONG m_jackStatus = 0;
    qhda::EqBandRequest m_request {};
    std::vector<qhda::EqBandRequest> m_sent;
};
