#pragma once
// The records, words and event codes that cross the private request protocol, shared by the driver and
// the programs. Everything here is a wire format: little-endian, sizes and offsets fixed by the asserts.
// The equalizer and limiter records are in equalizer_protocol.h, the two IntAzAud records in
// private_records.h.
#include <cstddef>
#include <cstdint>

namespace qhda {

// Bits of the adapter's FeatureWord (the registry's AppsUpdates) that requests set or read.
namespace feature {
constexpr uint32_t kRedirection = 1u << 0;
constexpr uint32_t kBeamForming = 1u << 3;
constexpr uint32_t kSpeakerNoiseReduction = 1u << 4;
constexpr uint32_t kEchoCancellation = 1u << 5;
constexpr uint32_t kMicNoiseReduction = 1u << 6;
constexpr uint32_t kRedirectionInput4 = 1u << 9;
constexpr uint32_t kRedirectionInput5 = 1u << 10;
constexpr uint32_t kRedirectionInput6 = 1u << 11;
constexpr uint32_t kRedirectionInput7 = 1u << 12;
constexpr uint32_t kJackPopupHidden = 1u << 13;
constexpr uint32_t kNightMode = 1u << 18;
constexpr uint32_t kHeadphoneLimiter = 1u << 21;
}  // namespace feature

// Replies of IOCTL_ECHOMERE_QUERY_AUDIO_EVENT.
constexpr uint32_t AUDIO_EVENT_DEVICE_REMOVING = 0x80000000;
constexpr uint32_t AUDIO_EVENT_PORT_A = 1;
constexpr uint32_t AUDIO_EVENT_PORT_B = 4;
constexpr uint32_t AUDIO_EVENT_PORT_C = 16;

// Which interface registered the notification event.
constexpr uint32_t kNotificationOwnerPelorin = 1;
constexpr uint32_t kNotificationOwnerOrvenza = 2;

// The 8-byte form of IOCTL_ECHOMERE_SET_EQ_PROFILE; any other length of 4 or more is the whole word.
struct EqProfileNibble {
    uint32_t Selector;
    uint32_t Value;
};
static_assert(sizeof(EqProfileNibble) == 8);
constexpr uint32_t kEqProfileHighNibble = 16;     // replace bits 4-7
constexpr uint32_t kEqProfileLowNibble = 80;      // replace bits 0-3

struct SpatializerSettings {
    uint32_t Size;          // 24
    uint32_t SessionSec;
    uint32_t Reserved;      // the driver's own word (0); a caller's value is replaced
    uint32_t Algorithm;     // 0 off, 1 or 2
    uint32_t Spread;
    uint32_t State;
};
static_assert(sizeof(SpatializerSettings) == 24);
static_assert(offsetof(SpatializerSettings, Reserved) == 8 && offsetof(SpatializerSettings, Algorithm) == 12);
static_assert(offsetof(SpatializerSettings, Spread) == 16 && offsetof(SpatializerSettings, State) == 20);

struct SpectrumSettings {
    uint32_t Size;          // 16
    uint32_t SessionSec;
    uint32_t Reserved;
    uint32_t State;         // 1 analyser on, anything else off
};
static_assert(sizeof(SpectrumSettings) == 16);
static_assert(offsetof(SpectrumSettings, Reserved) == 8 && offsetof(SpectrumSettings, State) == 12);

constexpr uint32_t kSpectrumBands = 16;
// Reply of IOCTL_ECHOMERE_GET_SPECTRUM_LEVELS, in dB (minus infinity for a band without energy): band b's
// left level at 2b, its right level at 2b + 1.
struct SpectrumLevels {
    float Levels[2 * kSpectrumBands];
};
static_assert(sizeof(SpectrumLevels) == 128);

// Reply of IOCTL_ECHOMERE_GET_ENGINE_STATUS; the engine fills all but the first word.
struct EngineStatus {
    uint32_t Reserved;
    uint32_t Mode;          // 2 when the path mode is 2, else 0
    uint32_t Active;        // 1 when the path mode is 1 or 2
    uint32_t Fixed;         // 73
    uint32_t OutputFlag;
};
static_assert(sizeof(EngineStatus) == 20);
static_assert(offsetof(EngineStatus, Fixed) == 12 && offsetof(EngineStatus, OutputFlag) == 16);

// Reply of IOCTL_ECHOMERE_GET_CODEC_INFO; words nobody fills stay 0.
struct CodecInfo {
    uint32_t EngineOption;
    uint32_t Rate;
    uint32_t Channels;
    uint32_t Bits;
};
static_assert(sizeof(CodecInfo) == 16);
static_assert(offsetof(CodecInfo, Rate) == 4 && offsetof(CodecInfo, Bits) == 12);

// IOCTL_ECHOMERE_SEND_CODEC_VERBS: Count then Count commands in; Count then Count responses out, in
// the same buffer.
struct RawVerbRequestHeader {
    uint32_t Count;
    // uint32_t Verb[Count] follows
};
struct RawVerbResponse {
    uint32_t Response;
    uint32_t ResponseEx;    // bits 0-3 SDI line, bit 4 unsolicited, bit 30 FIFO overrun, bit 31 valid
};
static_assert(sizeof(RawVerbResponse) == 8);
constexpr uint32_t RawVerbRequestBytes(uint32_t count) { return 4 + 4 * count; }
constexpr uint32_t RawVerbReplyBytes(uint32_t count) { return 4 + 8 * count; }

// IOCTL_ECHOMERE_SET_MIC_ARRAY_PARAMETERS: up to 400 bytes of (id, value) pairs; the u16 at offset 120
// selects the table (30 or less: a set list of that many entries; 31 or more: a read list).
constexpr uint32_t kMicArrayTableBytes = 400;
constexpr uint32_t kMicArrayMinInput = 61;
constexpr uint32_t kMicArrayCountOffset = 120;
constexpr uint32_t kMicArraySetListMax = 30;
struct MicArrayEntry {
    uint16_t ParameterId;
    uint16_t Value;
};
static_assert(sizeof(MicArrayEntry) == 4);

// Reply of IOCTL_ECHOMERE_GET_MIC_ARRAY_RESULTS.
struct MicArrayResults {
    MicArrayEntry Entry[31];
    uint8_t Zero[6];
};
static_assert(sizeof(MicArrayResults) == 130);

// Reply of IOCTL_ECHOMERE_QUERY_MODEL_RECORD, filled by the codec model.
struct JackReportEntry {
    uint32_t HeadphoneFlag;
    uint32_t PortIndex;     // 0 = A ... 6 = G
    uint32_t DeviceCode;    // 1 headphone, 4 line output or speaker, 0 none stated
};
struct JackReport {
    uint32_t Count;         // 0 to 12
    JackReportEntry Entry[12];
};
static_assert(sizeof(JackReport) == 148);
static_assert(offsetof(JackReport, Entry) == 4 && sizeof(JackReportEntry) == 12);
static_assert(offsetof(JackReportEntry, PortIndex) == 4 && offsetof(JackReportEntry, DeviceCode) == 8);

// The SRS block of IOCTL_ECHOMERE_GET_SRS_PARAMETERS and IOCTL_ECHOMERE_SET_SRS_PARAMETERS, as the panel
// holds it: list indices (-1 for none), check states (0 or 1) and levels as IEEE single floats.
struct SrsParameters {
    uint32_t Valid;                   // 1 once the driver answered a read; the block is sent only then
    int32_t OutputMode;
    int32_t InputMode;
    float OutputGain;
    float InputGain;
    float BypassGain;
    float SurroundLevel;
    uint32_t SurroundEnable;
    uint32_t DialogClarityEnable;
    float DialogClarityLevel;
    uint32_t DefinitionFrontEnable;
    float DefinitionFrontLevel;
    uint32_t DefinitionCenterEnable;
    float DefinitionCenterLevel;
    uint32_t TruBassFrontEnable;
    uint32_t TruBassSubEnable;
    int32_t TruBassFrontSpeakerSize;
    int32_t TruBassSubSpeakerSize;
    float TruBassSubLevel;
    float TruBassFrontLevel;
    uint32_t Srs3dEnable;
    int32_t Srs3dMode;
    float Srs3dSpace;
    float Srs3dCenter;
    uint32_t HighBitRate;
    uint32_t FocusEnable;
    float FocusLevel;
    uint32_t LimiterEnable;
    float LimiterLevel;
};
static_assert(sizeof(SrsParameters) == 116);
static_assert(offsetof(SrsParameters, OutputMode) == 4 && offsetof(SrsParameters, OutputGain) == 12);
static_assert(offsetof(SrsParameters, SurroundLevel) == 24 && offsetof(SrsParameters, SurroundEnable) == 28);
static_assert(offsetof(SrsParameters, DialogClarityLevel) == 36 && offsetof(SrsParameters, DefinitionFrontEnable) == 40);
static_assert(offsetof(SrsParameters, DefinitionCenterLevel) == 52 && offsetof(SrsParameters, TruBassFrontEnable) == 56);
static_assert(offsetof(SrsParameters, TruBassFrontSpeakerSize) == 64 && offsetof(SrsParameters, TruBassSubLevel) == 72);
static_assert(offsetof(SrsParameters, TruBassFrontLevel) == 76 && offsetof(SrsParameters, Srs3dEnable) == 80);
static_assert(offsetof(SrsParameters, Srs3dMode) == 84 && offsetof(SrsParameters, Srs3dCenter) == 92);
static_assert(offsetof(SrsParameters, HighBitRate) == 96 && offsetof(SrsParameters, FocusLevel) == 104);
static_assert(offsetof(SrsParameters, LimiterEnable) == 108 && offsetof(SrsParameters, LimiterLevel) == 112);

}  // namespace qhda
