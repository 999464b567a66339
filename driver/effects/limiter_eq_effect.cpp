/*
 * Scales the render samples by a gain, equalizes them and, outside the profile instance, limits
 * their level. Settings move in two steps: they are first loaded into stored tables and limiter
 * sets, then a select call copies one of them into the active fields and pushes it to the signal
 * modules with SetParam. Process works on the ring with whatever was pushed last. The Kind request
 * has to come before Init, which branches on it, and the RenderLock request after Init, which
 * clears that pointer.
 */
#include "effects/limiter_eq_effect.h"

#include <cstring>

#include "effects/dsp/saturate.h"

namespace {

constexpr ULONG kOne = 1;
constexpr ULONG kZero = 0;
constexpr USHORT kChannelBits = 0xFF00;
constexpr USHORT kFlagsKeptOnRead = 0xFF0F;      // kind and channel mask; the band number is the entry's own

// dB Q16 sum that wraps as the 32-bit fields do, rather than overflow.
LONG AddDbQ16(LONG a, LONG b)
{
    return LONG(ULONG(a) + ULONG(b));
}

// Two neighbouring entries make one band, one for each channel bit: even entries carry 0x100, odd
// ones 0x200. Entry 5, for example, gets 0x200 and band number 5 / 2 = 2. The request supplies
// nothing but the filter kind.
USHORT EntryFlags(ULONG entry, ULONG kind)
{
    return USHORT(((entry & 1) != 0 ? 0x200 : 0x100) | (kind & kEqKindMask) | ((entry / 2) << kEqBandShift));
}

// An entry matches when the request has both the bit of its band and at least one of its channel
// bits. A request with 0x300 and one band bit therefore reaches both entries of that band.
bool Matches(const EqBandEntry& entry, ULONG bandFlags)
{
    const ULONG band = EqBandOf(entry.Flags);
    return (bandFlags & (1u << (qhda::kEqBandBitShift + band))) != 0 && (entry.Flags & kChannelBits & bandFlags) != 0;
}

// One matching entry of `table` takes the request's band; the stored band number stays the entry's.
void SetEntry(EqBandEntry& entry, ULONG index, const qhda::EqBand& band)
{
    entry.Freq = USHORT(band.Freq);
    // The gain is kept in 1/256 dB: 6.0 dB becomes 1536. Values outside the 16-bit range saturate,
    // so a huge boost cannot turn into a cut.
    entry.Gain = SaturatingTruncate<SHORT>(double(band.Gain) * 256.0);
    // A Q of zero is the stored form of a band that is switched off; GetEntry turns it back into
    // kEqBandOff. The bandwidth of a band switched off is not kept.
    entry.Q = (band.Flags & qhda::kEqBandOff) != 0 ? 0 : BandwidthToQ(band.Bandwidth);
    entry.Flags = EntryFlags(index, band.Flags);
}

void GetEntry(const EqBandEntry& entry, qhda::EqBand& band)
{
    band.Flags = (0x10000u << EqBandOf(entry.Flags)) | (entry.Flags & kFlagsKeptOnRead) |
                 (entry.Q == 0 ? qhda::kEqBandOff : 0);
    band.Freq = entry.Freq;
    band.Bandwidth = QToBandwidth(entry.Q);
    band.Gain = float(entry.Gain) / 256.0f;
}

// Reduces a kernel status to the band protocol's own codes: any success is done, a missing name is
// not found, and every other error is failed.
NTSTATUS BandResult(NTSTATUS status)
{
    if (NT_SUCCESS(status)) {
        return qhda::kEqResultDone;
    }
    return status == STATUS_OBJECT_NAME_NOT_FOUND ? qhda::kEqResultNotFound : qhda::kEqResultFailed;
}

}  // namespace

NTSTATUS CreateLimiterEqEffect(EffectHost& host, EffectModule** slot)
{
    return CreateEffect<LimiterEqEffect>(host, EffectClass::LimiterEq, slot);
}

LimiterEqEffect::LimiterEqEffect(EffectHost& host, ULONG poolTag) : EffectCommon(host, poolTag)
{
    m_host.InitializeSpinLock(&m_ownLock);
}

LimiterEqEffect::~LimiterEqEffect()
{
    // The equalizer closes its pipes while its state block still exists; the loop below frees that
    // block.
    if (m_equalizer != nullptr) {
        m_equalizer->ClosePipes();
    }
    // Init returns early without freeing what it has allocated, so blocks of a half-finished Init
    // are released here as well.
    for (void* block : { m_equalizerBlock, m_limiterBlock, m_aecLimiterBlock }) {
        if (block != nullptr) {
            m_host.FreePool(block, m_poolTag);
        }
    }
}

// The block pointer is stored in the caller's member even when it is null, which is how the
// destructor knows what to free. The memory is zeroed before a module is attached to it.
void* LimiterEqEffect::AllocateState(ULONG bytes, void** block)
{
    *block = m_host.AllocateNonPaged(bytes, m_poolTag);
    if (*block != nullptr) {
        std::memset(*block, 0, bytes);
    }
    return *block;
}

// There is no range check here: t has to be below kLocationTables + kUserTables, as SelectTable
// makes sure. Index 14 is the first user table and 15 the second.
EqBandTable& LimiterEqEffect::Table(ULONG t)
{
    return t < kLocationTables ? m_bandTables[t] : m_userTables[t - kFirstUserTable];
}

ULONG& LimiterEqEffect::Clipping(ULONG t)
{
    return t < kLocationTables ? m_tableClipping[t] : m_userClipping[t - kFirstUserTable];
}

const EqBandTable& LimiterEqEffect::StoredTable(ULONG t) const
{
    // The modulo keeps any index inside the arrays: 16 reads user table 0 again.
    return t < kLocationTables ? m_bandTables[t] : m_userTables[(t - kFirstUserTable) % kUserTables];
}

ULONG LimiterEqEffect::StoredClipping(ULONG t) const
{
    return t < kLocationTables ? m_tableClipping[t] : m_userClipping[(t - kFirstUserTable) % kUserTables];
}

// Gives every stored table a flat curve at unity volume. Both entries of a band share a frequency
// that doubles from band to band: entries 0 and 1 get 31, entries 2 and 3 get 62, entries 4 and 5
// get 124. It runs before the settings are loaded, so whatever the loaders do not write keeps this
// curve.
void LimiterEqEffect::FillStartCurve()
{
    auto fill = [](EqBandTable& table) {
        for (ULONG i = 0; i < std::size(table.entries); ++i) {
            table.entries[i] = { .Flags = EntryFlags(i, ULONG(EqFilterKind::Peaking)),
                                 .Freq = USHORT(31u << (i / 2)), .Q = 362, .Gain = 0 };
        }
    };
    for (ULONG t = 0; t < kLocationTables; ++t) {
        fill(m_bandTables[t]);
        m_tableClipping[t] = kUnityClipping;
    }
    for (ULONG u = 0; u < kUserTables; ++u) {
        fill(m_userTables[u]);
        m_userClipping[u] = kUnityClipping;
    }
}

NTSTATUS LimiterEqEffect::Init(const EffectFormat* format, AdapterServices* adapter, void* /*extra*/)
{
    if (format == nullptr || adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    InitCommon(*format, adapter);
    m_renderLock = nullptr;
    m_captureRunning = 0;
    m_aecSwitch = m_clipDetectArmed = m_location = m_eqIndex = m_activeLimiterIndex = m_nightMode = 0;
    m_nightModeGainBoost = 0;
    m_clippingVolume = kUnityClipping;
    m_gain = 1.0f;

    if (CodecModelServices* model = m_adapter->GetModel(); model != nullptr) {
        m_eqIndex = model->ReadGroupConfigDefault() & 0xFF;
    }
    // Index 0 from the model counts as no choice, and the adapter's settings are asked instead. If
    // they cannot be read either, the index stays 0.
    if (m_eqIndex == 0) {
        EffectSettings settings {};
        if (NT_SUCCESS(m_adapter->GetSettings(&settings))) {
            m_eqIndex = settings.EqProfile & 0xFF;
        }
    }

    const ULONG eqBytes = SoftEq::GetStateSize();
    if (AllocateState(eqBytes, &m_equalizerBlock) == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_equalizer = AttachDspState<SoftEq>(m_equalizerBlock, eqBytes);
    m_equalizer->Init();
    SetFormat(format);

    FillStartCurve();
    // The status starts as a failure, so a kind that is neither the profile nor the jack one makes
    // Init fail below.
    NTSTATUS load = STATUS_UNSUCCESSFUL;
    if (IsProfile()) {
        load = ApplyEqProfile(1, m_location, 0);
    } else if (m_kind == kJackKind) {
        load = LoadJackEq(m_eqIndex);
    }
    {
        EffectLockGuard own(m_host, &m_ownLock);
        m_equalizer->Reset();
        if (!NT_SUCCESS(load)) {
            return STATUS_UNSUCCESSFUL;
        }
        // Playback starts with stored table 0. The gain is derived from the volume just copied, so
        // the copy has to come first.
        m_clippingVolume = m_tableClipping[0];
        SetGainFromClipping();
        m_activeTable = m_bandTables[0];
        SendActiveTable();
    }

    // The profile instance gets no limiters. Their pointers stay null there, and ApplyLimiters and
    // ProcessBlock test for that.
    if (!IsProfile()) {
        const ULONG lvlBytes = LvlRelAdjust::GetStateSize();
        if (AllocateState(lvlBytes, &m_limiterBlock) == nullptr || AllocateState(lvlBytes, &m_aecLimiterBlock) == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        {
            // The pointers are published and the modules initialized under one hold of the lock,
            // so Process cannot pick up a limiter that is not initialized yet.
            EffectLockGuard own(m_host, &m_ownLock);
            m_limiter = AttachDspState<LvlRelAdjust>(m_limiterBlock, lvlBytes);
            m_aecLimiter = AttachDspState<LvlRelAdjust>(m_aecLimiterBlock, lvlBytes);
            m_limiter->Init();
            m_aecLimiter->Init();
        }
        // ApplyLimiters can copy the echo-control set, so that set is read before a limiter set
        // becomes current.
        LoadAecDrc();
        LoadLimiterSets(m_eqIndex);
        EffectLockGuard own(m_host, &m_ownLock);
        const LimiterDc dc { m_limiterThreshold, m_requiredDc };
        m_limiter->SetParam(ULONG(LvlRelAdjustParam::DcGate), &dc, sizeof(dc));
        m_aecLimiter->SetParam(ULONG(LvlRelAdjustParam::DcGate), &dc, sizeof(dc));
    }

    EffectLockGuard own(m_host, &m_ownLock);
    m_equalizer->SetParam(ULONG(SoftEqParam::DebugPipes), &kOne, sizeof(kOne));
    m_equalizer->SetParam(ULONG(SoftEqParam::DebugPipes), &kZero, sizeof(kZero));
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::SetFormat(const EffectFormat* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    m_format = *format;
    if (format->OutputContainerBits != format->InputContainerBits) {
        return STATUS_INVALID_PARAMETER;
    }
    // A step is one frame, with one sample per channel. Process takes remainders by m_inputStep,
    // so the channel count must not be zero by the time it runs.
    m_inputStep = format->InputChannels;
    m_outputStep = format->OutputChannels;
    if (m_equalizer != nullptr) {
        m_equalizer->SetParam(ULONG(SoftEqParam::ChannelCount), &format->OutputChannels, sizeof(ULONG));
        m_equalizer->SetParam(ULONG(SoftEqParam::SampleRate), &format->OutputRate, sizeof(ULONG));
    }
    for (LvlRelAdjust* limiter : { m_limiter, m_aecLimiter }) {
        if (limiter != nullptr) {
            limiter->SetParam(ULONG(LvlRelAdjustParam::SampleRate), &format->InputRate, sizeof(ULONG));
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::SyncInputPosition(ULONGLONG)
{
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::SyncOutputPosition(ULONGLONG)
{
    m_resync = true;
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::SetEnabled(ULONG flag)
{
    m_enabled = flag;
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::OnBufferState(BufferRole role, ULONG state)
{
    if (role == BufferRole::RenderMix && state == ULONG(BufferState::Started)) {
        m_resync = true;
    } else if (role == BufferRole::Capture) {
        if (state == ULONG(BufferState::Started)) {
            m_captureRunning = 1;
        } else if (state == ULONG(BufferState::Stopped) || state == ULONG(BufferState::Paused)) {
            m_captureRunning = 0;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::Process()
{
    if (m_enabled == 0 || m_engine == nullptr || m_equalizer == nullptr) {
        return STATUS_SUCCESS;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    ULONGLONG counter = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (!EnterRenderWindow(GetOutputRole(), &counter, &status)) {
        return status;
    }
    // The counter is cut down to whole frames: with two channels, 1003 becomes 1002 and the odd
    // sample waits for a later call.
    const ULONGLONG bound = counter - counter % m_inputStep;
    if (bound == m_inputPosition) {
        return status;
    }
    NTSTATUS result = status;
    // The own lock is already held here. Code that needs both locks must take them in this order,
    // or two processors could wait for each other forever.
    EffectLockGuard ring(m_host, m_renderLock);
    if (bound > m_inputPosition && m_inputBuffer != nullptr) {
        ULONGLONG words = bound - m_inputPosition;
        // One call handles at most 256 samples, which bounds the time both locks are held. The
        // status tells the caller that samples remain. The limit is then cut to whole frames as
        // well: with six channels, 256 becomes 252.
        if (words > kMaxWordsPerCall) {
            words = kMaxWordsPerCall;
            result = STATUS_MORE_PROCESSING_REQUIRED;
        }
        words -= words % m_inputStep;
        // Positions count samples without wrapping, and the remainder gives the place in the ring.
        // With a length of 1024, position 1000 and 100 samples, the first block has 24 samples at
        // index 1000 and the second has 76 at the start. When nothing wraps, the second count is
        // zero and ProcessBlock returns at once.
        const ULONG index = ULONG(m_inputPosition % m_inputLength);
        const ULONG first = ULONG(words < m_inputLength - index ? words : m_inputLength - index);
        ProcessBlock(m_inputBuffer + index, first);
        ProcessBlock(m_inputBuffer, ULONG(words - first));
        // The samples were changed in place, so the output position advances by the same amount as
        // the input position.
        m_outputPosition += words;
        m_inputPosition += words;
    }
    return result;
}

// The order matters: the limiter comes last so that it sees the level after the gain and the
// equalizer's boosts. When the format has no valid output bits the samples stay untouched, though
// Process still moves its positions past them.
void LimiterEqEffect::ProcessBlock(float* samples, ULONG count)
{
    if (samples == nullptr || count == 0 || m_format.OutputValidBits == 0) {
        return;
    }
    // A volume of 32767 divides to exactly 1.0, so this comparison reliably skips the
    // multiplication at unity.
    if (m_gain != 1.0f) {
        const float gain = m_gain;
        for (ULONG i = 0; i < count; ++i) {
            samples[i] *= gain;
        }
    }
    m_equalizer->Process(samples, samples, count);
    if (!IsProfile() && m_limiter != nullptr) {
        LvlRelAdjust* limiter = AecInUse() ? m_aecLimiter : m_limiter;
        limiter->Process(samples, samples, count);
    }
}

// Maps the volume linearly to a factor: 32767 gives 1.0, 16384 about 0.5 and 0 silence.
void LimiterEqEffect::SetGainFromClipping()
{
    m_gain = float(m_clippingVolume) / float(kUnityClipping);
}

void LimiterEqEffect::SendActiveTable()
{
    if (m_equalizer != nullptr) {
        m_equalizer->SetParam(ULONG(SoftEqParam::Bands), m_activeTable.entries, ULONG(sizeof(m_activeTable.entries)));
    }
}

// Copies a stored table into the active one, so later edits of the active bands do not reach the
// stored table. An index out of range changes nothing. The gain is left alone; a caller that wants
// the table's volume to be heard calls SetGainFromClipping afterwards.
NTSTATUS LimiterEqEffect::SelectTable(ULONG t)
{
    if (t >= kLocationTables + kUserTables) {
        return STATUS_UNSUCCESSFUL;
    }
    m_clippingVolume = Clipping(t);
    m_activeTable = Table(t);
    SendActiveTable();
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::SelectLimiterSet(ULONG i)
{
    // Locations 14 and 15 are user tables without a limiter set of their own. They end here, and
    // the set in use stays in force.
    if (i >= kLimiterSets) {
        return STATUS_UNSUCCESSFUL;
    }
    m_activeLimiter = m_limiterSets[i];
    ApplyLimiters();
    return STATUS_SUCCESS;
}

// Rebuilds the parameters of both limiters from the active set, night mode and the echo-control
// set. Both are kept up to date whichever one is playing, so switching between them needs no
// further call. Does nothing until both limiters exist.
void LimiterEqEffect::ApplyLimiters()
{
    if (m_limiter == nullptr || m_aecLimiter == nullptr) {
        return;
    }
    // A set counts as usable when its attack and release times are both non-zero.
    const bool timed = m_activeLimiter.AttackTime != 0 && m_activeLimiter.ReleaseTime != 0;
    // Night mode alters a copy, so the boost is not added again on the next call and disappears
    // when night mode ends. An unusable set is replaced by the default set, with the boost as its
    // whole linear gain.
    LimiterSet speaker = m_activeLimiter;
    if (m_nightMode != 0) {
        if (timed) {
            speaker.LinearGain = AddDbQ16(speaker.LinearGain, m_nightModeGainBoost);
        } else {
            speaker = kDefaultLimiterSet;
            speaker.LinearGain = m_nightModeGainBoost;
        }
    }
    m_limiter->SetParam(ULONG(LvlRelAdjustParam::Limiter), &speaker, sizeof(speaker));

    // A usable set at an index other than 0 lends most of its values to the echo-control limiter,
    // which keeps its own Threshold and MaxOutputLevel. In the other cases the loaded echo-control
    // set is taken whole.
    if (m_activeLimiterIndex != 0 && timed) {
        m_aecLimiterSet.LinearGain = m_activeLimiter.LinearGain;
        m_aecLimiterSet.MaxInputLevel = m_activeLimiter.MaxInputLevel;
        m_aecLimiterSet.AttackTime = m_activeLimiter.AttackTime;
        m_aecLimiterSet.ReleaseTime = m_activeLimiter.ReleaseTime;
        m_aecLimiterSet.FastRelease = m_activeLimiter.FastRelease;
        m_aecLimiterSet.ClippingLevel = m_activeLimiter.ClippingLevel;
        // The release threshold is made relative to this limiter's own output level: with -6 dB
        // and -3 dB the sum is -9 dB, plus kDbQ16One.
        m_aecLimiterSet.ReleaseRateTh =
            AddDbQ16(AddDbQ16(m_aecLimiterSet.MaxOutputLevel, m_activeLimiter.ReleaseRateTh), kDbQ16One);
    } else {
        m_aecLimiterSet = m_aecDrcSet;
    }
    if (m_nightMode != 0) {
        // LinearGain was assigned afresh in both branches above, so the boost is added once
        // however often this runs.
        m_aecLimiterSet.LinearGain = AddDbQ16(m_aecLimiterSet.LinearGain, m_nightModeGainBoost);
    }
    m_aecLimiter->SetParam(ULONG(LvlRelAdjustParam::Limiter), &m_aecLimiterSet, sizeof(m_aecLimiterSet));
}

NTSTATUS LimiterEqEffect::Request(ULONG id, ULONG value, ULONG value2, void* pointer)
{
    switch (LimiterEqRequest(id)) {
    case LimiterEqRequest::RenderLock: {
        // Process reads the pointer while it holds the own lock, so it is replaced under that
        // lock.
        EffectLockGuard own(m_host, &m_ownLock);
        m_renderLock = static_cast<EffectSpinLock*>(pointer);
        return STATUS_SUCCESS;
    }
    case LimiterEqRequest::Kind:
        m_kind = value;
        return STATUS_SUCCESS;
    case LimiterEqRequest::DebugPipes:
        if (m_equalizer != nullptr) {
            const ULONG open = value == 1 ? 1 : 0;
            EffectLockGuard own(m_host, &m_ownLock);
            m_equalizer->SetParam(ULONG(SoftEqParam::DebugPipes), &open, sizeof(open));
        }
        return STATUS_INVALID_PARAMETER;
    case LimiterEqRequest::ArmClipDetect:
        // Detection is armed once; repeated requests succeed without reaching the module until
        // Init clears the flag.
        if (m_equalizer != nullptr && m_clipDetectArmed == 0) {
            m_clipDetectArmed = 1;
            EffectLockGuard own(m_host, &m_ownLock);
            m_equalizer->SetParam(ULONG(SoftEqParam::ClipDetect), &kOne, sizeof(kOne));
        }
        return STATUS_SUCCESS;
    case LimiterEqRequest::EqProfile: {
        if (!IsProfile() || m_equalizer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        // The registry is read before the lock is taken, because holding a spin lock raises the
        // processor to DISPATCH_LEVEL, where registry calls are not allowed.
        const NTSTATUS status = ApplyEqProfile(1, value, value2);
        if (NT_SUCCESS(status)) {
            EffectLockGuard own(m_host, &m_ownLock);
            SelectTable(m_profileIndex);
            m_location = m_profileIndex;
        }
        return status;
    }
    case LimiterEqRequest::LimiterParameters:
        return SetLimiterParameters(static_cast<const qhda::LimiterParameters*>(pointer));
    case LimiterEqRequest::NightMode: {
        EffectLockGuard own(m_host, &m_ownLock);
        if (value != m_nightMode) {
            m_nightMode = value;
            ApplyLimiters();
        }
        return STATUS_SUCCESS;
    }
    case LimiterEqRequest::AecSwitch: {
        EffectLockGuard own(m_host, &m_ownLock);
        m_aecSwitch = value;
        return STATUS_SUCCESS;
    }
    case LimiterEqRequest::LimiterState:
        return ReadLimiterState(pointer);
    case LimiterEqRequest::BandsInfo:
        return BandsInfo(static_cast<qhda::EqBandRequest*>(pointer));
    case LimiterEqRequest::GetProfileLocation:
        if (pointer != nullptr) {
            *static_cast<ULONG*>(pointer) = m_eqIndex;
        }
        return STATUS_SUCCESS;
    case LimiterEqRequest::GetJackStatus:
        if (pointer != nullptr) {
            *static_cast<ULONG*>(pointer) = m_location;
        }
        return STATUS_SUCCESS;
    case LimiterEqRequest::SetClippingVolume: {
        // The volume is 0-32767; a larger word would multiply the render mix far above full scale.
        const ULONG volume = value > kUnityClipping ? kUnityClipping : value;
        EffectLockGuard own(m_host, &m_ownLock);
        // This sets the gain alone and leaves m_clippingVolume as it is, so the next call of
        // SetGainFromClipping replaces it with the selected table's volume.
        m_gain = float(volume) / float(kUnityClipping);
        return STATUS_SUCCESS;
    }
    case LimiterEqRequest::GetClippingFlag: {
        if (pointer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        if (m_equalizer == nullptr) {
            return STATUS_SUCCESS;
        }
        // The flag is read into a local under the lock and copied out after release. The caller's
        // memory is written when the module returned a full LONG; otherwise it keeps its content,
        // although the request succeeds.
        LONG flag = 0;
        ULONG bytes = 0;
        {
            EffectLockGuard own(m_host, &m_ownLock);
            m_equalizer->GetParam(1, &flag, sizeof(flag), &bytes);
        }
        if (bytes == sizeof(flag)) {
            std::memcpy(pointer, &flag, sizeof(flag));
        }
        return STATUS_SUCCESS;
    }
    case LimiterEqRequest::SetJackConfig:
        return SetJackConfig(value, value2);
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS LimiterEqEffect::SetLimiterParameters(const qhda::LimiterParameters* record)
{
    if (record == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Starting from the active set keeps the fields that the record does not carry.
    LimiterSet set = m_activeLimiter;
    set.LinearGain = LONG(record->Param0);
    set.Threshold = LONG(record->Param1);
    set.MaxInputLevel = LONG(record->Param2);
    set.MaxOutputLevel = LONG(record->Param3);
    set.AttackTime = USHORT(record->Level0);
    set.ReleaseTime = USHORT(record->Level1);
    set.FastRelease = USHORT(record->Level2);
    set.ReleaseRateTh = LONG(record->Param4);
    set.ClippingLevel = LONG(record->Param5);
    // With scale 1 the two times are multiplied by 40 and cut to 16 bits: 128 becomes 5120. The
    // largest input that fits is 1638, giving 65520. FastRelease is not scaled.
    if (record->LevelScale == 1) {
        set.AttackTime = USHORT(set.AttackTime * 40u);
        set.ReleaseTime = USHORT(set.ReleaseTime * 40u);
    }
    EffectLockGuard own(m_host, &m_ownLock);
    m_activeLimiter = set;
    if (m_limiter != nullptr) {
        // The comparison uses the scaled time, so a record with 128 and scale 1 also gives 0 here.
        const ULONG pipes = set.AttackTime != 5120 ? 1 : 0;
        m_limiter->SetParam(ULONG(LvlRelAdjustParam::DebugPipes), &pipes, sizeof(pipes));
    }
    ApplyLimiters();
    return STATUS_SUCCESS;
}

NTSTATUS LimiterEqEffect::ReadLimiterState(void* out)
{
    if (IsProfile() || out == nullptr || m_limiter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The set starts zeroed, so fields the module does not fill are returned as zeros.
    LimiterSet set {};
    ULONG bytes = 0;
    {
        EffectLockGuard own(m_host, &m_ownLock);
        (AecInUse() ? m_aecLimiter : m_limiter)->GetParam(1, &set, sizeof(set), &bytes);
    }
    // 32 bytes: the set up to FastRelease, two bytes left as they were, then the two last levels.
    auto* bytesOut = static_cast<BYTE*>(out);
    std::memcpy(bytesOut, &set, offsetof(LimiterSet, Spare));
    // Two LONGs are copied from the address of ReleaseRateTh, so the level that follows it in
    // LimiterSet has to stay directly behind it.
    std::memcpy(bytesOut + offsetof(LimiterSet, ReleaseRateTh), &set.ReleaseRateTh, 2 * sizeof(LONG));
    return STATUS_SUCCESS;
}

// Moves to another location; naming the current one is refused before anything is loaded. Any
// stored data is reloaded first, without the lock, then the table, the gain and the limiter set
// change under a single hold, so Process never runs with a mixture of two locations. The status
// returned is that of the limiter set.
NTSTATUS LimiterEqEffect::SetJackConfig(ULONG location, ULONG reload)
{
    if (location == m_location) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!IsProfile() && reload == 1) {
        LoadJackEq(location);
        LoadLimiterSets(location);
    }
    EffectLockGuard own(m_host, &m_ownLock);
    SelectTable(location);
    m_location = location;
    SetGainFromClipping();
    const NTSTATUS status = SelectLimiterSet(location);
    m_activeLimiterIndex = location;
    return status;
}

NTSTATUS LimiterEqEffect::BandsInfo(qhda::EqBandRequest* request)
{
    if (request == nullptr) {
        return qhda::kEqResultFailed;
    }
    const ULONG user = request->Argument == 0 ? 0 : 1;
    switch (qhda::EqBandOperation(request->Request & qhda::kEqOperationMask)) {
    case qhda::EqBandOperation::SetBand: {
        EffectLockGuard own(m_host, &m_ownLock);
        for (ULONG i = 0; i < std::size(m_activeTable.entries); ++i) {
            EqBandEntry& entry = m_activeTable.entries[i];
            if (Matches(entry, request->Band.Flags)) {
                SetEntry(entry, i, request->Band);
                if (m_equalizer != nullptr) {
                    // A single entry is sent rather than the whole table; its flags tell which
                    // band and channel it belongs to. Only the active copy changes, so selecting a
                    // table again drops the edit.
                    m_equalizer->SetParam(ULONG(SoftEqParam::Bands), &entry, sizeof(entry));
                }
            }
        }
        return qhda::kEqResultDone;
    }
    case qhda::EqBandOperation::GetBand:
    case qhda::EqBandOperation::GetUserBand: {
        const bool fromUser = (request->Request & qhda::kEqOperationMask) == ULONG(qhda::EqBandOperation::GetUserBand);
        EffectLockGuard own(m_host, &m_ownLock);
        const EqBandTable& table = fromUser ? m_userTables[user] : m_activeTable;
        for (const EqBandEntry& entry : table.entries) {
            if (Matches(entry, request->Band.Flags)) {
                GetEntry(entry, request->Band);
                // The first match ends the search, because GetEntry has overwritten the request's
                // flags that Matches compares. A request for both channels is thus answered from
                // the even entry.
                return qhda::kEqResultDone;
            }
        }
        return BandResult(STATUS_OBJECT_NAME_NOT_FOUND);
    }
    case qhda::EqBandOperation::SelectTable: {
        EffectLockGuard own(m_host, &m_ownLock);
        const NTSTATUS status = SelectTable(request->Argument);
        SetGainFromClipping();
        m_location = request->Argument;
        return BandResult(status);
    }
    case qhda::EqBandOperation::SetUserBand: {
        // The user tables are stored tables: edited and saved without the lock, made current under it.
        EqBandTable& table = m_userTables[user];
        for (ULONG i = 0; i < std::size(table.entries); ++i) {
            if (Matches(table.entries[i], request->Band.Flags)) {
                SetEntry(table.entries[i], i, request->Band);
                // Entries i and i + 1 of an even i share a band, so i / 2 is the band number:
                // entry 7 saves band 3.
                SaveUserBand(kFirstUserTable + user, i / 2);
                m_location = kFirstUserTable + user;
            }
        }
        CodecGroupServices* group = m_adapter != nullptr ? m_adapter->GetFunctionGroup() : nullptr;
        const bool headphone = group != nullptr && group->IsHeadphonePresent();
        // An edited user table is heard when it fits the output in use: 15 with a headphone
        // present, 14 without. Otherwise the edit stays stored and the active table is not
        // touched. A missing function group counts as no headphone.
        if ((headphone && m_location == kFirstUserTable + 1) || (!headphone && m_location == kFirstUserTable)) {
            EffectLockGuard own(m_host, &m_ownLock);
            SelectTable(m_location);
            SetGainFromClipping();
        }
        return qhda::kEqResultDone;
    }
    case qhda::EqBandOperation::SaveUserTable:
        // The argument is used directly as an index here, unlike in the band operations, where any
        // non-zero value means user table 1.
        if (request->Argument > 1) {
            return BandResult(STATUS_UNSUCCESSFUL);
        }
        for (ULONG band = 0; band < kEqBands; ++band) {
            SaveUserBand(kFirstUserTable + request->Argument, band);
        }
        return qhda::kEqResultDone;
    }
    return qhda::kEqResultInvalidOperation;
}
