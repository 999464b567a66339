#pragma once
// A capture path on the doubles: host, engine with 48 kHz stereo rings, adapter with a codec group and
// model, and helpers that run the capture device and the passes in 5 ms steps.
#include <vector>

#include "effects/effect_module.h"
#include "signal.h"
#include "test_adapter.h"
#include "test_engine.h"
#include "test_host.h"

struct CaptureRig {
    static constexpr ULONG kRate = 48000;
    static constexpr ULONG kChannels = 2;
    static constexpr ULONG kFramesPerPass = 240;          // 5 ms
    static constexpr ULONG kRingWords = 4800;             // 50 ms

    TestHost host;
    TestEngine engine { host, &host };
    TestCodecGroup group;
    TestCodecModel model;
    TestAdapter adapter { &engine };
    ULONGLONG framesCaptured = 0;

    CaptureRig()
    {
        adapter.group = &group;
        adapter.model = &model;
        engine.SetRing(BufferRole::Capture, RingFormat {}, kRingWords);
        engine.SetRing(BufferRole::RenderMix, RingFormat {}, kRingWords);
        engine.SetRing(BufferRole::SecondRender, RingFormat {}, kRingWords);
    }

    static ChainEntry VolumeEntry() { return EntryFor(EffectClass::Volume, CreateVolumeEffect); }

    // The capture device delivers one pass of a stereo tone; the words it wrote start at the returned position.
    ULONGLONG CaptureTone(double hz, double amplitude, ULONG frames = kFramesPerPass)
    {
        std::vector<float> words(size_t(frames) * kChannels);
        FillTone(words, kChannels, hz, kRate, amplitude, framesCaptured);
        const ULONGLONG at = engine.DevicePosition(BufferRole::Capture);
        engine.CaptureWords(words);
        framesCaptured += frames;
        return at;
    }
};
