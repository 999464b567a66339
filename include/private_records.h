#pragma once
// The two records behind the IntAzAudPrivateInterface requests: what the driver supports and how it is
// set. Both are plain arrays of little-endian 32-bit words that cross the user/kernel boundary as they are.
#include <cstddef>

#include "base/types.h"

namespace qhda {

struct PrivateInfoRecord {
    ULONG Reserved0;
    ULONG RetaskModeSupported;
    ULONG HpModeSupported[3];
    ULONG Reserved20;
    ULONG SpdifInputSampleRateSupported[3];
    ULONG SpdifInputBitDepthSupported[4];
    ULONG ReceiverSampleRates[3];       // 44100, 48000, 96000 Hz
    ULONG ReceiverBitDepths[4];         // 16, 20, 24, 32 bits
    ULONG CenterLfeSwapSupported;
};
static_assert(sizeof(PrivateInfoRecord) == 84);
static_assert(offsetof(PrivateInfoRecord, HpModeSupported) == 8);
static_assert(offsetof(PrivateInfoRecord, Reserved20) == 20);
static_assert(offsetof(PrivateInfoRecord, SpdifInputSampleRateSupported) == 24);
static_assert(offsetof(PrivateInfoRecord, SpdifInputBitDepthSupported) == 36);
static_assert(offsetof(PrivateInfoRecord, ReceiverSampleRates) == 52);
static_assert(offsetof(PrivateInfoRecord, ReceiverBitDepths) == 64);
static_assert(offsetof(PrivateInfoRecord, CenterLfeSwapSupported) == 80);

struct PrivateSettingsRecord {
    ULONG Version;                      // always 1; a new record must carry the same value
    ULONG CreateRearMaxOutChannels;
    ULONG MaxRearSampleRate;
    ULONG RetaskMode;
    ULONG HpMode;                       // 0 to 2
    ULONG HpShutsOffRearSpeaker;        // only with HpMode 1
    ULONG SpdifOutputEchosRearRenderWhenNoAc3;
    ULONG SpdifInputSampleRate;         // index 0 to 2
    ULONG SpdifInputBitDepth;           // index 0 to 3
    ULONG MaxLatencyInMS;
    ULONG StartDelayInMS;
    ULONG MaxReadAheadInMS;
    ULONG MaxKmixerReadAheadInMS;
    ULONG MaxAc3LatencyInMS;
    ULONG Enable3D;
    ULONG BeamWidth;
    ULONG MicNrAgressivenessLevel;
    ULONG SpkrNrAgressivenessLevel;
    ULONG ShutdownDelay;                // milliseconds
    ULONG ReceiverSampleRates[3];
    ULONG ReceiverBitDepths[4];
    ULONG CenterLfeSwap;
    ULONG PredefinedCodecsUseHardCodedTopo;   // must be non-zero
    ULONG DcOffsetWorkaround;
};
static_assert(sizeof(PrivateSettingsRecord) == 116);
static_assert(offsetof(PrivateSettingsRecord, HpMode) == 16);
static_assert(offsetof(PrivateSettingsRecord, SpdifInputSampleRate) == 28);
static_assert(offsetof(PrivateSettingsRecord, MaxLatencyInMS) == 36);
static_assert(offsetof(PrivateSettingsRecord, StartDelayInMS) == 40);
static_assert(offsetof(PrivateSettingsRecord, ShutdownDelay) == 72);
static_assert(offsetof(PrivateSettingsRecord, ReceiverSampleRates) == 76);
static_assert(offsetof(PrivateSettingsRecord, ReceiverBitDepths) == 88);
static_assert(offsetof(PrivateSettingsRecord, CenterLfeSwap) == 104);
static_assert(offsetof(PrivateSettingsRecord, DcOffsetWorkaround) == 112);

// The effect state of one playback endpoint, as the outside effects component exchanges it with the
// effects panel. The panel writes only the fields named here and sends every other byte back as the last
// get answered it.
struct EndpointEffectRecord {
    ULONG EndpointIdAddress;            // set: the 4-byte address of the panel's endpoint ID string
    BYTE Component4[4];
    ULONG Virtualizer;                  // set: 1 with state bit 1
    BYTE Component12[4];
    ULONG VirtualSpeaker;               // set: state bit 0
    ULONG DigitalLive;                  // set: state bit 2
    BYTE Component24[24];
    ULONG Reserved48;                   // set: always 0
    BYTE Component52[4];
    ULONG VirtualizerOn;                // get: non-zero while the virtualizer is on; set: as Virtualizer
    BYTE Component60[52];
};
static_assert(sizeof(EndpointEffectRecord) == 112);
static_assert(offsetof(EndpointEffectRecord, Virtualizer) == 8);
static_assert(offsetof(EndpointEffectRecord, VirtualSpeaker) == 16);
static_assert(offsetof(EndpointEffectRecord, DigitalLive) == 20);
static_assert(offsetof(EndpointEffectRecord, Reserved48) == 48);
static_assert(offsetof(EndpointEffectRecord, VirtualizerOn) == 56);

// The get request's input: the endpoint ID, zero-terminated and zero-padded.
constexpr size_t kEndpointIdBlockBytes = 150;
constexpr size_t kEndpointIdMaxChars = kEndpointIdBlockBytes / 2 - 1;   // 74 and the terminator
// The record's component bytes kept between a get and the next set: offsets 4 to 95.
constexpr size_t kEffectSavedOffset = 4;
constexpr size_t kEffectSavedBytes = 92;

}  // namespace qhda
