#pragma once
// The microphone path on the doubles, for the microphone enhancement effect's tests: capture and render
// mix rings, a codec group and model, and passes of 5 ms in which the render device plays what the stream
// wrote 20 ms before and the microphone hears it.
#include <gtest/gtest.h>

#include <vector>

#include "effects/mic_enhance_effect.h"
#include "test_adapter.h"
#include "test_engine.h"
#include "test_host.h"

namespace mic_rig {

inline ULONG Id(MicEnhanceRequest r) { return ULONG(r); }

inline bool g_kitRequested = false;

// The builder's create step: the library request goes before Init.
inline NTSTATUS CreateForTest(EffectHost& host, EffectModule** slot)
{
    const NTSTATUS status = CreateMicEnhanceEffect(host, slot);
    if (NT_SUCCESS(status)) {
        (*slot)->Request(Id(MicEnhanceRequest::MicArrayLibrary), g_kitRequested ? 1 : 0, 0, nullptr);
    }
    return status;
}

// The rig itself; Build(true) asks for the library path before Init.
struct MicRig {
    TestHost host;
    TestEngine engine { host, &host };
    TestCodecGroup group;
    TestCodecModel model;
    TestAdapter adapter { &engine };
    RingFormat capture;
    RingFormat render;
    MicEnhanceEffect* effect = nullptr;
    ULONGLONG renderWritten = 0;
    ULONGLONG frame = 0;
    std::vector<float> lastCaptured;              // what the microphone delivered in the last pass

    explicit MicRig(RingFormat captureFormat = {}, RingFormat renderFormat = {}) : capture(captureFormat), render(renderFormat)
    {
        adapter.group = &group;
        adapter.model = &model;
        engine.SetRing(BufferRole::Capture, capture, capture.rate / 10 * capture.channels);
        engine.SetRing(BufferRole::RenderMix, render, render.rate / 10 * render.channels);
        engine.SetRing(BufferRole::SecondRender, render, render.rate / 10 * render.channels);
    }
    ~MicRig() { g_kitRequested = false; }

    MicEnhanceEffect* Build(bool kit = false)
    {
        g_kitRequested = kit;
        effect = static_cast<MicEnhanceEffect*>(engine.Build(EntryFor(EffectClass::MicEnhance, &CreateForTest), &adapter));
        return effect;
    }
    NTSTATUS Send(MicEnhanceRequest r, ULONG value, void* pointer = nullptr) { return effect->Request(Id(r), value, 0, pointer); }
    void Start(bool renderToo)
    {
        engine.BroadcastBufferState(BufferRole::Capture, 1);
        if (renderToo) {
            engine.BroadcastBufferState(BufferRole::RenderMix, 1);
        }
    }

    // One 5 ms pass: the stream writes far(t) into the render mix, the microphone captures mic(t, heard)
    // where heard is the render sample the device plays now. Returns the capture words after the pass.
    template <class Far, class Mic>
    std::vector<float> Pass(Far&& far, Mic&& mic)
    {
        const ULONG frames = capture.rate / 200;
        const ULONG renderFrames = render.rate / 200;
        float* ring = engine.RingData(BufferRole::RenderMix);
        const ULONG length = engine.RingLength(BufferRole::RenderMix);
        for (ULONG f = 0; f < renderFrames; ++f) {
            const float x = float(far(double(renderWritten / render.channels) / render.rate));
            for (ULONG c = 0; c < render.channels; ++c) {
                ring[renderWritten++ % length] = x;
            }
        }
        engine.SetStreamWrite(BufferRole::RenderMix, renderWritten);
        const ULONGLONG lag = ULONGLONG(render.rate / 50) * render.channels;
        const ULONGLONG device = renderWritten > lag ? renderWritten - lag : 0;
        engine.SetDevicePosition(BufferRole::RenderMix, device);
        std::vector<float> words(size_t(frames) * capture.channels);
        for (ULONG f = 0; f < frames; ++f, ++frame) {
            const double t = double(frame) / capture.rate;
            const ULONGLONG played = device / render.channels + ULONGLONG(f) * render.rate / capture.rate;
            const float heard = played * render.channels < renderWritten ? ring[(played * render.channels) % length] : 0.0f;
            const float y = float(mic(t, heard));
            for (ULONG c = 0; c < capture.channels; ++c) {
                words[f * capture.channels + c] = y;
            }
        }
        const ULONGLONG at = engine.DevicePosition(BufferRole::Capture);
        engine.CaptureWords(words);
        lastCaptured = words;
        engine.RunPass();
        return engine.ReadRing(BufferRole::Capture, at, ULONG(words.size()));
    }

    void Finish()
    {
        engine.StopDpcThread();
        engine.Teardown();
        host.RunQueuedWork();
        EXPECT_EQ(host.LeakReport(), "");
        EXPECT_EQ(host.WorkItems(), 0u);
        EXPECT_EQ(host.BadFrees(), 0);
        EXPECT_EQ(host.PoolCallsInProcess(), 0);
    }
};

}  // namespace mic_rig
