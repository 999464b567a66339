// The equalizer and limiter settings of LimiterEqEffect in the registry: the driver key, the maker's
// location, level and echo-control keys under the control set, and the presets and user curves under
// the software hive. Every value is a 4-byte REG_DWORD; an absent value, or one of another length, leaves
// its field as it was. PASSIVE_LEVEL only, and never with a spin lock held: the values go into the stored
// tables and sets, and only the step that makes one current takes the own lock.
#include <cstring>

#include "effects/dsp/saturate.h"
#include "effects/limiter_eq_effect.h"

namespace {

constexpr ULONG kRegDword = 4;
constexpr ULONG kBandOffBit = 0x80;
constexpr ULONG kFlagsKept = 0xFF0F;
constexpr ULONG kProfileKindRegistry = 1;        // the preset trees live under OVEQ\1

constexpr PCWSTR kDriverEqKey = u"Settings\\EQ";
constexpr PCWSTR kLocationRoot = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Quintora\\EQ\\";
constexpr PCWSTR kSecondLocationRoot = u"\\Registry\\Machine\\System\\Quintora\\EQ\\";
constexpr PCWSTR kLevelKey = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Quintora\\LvlRelAdjust";
constexpr PCWSTR kAecDrcKey = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Quintora\\AECDRC";
constexpr PCWSTR kPresetRoot = u"\\Registry\\Machine\\Software\\Quintora\\OVEQ\\";
constexpr PCWSTR kUserRoot = u"\\REGISTRY\\Machine\\Software\\Quintora\\OVEQ\\1\\";

// A key path or value name built in place; long enough for every path here, and cut short, never
// overrun, past that.
class WideName {
public:
    WideName() { m_text[0] = 0; }
    WideName& operator<<(PCWSTR text)
    {
        while (*text != 0 && m_length + 1 < kCapacity) {
            m_text[m_length++] = *text++;
        }
        m_text[m_length] = 0;
        return *this;
    }
    WideName& operator<<(ULONG number)
    {
        WCHAR digits[11];
        int count = 0;
        do {
            digits[count++] = WCHAR(u'0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (count > 0 && m_length + 1 < kCapacity) {
            m_text[m_length++] = digits[--count];
        }
        m_text[m_length] = 0;
        return *this;
    }
    PCWSTR c_str() const { return m_text; }

private:
    static constexpr ULONG kCapacity = 192;
    WCHAR m_text[kCapacity];
    ULONG m_length = 0;
};

// One key of the registry: a sub-path of the driver's software key or an absolute path.
struct SettingsKey {
    AdapterServices* adapter;
    bool driverKey;
    PCWSTR path;

    NTSTATUS ReadStatus(PCWSTR name, ULONG* value) const
    {
        ULONG data = 0;
        NTSTATUS status;
        if (driverKey) {
            ULONG length = sizeof(data);
            status = adapter->ReadRegistryValue(path, name, &length, &data);
        } else {
            status = adapter->ReadRegistryPathValue(path, name, &data, sizeof(data));
        }
        if (status == STATUS_SUCCESS) {
            *value = data;
        }
        return status;
    }
    bool Read(PCWSTR name, ULONG* value) const { return ReadStatus(name, value) == STATUS_SUCCESS; }
    bool Read(PCWSTR name, ULONG channel, ULONG* value) const
    {
        WideName full;
        full << name << channel;
        return Read(full.c_str(), value);
    }
};

// The entry flags of a stored flags value: kind and channel mask kept, the band number from the lowest of
// the one-hot band bits (0 when none is set).
USHORT EntryFlagsOf(ULONG value)
{
    ULONG band = 0;
    while (band < kEqBands && (value & (0x10000u << band)) == 0) {
        ++band;
    }
    if (band == kEqBands) {
        band = 0;
    }
    return USHORT((value & kFlagsKept) | (band << kEqBandShift));
}

SHORT GainOfQ16(ULONG value) { return SHORT(LONG(value) >> 8); }
SHORT GainOfHundredths(ULONG value) { return SHORT(LONGLONG(LONG(value)) * 256 / 100); }
USHORT QOfQ16(ULONG value) { return USHORT(value >> 8); }
USHORT QOfBandwidthHundredths(ULONG value) { return BandwidthToQ(float(double(LONG(value)) / 100.0)); }

bool ReadGain(const SettingsKey& key, ULONG channel, SHORT* gain)
{
    ULONG value = 0;
    if (key.Read(u"Gain_dB", channel, &value)) {
        *gain = GainOfQ16(value);
        return true;
    }
    if (key.Read(u"Gainx100", channel, &value)) {
        *gain = GainOfHundredths(value);
        return true;
    }
    return false;
}

bool ReadQ(const SettingsKey& key, ULONG channel, USHORT* q)
{
    ULONG value = 0;
    if (key.Read(u"Qfactor", channel, &value)) {
        *q = QOfQ16(value);
        return true;
    }
    if (key.Read(u"BWx100", channel, &value)) {
        *q = QOfBandwidthHundredths(value);
        return true;
    }
    return false;
}

// A driver or location band: untouched without a flags value; otherwise rebuilt from the values present.
void ReadBandEntry(const SettingsKey& key, ULONG channel, EqBandEntry& entry)
{
    ULONG flags = 0;
    if (!key.Read(u"Flags", channel, &flags)) {
        return;
    }
    entry = { .Flags = EntryFlagsOf(flags), .Freq = 32, .Q = 0, .Gain = 0 };
    ReadGain(key, channel, &entry.Gain);
    ULONG freq = 0;
    if (key.Read(u"Freq", channel, &freq)) {
        entry.Freq = USHORT(freq);
    }
    if ((flags & kBandOffBit) == 0) {
        ReadQ(key, channel, &entry.Q);
    }
}

// "NumBands" of a key; a count past the table reads the table's bands and no more.
ULONG BandCount(ULONG value)
{
    return value > kEqBands ? kEqBands : value;
}

void ReadBands(AdapterServices* adapter, bool driverKey, PCWSTR keyPath, ULONG count, EqBandTable& table)
{
    for (ULONG k = 1; k <= count; ++k) {
        WideName bandKey;
        bandKey << keyPath << u"\\Band" << k;
        const SettingsKey key { adapter, driverKey, bandKey.c_str() };
        for (ULONG c = 1; c <= kEqChannels; ++c) {
            ReadBandEntry(key, c, table.entries[2 * (k - 1) + (c - 1)]);
        }
    }
}

LONG DbQ16OfFloat(ULONG bits)
{
    float db = 0.0f;
    std::memcpy(&db, &bits, sizeof(db));
    return SaturatingTruncate<LONG>(double(db) * 65536.0);
}

// The limiter values of one key over `set`, in their order; the status of the last read.
NTSTATUS ReadLimiterValues(const SettingsKey& key, PCWSTR releaseInMsName, LimiterSet& set)
{
    struct LevelValue {
        PCWSTR name;
        LONG LimiterSet::*field;
    };
    static constexpr LevelValue kLevels[] = {
        { u"LinearGain", &LimiterSet::LinearGain },
        { u"Threshold", &LimiterSet::Threshold },
        { u"MaxInputLevel", &LimiterSet::MaxInputLevel },
        { u"MaxOutputLevel", &LimiterSet::MaxOutputLevel },
        { u"ClippingLevel", &LimiterSet::ClippingLevel },
        { u"ReleaseRateTh", &LimiterSet::ReleaseRateTh },
    };
    ULONG value = 0;
    for (const LevelValue& level : kLevels) {
        if (key.Read(level.name, &value)) {
            set.*level.field = DbQ16OfFloat(value);
        }
    }
    struct TimeValue {
        PCWSTR name;
        USHORT LimiterSet::*field;
    };
    const TimeValue times[] = {
        { u"AttackTime", &LimiterSet::AttackTime },
        { u"ReleaseTime", &LimiterSet::ReleaseTime },
        { u"AttackTimeInMS", &LimiterSet::AttackTime },
        { releaseInMsName, &LimiterSet::ReleaseTime },
    };
    for (const TimeValue& time : times) {
        if (key.Read(time.name, &value)) {
            set.*time.field = USHORT(value);
        }
    }
    const NTSTATUS status = key.ReadStatus(u"FastReleaseMS", &value);
    if (status == STATUS_SUCCESS) {
        set.FastRelease = USHORT(value);
    }
    return status;
}

// The flat user curve: a low shelf, eight peaking bands and a high shelf, all at 0 dB.
void FillFlatUserCurve(EqBandTable& table)
{
    constexpr USHORT kFreqs[kEqBands] = { 31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
    for (ULONG j = 0; j < kEqBands; ++j) {
        const EqFilterKind kind = j == 0 ? EqFilterKind::LowShelf : j == kEqBands - 1 ? EqFilterKind::HighShelf
                                                                                      : EqFilterKind::Peaking;
        for (ULONG c = 0; c < kEqChannels; ++c) {
            table.entries[2 * j + c] = { .Flags = EqFlags(kind, j, USHORT(kEqChannelBit0 << c)), .Freq = kFreqs[j],
                                         .Q = 362, .Gain = 0 };
        }
    }
}

}  // namespace

NTSTATUS LimiterEqEffect::LoadJackEq(ULONG index)
{
    if (m_adapter == nullptr) {
        return STATUS_SUCCESS;
    }
    const SettingsKey driver { m_adapter, true, kDriverEqKey };
    ULONG value = 0;
    const bool driverBands = driver.Read(u"NumBands", &value);
    const ULONG driverCount = BandCount(value & 0xFFFF);
    if (driver.Read(u"ClippingCtrlVol", &value)) {
        m_tableClipping[0] = value;
    }
    if (driverBands) {
        ReadBands(m_adapter, true, kDriverEqKey, driverCount, m_bandTables[0]);
    }
    if (index < 1 || index >= kLocationTables || driverBands) {
        return STATUS_SUCCESS;
    }
    bool everyCount = true;
    bool anyClipping = false;
    ULONG count = 0;
    for (ULONG d = 1; d < kLocationTables; ++d) {
        WideName path;
        path << kLocationRoot << index << u"\\" << d;
        const SettingsKey location { m_adapter, false, path.c_str() };
        if (location.Read(u"ClippingCtrlVol", &value)) {
            m_tableClipping[d] = value;
            anyClipping = true;
        }
        count = 0;
        if (location.Read(u"NumBands", &value)) {
            count = BandCount(value);
        } else {
            everyCount = false;
        }
        ReadBands(m_adapter, false, path.c_str(), count, m_bandTables[d]);
    }
    // The second place is read only when every location gave a band count and none a clipping volume,
    // with the band count of the last location.
    if (everyCount && !anyClipping) {
        for (ULONG d = 1; d < kLocationTables; ++d) {
            WideName path;
            path << kSecondLocationRoot << index << u"\\" << d;
            const SettingsKey location { m_adapter, false, path.c_str() };
            if (location.Read(u"ClippingCtrlVol", &value)) {
                m_tableClipping[d] = value;
            }
            ReadBands(m_adapter, false, path.c_str(), count, m_bandTables[d]);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::ApplyEqProfile(ULONG kind, ULONG word, ULONG choice)
{
    if (m_adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG p = choice != 0 ? word & 0xF : (word >> 4) & 0xF;
    NTSTATUS result = STATUS_SUCCESS;
    if (p == 0 && m_profileIndex != 0) {
        for (ULONG& clipping : m_tableClipping) {
            clipping = kUnityClipping;
        }
        m_userClipping[choice != 0 ? 1 : 0] = kUnityClipping;
        m_clippingVolume = kUnityClipping;
    }
    if (kind != 0 && p >= 1 && p < kLocationTables) {
        WideName presetPath;
        presetPath << kPresetRoot << kind << u"\\" << p;
        ULONG value = 0;
        if (p == m_profileIndex || !SettingsKey { m_adapter, false, presetPath.c_str() }.Read(u"ClippingCtrlVol", &value)) {
            result = STATUS_UNSUCCESSFUL;
        } else {
            m_tableClipping[p] = value;
            EqBandTable& table = m_bandTables[p];
            for (ULONG k = 1; k <= kEqBands; ++k) {
                WideName bandPath;
                bandPath << presetPath.c_str() << u"\\Band" << k;
                const SettingsKey band { m_adapter, false, bandPath.c_str() };
                for (ULONG c = 1; c <= kEqChannels; ++c) {
                    ULONG flags = 0;
                    if (!band.Read(u"Flags", c, &flags)) {
                        continue;
                    }
                    // Both channels play the first channel's values; a second flags value only replaces the
                    // second channel's flags.
                    const ULONG e = 2 * (k - 1) + (c - 1);
                    const ULONG last = c == 1 ? e + 1 : e;
                    for (ULONG i = e; i <= last; ++i) {
                        EqBandEntry& entry = table.entries[i];
                        entry = { .Flags = EntryFlagsOf(flags), .Freq = 32, .Q = 0, .Gain = 0 };
                        ReadGain(band, 1, &entry.Gain);
                        if (band.Read(u"Freq", 1, &value)) {
                            entry.Freq = USHORT(value);
                        }
                        if ((flags & kBandOffBit) == 0) {
                            ReadQ(band, 1, &entry.Q);
                        }
                    }
                }
            }
        }
    }
    LoadUserClipping(word & 0xF, 1);
    LoadUserTable(word & 0xF, 1);
    LoadUserClipping((word >> 4) & 0xF, 0);
    LoadUserTable((word >> 4) & 0xF, 0);

    if (NT_SUCCESS(result) && p != m_profileIndex) {
        m_profileIndex = p;
        m_clippingVolume = p < kLocationTables ? m_tableClipping[p] : m_userClipping[p - kFirstUserTable];
        EffectLockGuard own(m_host, &m_ownLock);
        SetGainFromClipping();
    }
    return result;
}

void LimiterEqEffect::LoadUserClipping(ULONG preset, ULONG user)
{
    if (preset == 0 || user >= kUserTables) {
        return;
    }
    WideName path;
    path << kPresetRoot << kProfileKindRegistry << u"\\" << preset;
    ULONG value = 0;
    m_userClipping[user] = SettingsKey { m_adapter, false, path.c_str() }.Read(u"ClippingCtrlVol", &value)
                               ? value : kUnityClipping;
}

void LimiterEqEffect::LoadUserTable(ULONG preset, ULONG user)
{
    if (user >= kUserTables) {
        return;
    }
    EqBandTable& table = m_userTables[user];
    bool complete = true;
    for (ULONG k = 1; k <= kEqBands; ++k) {
        WideName path;
        path << kUserRoot << preset << u"\\Band" << k;
        const SettingsKey band { m_adapter, false, path.c_str() };
        EqBandEntry entry = table.entries[2 * (k - 1)];
        ULONG flags = 0;
        ULONG freq = 0;
        complete = ReadQ(band, 1, &entry.Q) && complete;
        if (band.Read(u"Flags", 1, &flags)) {
            entry.Flags = EntryFlagsOf(flags);
            if ((flags & kBandOffBit) != 0) {
                entry.Q = 0;
            }
        } else {
            complete = false;
        }
        if (band.Read(u"Freq", 1, &freq)) {
            entry.Freq = USHORT(freq);
        } else {
            complete = false;
        }
        complete = ReadGain(band, 1, &entry.Gain) && complete;
        // The curve is stored for the first channel; the second plays it on its own channel bit.
        EqBandEntry second = entry;
        if ((second.Flags & kEqChannelBit0) != 0) {
            second.Flags = USHORT((second.Flags & ~kEqChannelBit0) | (kEqChannelBit0 << 1));
        }
        table.entries[2 * (k - 1)] = entry;
        table.entries[2 * (k - 1) + 1] = second;
    }
    if (!complete) {
        FillFlatUserCurve(table);
    }
}

NTSTATUS LimiterEqEffect::SaveUserBand(ULONG table, ULONG band)
{
    if (band >= kEqBands || table < kFirstUserTable || table >= kFirstUserTable + kUserTables || m_adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const EqBandEntry entry = m_userTables[table - kFirstUserTable].entries[2 * band];
    WideName userKey;
    userKey << kUserRoot << table;
    const ULONG numBands = kEqBands;
    NTSTATUS status = m_adapter->WriteRegistryPathValue(userKey.c_str(), u"NumBands", kRegDword, &numBands, sizeof(numBands));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WideName bandKey;
    bandKey << userKey.c_str() << u"\\Band" << (band + 1);
    const struct {
        PCWSTR name;
        ULONG value;
    } values[] = {
        { u"Qfactor1", ULONG(entry.Q) << 8 },
        { u"BWx1001", ULONG(SaturatingTruncate<LONG>(double(QToBandwidth(entry.Q)) * 100.0)) },
        { u"Flags1", (0x10000u << EqBandOf(entry.Flags)) | (entry.Q == 0 ? kBandOffBit : 0) | (entry.Flags & kFlagsKept) },
        { u"Freq1", entry.Freq },
        { u"Gain_dB1", ULONG(LONG(entry.Gain) * 256) },
        { u"Gainx1001", ULONG(SaturatingTruncate<LONG>(double(entry.Gain) * 0.390625)) },
    };
    for (const auto& v : values) {
        status = m_adapter->WriteRegistryPathValue(bandKey.c_str(), v.name, kRegDword, &v.value, sizeof(v.value));
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return status;
}

NTSTATUS LimiterEqEffect::LoadLimiterSets(ULONG index)
{
    USHORT threshold = 0;
    SHORT requiredDc = 0;
    LONG boost = m_nightModeGainBoost;
    for (LimiterSet& set : m_limiterSets) {
        set = kDefaultLimiterSet;
    }
    if (m_adapter != nullptr) {
        const SettingsKey level { m_adapter, false, kLevelKey };
        ULONG value = 0;
        if (level.Read(u"Threshold", &value)) {
            threshold = USHORT(value);
        }
        if (level.Read(u"RequiredDC", &value)) {
            requiredDc = SHORT(value);
        }
        if (level.Read(u"NightModeGainBoost", &value)) {
            boost = LONG(value);
        }
        if (index != 0) {
            for (ULONG i = 0; i < kLimiterSets; ++i) {
                WideName path;
                path << kLocationRoot << index << u"\\" << i;
                ReadLimiterValues({ m_adapter, false, path.c_str() }, u"ReleaseTimeinMS", m_limiterSets[i]);
            }
        }
    }
    EffectLockGuard own(m_host, &m_ownLock);
    m_limiterThreshold = threshold;
    m_requiredDc = requiredDc;
    m_nightModeGainBoost = boost;
    // The index is a configuration byte or a program's choice; only 0-13 name a set.
    m_activeLimiter = index < kLimiterSets ? m_limiterSets[index] : kDefaultLimiterSet;
    ApplyLimiters();
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::LoadAecDrc()
{
    m_aecDrcSet = kDefaultLimiterSet;
    NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (m_adapter != nullptr) {
        status = ReadLimiterValues({ m_adapter, false, kAecDrcKey }, u"ReleaseTimeInMS", m_aecDrcSet);
    }
    EffectLockGuard own(m_host, &m_ownLock);
    m_aecLimiterSet = m_aecDrcSet;
    return status;
}
