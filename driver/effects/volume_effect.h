#pragma once
// The software capture volume: works in place on the capture ring after the microphone effect and takes
// its gains from the codec's volume and mute events, which it follows on the adapter's event chain.
#include "effects/dsp/db_q16.h"
#include "effects/dsp/volume_adjust.h"
#include "effects/effect_common.h"

class VolumeEffect final : public EffectCommon {
public:
    static constexpr ULONG kTableChannels = 8;

    VolumeEffect(EffectHost& host, ULONG poolTag) : EffectCommon(host, poolTag) {}
    ~VolumeEffect() override;

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    // In place: the input position is the output position.
    NTSTATUS GetInputPosition(ULONGLONG* position) override;
    BufferRole GetInputRole() override;
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;
    // The module keeps its own 48000 Hz, 2 channels whatever the format says.
    NTSTATUS Process() override;

    // The codec event chain's listener (PASSIVE_LEVEL).
    static void OnCodecEvent(void* context, CodecEvent* event);

    // Read-back for tests and diagnostics.
    const VolumeAdjust* Module() const { return m_volume; }
    bool Muted(ULONG channel) const { return m_mute[channel] != 0; }
    DbQ16 CaptureGain(ULONG channel) const { return m_captureGain[channel]; }
    DbQ16 Type3Gain(ULONG channel) const { return m_type3Gain[channel]; }
    DbQ16 Type1Gain(ULONG channel) const { return m_type1Gain[channel]; }
    ULONG CaptureState() const { return m_captureState; }

private:
    enum EventType : ULONG { LineGain = 1, AuxGain = 3, CaptureVolume = 4, Mute = 9 };

    void HandleEvent(CodecEvent& event);
    DbQ16 CaptureVolumeGain(const CodecEvent& event) const;
    // SetParam 4 with one pair under the own lock; only channels 0-3 take effect.
    void Apply(LONG channel, DbQ16 gain);
    void ClearTables();
    static bool HasTableEntry(LONG channel) { return channel >= 0 && channel < LONG(kTableChannels); }

    EffectSpinLock* m_captureLock = nullptr;
    VolumeAdjust* m_volume = nullptr;
    void* m_volumeBlock = nullptr;
    ULONG m_captureState = 0;
    ULONG m_mute[kTableChannels] {};
    DbQ16 m_captureGain[kTableChannels] {};
    DbQ16 m_type3Gain[kTableChannels] {};
    DbQ16 m_type1Gain[kTableChannels] {};
};
