#pragma once
// Request ids each effect class answers through EffectModule::Request(id, value, value2, pointer). Every
// other id returns STATUS_INVALID_PARAMETER and changes nothing. The lock requests hand over, in pointer,
// one of the engine's ring locks.
#include "base/types.h"

enum class VolumeRequest : ULONG {
    CaptureLock = 100,
    ApplyGain = 101,            // value: gain mode 1, 3 or 4; value2: channel
};

enum class RateConverterRequest : ULONG {
    InputLock = 100,            // render mix
    OutputLock = 101,           // second render
};

enum class StreamTapRequest : ULONG {
    RenderMixLock = 100,
    TapLock = 101,
    PlayPosition = 102,         // pointer: out u64
    ClearedPosition = 103,      // pointer: out u64, how far the tap's stream may write
};

enum class SpeakerEnhanceRequest : ULONG {
    RenderMixLock = 101,
    NoiseReduction = 104,       // value 1 on, other values off
};

enum class SpatializerRequest : ULONG {
    GetSessionSec = 100,
    SetSessionSec = 101,
    GetRate = 102,
    SetRate = 103,
    GetAlgorithm = 104,
    SetAlgorithm = 105,
    GetSpread = 106,
    SetSpread = 107,
    GetSettings = 108,          // the six settings words out
    SetSettingsAndState = 109,
    GetEnabled = 110,
    SetSettings = 111,          // all six words, no change marked
    ExtraLock = 112,
    Suspended = 113,
};

enum class SpectrumRequest : ULONG {
    GetSessionSec = 100,
    SetSessionSec = 101,
    GetRate = 102,
    SetRate = 103,
    GetLevels = 104,            // 32 floats, dB
};

enum class HeadphoneVirtualizerRequest : ULONG {
    PositionLock = 200,
    Mode = 204,
    RestartSurround = 213,
};

enum class LimiterEqRequest : ULONG {
    LimiterParameters = 101,
    RenderLock = 200,
    Kind = 201,                 // before Init: 0x40000000 profile equalizer, 0 jack equalizer
    DebugPipes = 204,
    ArmClipDetect = 205,
    EqProfile = 207,
    NightMode = 304,
    AecSwitch = 305,
    LimiterState = 306,
    BandsInfo = 0x220430,
    GetProfileLocation = 0x220434,
    GetJackStatus = 0x220438,
    SetClippingVolume = 0x220440,
    GetClippingFlag = 0x220444,
    SetJackConfig = 0x220468,
};

enum class MicEnhanceRequest : ULONG {
    CaptureLock = 100,
    RenderLock = 101,
    EchoCancellation = 103,
    NoiseReduction = 104,
    TestType = 105,
    NoiseAttenuation = 106,
    EchoAttenuation = 107,
    ResidualEcho = 108,
    BeamForming = 109,
    NoiseReductionLevel = 115,
    MicArrayLibrary = 117,      // before Init
    LibraryAllowed = 118,
    LibraryBypass = 119,
    BoostGainStep = 121,
    MuteOptions = 122,
    HighPassFilter = 130,
};
