#pragma once
// The render chain's ten-band equalizer with its level limiter, in place on the render mix ring. Two
// instances run: the profile equalizer plays the preset that the profile word names; the jack equalizer
// plays the bands and limiter set of the current output location and switches to the echo-control
// limiter while a capture with echo control runs.
//
// Locking: the own spin lock guards every module call and every field that Process reads (the gain, the
// table in use, the limiter sets and switches, night mode); Process takes it before the render mix lock.
// Registry work (Init, the profile request, the jack request with reload, the user-table operations)
// runs at PASSIVE_LEVEL without the lock, into the stored tables that Process never reads; the step
// that makes a stored table current takes the lock. Buffer-state broadcasts only store atomics.
#include <atomic>

#include "effects/dsp/db_q16.h"
#include "effects/dsp/eq_band.h"
#include "effects/dsp/lvl_rel_adjust.h"
#include "effects/dsp/soft_eq.h"
#include "effects/effect_common.h"
#include "equalizer_protocol.h"

class LimiterEqEffect final : public EffectCommon {
public:
    static constexpr ULONG kProfileKind = 0x40000000;
    static constexpr ULONG kJackKind = 0;
    static constexpr ULONG kLocationTables = 14;          // tables 0-13, one per location or preset
    static constexpr ULONG kUserTables = 2;               // tables 14 (speaker) and 15 (headphone)
    static constexpr ULONG kFirstUserTable = kLocationTables;
    static constexpr ULONG kLimiterSets = 14;
    static constexpr ULONG kUnityClipping = 32767;        // clipping volume of unity gain
    static constexpr ULONG kMaxWordsPerCall = 256;

    LimiterEqEffect(EffectHost& host, ULONG poolTag);
    ~LimiterEqEffect() override;

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    // PASSIVE_LEVEL for the requests that reach the registry (207, jack configuration with reload,
    // band operations 4 and 6).
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    NTSTATUS SyncInputPosition(ULONGLONG position) override;        // nothing: Process restarts itself
    NTSTATUS SyncOutputPosition(ULONGLONG position) override;       // sets Resync
    NTSTATUS Process() override;                                    // DISPATCH_LEVEL
    NTSTATUS SetFormat(const EffectFormat* format) override;
    NTSTATUS SetEnabled(ULONG flag) override;                       // no Resync
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;

    // Registry settings (limiter_eq_effect_settings.cpp). PASSIVE_LEVEL, no spin lock held.
    // Bands and clipping volumes of the driver key, or of every location of the equalizer index; always 0.
    NTSTATUS LoadJackEq(ULONG index);
    // The preset of the profile word's nibble (choice non-zero: the low nibble); 0 or STATUS_UNSUCCESSFUL
    // when the preset is the one in use or has no clipping volume. Reloads both user tables in any case.
    NTSTATUS ApplyEqProfile(ULONG kind, ULONG word, ULONG choice);
    void LoadUserClipping(ULONG preset, ULONG user);
    void LoadUserTable(ULONG preset, ULONG user);
    // Writes band `band` of user table `table` (14 or 15); the status of the last write.
    NTSTATUS SaveUserBand(ULONG table, ULONG band);
    // The limiter sets of every location of the equalizer index and the level keys; makes the set of
    // `index` current (the default set for an index without one); always 0.
    NTSTATUS LoadLimiterSets(ULONG index);
    // The echo-control set; the status of the last read.
    NTSTATUS LoadAecDrc();

    // Read-back for tests and diagnostics.
    ULONG Kind() const { return m_kind; }
    ULONG Location() const { return m_location; }
    ULONG EqIndex() const { return m_eqIndex; }
    ULONG ProfileIndex() const { return m_profileIndex; }
    ULONG ClippingVolume() const { return m_clippingVolume; }
    float Gain() const { return m_gain; }
    const EqBandTable& ActiveTable() const { return m_activeTable; }
    const EqBandTable& StoredTable(ULONG t) const;
    ULONG StoredClipping(ULONG t) const;
    const LimiterSet& ActiveLimiter() const { return m_activeLimiter; }
    const LimiterSet& AecLimiterSet() const { return m_aecLimiterSet; }
    const LimiterSet& StoredLimiterSet(ULONG i) const { return m_limiterSets[i]; }
    const LimiterSet& AecDrcSet() const { return m_aecDrcSet; }
    LimiterDc DcSettings() const { return { m_limiterThreshold, m_requiredDc }; }
    DbQ16 NightModeGainBoost() const { return { m_nightModeGainBoost }; }
    const SoftEq* Equalizer() const { return m_equalizer; }
    const LvlRelAdjust* Limiter() const { return m_limiter; }
    const LvlRelAdjust* AecLimiter() const { return m_aecLimiter; }
    bool UsesAecLimiter() const { return AecInUse(); }

private:
    bool IsProfile() const { return m_kind == kProfileKind; }
    bool AecInUse() const { return m_aecSwitch != 0 && m_captureRunning.load(std::memory_order_relaxed) != 0; }
    void SetGainFromClipping();                           // own lock held
    NTSTATUS SelectTable(ULONG t);                         // own lock held
    NTSTATUS SelectLimiterSet(ULONG i);                    // own lock held
    void ApplyLimiters();                                  // own lock held
    void SendActiveTable();                                // own lock held
    void ProcessBlock(float* samples, ULONG count);        // own and render locks held
    NTSTATUS BandsInfo(qhda::EqBandRequest* request);
    NTSTATUS SetLimiterParameters(const qhda::LimiterParameters* record);
    NTSTATUS ReadLimiterState(void* out);
    NTSTATUS SetJackConfig(ULONG location, ULONG reload);
    void FillStartCurve();
    void* AllocateState(ULONG bytes, void** block);

    EqBandTable& Table(ULONG t);
    ULONG& Clipping(ULONG t);

    SoftEq* m_equalizer = nullptr;
    void* m_equalizerBlock = nullptr;
    LvlRelAdjust* m_limiter = nullptr;
    void* m_limiterBlock = nullptr;
    LvlRelAdjust* m_aecLimiter = nullptr;
    void* m_aecLimiterBlock = nullptr;

    EffectSpinLock* m_renderLock = nullptr;

    ULONG m_kind = kJackKind;
    ULONG m_clipDetectArmed = 0;
    ULONG m_clippingVolume = kUnityClipping;
    float m_gain = 1.0f;
    ULONG m_location = 0;
    ULONG m_eqIndex = 0;
    EqBandTable m_bandTables[kLocationTables] {};
    EqBandTable m_activeTable {};
    ULONG m_tableClipping[kLocationTables] {};
    EqBandTable m_userTables[kUserTables] {};
    ULONG m_userClipping[kUserTables] {};
    ULONG m_profileIndex = 0;
    ULONG m_nightMode = 0;
    LONG m_nightModeGainBoost = 0;
    LimiterSet m_activeLimiter = kDefaultLimiterSet;
    USHORT m_limiterThreshold = 0;
    SHORT m_requiredDc = 0;
    LimiterSet m_aecLimiterSet = kDefaultLimiterSet;
    ULONG m_activeLimiterIndex = 0;
    LimiterSet m_limiterSets[kLimiterSets] {};
    LimiterSet m_aecDrcSet = kDefaultLimiterSet;
    ULONG m_aecSwitch = 0;
    std::atomic<ULONG> m_captureRunning { 0 };
};

NTSTATUS CreateLimiterEqEffect(EffectHost& host, EffectModule** slot);
