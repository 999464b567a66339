/*
 * Keeps the equalizer's bands in memory, moves them to and from the registry and turns them into
 * driver requests. Reload is the main path: it loads the user bands once, resets the standard
 * bands, then either reads a location's standard bands or places the user bands and saves them.
 * Each channel's list holds the standard bands in slots 0 to 9 and copies of the user bands in
 * slots 10 to 14. PlaceUserBands makes those copies, so it must run after a change to the user
 * array before Requests can deliver it.
 */
#include "pages/eq_band_model.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/maker_key.h"

namespace orv {

namespace {

// The upper 16 bits of the flags hold one bit per standard band, starting here for band 0; bits 8
// to 15 hold the channels.
constexpr uint32_t kBandBit = 0x10000;
constexpr uint32_t kAllChannels = 0xFF00;
constexpr uint32_t kChannelBits = 0xFF00;
constexpr uint32_t kFirstChannel = 0x100;

std::u16string Numbered(std::u16string_view name, int number)
{
    std::u16string text(name);
    for (char c : std::to_string(number)) {
        text.push_back(char16_t(c));
    }
    return text;
}

bool ReadDword(HKEY key, const std::u16string& name, DWORD* value)
{
    DWORD type = 0;
    DWORD size = sizeof(*value);
    return RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(*value);
}

void WriteDword(HKEY key, const std::u16string& name, DWORD value)
{
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Hundredths in the registry: written truncated toward zero, read back as a signed count.
DWORD Hundredths(float value) { return DWORD(LONG(value * 100.0f)); }
float FromHundredths(DWORD value) { return float(LONG(value)) / 100.0f; }

struct BandValues {
    DWORD flags;
    DWORD freq;
    DWORD bandwidth;
    DWORD gain;
};

// One channel's values of subkey Band<number>.
bool ReadBand(HKEY parent, int number, int channel, BandValues* out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, Numbered(u"Band", number).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    // Value names count channels from 1, and the number follows the whole name: channel 0 reads
    // Flags1, Freq1, BWx1001 and Gainx1001.
    const int c = channel + 1;
    const bool read = ReadDword(key, Numbered(u"Flags", c), &out->flags) && ReadDword(key, Numbered(u"Freq", c), &out->freq) &&
                      ReadDword(key, Numbered(u"BWx100", c), &out->bandwidth) &&
                      ReadDword(key, Numbered(u"Gainx100", c), &out->gain);
    RegCloseKey(key);
    return read;
}

}  // namespace

EqBandModel::EqBandModel()
{
    SetUserDefaults();
    SetStandardDefaults();
}

uint32_t EqBandModel::ForChannel(uint32_t flags, int channel)
{
    // Replaces the channel bits and keeps the rest: 0x1FF00 becomes 0x10100 for channel 0 and
    // 0x10200 for channel 1.
    return (flags & ~kChannelBits) | (kFirstChannel << channel);
}

void EqBandModel::SetUserDefaults()
{
    for (int i = 0; i < kUserBands; ++i) {
        user[size_t(i)] = { .flags = (kBandBit << i) | kAllChannels, .freq = kUserFreqs[size_t(i)], .bandwidth = 1.0f,
                            .gain = 0.0f, .baseGain = 0.0f };
    }
}

void EqBandModel::SetStandardDefaults()
{
    for (auto& channel : channels) {
        for (int j = 0; j < kStandardBands; ++j) {
            channel[size_t(j)] = { .Flags = (kBandBit << j) | kAllChannels, .Freq = kStandardFreqs[size_t(j)],
                                   .Bandwidth = 1.0f, .Gain = 0.0f };
        }
    }
}

void EqBandModel::PlaceUserBands()
{
    // Only channel 0 decides the placement; the result is then written to both channels.
    const auto& standard = channels[0];
    int placed = 0;
    for (int j = 0; j < kStandardBands && placed < kUserBands; ++j) {
        // With the default gains all ten bands qualify, so the five user bands land on standard
        // bands 0 to 4 whatever their frequencies.
        if (standard[size_t(j)].Gain == 0.0f) {
            carrier[size_t(placed++)] = j;
        }
    }
    int j = 0;   // the walk over the standard bands goes once, from the first
    for (int i = placed; i < kUserBands; ++i) {
        const uint32_t freq = user[size_t(i)].freq;
        if (freq <= standard[0].Freq) {
            carrier[size_t(i)] = 0;
            continue;
        }
        if (freq >= standard[kStandardBands - 1].Freq) {
            carrier[size_t(i)] = kStandardBands - 1;
            continue;
        }
        // Stops at band 8 at the latest, so j + 1 stays a valid standard band.
        while (j + 1 < kStandardBands - 1 && standard[size_t(j + 1)].Freq < freq) {
            ++j;
        }
        // Signed distances: user bands read from the registry need not come in rising order.
        const int64_t below = std::llabs(int64_t(freq) - int64_t(standard[size_t(j)].Freq));
        const int64_t above = std::llabs(int64_t(standard[size_t(j + 1)].Freq) - int64_t(freq));
        // With the standard frequencies, 6000 lies 2000 from both 4000 and 8000, and the tie goes
        // to band 7, the lower one. Bands already in use are not excluded, so two user bands can
        // share a carrier.
        carrier[size_t(i)] = above < below ? j + 1 : j;
    }
    for (int i = 0; i < kUserBands; ++i) {
        UserBand& band = user[size_t(i)];
        const qhda::EqBand& carrying = standard[size_t(carrier[size_t(i)])];
        // Taking off the old base gain first keeps repeated placements from adding up. Gain 5 on
        // base 2 is a stored 3; on a carrier with gain -4 it becomes -1.
        const float stored = band.gain - band.baseGain;
        // The band bit comes from the carrier and the low half stays the user band's own: 0x1FF00
        // carried by band 3 becomes 0x8FF00.
        band.flags = (band.flags & 0xFFFF) | (carrying.Flags & ~0xFFFFu);
        band.baseGain = carrying.Gain;
        band.gain = stored + band.baseGain;
        for (int c = 0; c < kChannels; ++c) {
            channels[size_t(c)][size_t(kStandardBands + i)] = { .Flags = ForChannel(band.flags, c), .Freq = band.freq,
                                                                 .Bandwidth = band.bandwidth, .Gain = band.gain };
        }
    }
}

bool EqBandModel::ReadUserBands(HKEY eqKey)
{
    DWORD count = 0;
    bool read = ReadDword(eqKey, u"NumEUBands", &count) && count == kUserBands;
    for (int i = 0; read && i < kUserBands; ++i) {
        BandValues values {};
        // Channel 0 is enough, because WriteUserBands stores the same values for both channels
        // apart from the channel bits.
        read = ReadBand(eqKey, i + 1, 0, &values);
        user[size_t(i)] = { .flags = values.flags, .freq = values.freq, .bandwidth = FromHundredths(values.bandwidth),
                            .gain = FromHundredths(values.gain), .baseGain = 0.0f };
    }
    // A failure partway has already overwritten some bands, so all five go back to the defaults
    // together.
    if (!read) {
        SetUserDefaults();
    }
    return read;
}

void EqBandModel::WriteUserBands(HKEY eqKey) const
{
    WriteDword(eqKey, u"NumEUBands", kUserBands);
    WriteDword(eqKey, u"Channel", 9);
    for (int i = 0; i < kUserBands; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(eqKey, Numbered(u"Band", i + 1).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            continue;
        }
        const UserBand& band = user[size_t(i)];
        for (int c = 0; c < kChannels; ++c) {
            WriteDword(key, Numbered(u"Flags", c + 1), ForChannel(band.flags, c));
            WriteDword(key, Numbered(u"Freq", c + 1), band.freq);
            WriteDword(key, Numbered(u"BWx100", c + 1), Hundredths(band.bandwidth));
            // The base gain is left out, since it belongs to the carrier and PlaceUserBands adds
            // it again after loading.
            WriteDword(key, Numbered(u"Gainx100", c + 1), Hundredths(band.gain - band.baseGain));
        }
        RegCloseKey(key);
    }
}

bool EqBandModel::ReadStandardBands(HKEY locationKey)
{
    DWORD count = 0;
    if (!ReadDword(locationKey, u"NumBands", &count) || count != kStandardBands) {
        return false;
    }
    // Reading into a copy means a failure at a late band leaves the present bands whole. The copy
    // also carries the user slots through unchanged.
    auto read = channels;
    for (int c = 0; c < kChannels; ++c) {
        for (int j = 0; j < kStandardBands; ++j) {
            BandValues values {};
            if (!ReadBand(locationKey, j + 1, c, &values)) {
                return false;
            }
            read[size_t(c)][size_t(j)] = { .Flags = values.flags, .Freq = values.freq,
                                           .Bandwidth = FromHundredths(values.bandwidth), .Gain = FromHundredths(values.gain) };
        }
    }
    channels = read;
    return true;
}

bool EqBandModel::Reload(const std::u16string& locationSubkey)
{
    HKEY eqKey = nullptr;
    const bool opened = CreatePanelKey(HKEY_LOCAL_MACHINE, kEqKey, KEY_READ | KEY_WRITE, &eqKey) == ERROR_SUCCESS;
    if (!m_userBandsLoaded) {
        SetUserDefaults();
        if (opened) {
            ReadUserBands(eqKey);
        }
        // Set even when the key could not be opened or read, so later calls keep the user bands in
        // memory and do not reload them over changes.
        m_userBandsLoaded = true;
    }
    SetStandardDefaults();
    HKEY locationKey = nullptr;
    if (opened && RegOpenKeyExW(eqKey, locationSubkey.c_str(), 0, KEY_READ, &locationKey) == ERROR_SUCCESS) {
        ReadStandardBands(locationKey);
        RegCloseKey(locationKey);
        RegCloseKey(eqKey);
        return false;
    }
    PlaceUserBands();
    if (opened) {
        WriteUserBands(eqKey);
        RegCloseKey(eqKey);
    }
    return true;
}

std::vector<qhda::EqBandRequest> EqBandModel::Requests(Range range) const
{
    const int first = range == Range::Standard ? 0 : kStandardBands;
    const int count = range == Range::Standard ? kStandardBands : kUserBands;
    std::vector<qhda::EqBandRequest> requests;
    for (int b = first; b < first + count; ++b) {
        const qhda::EqBand& band = channels[0][size_t(b)];
        // One request serves both channels: their flags are joined, such as 0x10100 | 0x10200 =
        // 0x10300, and the other values come from channel 0. The gain is limited only in the
        // request, so 12 is sent as 10 while the model keeps 12.
        requests.push_back({ .Request = uint32_t(qhda::EqBandOperation::SetBand), .Argument = 0,
                             .Band = { .Flags = band.Flags | channels[1][size_t(b)].Flags, .Freq = band.Freq,
                                       .Bandwidth = band.Bandwidth, .Gain = std::clamp(band.Gain, kMinGain, kMaxGain) } });
    }
    return requests;
}

}  // namespace orv
