#include "eq_registry_fixture.h"

#include <cstring>
#include <span>

#include "registry/registry_types.h"
#include "registry_test_adapter.h"

namespace {

std::u16string Number(ULONG n)
{
    std::u16string out;
    do {
        out.insert(out.begin(), char16_t(u'0' + n % 10));
        n /= 10;
    } while (n != 0);
    return out;
}

const std::u16string kControl = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Quintora";
const std::u16string kSoftware = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Quintora\\OVEQ\\1";

}  // namespace

EqRegistryFixture::EqRegistryFixture(sim::RegistryStore& store) : m_store(store)
{
    m_store.PutKey(RegistryTestAdapter::kDriverKey);
    m_store.PutKey(kControl);
    m_store.PutKey(kSoftware);
}

std::u16string EqRegistryFixture::DriverEqKey()
{
    return std::u16string(RegistryTestAdapter::kDriverKey) + u"\\Settings\\EQ";
}

std::u16string EqRegistryFixture::LocationKey(ULONG index, ULONG location)
{
    return kControl + u"\\EQ\\" + Number(index) + u"\\" + Number(location);
}

std::u16string EqRegistryFixture::SecondLocationKey(ULONG index, ULONG location)
{
    return u"\\REGISTRY\\MACHINE\\SYSTEM\\Quintora\\EQ\\" + Number(index) + u"\\" + Number(location);
}

std::u16string EqRegistryFixture::PresetKey(ULONG preset)
{
    return kSoftware + u"\\" + Number(preset);
}

std::u16string EqRegistryFixture::UserKey(ULONG table)
{
    return PresetKey(table);
}

std::u16string EqRegistryFixture::LevelKey()
{
    return kControl + u"\\LvlRelAdjust";
}

std::u16string EqRegistryFixture::AecDrcKey()
{
    return kControl + u"\\AECDRC";
}

void EqRegistryFixture::Dword(const std::u16string& key, std::u16string_view name, ULONG value)
{
    m_store.PutKey(key);
    BYTE bytes[4];
    std::memcpy(bytes, &value, sizeof(bytes));
    m_store.PutValue(key, name, REG_DWORD, std::span<const BYTE>(bytes));
}

void EqRegistryFixture::Float(const std::u16string& key, std::u16string_view name, float value)
{
    ULONG bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    Dword(key, name, bits);
}

void EqRegistryFixture::Band(const std::u16string& key, ULONG band1, ULONG channel, const BandValues& v)
{
    const std::u16string bandKey = key + u"\\Band" + Number(band1);
    const std::u16string c = Number(channel);
    m_store.PutKey(bandKey);
    if (v.flags) Dword(bandKey, u"Flags" + c, *v.flags);
    if (v.gainQ16) Dword(bandKey, u"Gain_dB" + c, ULONG(*v.gainQ16));
    if (v.gainHundredths) Dword(bandKey, u"Gainx100" + c, ULONG(*v.gainHundredths));
    if (v.freq) Dword(bandKey, u"Freq" + c, *v.freq);
    if (v.qQ16) Dword(bandKey, u"Qfactor" + c, *v.qQ16);
    if (v.bwHundredths) Dword(bandKey, u"BWx100" + c, *v.bwHundredths);
}

void EqRegistryFixture::Limiter(const std::u16string& key, const LimiterValues& v, bool aecNames)
{
    m_store.PutKey(key);
    if (v.linearGain) Float(key, u"LinearGain", *v.linearGain);
    if (v.threshold) Float(key, u"Threshold", *v.threshold);
    if (v.maxInputLevel) Float(key, u"MaxInputLevel", *v.maxInputLevel);
    if (v.maxOutputLevel) Float(key, u"MaxOutputLevel", *v.maxOutputLevel);
    if (v.clippingLevel) Float(key, u"ClippingLevel", *v.clippingLevel);
    if (v.releaseRateTh) Float(key, u"ReleaseRateTh", *v.releaseRateTh);
    if (v.attackTime) Dword(key, u"AttackTime", *v.attackTime);
    if (v.releaseTime) Dword(key, u"ReleaseTime", *v.releaseTime);
    if (v.attackTimeInMs) Dword(key, u"AttackTimeInMS", *v.attackTimeInMs);
    if (v.releaseTimeInMs) Dword(key, aecNames ? u"ReleaseTimeInMS" : u"ReleaseTimeinMS", *v.releaseTimeInMs);
    if (v.fastReleaseMs) Dword(key, u"FastReleaseMS", *v.fastReleaseMs);
}

void EqRegistryFixture::DriverEq(std::optional<ULONG> numBands, std::optional<ULONG> clipping)
{
    m_store.PutKey(DriverEqKey());
    if (numBands) Dword(DriverEqKey(), u"NumBands", *numBands);
    if (clipping) Dword(DriverEqKey(), u"ClippingCtrlVol", *clipping);
}

void EqRegistryFixture::Location(ULONG index, ULONG location, std::optional<ULONG> numBands, std::optional<ULONG> clipping)
{
    const std::u16string key = LocationKey(index, location);
    m_store.PutKey(key);
    if (numBands) Dword(key, u"NumBands", *numBands);
    if (clipping) Dword(key, u"ClippingCtrlVol", *clipping);
}

void EqRegistryFixture::Preset(ULONG preset, std::optional<ULONG> clipping)
{
    m_store.PutKey(PresetKey(preset));
    if (clipping) Dword(PresetKey(preset), u"ClippingCtrlVol", *clipping);
}

void EqRegistryFixture::Level(std::optional<ULONG> threshold, std::optional<ULONG> requiredDc, std::optional<LONG> boost)
{
    m_store.PutKey(LevelKey());
    if (threshold) Dword(LevelKey(), u"Threshold", *threshold);
    if (requiredDc) Dword(LevelKey(), u"RequiredDC", *requiredDc);
    if (boost) Dword(LevelKey(), u"NightModeGainBoost", ULONG(*boost));
}

std::optional<ULONG> EqRegistryFixture::ReadDword(const std::u16string& key, std::u16string_view name) const
{
    const std::optional<sim::RegistryValue> value = m_store.GetValue(key, name);
    if (!value || value->data.size() != 4) {
        return std::nullopt;
    }
    ULONG out = 0;
    std::memcpy(&out, value->data.data(), sizeof(out));
    return out;
}

std::optional<ULONG> EqRegistryFixture::ReadType(const std::u16string& key, std::u16string_view name) const
{
    const std::optional<sim::RegistryValue> value = m_store.GetValue(key, name);
    return value ? std::optional<ULONG>(value->type) : std::nullopt;
}
