#pragma once
// The bands behind the equalizer band page: two channels of ten standard bands and the five user bands
// each standard list carries after them, the user bands' placement onto standard bands, their registry
// form and the band requests sent to the driver.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "equalizer_protocol.h"
#include "user/core/winreg.h"

namespace orv {

struct UserBand {
    uint32_t flags;
    uint32_t freq;
    float bandwidth;
    float gain;        // the stored gain plus the base gain
    float baseGain;    // the gain of the standard band that carries it
};

class EqBandModel {
public:
    static constexpr int kStandardBands = 10;
    static constexpr int kUserBands = 5;
    static constexpr int kBandsPerChannel = kStandardBands + kUserBands;
    static constexpr int kChannels = 2;
    static constexpr WCHAR kEqKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Quintora\\Echomere\\EQ";
    static constexpr float kMinGain = -36.0f;
    static constexpr float kMaxGain = 10.0f;
    static constexpr std::array<uint32_t, kStandardBands> kStandardFreqs = {
        31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000,
    };
    static constexpr std::array<uint32_t, kUserBands> kUserFreqs = { 200, 600, 1000, 6000, 15000 };

    enum class Range { Standard, User };

    EqBandModel();

    void SetUserDefaults();
    void SetStandardDefaults();
    // Gives each user band a carrying standard band: the zero-gain ones in order first, then for the rest
    // the nearer frequency neighbour (the lower on a tie). The user bands are then copied into both channels.
    void PlaceUserBands();

    // The user bands of the EQ key; a value that cannot be read or a count other than five restores the
    // defaults and answers false.
    bool ReadUserBands(HKEY eqKey);
    void WriteUserBands(HKEY eqKey) const;
    // The standard bands of a profile location's key; on any failure the defaults stay and the answer is false.
    bool ReadStandardBands(HKEY locationKey);

    // The user bands from the EQ key the first time, then the standard defaults and, when the location's
    // subkey of the EQ key exists, its standard bands; without it the user bands are placed and written to
    // the EQ key (created when missing). True when the standard bands must then be sent to the driver.
    bool Reload(const std::u16string& locationSubkey);

    // The set-band requests of a range, one per band, in order.
    std::vector<qhda::EqBandRequest> Requests(Range range) const;

    // The flags with the channel bits (8-15) of channel c alone.
    static uint32_t ForChannel(uint32_t flags, int channel);

    std::array<std::array<qhda::EqBand, kBandsPerChannel>, kChannels> channels {};
    std::array<UserBand, kUserBands> user {};
    std::array<int, kUserBands> carrier {};   // the standard band each user band was placed on

private:
    bool m_userBandsLoaded = false;
};

}  // namespace orv
