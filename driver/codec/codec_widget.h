#pragma once
// One node of the codec's audio function group. It caches the node's parameters and the current value
// of every verb-controlled state that applies to it, keeps two copies of each amplifier's gain and mute
// (last written, last requested), and offers one operation per control. Every setter sends its verb,
// then reads back and compares when the group asks for write validation. No lock: callers serialise.
// Above PASSIVE_LEVEL sends are asynchronous, nothing is read back and the caches keep what was sent.
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class CodecFunctionGroup;
struct WidgetWriteRule;

// Amplifier direction (masks: bit 0 input, bit 1 output) and side (masks: bit 0 left, bit 1 right).
enum : ULONG { kAmpDirInput = 1, kAmpDirOutput = 2 };
enum : ULONG { kAmpSideLeft = 1, kAmpSideRight = 2 };

constexpr ULONG kWidgetParameterCount = 11;  // index i is HD Audio parameter 0x09 + i
constexpr ULONG kWidgetStateCount = 15;

// Widget states, by index into the state table.
enum WidgetState : ULONG {
    kStateConnectionSelect, kStateProcessing, kStateCoefficientIndex, kStateCoefficient, kStateFormat,
    kStateDigitalControl, kStatePower, kStateStreamChannel, kStateSdiSelect, kStatePinControl,
    kStateUnsolicited, kStatePinSense, kStateEapd, kStateVolumeKnob, kStateConfigDefault,
};

struct CachedValue {
    ULONG command;  // the get verb (in place) that reads it
    ULONG valid;
    ULONG value;
};

struct AmpGainPair {
    USHORT left;   // amplifier byte: bits 6:0 gain step, bit 7 mute
    USHORT right;
};

class CodecWidget {
public:
    CodecWidget() = default;

    NTSTATUS Init(ULONG codecAddress, ULONG node, CodecFunctionGroup* group, ULONG capabilities);
    void Destroy();  // frees the arrays; the group frees the widget
    NTSTATUS RestoreState();

    NTSTATUS GetCachedParameter(ULONG index, PULONG value) const;
    NTSTATUS SupportsSampleRate(ULONG rate) const;
    NTSTATUS SupportsBitDepth(ULONG bits) const;

    NTSTATUS SetAmpGain(ULONG directionMask, ULONG sideMask, ULONG index, ULONG gain, ULONG mute);
    NTSTATUS CacheAmpGain(ULONG directionMask, ULONG sideMask, ULONG index, ULONG gain, ULONG mute);
    NTSTATUS GetAppliedAmpGain(ULONG direction, ULONG side, ULONG index, PULONG gain, PULONG mute) const;
    NTSTATUS GetRequestedAmpGain(ULONG direction, ULONG side, ULONG index, PULONG gain, PULONG mute) const;

    NTSTATUS SetStreamId(ULONG stream);
    NTSTATUS SetChannelId(ULONG channel);
    NTSTATUS GetStreamId(PULONG stream) const;
    NTSTATUS SetSampleRate(ULONG rate);
    NTSTATUS SetBitDepth(ULONG bits);
    NTSTATUS SetChannelCount(ULONG count);
    NTSTATUS GetSampleRate(PULONG rate) const;
    NTSTATUS GetBitDepth(PULONG bits) const;
    NTSTATUS GetChannelCount(PULONG count) const;
    NTSTATUS SetDigitalControl(ULONG digitalEnable, ULONG copyProtected, ULONG nonAudio);
    NTSTATUS SetDigitalCategory(ULONG generationLevel, ULONG categoryCode);

    NTSTATUS SetPinControl(ULONG headphone, ULONG output, ULONG vref, ULONG input);
    NTSTATUS GetPinControl(PULONG headphone, PULONG output, PULONG vref, PULONG input = nullptr) const;
    NTSTATUS SetEapd(ULONG eapd, ULONG btl);
    NTSTATUS GetEapd(PULONG eapd, PULONG btl) const;
    NTSTATUS SetLrSwap(ULONG swap);
    NTSTATUS SetUnsolicitedResponse(ULONG enable, ULONG tag);
    NTSTATUS GetPinSense(PULONG presence, PULONG impedance);
    NTSTATUS GetConfigDefault(PULONG value) const;

    NTSTATUS SelectConnection(ULONG index);
    NTSTATUS GetConnectionSelect(PULONG index) const;
    NTSTATUS FindConnectionIndex(ULONG node, PULONG index) const;
    NTSTATUS GetConnectionCount(PULONG count) const;
    NTSTATUS SetPowerState(ULONG state);  // 1 to 4: D0 to D3

    ULONG Node() const { return m_node; }
    ULONG Capabilities() const { return m_capabilities; }
    ULONG Type() const { return (m_capabilities >> 20) & 0xF; }
    ULONG ConnectionListLength() const { return m_connectionCount; }
    const ULONG* ConnectionList() const { return m_connections; }
    const CachedValue& State(ULONG index) const { return m_state[index]; }

private:
    NTSTATUS ReadParameters();
    NTSTATUS ReadState();
    NTSTATUS ReadConnectionList();
    NTSTATUS ReadAmpGains();
    NTSTATUS ReadGainArray(ULONG direction, AmpGainPair** applied, AmpGainPair** requested, ULONG count);
    NTSTATUS Write(const WidgetWriteRule& rule, ULONG value);
    NTSTATUS CheckAmpRequest(ULONG directionMask, ULONG sideMask, ULONG index, ULONG gain) const;
    NTSTATUS GetAmpGain(const AmpGainPair* const* arrays, ULONG direction, ULONG side, ULONG index, PULONG gain,
                        PULONG mute) const;
    NTSTATUS WriteFormat(ULONG format, ULONG mismatchStatus, bool compare);
    ULONG Send(ULONG verb, ULONG payload);
    bool StateCached(ULONG index) const { return m_state[index].valid != 0; }
    bool ParameterCached(ULONG index) const { return m_parameters[index].valid != 0; }
    bool PinCaps(ULONG mask) const { return ParameterCached(3) && (m_parameters[3].value & mask) != 0; }

    // Every member starts here: the pool hands out blocks filled with a pattern, and nothing written
    // to a block before the constructor runs survives into the object.
    CachedValue m_parameters[kWidgetParameterCount] {};
    CachedValue m_state[kWidgetStateCount] {};
    ULONG m_outAmpCount = 0;
    AmpGainPair* m_outApplied = nullptr;
    ULONG m_inAmpCount = 0;
    AmpGainPair* m_inApplied = nullptr;
    ULONG m_connectionCount = 0;
    ULONG* m_connections = nullptr;
    AmpGainPair* m_outRequested = nullptr;
    AmpGainPair* m_inRequested = nullptr;
    ULONG m_capabilities = 0;
    ULONG m_codecAddress = 0;
    ULONG m_node = 0;
    CodecFunctionGroup* m_group = nullptr;
};

}  // namespace qhda
