#pragma once
// A shared-mode audio client of one render endpoint: a client of the endpoint's engine with a buffer of
// frames in the client's format (the mix rate and channel count, 16, 24 or 32-bit PCM or float). The
// engine takes a period of the queued frames each period; what is missing plays as counted silence. Every
// frame the engine took is kept for tests.
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "user/audio/audio_engine.h"
#include "user/audio/mmdeviceapi.h"

namespace sim {

class AudioClient;

// A test's script of shared-mode clients (AudioService::SetClientScript): called on entry of Initialize,
// GetService, GetBuffer and (after its argument checks) IsFormatSupported with the call's name, before the
// client's lock is taken. A failure code fails the call as it is; S_FALSE makes IsFormatSupported answer
// S_FALSE with the mix format; the script may block, standing for an engine that hangs.
using AudioClientScript = std::function<HRESULT(AudioClient& client, std::string_view call)>;

class AudioClient final : public IAudioClient, public ComObject, public EngineClient {
public:
    AudioClient(std::shared_ptr<AudioEngine> engine, const AudioEndpoint& endpoint,
                std::shared_ptr<const AudioClientScript> script = nullptr);
    ~AudioClient() override;

    HRESULT QueryInterface(REFIID iid, PVOID* object) override;
    QHDA_COM_REFCOUNT()
    const char* TypeName() const override { return "IAudioClient"; }

    HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags, REFERENCE_TIME bufferDuration,
                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID sessionGuid) override;
    HRESULT GetBufferSize(UINT32* frames) override;
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override;
    HRESULT GetCurrentPadding(UINT32* frames) override;
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE shareMode, const WAVEFORMATEX* format,
                              WAVEFORMATEX** closestMatch) override;
    HRESULT GetMixFormat(WAVEFORMATEX** format) override;
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Reset() override;
    HRESULT SetEventHandle(HANDLE event) override;
    HRESULT GetService(REFIID iid, void** service) override;

    // The render service's two calls.
    HRESULT GetBuffer(UINT32 frames, BYTE** data);
    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags);

    void Render(float* mix, size_t frames) override;
    void Capture(const float*, size_t) override {}

    ULONGLONG UnderrunFrames() const;
    std::vector<BYTE> Played() const;   // every frame the engine took, in the client's format
    std::vector<HRESULT> FormatAnswers() const;   // what IsFormatSupported answered, in order
    SampleFormat Format() const;                  // the format Initialize took

    const AudioEndpoint& Endpoint() const { return m_endpoint; }

private:
    HRESULT MixFormat(SampleFormat* format);
    HRESULT AnswerFormat(AUDCLNT_SHAREMODE shareMode, const WAVEFORMATEX* format, WAVEFORMATEX** closestMatch);
    HRESULT Scripted(std::string_view call);

    std::shared_ptr<AudioEngine> m_engine;
    AudioEndpoint m_endpoint;
    std::shared_ptr<const AudioClientScript> m_script;
    mutable std::mutex m_lock;
    bool m_initialized = false;
    bool m_running = false;
    SampleFormat m_format;
    UINT32 m_bufferFrames = 0;
    std::vector<BYTE> m_ring;          // m_bufferFrames frames
    size_t m_readFrame = 0;
    UINT32 m_padding = 0;
    std::vector<BYTE> m_staging;       // what GetBuffer hands out
    UINT32 m_requested = 0;            // frames of an open GetBuffer, 0 when none
    bool m_bufferOpen = false;
    std::vector<float> m_float;        // one period, converted
    ULONGLONG m_underrunFrames = 0;
    std::vector<BYTE> m_played;
    std::vector<HRESULT> m_formatAnswers;
};

}  // namespace sim
