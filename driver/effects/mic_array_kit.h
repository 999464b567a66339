#pragma once
// The seam to the outside microphone-array library: its entry points as the microphone enhancement
// effect calls them, and the effect's working set for it. The driver binds the entry points (AdapterServices
// hands them out); without a binding no instance opens and the library passes leave the capture alone.
#include "base/types.h"
#include "effects/effect_host.h"

class SrcModule;

struct MicArrayKitOps {
    // An instance, or null: at most five exist and an open id is refused.
    void* (*open)(ULONG id, ULONG mode, ULONG reserved);
    void (*close)(void* kit);
    void (*stop)(void* kit);
    // 0 = capture processing started.
    LONG (*waveInInit)(void* kit);
    LONG (*setParam)(void* kit, USHORT id, USHORT value);
    LONG (*getParam)(void* kit, USHORT id, USHORT* value);
    // 0 when the file held a record for the key and it was applied. PASSIVE_LEVEL.
    LONG (*loadParameterFile)(void* kit, PCWSTR path, USHORT vendor, USHORT device);
    // Two-channel 16-bit frames in; the processed capture at outRate in out, *outFrames frames (in: room).
    LONG (*processWithReference)(void* kit, const SHORT* mic, const SHORT* reference, ULONG referenceChannels,
                                 ULONG frames, ULONG rate, SHORT* out, ULONG* outFrames, ULONG outRate);
    LONG (*processCapture)(void* kit, const SHORT* mic, ULONG frames, ULONG rate, SHORT* out, ULONG* outFrames,
                           ULONG outRate, ULONG reserved);
};

// Library parameter ids the effect sets.
enum class KitParam : USHORT {
    Switch3 = 3,
    SubsystemReset = 94,
    SubsystemVendor = 110,
    SubsystemDevice = 111,
    CaptureMode = 163,
    NoiseMode = 242,
    ParameterSet = 244,
    Algorithm = 254,
};

// The driver-wide debug tables of 400 bytes each: the set list (30 entries {u16 id, u16 value}, then a
// u16 count at byte 120), the query list (31 entries, a u16 id in each 4 bytes) and the results (31
// entries {u16 id, u16 value}).
enum class MicArrayTableKind : ULONG { SetList, QueryList, Results };

struct MicArrayDebugTable {
    static constexpr ULONG kBytes = 400;
    static constexpr ULONG kCountOffset = 120;
    static constexpr ULONG kSetEntries = 30;
    static constexpr ULONG kQueryEntries = 31;

    EffectSpinLock* lock;
    BYTE* bytes;
};

enum class KitConverter : ULONG { MicIn, KitOut, MicOnlyOut, ReferenceIn, Count };

struct MicArrayKit {
    static constexpr ULONG kBlockSamples = 3840;          // 16-bit samples of one block
    static constexpr ULONG kRate = 16000;                 // the library's output rate with a reference

    const MicArrayKitOps* ops;
    void* instance;
    SHORT* micBlock;
    SHORT* outBlock;
    SHORT* referenceBlock;
    float* work;
    void* converterBlocks[ULONG(KitConverter::Count)];
    SrcModule* converters[ULONG(KitConverter::Count)];

    SrcModule* Converter(KitConverter c) const { return converters[ULONG(c)]; }
};
