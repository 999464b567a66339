#pragma once
// The bridge to an external Bluetooth headset or USB audio device that another driver exposes as a
// kernel-streaming filter. It finds the device's filters by their interface links, opens a render pin
// and a capture pin on them, converts the engine's render mix to the device's format (8 kHz mono or
// 48 kHz stereo, 16-bit) into the render pin's ring, and turns the capture pin's ring back into the
// engine's 16-bit stereo capture samples at 48 or 96 kHz.
//
// Open and Close run in the engine's bridge thread at PASSIVE_LEVEL under the device lock; Render and
// Capture in the engine's pass at DISPATCH_LEVEL, only between a successful Open and the next Close.
// Counts given to Render and Capture are samples (interleaved channels counted separately).
#include "effects/dsp/src_module.h"
#include "engine/bridge_pin.h"
#include "engine/external_audio_bridge.h"

namespace qhda {

constexpr ULONG kTagBridgeConverter = PoolTag("AzAt");

class KsExternalAudioBridge final : public ExternalAudioBridge {
public:
    enum Converter : ULONG { kRender, kDownMix, kUpMix, kCapture96, kCapture48, kConverterCount };
    static constexpr ULONG kRenderChunkFrames = 1024;
    static constexpr ULONG kScratchSamples = 6144 + 64;   // one capture piece of the engine, and slack
    static constexpr ULONG kCarrySamples = 256;

    KsExternalAudioBridge();
    NTSTATUS Init();   // the converters; STATUS_INSUFFICIENT_RESOURCES without pool

    void Destroy(ULONG flags) override;
    ULONG Reset() override;
    void Close() override;
    ULONG Open(ULONG captureWanted, ULONG latencyPeriods) override;
    ULONG Render(const float* samples, ULONG count) override;
    ULONG Capture(SHORT* samples, ULONG count, ULONG captureRate) override;
    ULONG NudgeCapture(ULONG mode) override;
    void SetRenderAttenuation(ULONG mode) override;
    ULONG IsAvailable() override { return 1; }
    ULONG SetControl(ULONG code) override;
    void SetRenderRate(ULONG rate, ULONG channels) override;

    BridgePin* RenderPin() const { return m_renderPin; }
    BridgePin* CapturePin() const { return m_capturePin; }
    ULONG IsOpen() const { return m_opened; }
    ULONG RenderFlags() const { return m_renderFlags; }
    ULONG CaptureFlags() const { return m_captureFlags; }
    ULONG ChannelMode() const { return m_channelMode; }
    ULONG CaptureRatio48() const { return m_ratio48; }
    ULONG CaptureRatio96() const { return m_ratio96; }
    bool CaptureSharesRenderFilter() const { return m_captureFile != nullptr && m_captureFile == m_renderFile; }

private:
    ~KsExternalAudioBridge();

    // The device search: fills the device pairs, sets the pin flags (and for USB the capture layout).
    NTSTATUS FindDevice(bool usb);
    NTSTATUS FindLink(const GUID& category, bool usb, HANDLE* handle, PFILE_OBJECT* file);
    ULONG OpenPins(ULONG latencyPeriods);
    void ClosePins();
    void ReleaseDevices();
    void SetupConverter(Converter which, ULONG inRate, ULONG inChannels, ULONG outRate, ULONG outChannels);
    // Runs the converter over `words` input words into `out` (room `room` words); returns words produced.
    ULONG Convert(Converter which, const float* in, ULONG words, float* out, ULONG room);
    void CapturePiece(SHORT* out, ULONG count, ULONG captureRate);
    ULONG DrainCarry(SHORT* out, ULONG count);

    KMUTEX m_deviceLock {};
    HANDLE m_renderHandle = nullptr;
    PFILE_OBJECT m_renderFile = nullptr;
    HANDLE m_captureHandle = nullptr;
    PFILE_OBJECT m_captureFile = nullptr;
    BridgePin* m_renderPin = nullptr;
    BridgePin* m_capturePin = nullptr;
    BYTE* m_pinMarker = nullptr;
    ULONG m_opened = 0;
    ULONG m_captureWanted = 0;
    ULONG m_renderFlags = kBridgePin16Bit | kBridgePinRender | kBridgePinOwnRing;
    ULONG m_captureFlags = kBridgePin16Bit | kBridgePinOwnRing;
    SHORT* m_renderRing = nullptr;
    ULONG m_renderRingSamples = 0;
    ULONG m_renderWrite = 0;
    SHORT* m_captureRing = nullptr;
    ULONG m_captureRingSamples = 0;
    ULONG m_captureRead = 0;
    ULONG m_periodUnits = 128;
    ULONG m_ratio48 = 12;
    ULONG m_ratio96 = 24;
    ULONG m_channelMode = 0;
    ULONG m_leftover = 0;
    ULONG m_renderRate = 192'000;
    ULONG m_renderChannels = 2;
    void* m_converterBlocks[kConverterCount] {};
    SrcModule* m_converters[kConverterCount] {};
    ULONG m_renderZero = 0;
    ULONG m_captureMute = 0;
    ULONG m_attenuation = 0;
    float m_floatA[kScratchSamples] {};
    float m_floatB[kScratchSamples] {};
    SHORT m_pcm[kScratchSamples] {};
    SHORT m_pcmOut[2 * kScratchSamples] {};
    SHORT m_carry[kCarrySamples] {};
};

}  // namespace qhda
