#pragma once
// The adapter's services that effects use: its engine, the codec objects (either may be absent), the
// settings copies, the codec event chain and registry access.
#include "adapter/codec_event.h"
#include "base/ntstatus.h"
#include "base/types.h"
#include "effects/engine_services.h"

struct MicArrayKitOps;
struct MicArrayDebugTable;
enum class MicArrayTableKind : ULONG;

// The settings snapshot fields that effects read (Settings\OEM values; absent values read as 0).
struct EffectSettings {
    LONG DefaultAECMicHighLevel;     // dB Q16; 0x180000 when absent
    ULONG EqProfile;
    ULONG OVEQProfile;
    ULONG AppsUpdates;               // bit 3 beam forming, bit 5 echo cancellation, bit 6 mic noise reduction
    ULONG Flags3;                    // bit 26: microphone-array library
    ULONG Flags5;                    // bit 4: one-key sound mode
    ULONG OneKeySoundMode;
    ULONG DisableHpAEC;
    ULONG InitMicMuteOptions;
    ULONG MIC_ENABLE_HPF;
};

// The private settings fields that effects read.
struct EffectPrivateSettings {
    ULONG BeamWidth;                 // low 16 bits: beam angle in degrees, high 16: mic spacing in mm
    ULONG MicNrAgressivenessLevel;
};

// An amplifier or input gain range in dB Q16; 0x80000000 = unset.
struct GainRange {
    LONG Step;
    LONG Reserved;
    LONG Minimum;
    LONG Maximum;
};

enum class AmpKind : ULONG { Output = 0, Input = 1 };
enum class AmpChannel : ULONG { Left = 1, Right = 2 };

class CodecWidgetServices {
public:
    // Cached widget parameter (4 input, 9 output amplifier capabilities); STATUS_UNSUCCESSFUL when not cached.
    virtual NTSTATUS GetCachedParameter(ULONG index, ULONG* value) = 0;
    // The 7-bit step and mute bit last written to that amplifier; STATUS_UNSUCCESSFUL when there is none.
    virtual NTSTATUS GetAppliedAmpGain(AmpKind kind, AmpChannel channel, ULONG ampIndex, ULONG* step, ULONG* mute) = 0;

protected:
    ~CodecWidgetServices() = default;
};

class CodecGroupServices {
public:
    virtual bool IsHeadphonePresent() = 0;
    virtual bool IsLineOutPresent() = 0;
    virtual ULONG SubsystemId() = 0;            // high half vendor, low half device
    // STATUS_INVALID_PARAMETER outside the group's widget range.
    virtual NTSTATUS GetWidget(ULONG nodeId, CodecWidgetServices** widget) = 0;

protected:
    ~CodecGroupServices() = default;
};

class CodecModelServices {
public:
    virtual ULONG ReadGroupConfigDefault() = 0;
    virtual NTSTATUS GetMicInputRange(GainRange* range) = 0;
    // For models that drive the microphone boost themselves; STATUS_UNSUCCESSFUL without acting otherwise.
    virtual NTSTATUS UpdateMicGain(ULONG nodeId, CodecEvent* event, LONG level, LONG* extra) = 0;

protected:
    ~CodecModelServices() = default;
};

class AdapterServices {
public:
    virtual EngineServices* GetEngine() = 0;
    virtual CodecGroupServices* GetFunctionGroup() = 0;      // null when absent
    virtual CodecModelServices* GetModel() = 0;              // null when absent

    // STATUS_UNSUCCESSFUL for a null buffer.
    virtual NTSTATUS GetSettings(EffectSettings* settings) = 0;
    virtual NTSTATUS GetPrivateSettings(EffectPrivateSettings* settings) = 0;
    // Copies the last gain event of direction 0 or 1 into records[direction]; STATUS_UNSUCCESSFUL without one.
    virtual NTSTATUS GetDirectionRecord(CodecEvent records[2], ULONG direction) = 0;

    // Listeners run in ascending priority; a second listener with the same id is refused. There is no
    // removal: the adapter dismantles the chain before it destroys the engine and its effects.
    virtual NTSTATUS RegisterCodecEventListener(ULONG id, ULONG priority, CodecEventCallback callback, void* context) = 0;
    // A copy passes every listener in order; their changes are copied back into event.
    virtual NTSTATUS BroadcastCodecEvent(CodecEvent* event) = 0;
    // The same after the adapter has resolved the event's widget.
    virtual NTSTATUS BroadcastWidgetEvent(CodecEvent* event) = 0;

    // A value under the driver's software key; length in and out, in bytes.
    virtual NTSTATUS ReadRegistryValue(PCWSTR subPath, PCWSTR valueName, ULONG* length, void* buffer) = 0;
    virtual NTSTATUS ReadRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, void* buffer, ULONG length) = 0;
    virtual NTSTATUS WriteRegistryPathValue(PCWSTR keyPath, PCWSTR valueName, ULONG type, const void* data, ULONG length) = 0;

    // Level to amplifier steps: the value clamped to the amplifier range, mapped onto the target range.
    virtual ULONG MapRangeToSteps(const GainRange& ampRange, const GainRange& targetRange, LONG value, LONG* remainder) = 0;

    // The adapter's device object as an opaque handle for EffectHost's work items; null without one.
    virtual void* GetDeviceObject() { return nullptr; }
    // The microphone-array library's entry points; null where the driver has none bound.
    virtual const MicArrayKitOps* GetMicArrayKit() { return nullptr; }
    // One of the driver-wide microphone-array debug tables with the spin lock that guards it;
    // STATUS_NOT_SUPPORTED where the driver keeps none.
    virtual NTSTATUS GetMicArrayTable(MicArrayTableKind /*kind*/, MicArrayDebugTable* /*table*/) { return STATUS_NOT_SUPPORTED; }

protected:
    ~AdapterServices() = default;
};
